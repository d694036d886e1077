// SeepromInfo's read side: the presence probe, opening a container, the raw
// image, the section, segment and packet lists, raw segment reads and
// payload reads with the segment's check verified.
//
// Every operation but the probe runs under its container's lock, taken and
// released by a guard, so an exception thrown below never leaves a slot
// locked. Outputs are cleared first, and a caller's buffer is written only
// by an operation that succeeds.
#include <cstddef>
#include <cstring>
#include <new>

#include "ContainerNum.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

// The records cross the container door as raw blocks: their layout is fixed.
static_assert(sizeof(section_t) == 24 && offsetof(section_t, handle) == 0 && offsetof(section_t, offset) == 8 &&
              offsetof(section_t, length) == 12 && offsetof(section_t, protection) == 16 &&
              offsetof(section_t, version) == 20);
// Callers get these records packed one after another, so the size is also the stride in the
// caller's buffer: two segments take 48 bytes, the second starting at byte 24.
static_assert(sizeof(segment_t) == 24 && offsetof(segment_t, handle) == 0 && offsetof(segment_t, name) == 8 &&
              offsetof(segment_t, reserved) == 10 && offsetof(segment_t, descriptor) == 12 &&
              offsetof(segment_t, offset) == 16 && offsetof(segment_t, length) == 20);
// The 8-byte handle and the 8-byte tag fill the 16 bytes, so a packet record carries no payload;
// getPayload fetches that through the handle.
static_assert(sizeof(packet_t) == 16 && offsetof(packet_t, handle) == 0 && offsetof(packet_t, tag) == 8);

namespace {

constexpr const char* kSrc = "SeepromInfoBrowse.cpp";

// The format must use its one argument as %1$llx, since the handle is passed on as an unsigned
// long long.
void trace(const char* format, unsigned long long handle) { MSG_LOG(kSrc, MSG_TRACE, 0, format, handle); }

// Whether a level below the handle's object is in the cache already, so
// that its operation only reads the tree.
constexpr auto sectionsCached = [](const auto& n) { return n.container->sections != nullptr; };
// The count is -1 until the section's segments have been listed. A section listed as empty has 0
// and counts as cached, so it is not read again on each call.
constexpr auto segmentsCached = [](const auto& n) { return n.section->numSegments != -1; };
// An empty packet list alone does not show that a segment was read. It counts as cached only if
// the descriptor says the segment has no packets.
constexpr auto packetsCached = [](const auto& n) {
    return n.segment->packets || (n.segment->segment.descriptor & seeprom::DESC_NO_PACKETS);
};

// Returns the code it logs, so that a caller can log and leave in one return statement.
int bufferTooSmall(long long needed, long long given) {
    MSG_LOG(kSrc, MSG_ERROR, KIPD_BUFFER_TOO_SMALL, needed, given);
    return KIPD_BUFFER_TOO_SMALL;
}

// The ZPCI board and its devices have no container the probe may read.
bool probeRefused(unsigned type) {
    // The last test also turns away type values beyond the highest one known here, before the info
    // word is validated.
    return type == CT_ZPCI_BOARD || (type >= CT_ZPCI_ZRAX_DIMM && type <= CT_ZPCI_C5V) || type > CT_HPCIX_C5V;
}

}  // namespace

// Walks down the tree with the same handle at each step and stops at the level asked for. Fields
// of named below that level are not set, so a caller must not use them. The pointers lead into the
// cached tree and become stale when that tree is dropped.
int SeepromInfo::findNamed(unsigned long long handle, Level level, Named& named) const {
    if (ContainerNum::calcContainerNum(handle, named.slot) != 0) return KIPD_INVAL_CACHE_HANDLE;
    named.container = containerInSlot(named.slot);
    if (named.container == nullptr) return KIPD_INVAL_CACHE_HANDLE;
    if (level == Level::CONTAINER) return 0;
    named.section = findSectionObject(handle, named.container);
    if (named.section == nullptr) return KIPD_INVAL_CACHE_HANDLE;
    if (level == Level::SECTION) return 0;
    named.segment = findSegmentObject(handle, named.section);
    if (named.segment == nullptr) return KIPD_INVAL_CACHE_HANDLE;
    if (level == Level::SEGMENT) return 0;
    named.packet = findPacketObject(handle, named.segment);
    return named.packet == nullptr ? KIPD_INVAL_CACHE_HANDLE : 0;
}

