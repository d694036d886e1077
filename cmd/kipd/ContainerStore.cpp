// The daemon's container store: the SeepromInfo object cache. The browsing
// reads go through the daemon's container reader, which the FRU data
// service shares; operations that this build of the store does not provide
// yet answer KIPD_NOT_YET_AVAILABLE, so a client sees a plain refusal and
// nothing in a container changes.
#include "ContainerStore.h"

#include "ContainerReader.h"
#include "MsgIds.h"
#include "SeepromInfo.h"

ContainerStore::~ContainerStore() = default;

namespace {

class SeepromInfoStore final : public ContainerStore {
public:
    int purgeSeepromInfo(unsigned containerInfo) override {
        return SeepromInfo::Instance()->purgeSeepromInfo(containerInfo);
    }
    int openContainer(unsigned containerInfo, OmbrixHdl_t& containerHdl) override {
        return reader().openContainer(containerInfo, containerHdl);
    }
    int dumpContainerImage(OmbrixHdl_t, void*, const int, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int isContainerPresent(unsigned, bool&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getNumSections(OmbrixHdl_t containerHdl, int& count) override {
        return reader().getNumSections(containerHdl, count);
    }
    int getSections(OmbrixHdl_t containerHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                    int& count) override {
        return reader().getSections(containerHdl, buffer, maxCount, bufferLen, count);
    }
    int getNumSegments(OmbrixHdl_t sectionHdl, int& count) override {
        return reader().getNumSegments(sectionHdl, count);
    }
    int getSegments(OmbrixHdl_t sectionHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                    int& count) override {
        return reader().getSegments(sectionHdl, buffer, maxCount, bufferLen, count);
    }
    int addSegment(OmbrixHdl_t, void*, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }
    int deleteSegment(OmbrixHdl_t, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }
    int readSegment(OmbrixHdl_t, void*, unsigned, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int writeSegment(OmbrixHdl_t, const void*, unsigned, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getNumPackets(OmbrixHdl_t segmentHdl, int& count) override {
        return reader().getNumPackets(segmentHdl, count);
    }
    int getPackets(OmbrixHdl_t segmentHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                   int& count) override {
        return reader().getPackets(segmentHdl, buffer, maxCount, bufferLen, count);
    }
    int getPayload(OmbrixHdl_t packetHdl, void* buffer, const unsigned bufferLen, int& payloadLen) override {
        return reader().getPayload(packetHdl, buffer, bufferLen, payloadLen);
    }
    int updatePayload(OmbrixHdl_t, const void*, unsigned, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }
    int appendPacket(OmbrixHdl_t, void*, const void*, unsigned, OmbrixHdl_t&) override {
        return KIPD_NOT_YET_AVAILABLE;
    }
    int deletePacket(OmbrixHdl_t, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }

private:
    static ContainerReader& reader() { return ContainerReader::seepromInfo(); }
};

}  // namespace

ContainerStore& ContainerStore::seepromInfo() {
    static SeepromInfoStore store;
    return store;
}
