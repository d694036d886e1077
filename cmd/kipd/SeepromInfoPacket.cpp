// SeepromInfo's checkpointed packet updates: appending a packet after a
// segment's last one, deleting a packet, and rewriting a payload in place.
//
// They share the frame of the segment updates (UpdateFrame.h): role check,
// container lock, hardware lock, the bytes read back and checked against the
// cache, a checkpoint record of every byte about to be written, the writes,
// the record closed, the cache changed in place. Appends and
// deletions hold the update lock (resource 167) for their writes; a payload
// update takes the container's own hardware locks anew for each attempt, so
// that other clients can use the bus while it waits for a busy device.
//
// Each rewrites the segment's trailer: 0x0C and the check of the segment's
// section, CRC-32 in the protected section, the ones'-complement checksum
// otherwise, over every packet byte before it.
//
// Every byte range an update would write is checked first to lie inside the
// segment and its section's room (checkUpdateWrites): a descriptor read from
// the device may name bytes of the other section, or a length that ends
// inside the trailer.
#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "AutoLock.h"
#include "ContainerNum.h"
#include "ContainerUpdateLock.h"
#include "KIPDChkptInfo.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "SeepromHWAccess.h"
#include "SeepromInfo.h"

namespace {

constexpr const char* kSrc = "SeepromInfoPacket.cpp";

constexpr const char* APPEND_PACKET = "SeepromInfo::appendPacket";
constexpr const char* DELETE_PACKET = "SeepromInfo::deletePacket";
constexpr const char* UPDATE_PAYLOAD_NAME = "SeepromInfo::updatePayload";

// The result lockI2C gives for a word that names no hardware lock.
constexpr int LOCK_ID_INVALID = 22;

// The hardware lock ids of the centerplane's two copies.
constexpr unsigned CP_LOCK_0 = 168;
constexpr unsigned CP_LOCK_1 = 169;

void putCheck(unsigned char* at, unsigned value) {
    at[0] = seeprom::TRAILER_TAG;
    seeprom::putBe32(at + 1, value);
}

}  // namespace

int SeepromInfo::readSegmentForUpdate(unsigned slot, unsigned containerInfo, Segment* segment, const char* who,
                                      std::unique_ptr<unsigned char[]>& data, unsigned& packetBytes) {
    std::unique_ptr<unsigned char[]> bytes;
    unsigned used = 0;
    int rc = 0;
    try {
        rc = readVerifiedSegment(containerInfo, segment, who, bytes, used);
    } catch (int) {
        return KIPD_MEM_ALLOC_FAILED;
    }
    if (rc == KIPD_BAD_CRC || (rc == 0 && bytes[used] != seeprom::TRAILER_TAG)) {
        // The device no longer holds what the cache describes (changed
        // behind it, or torn): an update would write at stale offsets or
        // make corrupt bytes look sound. The tree is read again on next use.
        MSG_LOG(kSrc, MSG_ERROR, 0, "%s: segment changed behind the cache (%d)", who, rc);
        dropContainerTree(slot);
        return rc != 0 ? rc : KIPD_INVAL_CACHE_HANDLE;
    }
    if (rc != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, who, rc);
        return rc == KIPD_BAD_SEGMENT ? -1 : KIPD_READ_SEEPROM_FAILED;
    }
    data = std::move(bytes);
    packetBytes = used;
    return 0;
}