// Copies one record from each of the first n list nodes into the caller's buffer. The member
// pointer picks the record, so sections, segments and packets share this code. count is set only
// at the end, so a refusal leaves it as the caller cleared it.
template <class Obj, class Rec>
int SeepromInfo::copyList(const Obj* head, Rec Obj::*record, int n, void* buffer, int maxCount, unsigned bufLen,
                          int& count) {
    // Worked out in 64 bits so that the comparison with bufLen cannot wrap. Three 24-byte records
    // need 72 bytes: a bufLen of 71 is refused, 72 passes.
    const auto needed = static_cast<unsigned long long>(n) * sizeof(Rec);
    if (static_cast<unsigned>(maxCount) < static_cast<unsigned>(n) || bufLen < needed)
        return bufferTooSmall(static_cast<long long>(needed), bufLen);
    // A null buffer is accepted for an empty list only, which then succeeds with a count of 0.
    if (bufLen > MAX_REQUEST_LENGTH || (buffer == nullptr && n > 0)) return KIPD_INVALID_ARGUMENT;
    // Checked against the whole list before anything is written.
    int listed = 0;
    // The walk stops at n nodes, so a longer list passes and its rest is ignored; a shorter one
    // means that count and list disagree.
    for (const Obj* o = head; o != nullptr && listed < n; o = o->next.get()) ++listed;
    if (listed < n) return KIPD_INVAL_CACHE_HANDLE;
    // The whole buffer is cleared, not just the n records, so the unused tail reads as zeros.
    if (buffer != nullptr) std::memset(buffer, 0, bufLen);
    auto* out = static_cast<unsigned char*>(buffer);
    int i = 0;
    // Bounded by i alone: the count above has shown that n nodes exist, so o is not null inside
    // the loop.
    for (const Obj* o = head; i < n; o = o->next.get(), ++i) std::memcpy(out + i * sizeof(Rec), &(o->*record), sizeof(Rec));
    count = n;
    return 0;
}

// Takes a container info word, not a handle, and needs no open container. The result is 0 whether
// or not the device answers; only a refused type or info word is an error.
int SeepromInfo::isContainerPresent(unsigned containerInfo, bool& present) {
    present = false;
    const unsigned type = ContainerNum::getType(containerInfo);
    if (probeRefused(type) || ContainerNum::validateContainerInfo(containerInfo) != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_INVALID_CONTAINER_TYPE, type, containerInfo);
        return KIPD_INVALID_CONTAINER_TYPE;
    }
    unsigned char probe[16];
    // The bytes read are thrown away. Any failure of the read counts as absence.
    present = readImage(containerInfo, 0, probe, sizeof probe, hux::YES) == 0;
    return 0;
}

// Opening twice is harmless: a filled slot just yields its handle again. The handle depends on the
// slot alone, so it can be worked out before any lock is taken.
int SeepromInfo::openContainer(unsigned containerInfo, unsigned long long& handle) {
    handle = 0;
    unsigned short slot = 0;
    if (int rc = ContainerNum::calcContainerNum(containerInfo, slot); rc != 0) return rc;
    const unsigned long long h = ContainerNum::containerHandle(slot);
    {
        // An open container is only looked at: the shared lock will do.
        ContainerLock lock(*this, slot, true);
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        if (slots[slot].container) {
            handle = h;
            return 0;
        }
    }
    // The shared lock was released at the end of the block above, as waiting for the exclusive one
    // while holding it could block forever. Another thread may fill the slot in between, so
    // populateContainerObject can meet a container that is already open.
    ContainerLock lock(*this, slot);
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (int rc = populateContainerObject(h, containerInfo); rc != 0) return rc;
    handle = h;
    return 0;
}

int SeepromInfo::dumpContainerImage(unsigned long long handle, void* buffer, const int bufLen, int& lengthRead) {
    lengthRead = 0;
    trace("in dumpContainerImage, container handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::dumpContainerImage"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        constexpr int kImage = static_cast<int>(seeprom::IMAGE_SIZE);
        if (bufLen < kImage) return bufferTooSmall(kImage, bufLen);
        if (static_cast<unsigned>(bufLen) > MAX_REQUEST_LENGTH || buffer == nullptr) return KIPD_INVALID_ARGUMENT;
        // The device holds 8192 bytes: a longer buffer gets the image and zeros.
        std::memset(buffer, 0, static_cast<std::size_t>(bufLen));
        if (int rc = readImage(named.container->containerInfo, 0, buffer, kImage, hux::NO); rc != 0) return rc;
        lengthRead = kImage;
        return 0;
    };
    return onNamedShared(handle, Level::CONTAINER, notMidUpdate("SeepromInfo::dumpContainerImage", body));
}

int SeepromInfo::getNumSections(unsigned long long handle, int& count) {
    count = 0;
    trace("in getNumSections, container handle is %1$llx", handle);
    return onNamedShared(handle, Level::CONTAINER, [&](Named& named) -> int {
        // The count is kept in the container object, so the section list need not be populated for
        // it.
        count = named.container->numSections;
        return 0;
    });
}

int SeepromInfo::getSections(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen,
                             int& count) {
    count = 0;
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getSections"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        const int n = named.container->numSections;
        const auto needed = static_cast<unsigned long long>(n) * sizeof(section_t);
        if (static_cast<unsigned>(maxCount) < static_cast<unsigned>(n) || bufLen < needed)
            return bufferTooSmall(static_cast<long long>(needed), bufLen);
        if (populateSectionObjects(named.container) != 0) return KIPD_POP_OBJ_FAILED;
        return copyList(named.container->sections.get(), &Section::section, n, buffer, maxCount, bufLen, count);
    };
    return onNamedPopulated(handle, Level::CONTAINER, sectionsCached, notMidUpdate("SeepromInfo::getSections", body));
}

