// SeepromInfo's checkpointed segment updates: adding and deleting a
// section's segments, and the raw write of a whole segment.
//
// An addition or deletion runs only while this controller is main; a
// whole-segment write runs in every role, with a record only on main; off
// main it is refused while an open record names the container, and in every
// role it writes only where the device's section header still names the
// segment as the cached tree does (the tree may predate the other
// controller's updates). Each
// holds the container lock, then the hardware access daemon's update lock,
// reads the bytes it changes, and hands every byte range it writes to the
// update frame (UpdateFrame.h), which stores them as one checkpoint record
// before the first write and closes it once they are on the device. The
// cached objects are then changed in place to match the device.
//
// The section header read back is checked against the cache before it is
// changed, and the new header's length and count are written from the
// descriptor count, so a stale cache or an odd length byte cannot produce a
// header that no longer parses.
//
// An addition that moves nothing tests the new segment's range and the new
// descriptor's room first (free space), then records the new header and the
// empty trailer (type 2, the layout every version reads). An addition that
// must move segments plans every move first (the space manager only changes
// descriptors), reads the moved segments from their old places and what
// their new places hold, and records, in write order, as a guarded record
// (type 8): each moved segment at its new place, the header naming the new
// places, the new segment (an empty trailer and zeros), the header with the
// new descriptor. Its block test runs after the header naming the new
// places is on the device, so it never overwrites bytes an on-device
// descriptor still names.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ContainerNum.h"
#include "ContainerUpdateLock.h"
#include "KIPDChkptInfo.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "SeepromInfo.h"
#include "crcutils.h"

namespace {

constexpr const char* kSrc = "SeepromInfoUpdate.cpp";

constexpr const char* ADD_SEGMENT = "SeepromInfo::addSegment";
constexpr const char* DELETE_SEGMENT = "SeepromInfo::deleteSegment";
constexpr const char* WRITE_SEGMENT = "SeepromInfo::writeSegment";

// The longest segment a descriptor can name (its length is 16 bits).
constexpr unsigned MAX_SEGMENT_LENGTH = 0xFFFF;

constexpr unsigned char EMPTY_TRAILER[seeprom::TRAILER_SIZE] = {seeprom::TRAILER_TAG, 0, 0, 0, 0};

int sectionImageLength(int n) {
    return static_cast<int>(seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(n));
}


}  // namespace

KIPDFailoverService& SeepromInfo::failover() const {
    return failover_ != nullptr ? *failover_ : *KIPDFailoverService::Instance();
}

UpdateFrame SeepromInfo::updateFrame(const char* operation, unsigned containerInfo, UpdateKind kind,
                                     UpdateWriter* writer) {
    updatesRun_ = true;
    return UpdateFrame(failover(), writer != nullptr ? *writer : deviceWriter_, updateSettings_, operation,
                       containerInfo, kind);
}

int SeepromInfo::completeBeforeRead(unsigned long long handle, const char* operation) {
    if (!updatesRun_ || source_ != nullptr) return 0;
    unsigned short slot = 0;
    if (ContainerNum::calcContainerNum(handle, slot) != 0) return 0;  // the read's own lookup refuses it
    unsigned containerInfo = 0;
    {
        ContainerLock lock(*this, slot, true);
        const Container* container = lock.result() == 0 ? containerInSlot(slot) : nullptr;
        if (container == nullptr) return 0;
        containerInfo = container->containerInfo;
    }
    OpenRecords& open = failover().openRecords();
    if (!open.any(containerInfo)) return 0;
    ContainerLock lock(*this, slot);
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    // A replay writes as an update does: under the hardware's update lock.
    ContainerUpdateLock hwLock;
    if (const int id = open.unwritten(containerInfo); id != 0 && isMainRole() && hwLock.acquire() != 0)
        return pendingRead(operation, containerInfo, id);
    int stuck = 0;
    bool uncached = false;
    const int rc = UpdateFrame::completeOpenRecords(failover(), deviceWriter_, operation, containerInfo, stuck, &uncached);
    if (uncached) {
        // The device now holds an update this tree never took (left by a
        // recovery, or by another daemon): the tree is read again, as after
        // a recovery's replay. Container and section handles name the same
        // objects in the new tree; those of segments and packets are
        // refused until the caller looks them up again.
        dropContainerTree(slot);
        if (int popRc = populateContainerObject(ContainerNum::containerHandle(slot), containerInfo); popRc != 0)
            return popRc;
        if (populateSectionObjects(containerInSlot(slot)) != 0) return KIPD_POP_OBJ_FAILED;
        open.treeRead(containerInfo);
    }
    // A record only waiting for its close holds no read back: the device
    // holds what it writes.
    const int waiting = rc == 0 ? 0 : open.unwritten(containerInfo);
    if (waiting == 0) return 0;
    return pendingRead(operation, containerInfo, waiting);
}

