// SeepromInfo's checkpointed segment updates: adding and deleting a
// section's segments, and the raw write of a whole segment.
//
// An update runs only while this controller is main. It holds the container
// lock, then the hardware access daemon's update lock, reads the bytes it
// changes, and stores a checkpoint record of every byte it is about to write
// before the first write; the record is removed once the writes are done.
// A failover in between leaves the record to the next main, which finishes
// the update. The cached objects are then changed in place to match the
// device.
//
// The section header read back is checked against the cache before it is
// changed, and the new header's length and count are written from the
// descriptor count, so a stale cache or an odd length byte cannot produce a
// header that no longer parses. A write that fails part way drops the
// container's cached tree, which is then read again from the device.
#include <algorithm>
#include <cstring>
#include <new>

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

bool SeepromInfo::fillChkptItem(KIPDChkptData& item, unsigned containerInfo, unsigned offset, const void* bytes,
                                unsigned length, const char* name) {
    item.containerInfo = containerInfo;
    item.offset = offset;
    if (!item.setData(bytes, length)) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, name);
        return false;
    }
    return true;
}

bool SeepromInfo::isMainRole() {
    RoleType role = hux::UNKNOWN_ROLE;
    return failover().getRole(role) == 0 && role == hux::MAIN;
}

int SeepromInfo::updateWrite(const char* operation, unsigned containerInfo, unsigned offset, const void* data,
                             int length) {
    if (int rc = writeSeepromWhileBusy(containerInfo, offset, data, length); rc != 0) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_WRITE_SEEPROM_FAILED, operation, rc, containerInfo, offset, length);
        return KIPD_WRITE_SEEPROM_FAILED;
    }
    return 0;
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

void SeepromInfo::endChkpt(int sessionId, int writeResult) {
    if (sessionId == -1) return;
    if (writeResult == 0) {
        failover().removeChkpt(sessionId);
    } else {
        // A failed write may have changed some of the bytes: the record
        // stays open, so that the next main writes them all.
        failover().abandonChkpt(sessionId);
    }
}

int SeepromInfo::chkptWrite(const char* operation, std::uint32_t chkptType, unsigned slot, unsigned containerInfo,
                            unsigned offset, const void* bytes, unsigned length) {
    KIPDChkptInfo record;
    record.chkptType = chkptType;
    if (!record.allocate(1)) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "chkptData");
        return KIPD_MEM_ALLOC_FAILED;
    }
    if (!fillChkptItem(record.chkptData[0], containerInfo, offset, bytes, length, "chkptData[0].data"))
        return KIPD_MEM_ALLOC_FAILED;
    int id = -1;
    if (int rc = failover().createChkpt(record, id); rc != 0) return rc;

    const int rc = updateWrite(operation, containerInfo, offset, bytes, static_cast<int>(length));
    endChkpt(id, rc);
    if (rc != 0) dropContainerTree(slot);
    return rc;
}

void SeepromInfo::dropContainerTree(unsigned slot) {
    if (slot >= NUM_SLOTS || !slots[slot].container) return;
    std::unique_ptr<Container> tree = std::move(slots[slot].container);
    releaseContainer(std::move(tree));
}

int SeepromInfo::commitMoves(unsigned containerInfo, Section* section, unsigned char* image, int n,
                             int& moveChkptId) {
    const unsigned offset = section->section.offset;
    const int length = sectionImageLength(n);
    sealSectionHeader(image, n);

    KIPDChkptInfo record;
    record.chkptType = 3;
    int id = -1;
    if (record.allocate(1) && fillChkptItem(record.chkptData[0], containerInfo, offset, image,
                                       static_cast<unsigned>(length), "chkptData[0].data")) {
        const int rc = failover().createChkpt(record, id);
        if (rc == KIPD_ROLE_NOT_MAIN) {
            // No longer main: the open move checkpoint goes to the new main.
            closeMoveChkpt(moveChkptId);
            return rc;
        }
        if (rc != 0) {
            MSG_LOG(kSrc, MSG_ERROR, 0, "%s: Failed to create chkpt session", ADD_SEGMENT);
            id = -1;
        }
    }
    closeMoveChkpt(moveChkptId);
    const int rc = updateWrite(ADD_SEGMENT, containerInfo, offset, image, length);
    endChkpt(id, rc);
    if (rc != 0) return rc;
    adjustSegments(image + seeprom::SECTION_HDR_SIZE, section);
    return 0;
}