int SeepromInfo::appendPacket(unsigned long long segmentHandle, packet_t* request, const void* payload,
                              unsigned length, unsigned long long& segmentOut) {
    if (request == nullptr) return invalidArgument(APPEND_PACKET);
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(segmentHandle, Level::SEGMENT, [&](Named& named) -> int {
        const unsigned short slot = named.slot;
        Segment* segment = named.segment;
        const unsigned containerInfo = named.container->containerInfo;

        const FRUTag_t tag = request->tag;
        FRUTagType_t type = TAG_TYPE_INVALID;
        if (int rc = getTagType(tag, type, containerInfo); rc != 0) return rc;
        if (seeprom::tagByte(tag, 0) == seeprom::TRAILER_TAG) {
            // A packet starting with the trailer byte would end the segment's
            // packets there: the new packet would vanish and the check fail.
            MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_TAG, fruText(containerInfo), "trailer byte as tag",
                    static_cast<unsigned>(tag >> 32), static_cast<unsigned>(tag & 0xFFFFFFFFu));
            return KIPD_BAD_TAG;
        }
        unsigned tagSize = 0;
        unsigned p = 0;
        if (int rc = getTagSize(type, tagSize, containerInfo); rc != 0) return rc;
        if (int rc = getPayloadLength(type, tag, p, containerInfo); rc != 0) return rc;

        // The trailer must be known: the segment was listed or created here.
        const unsigned segOffset = segment->segment.offset;
        if (segment->trailerOffset == 0 || segment->trailerOffset < segOffset) return -1;
        const unsigned used = segment->trailerOffset - segOffset;
        const std::uint64_t total = std::uint64_t{used} + tagSize + p + seeprom::TRAILER_SIZE;
        if (total > segment->segment.length) return -1;
        const unsigned written = tagSize + p + seeprom::TRAILER_SIZE;
        const unsigned oldTrailer = segment->trailerOffset;
        if (int rc = checkUpdateWrites(APPEND_PACKET, named, {{oldTrailer, written}}); rc != 0) return rc;
        if (payload != nullptr && length != 0 && length != p) {
            // A payload of another length than the tag's is refused rather
            // than silently replaced by zeros.
            MSG_LOG(kSrc, MSG_ERROR, 0, "%s: payload length %u does not match the tag's %u", APPEND_PACKET, length, p);
            return -1;
        }
        if (segment->numPackets >= static_cast<int>(seeprom::MAX_PACKETS)) {
            MSG_LOG(kSrc, MSG_ERROR, 0, "%s: segment already holds %d packets", APPEND_PACKET, segment->numPackets);
            return -1;
        }

        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[total]());
        if (!buffer) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "seg_buf");
            return KIPD_MEM_ALLOC_FAILED;
        }
        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;
        UpdateFrame frame = updateFrame(APPEND_PACKET, containerInfo, UPDATE_APPEND_PACKET);
        if (int rc = frame.admit(); rc != 0) return rc;

        std::unique_ptr<unsigned char[]> existing;
        unsigned packetBytes = 0;
        if (int rc = readSegmentForUpdate(slot, containerInfo, segment, APPEND_PACKET, existing, packetBytes); rc != 0)
            return rc;
        std::memcpy(buffer.get(), existing.get(), used);

        unsigned char* added = buffer.get() + used;
        for (unsigned i = 0; i < tagSize; ++i) added[i] = static_cast<unsigned char>(seeprom::tagByte(tag, i));
        if (payload != nullptr && length == p) std::memcpy(added + tagSize, payload, p);
        const unsigned packetEnd = used + tagSize + p;
        unsigned check = 0;
        calcChecksumCRC32(named.section, buffer.get(), packetEnd, check);
        putCheck(buffer.get() + packetEnd, check);

        frame.add(oldTrailer, added, written);
        const int rc = frame.run();
        if (!UpdateFrame::accepted(rc)) return rc;

        int number = 0;
        std::unique_ptr<Packet> packet;
        try {
            if (getNextPacketNum(segment, number) == 0) packet = createPacketObject();
        } catch (int) {
            dropContainerTree(slot);
            throw;
        }
        if (!packet) {
            dropContainerTree(slot);
            return KIPD_CREATE_OBJ_FAILED;
        }
        initPacketObject(static_cast<unsigned>(number), segment->handle, tag, tagSize, p, used + tagSize, packet.get());
        const unsigned long long packetHandle = packet->handle;
        addToPacketList(segment, std::move(packet));
        segment->trailerOffset += tagSize + p;
        segment->numPackets += 1;

        request->handle = packetHandle;
        segmentOut = segmentHandle;
        return rc;
    });
}