int SeepromInfo::refuseMidUpdate(unsigned containerInfo, const char* operation) {
    if (!updatesRun_ || source_ != nullptr) return 0;
    const int id = failover().openRecords().unwritten(containerInfo);
    if (id == 0 || !isMainRole()) return 0;
    return pendingRead(operation, containerInfo, id);
}

int SeepromInfo::pendingRead(const char* operation, unsigned containerInfo, int sessionId) {
    MSG_LOG(kSrc, MSG_ERROR, 0,
            "%s: container %#x holds an update not yet completed (checkpoint session %d), which cannot be written now",
            operation, containerInfo, sessionId);
    MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, operation, KIPD_UPDATE_PENDING);
    return KIPD_READ_SEEPROM_FAILED;
}

void SeepromInfo::sealSectionHeader(unsigned char* image, int n) {
    image[3] = static_cast<unsigned char>(sectionImageLength(n));
    image[5] = static_cast<unsigned char>(n);
    image[seeprom::SECTION_HDR_CRC_BYTE] = 0;
    image[seeprom::SECTION_HDR_CRC_BYTE] = compute_crc8(image, sectionImageLength(n));
}

int SeepromInfo::invalidArgument(const char* operation) {
    MSG_LOG(kSrc, MSG_ERROR, 0, "%s: Invalid argument passed", operation);
    return KIPD_INVALID_ARGUMENT;
}

bool SeepromInfo::isMainRole() {
    RoleType role = hux::UNKNOWN_ROLE;
    return failover().getRole(role) == 0 && role == hux::MAIN;
}

int SeepromInfo::checkSectionImage(unsigned containerInfo, const Section* section, unsigned char* image, int n) {
    const char* what = nullptr;
    int expected = 0;
    int found = 0;
    if (image[0] != seeprom::SECTION_HDR_TAG) {
        what = "tag";
        expected = seeprom::SECTION_HDR_TAG;
        found = image[0];
    } else if (seeprom::be16(image + 1) != seeprom::SECTION_HDR_VERSION) {
        what = "version";
        expected = static_cast<int>(seeprom::SECTION_HDR_VERSION);
        found = seeprom::be16(image + 1);
    } else if (image[5] != n) {
        what = "numSegments";
        expected = n;
        found = image[5];
    } else if (n > 0 && image[3] != sectionImageLength(n)) {
        what = "length";
        expected = sectionImageLength(n);
        found = image[3];
    }
    if (what != nullptr) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SECTION_HDR, fruText(containerInfo), what, expected, found);
        return KIPD_BAD_SECTION_HDR;
    }
    if (verifyCRC8(section, seeprom::SECTION_HDR_VERSION, image, sectionImageLength(n), containerInfo) != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SECTION_HDR, fruText(containerInfo), "crc8", 0, 0);
        return KIPD_BAD_SECTION_HDR;
    }
    return 0;
}

int SeepromInfo::readSectionImage(const char* operation, unsigned containerInfo, const Section* section,
                                  unsigned char* image, int n) {
    if (int rc = readSeeprom(containerInfo, section->section.offset, image, sectionImageLength(n), hux::NO); rc != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, operation, rc);
        return KIPD_READ_SEEPROM_FAILED;
    }
    return checkSectionImage(containerInfo, section, image, n);
}