int SeepromInfo::addSegment(unsigned long long sectionHandle, segment_t* request, unsigned long long& sectionOut) {
    if (request == nullptr || request->length <= 4 || request->length > MAX_SEGMENT_LENGTH) {
        return invalidArgument(ADD_SEGMENT);
    }
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(sectionHandle, Level::SECTION, [&](Named& named) -> int {
        const unsigned short slot = named.slot;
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
        std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[newLength]());
        std::unique_ptr<unsigned char[]> original(new (std::nothrow) unsigned char[newLength]());
        if (!image || !original) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "sec_buf");
            return KIPD_MEM_ALLOC_FAILED;
        }

        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;

        const unsigned sectionOffset = section->section.offset;
        if (int rc = readSectionImage(ADD_SEGMENT, containerInfo, section, image.get(), n); rc != 0) return rc;
        std::memcpy(original.get(), image.get(), static_cast<std::size_t>(newLength));

        // Room for the segment; segments in the way are moved on the device,
        // each under its own checkpoint, the last of which is still open.
        int moveId = -1;
        auto failAfterMoves = [&](int rc) {
            if (std::memcmp(original.get(), image.get(), static_cast<std::size_t>(oldLength)) != 0) {
                // Segments were moved: the header is rewritten to name the
                // moved copies, since a pack may have overwritten old ones.
                if (commitMoves(containerInfo, section, image.get(), n, moveId) == KIPD_WRITE_SEEPROM_FAILED) {
                    dropContainerTree(slot);
                }
            } else {
                closeMoveChkpt(moveId);
            }
            return rc;
        };
        if (int rc = findOffset(image.get(), section, named.container, request, moveId, true); rc != 0) {
            return failAfterMoves(rc);
        }
        const unsigned newOffset = request->offset;
        const unsigned descriptorAt = sectionOffset + static_cast<unsigned>(oldLength);
        if (int rc = testSeeprom(containerInfo, descriptorAt, static_cast<int>(seeprom::SEGMENT_HDR_SIZE)); rc != 0) {
            return failAfterMoves(rc);
        }

        unsigned char* descriptor = image.get() + oldLength;
        descriptor[0] = static_cast<unsigned char>(request->name[0]);
        descriptor[1] = static_cast<unsigned char>(request->name[1]);
        seeprom::putBe32(descriptor + 2, request->descriptor);
        seeprom::putBe16(descriptor + 6, static_cast<std::uint16_t>(newOffset));
        seeprom::putBe16(descriptor + 8, static_cast<std::uint16_t>(request->length));
        sealSectionHeader(image.get(), n + 1);

        KIPDChkptInfo record;
        record.chkptType = 2;
        int id = -1;
        bool built = false;
        if (!record.allocate(2)) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "chkptData");
        } else {
            built = fillChkptItem(record.chkptData[0], containerInfo, sectionOffset, image.get(),
                             static_cast<unsigned>(newLength), "chkptData[0]") &&
                    fillChkptItem(record.chkptData[1], containerInfo, newOffset, EMPTY_TRAILER, seeprom::TRAILER_SIZE,
                             "chkptData[1]");
        }
        if (built) {
            const int rc = failover().createChkpt(record, id);
            if (rc == KIPD_ROLE_NOT_MAIN) {
                // Main was lost since the role check: this controller must not
                // write. An open move checkpoint goes to the new main.
                closeMoveChkpt(moveId);
                return rc;
            }
            if (rc != 0) {
                MSG_LOG(kSrc, MSG_ERROR, 0, "%s: Failed to create chkpt session", ADD_SEGMENT);
                id = -1;
            }
        }
        closeMoveChkpt(moveId);

        int rc = updateWrite(ADD_SEGMENT, containerInfo, sectionOffset, image.get(), newLength);
        if (rc == 0) rc = updateWrite(ADD_SEGMENT, containerInfo, newOffset, EMPTY_TRAILER, seeprom::TRAILER_SIZE);
        endChkpt(id, rc);
        if (rc != 0) {
            dropContainerTree(slot);
            return rc;
        }

        int number = 0;
        if (getNextSegmentNum(section, number) != 0) {
            dropContainerTree(slot);
            return KIPD_CREATE_OBJ_FAILED;
        }
        std::unique_ptr<Segment> segment;
        try {
            segment = createSegmentObject();
        } catch (int) {
            // The device changed; the cache is read again on next use.
            dropContainerTree(slot);
            throw;
        }
        const SegmentHdr_t parsed = SegmentHdr_t::parse(descriptor);
        initSegmentObject(static_cast<unsigned>(number), section->handle, segment.get(), &parsed);
        segment->trailerOffset = newOffset;
        const unsigned long long segmentHandle = segment->handle;
        addToSegmentList(section, std::move(segment));
        section->numSegments = n + 1;
        adjustSegments(image.get() + seeprom::SECTION_HDR_SIZE, section);

        request->handle = segmentHandle;
        sectionOut = sectionHandle;
        return 0;
    });
}

