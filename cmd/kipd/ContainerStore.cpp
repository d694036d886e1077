// The daemon's container store: the SeepromInfo object cache, every
// operation forwarded one to one.
#include "ContainerStore.h"

#include <cstring>

#include "MsgIds.h"
#include "SeepromInfo.h"

// Defined out of line so that the class has a non-inline virtual function in this file, which is
// where common C++ ABIs then place its virtual table.
ContainerStore::~ContainerStore() = default;

namespace {

// Holds no state of its own: each call goes to the singleton that info() returns, and the
// operation's result code comes back unaltered. Nothing is caught here either, so an exception
// from the cache travels on to the caller, which for door requests is
// FRUContainer::methodDispatch.
class SeepromInfoStore final : public ContainerStore {
public:
    int purgeSeepromInfo(unsigned containerInfo) override {
        return info().purgeSeepromInfo(containerInfo);
    }
    int openContainer(unsigned containerInfo, OmbrixHdl_t& containerHdl) override {
        return info().openContainer(containerInfo, containerHdl);
    }
    int dumpContainerImage(OmbrixHdl_t containerHdl, void* buffer, const int bufferLen, int& lenRead) override {
        return info().dumpContainerImage(containerHdl, buffer, bufferLen, lenRead);
    }
    int isContainerPresent(unsigned containerInfo, bool& present) override {
        return info().isContainerPresent(containerInfo, present);
    }
    int getNumSections(OmbrixHdl_t containerHdl, int& count) override {
        return info().getNumSections(containerHdl, count);
    }
    int getSections(OmbrixHdl_t containerHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                    int& count) override {
        return info().getSections(containerHdl, buffer, maxCount, bufferLen, count);
    }
    int getNumSegments(OmbrixHdl_t sectionHdl, int& count) override {
        return info().getNumSegments(sectionHdl, count);
    }
    int getSegments(OmbrixHdl_t sectionHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                    int& count) override {
        return info().getSegments(sectionHdl, buffer, maxCount, bufferLen, count);
    }
    // `segment` must be null or point to at least sizeof(segment_t) writable bytes. Null is passed
    // through as null, so the cache decides the result, and memcpy is never given a null pointer.
    int addSegment(OmbrixHdl_t sectionHdl, void* segment, OmbrixHdl_t& out) override {
        if (segment == nullptr) return info().addSegment(sectionHdl, nullptr, out);
        // The request arrives as raw bytes: copied into a record and back.
        segment_t request;
        // Copying into a real segment_t avoids treating a plain byte buffer as that type, which
        // would depend on its alignment and break the aliasing rules.
        std::memcpy(&request, segment, sizeof request);
        const int rc = info().addSegment(sectionHdl, &request, out);
        // Copied back whatever rc is, so the caller sees the record as the cache left it even on
        // failure. If the call throws, this line is skipped and the caller's bytes stay as they
        // were.
        std::memcpy(segment, &request, sizeof request);
        return rc;
    }
    int deleteSegment(OmbrixHdl_t segmentHdl, OmbrixHdl_t& out) override {
        return info().deleteSegment(segmentHdl, out);
    }
    int readSegment(OmbrixHdl_t segmentHdl, void* buffer, unsigned length, int& lenRead) override {
        return info().readSegment(segmentHdl, buffer, length, lenRead);
    }
    int writeSegment(OmbrixHdl_t segmentHdl, const void* data, unsigned length, OmbrixHdl_t& out) override {
        return info().writeSegment(segmentHdl, data, length, out);
    }
    int getNumPackets(OmbrixHdl_t segmentHdl, int& count) override {
        return info().getNumPackets(segmentHdl, count);
    }
    int getPackets(OmbrixHdl_t segmentHdl, void* buffer, const int maxCount, const unsigned bufferLen,
                   int& count) override {
        return info().getPackets(segmentHdl, buffer, maxCount, bufferLen, count);
    }
    int getPayload(OmbrixHdl_t packetHdl, void* buffer, const unsigned bufferLen, int& payloadLen) override {
        return info().getPayload(packetHdl, buffer, bufferLen, payloadLen);
    }
    int updatePayload(OmbrixHdl_t packetHdl, const void* payload, unsigned length, OmbrixHdl_t& out) override {
        return info().updatePayload(packetHdl, payload, length, out);
    }
    // Handles `packet` as addSegment handles its segment, with sizeof(packet_t) bytes copied in
    // and out. The payload is only read, so it needs no copy and is handed on with its length.
    int appendPacket(OmbrixHdl_t segmentHdl, void* packet, const void* payload, unsigned length,
                     OmbrixHdl_t& out) override {
        if (packet == nullptr) return info().appendPacket(segmentHdl, nullptr, payload, length, out);
        // The request arrives as raw bytes: copied into a record and back.
        packet_t request;
        std::memcpy(&request, packet, sizeof request);
        const int rc = info().appendPacket(segmentHdl, &request, payload, length, out);
        std::memcpy(packet, &request, sizeof request);
        return rc;
    }
    int deletePacket(OmbrixHdl_t packetHdl, OmbrixHdl_t& out) override {
        return info().deletePacket(packetHdl, out);
    }

private:
    static SeepromInfo& info() { return *SeepromInfo::Instance(); }
};

}  // namespace

// The local static is built on the first call, and C++ makes that initialization thread-safe.
// Building it does not touch SeepromInfo, which is first asked for when an operation runs.
ContainerStore& ContainerStore::seepromInfo() {
    static SeepromInfoStore store;
    return store;
}