int SeepromInfo::segmentOnDevice(const char* operation, const Named& named, std::vector<unsigned char>& image,
                                 int& found) {
    const unsigned containerInfo = named.container->containerInfo;
    const Section* section = named.section;
    const int n = section->numSegments;
    // The segment's position: the cached list keeps the descriptors'
    // order, and two segments may share a name.
    found = 0;
    for (const Segment* s = section->segments.get(); s != nullptr && s != named.segment; s = s->next.get()) ++found;
    if (n <= 0 || n > static_cast<int>(seeprom::MAX_SEGMENTS) || found >= n) return KIPD_INVAL_CACHE_HANDLE;
    // Room for the most descriptors a header holds: the device's own count
    // is read, which differs from the cache's when a segment was added or
    // deleted behind it.
    image.assign(static_cast<std::size_t>(sectionImageLength(seeprom::MAX_SEGMENTS)), 0);
    if (int rc = readSeeprom(containerInfo, section->section.offset, image.data(), static_cast<int>(image.size()),
                             hux::NO);
        rc != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, operation, rc);
        return KIPD_READ_SEEPROM_FAILED;
    }
    const int onDeviceCount = std::min<int>(image[5], static_cast<int>(seeprom::MAX_SEGMENTS));
    if (int rc = checkSectionImage(containerInfo, section, image.data(), onDeviceCount); rc != 0) return rc;
    const segment_t& cached = named.segment->segment;
    bool namedThere = false;
    for (int i = 0; i < onDeviceCount && !namedThere; ++i) {
        namedThere = std::memcmp(image.data() + sectionImageLength(i), cached.name, 2) == 0;
    }
    if (!namedThere) {
        // Deleted already, behind this cache: the cache is read again on
        // next use.
        dropContainerTree(named.slot);
        return KIPD_SEG_NOT_FOUND;
    }
    const SegmentHdr_t onDevice =
        SegmentHdr_t::parse(image.data() + seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(found));
    if (onDeviceCount != n || std::memcmp(onDevice.name, cached.name, 2) != 0 || onDevice.offset != cached.offset ||
        onDevice.length != cached.length) {
        MSG_LOG(kSrc, MSG_ERROR, 0, "%s: segment changed behind the cache", operation);
        dropContainerTree(named.slot);
        return KIPD_INVAL_CACHE_HANDLE;
    }
    return 0;
}

void SeepromInfo::dropContainerTree(unsigned slot) {
    if (slot >= NUM_SLOTS || !slots[slot].container) return;
    std::unique_ptr<Container> tree = std::move(slots[slot].container);
    releaseContainer(std::move(tree));
}


bool SeepromInfo::anyMoves(const unsigned char* before, const unsigned char* after, int n) {
    for (int i = 0; i < n; ++i) {
        const std::size_t at = seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(i);
        if (SegmentHdr_t::parse(before + at).offset != SegmentHdr_t::parse(after + at).offset) return true;
    }
    return false;
}

int SeepromInfo::addWithMoves(UpdateFrame& frame, unsigned containerInfo, unsigned sectionOffset,
                              const std::vector<unsigned char>& original,
                              std::vector<unsigned char>& image, int n, const segment_t& request,
                              const std::function<int()>& test, std::vector<unsigned char>& movedHeader,
                              bool& testFailed) {
    const int oldLength = sectionImageLength(n);
    const int newLength = sectionImageLength(n + 1);
    auto readRange = [&](unsigned offset, unsigned length, std::vector<unsigned char>& out) {
        out.assign(std::max<std::size_t>(length, 1), 0);
        out.resize(length);
        if (int rc = readSeeprom(containerInfo, offset, out.data(), static_cast<int>(length), hux::NO); rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_READ_SEEPROM_FAILED, "SeepromInfo::moveSegmentData", rc);
            return KIPD_READ_SEEPROM_FAILED;
        }
        return 0;
    };
    // Each moved segment at its new place, guarded by what that place held.
    std::size_t items = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t at = seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(i);
        const SegmentHdr_t from = SegmentHdr_t::parse(original.data() + at);
        const SegmentHdr_t to = SegmentHdr_t::parse(image.data() + at);
        if (from.offset == to.offset) continue;
        std::vector<unsigned char> data, overwritten;
        if (int rc = readRange(from.offset, from.length, data); rc != 0) return rc;
        if (int rc = readRange(to.offset, from.length, overwritten); rc != 0) return rc;
        frame.add(to.offset, data.data(), from.length);
        frame.expectBefore(std::move(overwritten));
        ++items;
    }
    // The header naming the new places.
    movedHeader.assign(image.begin(), image.begin() + oldLength);
    sealSectionHeader(movedHeader.data(), n);
    frame.add(sectionOffset, movedHeader.data(), static_cast<unsigned>(oldLength));
    frame.expectBefore({original.begin(), original.begin() + oldLength});
    ++items;
    // The new segment, whose range the test rewrites first: what it held
    // before is not known.
    std::vector<unsigned char> fresh(request.length, 0);
    std::copy(std::begin(EMPTY_TRAILER), std::end(EMPTY_TRAILER), fresh.begin());
    frame.add(request.offset, fresh.data(), request.length);
    // The header with the new descriptor, whose room the test rewrites.
    sealSectionHeader(image.data(), n + 1);
    frame.add(sectionOffset, image.data(), static_cast<unsigned>(newLength));
    frame.expectBefore(movedHeader);
    frame.checkBefore(items, [&] {
        const int rc = test();
        testFailed = rc != 0;
        return rc;
    });
    return frame.run();
}