int SeepromInfo::deleteSegment(unsigned long long segmentHandle, unsigned long long& sectionOut) {
    if (!isMainRole()) return KIPD_ROLE_NOT_MAIN;

    return onNamed(segmentHandle, Level::SEGMENT, [&](Named& named) -> int {
        const unsigned short slot = named.slot;
        Section* section = named.section;
        const unsigned containerInfo = named.container->containerInfo;
        const int n = section->numSegments;
        if (n <= 0 || n > static_cast<int>(seeprom::MAX_SEGMENTS)) return KIPD_INVAL_CACHE_HANDLE;

        const int oldLength = sectionImageLength(n);
        const int newLength = sectionImageLength(n - 1);
        std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[oldLength]());
        if (!image) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "sec_buf");
            return KIPD_MEM_ALLOC_FAILED;
        }

        ContainerUpdateLock hwLock;
        if (int rc = hwLock.acquire(); rc != 0) return rc;

        const unsigned sectionOffset = section->section.offset;
        if (int rc = readSectionImage(DELETE_SEGMENT, containerInfo, section, image.get(), n); rc != 0) return rc;

        unsigned char* descriptors = image.get() + seeprom::SECTION_HDR_SIZE;
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i) {
            if (std::memcmp(descriptors + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(i),
                            named.segment->segment.name, 2) == 0) {
                found = i;
            }
        }
        if (found < 0) return KIPD_SEG_NOT_FOUND;

        unsigned char* at = descriptors + seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(found);
        std::memmove(at, at + seeprom::SEGMENT_HDR_SIZE,
                     seeprom::SEGMENT_HDR_SIZE * static_cast<unsigned>(n - 1 - found));
        std::memset(image.get() + newLength, 0, seeprom::SEGMENT_HDR_SIZE);
        sealSectionHeader(image.get(), n - 1);

        if (int rc = chkptWrite(DELETE_SEGMENT, 3, slot, containerInfo, sectionOffset, image.get(),
                                static_cast<unsigned>(newLength));
            rc != 0)
            return rc;
        const unsigned long long sectionHandle = section->handle;
        freeSegmentObj(named.segment->handle, section);
        section->numSegments = n - 1;
        sectionOut = sectionHandle;
        return 0;
    });
}

int SeepromInfo::writeSegment(unsigned long long segmentHandle, const void* data, unsigned length,
                              unsigned long long& segmentOut) {
    if (data == nullptr) return invalidArgument(WRITE_SEGMENT);
    return onNamed(segmentHandle, Level::SEGMENT, [&](Named& named) -> int {
        Segment* segment = named.segment;
        if (length != segment->segment.length) return -1;

        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[std::max(length, 1u)]);
        if (!buffer) {
            MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "writeSegment buffer");
            return KIPD_MEM_ALLOC_FAILED;
        }
        std::memcpy(buffer.get(), data, length);
        const unsigned containerInfo = named.container->containerInfo;
        const unsigned offset = segment->segment.offset;
        const int rc = updateWrite(WRITE_SEGMENT, containerInfo, offset, buffer.get(), static_cast<int>(length));
        // The segment's packets are whatever the new bytes hold: the cached ones
        // are dropped and walked again on next use.
        freePacketList(segment);
        segment->numPackets = 0;
        segment->trailerOffset = 0;
        if (rc != 0) return rc;
        segmentOut = segmentHandle;
        return 0;
    });
}