int SeepromInfo::getNumSegments(unsigned long long handle, int& count) {
    count = 0;
    trace("in getNumSegments, section handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getNumSegments"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        if (int rc = populateSegmentObjects(named.container->containerInfo, named.section); rc != 0) return rc;
        count = named.section->numSegments;
        return 0;
    };
    return onNamedPopulated(handle, Level::SECTION, segmentsCached, notMidUpdate("SeepromInfo::getNumSegments", body));
}

int SeepromInfo::getSegments(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen,
                             int& count) {
    count = 0;
    trace("in getSegments, section handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getSegments"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        if (int rc = populateSegmentObjects(named.container->containerInfo, named.section); rc != 0) return rc;
        return copyList(named.section->segments.get(), &Segment::segment, named.section->numSegments, buffer, maxCount,
                        bufLen, count);
    };
    return onNamedPopulated(handle, Level::SECTION, segmentsCached, notMidUpdate("SeepromInfo::getSegments", body));
}

int SeepromInfo::readSegment(unsigned long long handle, void* buffer, unsigned length, int& lengthRead) {
    lengthRead = 0;
    if (buffer == nullptr) return invalidArgument("SeepromInfo::readSegment");
    if (int rc = completeBeforeRead(handle, "SeepromInfo::readSegment"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        const segment_t& seg = named.segment->segment;
        if (length != seg.length) return -1;
        if (length > MAX_REQUEST_LENGTH) return KIPD_INVALID_ARGUMENT;
        int rc = readImage(named.container->containerInfo, seg.offset, buffer, static_cast<int>(length), hux::NO);
        if (rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, "SeepromInfo::readSegment", rc);
            return KIPD_READ_SEEPROM_FAILED;
        }
        lengthRead = static_cast<int>(length);
        return 0;
    };
    return onNamedShared(handle, Level::SEGMENT, notMidUpdate("SeepromInfo::readSegment", body));
}

int SeepromInfo::getNumPackets(unsigned long long handle, int& count) {
    count = 0;
    trace("in getNumPackets, segment handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getNumPackets"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        if (int rc = populatePacketObjects(named.container->containerInfo, named.segment); rc != 0) return rc;
        count = named.segment->numPackets;
        return 0;
    };
    return onNamedPopulated(handle, Level::SEGMENT, packetsCached, notMidUpdate("SeepromInfo::getNumPackets", body));
}

int SeepromInfo::getPackets(unsigned long long handle, void* buffer, const int maxCount, const unsigned bufLen,
                            int& count) {
    count = 0;
    trace("in getPackets, segment handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getPackets"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        if (int rc = populatePacketObjects(named.container->containerInfo, named.segment); rc != 0) return rc;
        return copyList(named.segment->packets.get(), &Packet::packet, named.segment->numPackets, buffer, maxCount,
                        bufLen, count);
    };
    return onNamedPopulated(handle, Level::SEGMENT, packetsCached, notMidUpdate("SeepromInfo::getPackets", body));
}

int SeepromInfo::getPayload(unsigned long long handle, void* buffer, const unsigned bufLen, int& payloadLength) {
    payloadLength = 0;
    trace("in getPayload, packet handle is %1$llx", handle);
    if (int rc = completeBeforeRead(handle, "SeepromInfo::getPayload"); rc != 0) return rc;
    auto body = [&](Named& named) -> int {
        const Packet& pkt = *named.packet;
        if (bufLen < pkt.payloadLength) return bufferTooSmall(pkt.payloadLength, bufLen);
        if (bufLen > MAX_REQUEST_LENGTH || (buffer == nullptr && pkt.payloadLength > 0)) return KIPD_INVALID_ARGUMENT;
        // The segment is read through its trailer and checked on every call;
        // the cache supplies only where the payload lies within it.
        std::unique_ptr<unsigned char[]> work;
        unsigned packetBytes = 0;
        if (int rc = readVerifiedSegment(named.container->containerInfo, named.segment, "SeepromInfo::getPayload", work,
                                         packetBytes);
            rc != 0)
            return rc;
        if (pkt.payloadOffset > packetBytes || pkt.payloadLength > packetBytes - pkt.payloadOffset)
            return KIPD_INVAL_CACHE_HANDLE;
        if (buffer != nullptr) {
            std::memset(buffer, 0, bufLen);
            std::memcpy(buffer, work.get() + pkt.payloadOffset, pkt.payloadLength);
        }
        payloadLength = static_cast<int>(pkt.payloadLength);
        return 0;
    };
    return onNamedShared(handle, Level::PACKET, notMidUpdate("SeepromInfo::getPayload", body));
}