int SeepromInfo::addSegment(unsigned long long sectionHandle, segment_t* request, unsigned long long& sectionOut) {
    if (request == nullptr || request->length <= 4 || request->length > MAX_SEGMENT_LENGTH) {
        return invalidArgument(ADD_SEGMENT);
    }
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(sectionHandle, Level::SECTION, [&](Named& named) -> int {
        Section* section = named.section;
        const unsigned containerInfo = named.container->containerInfo;

        for (const Segment* s = section->segments.get(); s != nullptr; s = s->next.get()) {
            if (std::memcmp(s->segment.name, request->name, 2) == 0) {
                MSG_LOG(kSrc, MSG_ERROR, KIPD_SEGMENT_EXIST, std::string(request->name, 2), fruText(containerInfo));
                return KIPD_SEGMENT_EXIST;
            }
        }
        if (section->numSegments == -1) {
            MSG_LOG(kSrc, MSG_ERROR, 0, "Invalid numSegments %d", section->numSegments);
            return KIPD_INVALID_ARGUMENT;
        }
        const int n = section->numSegments;
        if (n >= static_cast<int>(seeprom::MAX_SEGMENTS)) {
            // The header's one-byte length cannot describe another descriptor.
            MSG_LOG(kSrc, MSG_ERROR, 0, "%s: section already holds %d segments", ADD_SEGMENT, n);
            return -1;
        }

        const int oldLength = sectionImageLength(n);
        const int newLength = sectionImageLength(n + 1);
        std::vector<unsigned char> image(static_cast<std::size_t>(newLength));

        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;
        UpdateFrame frame = updateFrame(ADD_SEGMENT, containerInfo, UPDATE_ADD_SEGMENT);
        if (int rc = frame.admit(); rc != 0) return rc;

        const unsigned sectionOffset = section->section.offset;
        if (int rc = readSectionImage(ADD_SEGMENT, containerInfo, section, image.data(), n); rc != 0) return rc;
        const std::vector<unsigned char> original = image;

        // The plan: the request's place, and the segments that move for it.
        if (int rc = findOffset(image.data(), section, named.container, request); rc != 0) return rc;
        const unsigned newOffset = request->offset;

        unsigned char* descriptor = image.data() + oldLength;
        descriptor[0] = static_cast<unsigned char>(request->name[0]);
        descriptor[1] = static_cast<unsigned char>(request->name[1]);
        seeprom::putBe32(descriptor + 2, request->descriptor);
        seeprom::putBe16(descriptor + 6, static_cast<std::uint16_t>(newOffset));
        seeprom::putBe16(descriptor + 8, static_cast<std::uint16_t>(request->length));
        // The new descriptor's room and the new segment's range are tested
        // once no on-device descriptor names them.
        auto testNewRanges = [&] {
            int rc = testSeeprom(containerInfo, newOffset, static_cast<int>(request->length));
            if (rc == 0)
                rc = testSeeprom(containerInfo, sectionOffset + static_cast<unsigned>(oldLength),
                                 static_cast<int>(seeprom::SEGMENT_HDR_SIZE));
            return rc;
        };

        std::vector<unsigned char> movedHeader;
        int rc = 0;
        if (!anyMoves(original.data(), image.data(), n)) {
            // Nothing moves: the record readers of every version know, the
            // new header and the empty trailer, after the tests (a failed
            // test then leaves nothing to record).
            if (int testRc = testNewRanges(); testRc != 0) return testRc;
            sealSectionHeader(image.data(), n + 1);
            frame.add(sectionOffset, image.data(), static_cast<unsigned>(newLength));
            frame.add(newOffset, EMPTY_TRAILER, seeprom::TRAILER_SIZE);
            rc = frame.run();
        } else {
            frame.setKind(UPDATE_GUARDED_WRITES);
            bool testFailed = false;
            rc = addWithMoves(frame, containerInfo, sectionOffset, original, image, n, *request, testNewRanges, movedHeader,
                              testFailed);
            if (testFailed) {
                // The moves are done and named by the header on the device.
                adjustSegments(movedHeader.data() + seeprom::SECTION_HDR_SIZE, section);
            }
        }
        if (!UpdateFrame::accepted(rc)) return rc;

        int number = 0;
        if (getNextSegmentNum(section, number) != 0) {
            dropContainerTree(named.slot);
            return KIPD_CREATE_OBJ_FAILED;
        }
        std::unique_ptr<Segment> segment;
        try {
            segment = createSegmentObject();
        } catch (int) {
            // The device changed; the cache is read again on next use.
            dropContainerTree(named.slot);
            throw;
        }
        const SegmentHdr_t parsed = SegmentHdr_t::parse(descriptor);
        initSegmentObject(static_cast<unsigned>(number), section->handle, segment.get(), &parsed);
        segment->trailerOffset = newOffset;
        const unsigned long long segmentHandle = segment->handle;
        addToSegmentList(section, std::move(segment));
        section->numSegments = n + 1;
        adjustSegments(image.data() + seeprom::SECTION_HDR_SIZE, section);

        request->handle = segmentHandle;
        sectionOut = sectionHandle;
        return rc;
    });
}