int SeepromInfo::deletePacket(unsigned long long packetHandle, unsigned long long& segmentOut) {
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(packetHandle, Level::PACKET, [&](Named& named) -> int {
        const unsigned short slot = named.slot;
        Segment* segment = named.segment;
        Packet* packet = named.packet;
        const unsigned containerInfo = named.container->containerInfo;

        const unsigned t = packet->tagSize;
        const unsigned p = packet->payloadLength;
        const unsigned o = packet->payloadOffset;
        const unsigned segOffset = segment->segment.offset;
        if (segment->trailerOffset < segOffset) return KIPD_INVAL_CACHE_HANDLE;
        const unsigned u = segment->trailerOffset - segOffset;
        if (o < t || std::uint64_t{o} + p > u) return KIPD_INVAL_CACHE_HANDLE;

        const unsigned before = o - t;
        const unsigned after = u - o - p;
        const unsigned k = before + after;
        const unsigned written = k + seeprom::TRAILER_SIZE;
        if (int rc = checkUpdateWrites(DELETE_PACKET, named, {{segOffset, written}}); rc != 0) return rc;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[written]());
        if (!buffer) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "buffer");
            return KIPD_MEM_ALLOC_FAILED;
        }
        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;
        UpdateFrame frame = updateFrame(DELETE_PACKET, containerInfo, UPDATE_DELETE_PACKET);
        if (int rc = frame.admit(); rc != 0) return rc;

        std::unique_ptr<unsigned char[]> existing;
        unsigned packetBytes = 0;
        if (int rc = readSegmentForUpdate(slot, containerInfo, segment, DELETE_PACKET, existing, packetBytes); rc != 0)
            return rc;
        std::memcpy(buffer.get(), existing.get(), before);
        std::memcpy(buffer.get() + before, existing.get() + o + p, after);
        unsigned check = 0;
        calcChecksumCRC32(named.section, buffer.get(), k, check);
        putCheck(buffer.get() + k, check);

        frame.add(segOffset, buffer.get(), written);
        const int rc = frame.run();
        if (!UpdateFrame::accepted(rc)) return rc;

        segment->numPackets -= 1;
        segment->trailerOffset -= t + p;
        adjustPackets(packet);
        freePacketObj(packetHandle, segment);
        segmentOut = segment->handle;
        return rc;
    });
}

int SeepromInfo::lockI2C(unsigned containerInfo, AutoLock& lock) {
    const unsigned type = (containerInfo >> 24) & 0xFFu;
    const unsigned instance = (containerInfo >> 16) & 0xFFu;
    const unsigned subUnit = (containerInfo >> 8) & 0xFFu;
    if (type > 27) return LOCK_ID_INVALID;

    unsigned id = RESOURCE_CONTAINER_UPDATE;
    switch (type) {
        case CT_CENTERPLANE:
            return lock.lock(CP_LOCK_0, CP_LOCK_1);
        case 9:
        case 15:
        case 19:
        case 20:
            id = 224 + instance;
            break;
        case 13:
            if (instance >= 18 || subUnit >= 8) return LOCK_ID_INVALID;
            id = (subUnit < 4 ? 188 : 206) + instance;
            break;
        case 14:
            if (instance >= 18 || subUnit >= 32) return LOCK_ID_INVALID;
            id = (subUnit < 16 ? 188 : 206) + instance;
            break;
        default:
            break;
    }
    if (id < RESOURCE_FIRST_HW_LOCK || id > RESOURCE_LAST_HW_LOCK) return LOCK_ID_INVALID;
    return lock.lock(id);
}

