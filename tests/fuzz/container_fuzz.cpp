// Feeds arbitrary container images to the section header parse, the packet
// walk and the segment check, as the cache populates a container. The first
// input byte picks the container type (DIMM or not) and the two switches;
// the rest is the image (zero-padded or cut to 8192 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
        unsigned short slot = 0;
        if (ContainerNum::calcContainerNum(containerInfo, slot) != 0) std::abort();
        if (populateContainerObject(handle::ofContainer(slot), containerInfo) != 0) std::abort();
        Container* c = containerInSlot(slot);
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
    // A container the cache takes: the parse, not the word, is under test.
    const unsigned containerInfo = (mode & 1) ? container_info::make(CT_DIMM, 2, 3) : container_info::make(CT_FAN_TRAY, 1, 0);
    FuzzSeepromInfo info(SeepromInfo::Settings{(mode & 2) != 0, (mode & 4) != 0, &source});
    try {
        info.populateAll(containerInfo);
    } catch (int) {
        // Allocation failures are thrown as ints by design.
    }
    return 0;
}