int SeepromInfo::deleteSegment(unsigned long long segmentHandle, unsigned long long& sectionOut) {
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(segmentHandle, Level::SEGMENT, [&](Named& named) -> int {
        Section* section = named.section;
        const unsigned containerInfo = named.container->containerInfo;
        const int n = section->numSegments;
        if (n <= 0 || n > static_cast<int>(seeprom::MAX_SEGMENTS)) return KIPD_INVAL_CACHE_HANDLE;
        const int newLength = sectionImageLength(n - 1);
        std::vector<unsigned char> image;
        int found = 0;

        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;
        UpdateFrame frame = updateFrame(DELETE_SEGMENT, containerInfo, UPDATE_DELETE_SEGMENT);
        if (int rc = frame.admit(); rc != 0) return rc;

        const unsigned sectionOffset = section->section.offset;
        if (int rc = segmentOnDevice(DELETE_SEGMENT, named, image, found); rc != 0) return rc;

        unsigned char* at = image.data() + seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(found);
        std::memmove(at, at + seeprom::SEGMENT_HDR_SIZE,
                     seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(n - 1 - found));
        std::memset(image.data() + newLength, 0, seeprom::SEGMENT_HDR_SIZE);
        sealSectionHeader(image.data(), n - 1);

        frame.add(sectionOffset, image.data(), static_cast<unsigned>(newLength));
        const int rc = frame.run();
        if (!UpdateFrame::accepted(rc)) return rc;
        const unsigned long long sectionHandle = section->handle;
        freeSegmentObj(named.segment->handle, section);
        section->numSegments = n - 1;
        sectionOut = sectionHandle;
        return rc;
    });
}

int SeepromInfo::writeSegment(unsigned long long segmentHandle, const void* data, unsigned length,
                              unsigned long long& segmentOut) {
    if (data == nullptr) return invalidArgument(WRITE_SEGMENT);
    // Served in every role: only the record needs main.
    return onNamed(segmentHandle, Level::SEGMENT, [&](Named& named) -> int {
        Segment* segment = named.segment;
        if (length != segment->segment.length) return -1;
        // Inside its segment and section, and below the time stamp and
        // thermal block that the device keeps at the top of section 1.
        if (int rc = checkUpdateWrites(WRITE_SEGMENT, named, {{segment->segment.offset, length}}); rc != 0) return rc;
        const unsigned containerInfo = named.container->containerInfo;
        const unsigned offset = segment->segment.offset;

        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;
        UpdateFrame frame = updateFrame(WRITE_SEGMENT, containerInfo, UPDATE_GUARDED_WRITES);
        if (int rc = frame.admit(); rc != 0) return rc;
        // The tree may be older than the device (the other controller's
        // updates, or those made before this daemon became main): the
        // segment must still be where the tree places it. Any change behind
        // the tree refuses the write, as a stale handle.
        {
            std::vector<unsigned char> image;
            int found = 0;
            if (int rc = segmentOnDevice(WRITE_SEGMENT, named, image, found); rc != 0)
                return rc == KIPD_SEG_NOT_FOUND ? KIPD_INVAL_CACHE_HANDLE : rc;
        }
        frame.add(offset, data, length);
        // The record's guard (only main stores one).
        if (isMainRole()) frame.expectDeviceBytes();
        frame.recordOptional();
        const int rc = frame.run();
        if (!UpdateFrame::accepted(rc)) return rc;
        // The segment's packets are whatever the new bytes hold: the cached
        // ones are dropped and walked again on next use.
        freePacketList(segment);
        segment->numPackets = 0;
        segment->trailerOffset = 0;
        segmentOut = segmentHandle;
        return rc;
    });
}