int SeepromInfo::updatePayload(unsigned long long packetHandle, const void* payload, unsigned length,
                               unsigned long long& packetOut) {
    if (payload == nullptr) return invalidArgument(UPDATE_PAYLOAD_NAME);
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(packetHandle, Level::PACKET, [&](Named& named) -> int {
        const unsigned short slot = named.slot;
        Segment* segment = named.segment;
        const Packet* packet = named.packet;
        const unsigned containerInfo = named.container->containerInfo;

        if (length != packet->payloadLength) {
            MSG_LOG(kSrc, MSG_ERROR, 0, "Invalid payload length specified.");
            return -1;
        }
        const unsigned segOffset = segment->segment.offset;
        if (segment->trailerOffset < segOffset) return KIPD_INVAL_CACHE_HANDLE;
        const unsigned m = segment->trailerOffset - segOffset;
        const unsigned o = packet->payloadOffset;
        if (std::uint64_t{o} + length > m) return KIPD_INVAL_CACHE_HANDLE;

        const unsigned checkAt = segment->trailerOffset + 1;
        if (int rc = checkUpdateWrites(UPDATE_PAYLOAD_NAME, named, {{segOffset + o, length}, {checkAt, 4}}); rc != 0)
            return rc;
        unsigned char check[4] = {};
        {
            AutoLock hwLock(1, MAX_LOCK_TIMEOUT, 0);
            if (int lockRc = lockI2C(containerInfo, hwLock); lockRc != 0) {
                MSG_LOG(kSrc, MSG_ERROR, KIPD_LOCK_I2C_FAILED, containerInfo, lockRc);
                return KIPD_LOCK_I2C_FAILED;
            }
            if (int rc = updateFrame(UPDATE_PAYLOAD_NAME, containerInfo, UPDATE_PAYLOAD).admit(); rc != 0) return rc;
            std::unique_ptr<unsigned char[]> existing;
            unsigned packetBytes = 0;
            if (int rc = readSegmentForUpdate(slot, containerInfo, segment, UPDATE_PAYLOAD_NAME, existing, packetBytes);
                rc != 0)
                return rc;
            std::memcpy(existing.get() + o, payload, length);
            unsigned value = 0;
            calcChecksumCRC32(named.section, existing.get(), m, value);
            seeprom::putBe32(check, value);
        }

        // Each write takes the container's own hardware locks anew, and
        // waits while the device or its lock is busy, up to the limit; main
        // left meanwhile ends the wait.
        class PayloadWriter : public UpdateWriter {
        public:
            PayloadWriter(SeepromInfo& info, std::chrono::milliseconds pause, std::chrono::milliseconds limit)
                : info_(info), pause_(pause), deadline_(std::chrono::steady_clock::now() + limit) {}
            int write(unsigned containerInfo, unsigned offset, const void* data, int length) override {
                for (;;) {
                    int rc = 0;
                    {
                        AutoLock hwLock(1, MAX_LOCK_TIMEOUT, 0);
                        rc = info_.lockI2C(containerInfo, hwLock);
                        if (rc == 0) rc = info_.writeSeeprom(containerInfo, offset, data, length);
                    }
                    if (!SeepromHWAccess::isBusy(rc) || std::chrono::steady_clock::now() >= deadline_) return rc;
                    std::this_thread::sleep_for(pause_);
                    RoleType role = hux::UNKNOWN_ROLE;
                    info_.failover().getRole(role);
                    if (role != hux::MAIN && role != hux::BECOMING_MAIN) return rc;
                }
            }
            int read(unsigned containerInfo, unsigned offset, void* buffer, int length) override {
                return info_.readSeeprom(containerInfo, offset, buffer, length, hux::NO);
            }

        private:
            SeepromInfo& info_;
            std::chrono::milliseconds pause_;
            std::chrono::steady_clock::time_point deadline_;
        };
        PayloadWriter writer(*this, updateSettings_.payloadPause, updateSettings_.payloadLimit);
        UpdateFrame frame = updateFrame(UPDATE_PAYLOAD_NAME, containerInfo, UPDATE_PAYLOAD, &writer);
        frame.add(segOffset + o, payload, length);
        frame.add(checkAt, check, 4);
        const int rc = frame.run();
        if (!UpdateFrame::accepted(rc)) return rc;
        packetOut = packetHandle;
        return rc;
    });
}
