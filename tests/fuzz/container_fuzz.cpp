// Feeds arbitrary container images to the section header parse, the packet
// walk and the segment check, as the cache populates a container. The first
// input byte picks the container type (DIMM or not) and the two switches;
// the rest is the image (zero-padded or cut to 8192 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MsgLib.h"
#include "SeepromInfo.h"

namespace {

class ImageSource : public SeepromByteSource {
public:
    std::vector<unsigned char> image = std::vector<unsigned char>(seeprom::IMAGE_SIZE, 0);
    int readSeeprom(unsigned, unsigned offset, void* buffer, int length, hux::YesNo) override {
        if (length < 0 || std::size_t{offset} + static_cast<std::size_t>(length) > image.size()) {
            return KIPD_NOKD_CALL_FAILED;
        }
        std::memcpy(buffer, image.data() + offset, static_cast<std::size_t>(length));
        return 0;
    }
};

class FuzzSeepromInfo : public SeepromInfo {
public:
    using SeepromInfo::SeepromInfo;

    void populateAll(unsigned containerInfo) {
        if (populateContainerObject(handle::ofContainer(3), containerInfo) != 0) return;
        Container* c = containerInSlot(3);
        if (populateSectionObjects(c) != 0) return;
        for (Section* s = c->sections.get(); s != nullptr; s = s->next.get()) {
            if (populateSegmentObjects(containerInfo, s) != 0) continue;
            for (Segment* g = s->segments.get(); g != nullptr; g = g->next.get()) {
                populatePacketObjects(containerInfo, g);
                // A second pass must be as safe as the first.
                populatePacketObjects(containerInfo, g);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    ImageSource source;
    std::memcpy(source.image.data(), data + 1, std::min<std::size_t>(size - 1, seeprom::IMAGE_SIZE));
    const unsigned type = (mode & 1) ? CT_DIMM : CT_FAN_TRAY;
    FuzzSeepromInfo info(SeepromInfo::Settings{(mode & 2) != 0, (mode & 4) != 0, &source});
    try {
        info.populateAll(container_info::make(type, 1, 2));
    } catch (int) {
        // Allocation failures are thrown as ints by design.
    }
    return 0;
}
