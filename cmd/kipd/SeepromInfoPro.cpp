// The protected half of SeepromInfo: the container format's parse and checks,
// population of the cached objects, lookup, numbering, lists and locks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "ContainerNum.h"
#include "MsgLib.h"
#include "SeepromInfo.h"
#include "crcutils.h"

namespace {

// Builds and checks the cached tree behind a SEEPROM image: a container in each used slot, its
// sections, their segments, and the packets inside those. Each level is filled on demand by its
// populate method and needs its parent first; section headers must pass a CRC8, and segment data a
// CRC32 or checksum, before objects are built from them. A successful packet walk records where
// the trailer starts, and payload reads later depend on that mark to find and recheck the data.
// Handles carry the slot, section, segment and packet numbers, so lookups mask off the lower
// levels and compare. Creation and release both go through a per-kind object count, so objects
// must leave by the release methods. The slot locks are separate calls that the other methods here
// do not take themselves.
constexpr const char* kSrc = "SeepromInfoPro.cpp";

// The DIMM rule's fixed values.
constexpr unsigned DIMM_SPD_VERSION_OLD = 0x10C;
// Versions up to 0x10C pass the rule whatever their date; 0x10D passes only with the data byte and
// timestamp limit below, and later versions fail.
constexpr unsigned DIMM_SPD_VERSION = 0x10D;
constexpr unsigned DIMM_SPD_DATA_ED = 0x31;        // '1'
constexpr unsigned DIMM_TIMESTAMP_LIMIT = 989823600;  // 2001-05-14 07:00:00 UTC
constexpr unsigned DIMM_SPEED = 0x4B;
constexpr unsigned SP_MIN_LENGTH = 4;    // the "SP" version (bytes 2-3); later bytes missing count as 0
// The last field read is two bytes wide and starts at 195, so 195 + 2 = 197 bytes are needed.
constexpr unsigned ZQ_MIN_LENGTH = 197;  // the rule reads "ZQ" bytes up to 196

// A type and size that must match together: a listed type with another row's size is not forgiven.
struct DimmKind {
    unsigned fruType;
    unsigned dimmSize;
};
constexpr DimmKind kForgivenDimms[] = {{0x0B02, 0x0100}, {0x0B03, 0x0200}, {0x0B04, 0x0400}};

// Reads hdr[0] to hdr[5], so the caller must already hold the six fixed header bytes.
void traceHeaderBytes(const unsigned char* hdr) {
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, tag:         %1$x", unsigned{hdr[0]});
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, version[0]:  %1$x", unsigned{hdr[1]});
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, version[1]:  %1$x", unsigned{hdr[2]});
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, length:      %1$x", unsigned{hdr[3]});
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, crc8:        %1$x", unsigned{hdr[4]});
    MSG_LOG(kSrc, MSG_TRACE, 0, "Bad Section Header, numSegments: %1$x", unsigned{hdr[5]});
}

// A big-endian number of `width` bytes at `pos`, bytes outside the buffer
// taken as 0.
unsigned beAt(const unsigned char* data, std::size_t size, std::size_t pos, unsigned width) {
    unsigned value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::size_t at = pos + i;
        // With bytes 01 0D at positions 2 and 3, width 2 gives 0x010D; if the buffer ends after
        // position 2, the missing byte counts as 0 and the result is 0x0100. The shift happens
        // even for a missing byte, so the bytes present keep their place value.
        value = (value << 8) | (at < size ? data[at] : 0u);
    }
    return value;
}

// Throws an int, not std::bad_alloc. The clean-up in populatePacketObjects catches exactly that
// type, so changing what is thrown here would bypass it.
[[noreturn]] void allocFailed(const char* where) {
    MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, where);
    throw static_cast<int>(MEM_ALLOC_FAILED);
}

// The length 2 is passed explicitly because the name is handled as two bare characters, with no
// terminator relied on.
std::string segmentLabel(const Segment* segment) {
    std::string label(segment->segment.name, 2);
    label += " Segment";
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// Container format
// ---------------------------------------------------------------------------

int SeepromInfo::getTagType(FRUTag_t tag, FRUTagType_t& type, const unsigned containerInfo) {
    // The first tag byte alone decides the type. On an unknown type the caller's `type` is left
    // unchanged.
    const FRUTagType_t t = seeprom::tagTypeOf(seeprom::tagByte(tag, 0));
    if (t == TAG_TYPE_INVALID) {
        // The 64-bit tag is logged as two 32-bit halves, high half first.
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_TAG, fruText(containerInfo), "unknown type",
                static_cast<unsigned>(tag >> 32), static_cast<unsigned>(tag & 0xFFFFFFFFu));
        return KIPD_BAD_TAG;
    }
    type = t;
    return 0;
}

// A size of 0 stands for an unknown type and becomes an error. walkPackets relies on this: each
// accepted tag moves it forward by at least one byte, so the walk must end.
int SeepromInfo::getTagSize(FRUTagType_t type, unsigned& size, const unsigned containerInfo) {
    const unsigned s = seeprom::tagSizeOf(type);
    if (s == 0) {
        return KIPD_BAD_TAG;
    }
    size = s;
    return 0;
}

int SeepromInfo::getPayloadLength(FRUTagType_t type, FRUTag_t tag, unsigned& length, const unsigned containerInfo) {
    // The tag size serves only as a validity test for the type here, since a payload length of 0
    // could not by itself signal an error.
    if (seeprom::tagSizeOf(type) == 0) {
        return KIPD_BAD_TAG;
    }
    length = seeprom::payloadLengthOf(type, tag);
    return 0;
}

// Protection 1 selects CRC32; another protection value, or no section at all, selects the plain
// 32-bit checksum. The result is always 0, which is why verifyChecksumCRC32 ignores it.
int SeepromInfo::calcChecksumCRC32(const Section* section, const unsigned char* data, unsigned length,
                                   unsigned& value) {
    // The helpers take an int count, so a length above INT_MAX is capped instead of turning
    // negative.
    const int n = static_cast<int>(std::min<unsigned>(length, INT_MAX));
    if (section != nullptr && section->section.protection == 1) {
        value = compute_crc32(data, n);
    } else {
        value = compute_checksum32(data, n);
    }
    return 0;
}

// Computes the CRC over the whole buffer with the CRC byte itself set to 0, then puts the stored
// byte back. The buffer must therefore be writable and not shared while this runs, but its
// contents are the same on return.
int SeepromInfo::verifyCRC8(const Section* section, unsigned version, unsigned char* bytes, int length,
                            const unsigned containerInfo) {
    if (bytes == nullptr || length < static_cast<int>(seeprom::SECTION_HDR_SIZE)) {
        return KIPD_INVALID_ARGUMENT;
    }
    const unsigned stored = bytes[seeprom::SECTION_HDR_CRC_BYTE];
    bytes[seeprom::SECTION_HDR_CRC_BYTE] = 0;
    const unsigned computed = compute_crc8(bytes, length);
    bytes[seeprom::SECTION_HDR_CRC_BYTE] = static_cast<unsigned char>(stored);

    if (stored == computed) {
        MSG_LOG(kSrc, MSG_TRACE, 0, "Original CRC8: %1$x", stored);
        MSG_LOG(kSrc, MSG_TRACE, 0, "Calculated CRC8: %1$x", computed);
        return 0;
    }
    // noCRC decides the result and opsInfo only the logging: with noCRC set a mismatch is accepted
    // even when no warning is written.
    if (noCRC) {
        if (opsInfo) {
            MSG_LOG(kSrc, MSG_WARNING, KIPD_BAD_CRC_NO_ERR, "Header", fruText(containerInfo), stored, computed);
        }
        return 0;
    }
    if (opsInfo) {
        // Reported as a position in the image, so the section's start is added to the byte's place
        // in the header.
        const unsigned crcOffset = (section ? section->section.offset : 0u) + seeprom::SECTION_HDR_CRC_BYTE;
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_CRC, "Header", fruText(containerInfo), static_cast<int>(crcOffset), stored,
                computed);
    }
    return KIPD_BAD_CRC;
}

// Reads in two steps, because the size of the header is known only after its fixed part gives the
// segment count. `image` and `numSegments` are set only when every check has passed; on an error
// they keep their earlier values.
int SeepromInfo::parseSectionHeader(unsigned containerInfo, const Section* section,
                                    std::unique_ptr<unsigned char[]>& image, unsigned& numSegments) {
    if (section == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    const unsigned offset = section->section.offset;
    unsigned char hdr[seeprom::SECTION_HDR_SIZE];
    int rc = readImage(containerInfo, offset, hdr, sizeof hdr, hux::NO);
    if (rc != 0) {
        return rc;
    }
    // Tag and version are checked before the segment count is used, so a foreign header does not
    // lead to a larger read.
    if (hdr[0] != seeprom::SECTION_HDR_TAG) {
        traceHeaderBytes(hdr);
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SECTION_HDR, fruText(containerInfo), "tag",
                static_cast<int>(seeprom::SECTION_HDR_TAG), static_cast<int>(hdr[0]));
        return KIPD_BAD_SECTION_HDR;
    }
    const unsigned version = seeprom::be16(hdr + 1);
    if (version != seeprom::SECTION_HDR_VERSION) {
        traceHeaderBytes(hdr);
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SECTION_HDR, fruText(containerInfo), "version",
                static_cast<int>(seeprom::SECTION_HDR_VERSION), static_cast<int>(version));
        return KIPD_BAD_SECTION_HDR;
    }

    const unsigned n = hdr[5];
    // Compared as int: 6 + 10 * n does not fit the one-byte length field
    // for n > 24, and such a header must never pass.
    const int total = static_cast<int>(seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * n);
    // The count is one byte, so the largest buffer is 6 + 10 * 255 = 2556 bytes. It is sized from
    // the count, not from the header's length field, which is only compared later.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[total]);
    if (!buf) {
        allocFailed("SeepromInfo::populateSegmentObjects, #1");
    }
    // The fixed part is copied in front of the descriptors because the CRC8 runs over both as one
    // contiguous block.
    std::memcpy(buf.get(), hdr, sizeof hdr);

    // Without segments there are no descriptors to read, and the CRC8 covers the fixed part alone.
    if (n == 0) {
        rc = verifyCRC8(section, version, buf.get(), static_cast<int>(seeprom::SECTION_HDR_SIZE), containerInfo);
    } else {
        rc = readImage(containerInfo, offset + seeprom::SECTION_HDR_SIZE, buf.get() + seeprom::SECTION_HDR_SIZE,
                       total - static_cast<int>(seeprom::SECTION_HDR_SIZE), hux::NO);
        if (rc != 0) {
            return rc;
        }
        // The declared length must equal the length worked out from the count: 3 segments need 6 +
        // 10 * 3 = 36. The largest count that can pass is 24, giving 246, since 25 would need 256.
        if (static_cast<int>(hdr[3]) != total) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SECTION_HDR, fruText(containerInfo), "length", static_cast<int>(hdr[3]),
                    total);
            return KIPD_BAD_SECTION_HDR;
        }
        rc = verifyCRC8(section, version, buf.get(), total, containerInfo);
    }
    if (rc != 0) {
        return rc;
    }
    // Ownership of the checked bytes passes to the caller only here; earlier returns free the
    // buffer.
    image = std::move(buf);
    numSegments = n;
    return 0;
}

// Steps from tag to tag until the trailer tag, recording each packet's tag, sizes and payload
// position relative to the segment start. Nothing is stored in the segment itself. On an error
// `walk` may hold the packets met so far and must not be used; only a return of 0 makes count and
// trailerPos meaningful.
int SeepromInfo::walkPackets(unsigned containerInfo, const Segment* segment, const unsigned char* data,
                             unsigned length, PacketWalk& walk) {
    walk.count = 0;
    walk.trailerPos = 0;
    // A null buffer is accepted only together with length 0.
    if (segment == nullptr || (data == nullptr && length > 0)) {
        return KIPD_INVALID_ARGUMENT;
    }
    // 64-bit positions: a 32-bit payload length added to a position can
    // neither wrap nor move the walk backwards.
    std::uint64_t p = 0;
    // p is the start of the current tag and u the end of the bytes accounted for. They are equal
    // at the top of each pass, and neither exceeds length.
    std::uint64_t u = 0;
    for (;;) {
        // The tag is fetched with the buffer length, and its type is known only afterwards, so
        // whether the whole tag lies inside the segment is checked further down.
        const FRUTag_t tag = seeprom::tagAt(data, length, static_cast<std::size_t>(p));
        if (seeprom::tagByte(tag, 0) == seeprom::TRAILER_TAG) {
            walk.trailerPos = static_cast<unsigned>(p);
            return 0;
        }
        FRUTagType_t type{};
        int rc = getTagType(tag, type, containerInfo);
        if (rc != 0) {
            return rc;
        }
        unsigned tagSize = 0;
        unsigned payloadLength = 0;
        if ((rc = getTagSize(type, tagSize, containerInfo)) != 0 ||
            (rc = getPayloadLength(type, tag, payloadLength, containerInfo)) != 0) {
            return rc;
        }
        u += tagSize;
        // Ending exactly at length is allowed; only going past it is an error.
        if (u > length) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SEGMENT, fruText(containerInfo), "incorrect length",
                    static_cast<long long>(length), static_cast<long long>(u));
            return KIPD_BAD_SEGMENT;
        }
        u += payloadLength;
        if (u > length) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SEGMENT, fruText(containerInfo), "incorrect length",
                    static_cast<long long>(length), static_cast<long long>(u));
            return KIPD_BAD_SEGMENT;
        }
        // Packet numbers are one byte of a handle.
        if (walk.count >= seeprom::MAX_PACKETS) {
            MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_SEGMENT, fruText(containerInfo), "too many packets",
                    static_cast<long long>(seeprom::MAX_PACKETS), static_cast<long long>(walk.count + 1));
            return KIPD_BAD_SEGMENT;
        }
        // With a tag at 20, a tag size of 3 and a payload of 10, the payload offset is 23 and the
        // next tag is looked for at 33.
        walk.packets[walk.count] = WalkedPacket{tag, tagSize, payloadLength, static_cast<unsigned>(p + tagSize)};
        ++walk.count;
        p = u;
    }
}

// `length` counts the packet bytes before the trailer, while `dataSize` is what the buffer holds,
// trailer included. The check value is computed over the first and read from just behind it. The
// segment must already hang under a cached container and section, since the section's protection
// picks the algorithm.
int SeepromInfo::verifyChecksumCRC32(Segment* segment, const unsigned char* data, const unsigned length,
                                     unsigned dataSize) {
    if (segment == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    // Segments marked as unchecked pass before the lookup and before the buffer arguments are
    // examined.
    if (segment->segment.descriptor & seeprom::DESC_NO_CHECK) {
        return 0;
    }
    Container* container = findContainerObject(segment->handle);
    Section* section = findSectionObject(segment->handle, container);
    if (container == nullptr || section == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    if (length > dataSize || (data == nullptr && dataSize > 0)) {
        return KIPD_INVALID_ARGUMENT;
    }
    const unsigned ci = container->containerInfo;
    unsigned computed = 0;
    calcChecksumCRC32(section, data, length, computed);
    // One trailer tag byte sits between the packets and the four check bytes. With length 40 the
    // packets fill 0 to 39, the tag is at 40 and the value at 41 to 44; if dataSize is 43, bytes
    // 43 and 44 count as 0.
    const unsigned stored = beAt(data, dataSize, std::size_t{length} + 1, 4);

    if (stored == computed) {
        MSG_LOG(kSrc, MSG_TRACE, 0, "Original CRC32: %1$x", stored);
        MSG_LOG(kSrc, MSG_TRACE, 0, "Calculated CRC32: %1$x", computed);
        return 0;
    }
    // Comes before the DIMM rule, so with noCRC set the extra segment reads of that rule are
    // skipped.
    if (noCRC) {
        if (opsInfo) {
            MSG_LOG(kSrc, MSG_WARNING, KIPD_BAD_CRC_NO_ERR, segmentLabel(segment), fruText(ci), stored, computed);
        }
        return 0;
    }
    // Reached only after a real mismatch; the rule never affects a segment whose values agree.
    if (isBadDIMM(container, section, segment, data, dataSize, stored)) {
        if (opsInfo) {
            MSG_LOG(kSrc, MSG_WARNING, KIPD_IGNORE_BAD_DIMM, fruText(ci));
        }
        return 0;
    }
    if (opsInfo) {
        // Position of the stored value in the image, past the trailer tag. The sum is made in 64
        // bits so that it cannot wrap.
        const long long at = static_cast<long long>(segment->segment.offset) + length + 1;
        MSG_LOG(kSrc, MSG_ERROR, KIPD_BAD_CRC, segmentLabel(segment), fruText(ci), at, stored, computed);
    }
    return KIPD_BAD_CRC;
}

// Reads the packets and trailer afresh and checks them again before handing them out.
// populatePacketObjects must have succeeded on this segment first, because it sets trailerOffset.
// `packetBytes` excludes the trailer, although the returned buffer holds it.
int SeepromInfo::readVerifiedSegment(unsigned containerInfo, Segment* segment, const char* who,
                                     std::unique_ptr<unsigned char[]>& data, unsigned& packetBytes) {
    if (segment == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    const unsigned offset = segment->segment.offset;
    // A trailerOffset of 0 means no successful walk. The mark must lie inside the segment, and the
    // test against offset has to come before the unsigned subtraction, which would otherwise wrap
    // to a huge value.
    if (segment->trailerOffset == 0 || segment->trailerOffset < offset ||
        segment->trailerOffset - offset >= segment->segment.length) {
        return KIPD_BAD_SEGMENT;
    }
    // trailerOffset counts from the start of the image: a segment at 0x100 with its trailer at
    // 0x128 has 0x28, or 40, packet bytes.
    const unsigned used = segment->trailerOffset - offset;
    const unsigned size = used + seeprom::TRAILER_SIZE;
    // The trailing parentheses zero the buffer. Without them, trailer bytes beyond the segment's
    // end would be random, not 0, and the check value read from them would vary.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[size]());
    if (!buf) {
        allocFailed(who);
    }
    // Only the segment's own bytes are read; a check value reaching past the
    // segment's end is taken as 0 there, as the walk took it.
    const unsigned inside = std::min(size, static_cast<unsigned>(segment->segment.length));
    int rc = readImage(containerInfo, offset, buf.get(), static_cast<int>(inside), hux::NO);
    if (rc != 0) {
        return rc;
    }
    rc = verifyChecksumCRC32(segment, buf.get(), used, size);
    if (rc != 0) {
        return rc;
    }
    // The caller's pointer changes only after the check has passed, so unchecked bytes are never
    // returned.
    data = std::move(buf);
    packetBytes = used;
    return 0;
}

// Decides whether a failed check on a "ZQ" segment may be ignored. It compares fields of that
// segment with fields of the "SP" segment in the same section, and each doubt, a failed read
// included, ends in false, which leaves the mismatch an error. Only a failed allocation throws.
bool SeepromInfo::isBadDIMM(const Container* container, const Section* section, const Segment* segment,
                            const unsigned char* data, unsigned dataSize, unsigned storedValue) {
    if (container == nullptr || section == nullptr || segment == nullptr) {
        return false;
    }
    const unsigned ci = container->containerInfo;
    // Only a CRC32-protected "ZQ" segment of a DIMM whose stored value is 0 is considered; a
    // mismatch with a nonzero stored value is never forgiven.
    if (container_info::type(ci) != CT_DIMM || section->section.protection != 1 ||
        std::memcmp(segment->segment.name, "ZQ", 2) != 0 || storedValue != 0) {
        return false;
    }
    // The search uses the cached segment list, so the section must already be populated.
    const Segment* sp = section->segments.get();
    while (sp != nullptr && std::memcmp(sp->segment.name, "SP", 2) != 0) {
        sp = sp->next.get();
    }
    if (sp == nullptr) {
        MSG_LOG(kSrc, MSG_ERROR, KIPD_SEG_NOT_FOUND, "SP", fruText(ci));
        return false;
    }
    // The caller may hold only the packets and the trailer (a payload
    // read): the fields past them are read from the segment itself, so
    // that listing and reading judge the segment alike.
    std::unique_ptr<unsigned char[]> zqData;
    const unsigned zqLength = std::min(segment->segment.length, ZQ_MIN_LENGTH);
    // Read again only if that yields more bytes than the caller passed. A segment of 150 bytes
    // already held in full is not reread, and fails the length test below.
    if ((data == nullptr || dataSize < ZQ_MIN_LENGTH) && zqLength > dataSize) {
        zqData.reset(new (std::nothrow) unsigned char[zqLength]);
        if (!zqData) {
            allocFailed("SeepromInfo::isBadDIMM");
        }
        if (readImage(ci, segment->segment.offset, zqData.get(), static_cast<int>(zqLength), hux::NO) != 0) {
            return false;
        }
        // Only the local pointer is redirected; the caller's buffer is untouched. zqData is
        // declared outside this block so that the bytes outlive it.
        data = zqData.get();
        dataSize = zqLength;
    }
    // A segment too short for a field the rule compares is not forgiven;
    // nothing is read past either buffer (missing bytes count as 0).
    if (sp->segment.length < SP_MIN_LENGTH || data == nullptr || dataSize < ZQ_MIN_LENGTH) {
        MSG_LOG(kSrc, MSG_TRACE, 0, "DIMM check skipped, SP length: %1$u, ZQ length: %2$u", sp->segment.length,
                dataSize);
        return false;
    }
    const unsigned spLength = sp->segment.length;
    std::unique_ptr<unsigned char[]> spData(new (std::nothrow) unsigned char[spLength]);
    if (!spData) {
        allocFailed("SeepromInfo::isBadDIMM");
    }
    if (readImage(ci, sp->segment.offset, spData.get(), static_cast<int>(spLength), hux::NO) != 0) {
        return false;
    }
    // Version at bytes 2-3 and the data byte at 69 come from "SP", the timestamp at bytes 4-7 from
    // "ZQ". An "SP" segment shorter than 70 bytes gives 0 for byte 69, so it can pass only through
    // the old-version branch.
    const unsigned spdVersion = beAt(spData.get(), spLength, 2, 2);
    const unsigned spdDataEd = beAt(spData.get(), spLength, 69, 1);
    const unsigned timestamp = beAt(data, dataSize, 4, 4);

    // 0x10C passes with any timestamp. 0x10D with 0x31 passes at 989823599 but not at 989823600,
    // as the limit is exclusive. 0x10E fails.
    const bool check4 = spdVersion <= DIMM_SPD_VERSION_OLD ||
                        (spdVersion == DIMM_SPD_VERSION && spdDataEd == DIMM_SPD_DATA_ED &&
                         timestamp < DIMM_TIMESTAMP_LIMIT);
    if (check4) {
        const unsigned fruType = beAt(spData.get(), spLength, 4, 2);
        const unsigned dimmSpeed = beAt(data, dataSize, 193, 2);
        const unsigned dimmSize = beAt(data, dataSize, 195, 2);
        // Speed must match as well as one full row: type 0x0B03 needs size 0x0200, and with 0x0100
        // it is refused.
        if (dimmSpeed == DIMM_SPEED) {
            for (const DimmKind& kind : kForgivenDimms) {
                if (kind.fruType == fruType && kind.dimmSize == dimmSize) {
                    return true;
                }
            }
        }
        MSG_LOG(kSrc, MSG_TRACE, 0, "Sanity Check failed, fruType:   %x", fruType);
        MSG_LOG(kSrc, MSG_TRACE, 0, "Sanity Check failed, dimmSpeed: %x", dimmSpeed);
        MSG_LOG(kSrc, MSG_TRACE, 0, "Sanity Check failed, dimmSize:  %x", dimmSize);
    }
    MSG_LOG(kSrc, MSG_TRACE, 0, "Check #4 failed, spdVersion: %x", spdVersion);
    MSG_LOG(kSrc, MSG_TRACE, 0, "Check #4 failed, spdDataEd:  %x", spdDataEd);
    MSG_LOG(kSrc, MSG_TRACE, 0, "Check #4 failed, timestamp:  %x", timestamp);
    return false;
}

// ---------------------------------------------------------------------------
// Population
// ---------------------------------------------------------------------------

int SeepromInfo::populateContainerObject(unsigned long long handle, unsigned containerInfo) {
    // The slot comes from the handle and is checked again against the number derived from
    // containerInfo, so a container cannot be filed under another one's slot. A slot already
    // filled is left as it is and reported as success, so calling again is harmless.
    const unsigned slot = handle::slot(handle);
    if (slot >= NUM_SLOTS) {
        return KIPD_INVALID_ARGUMENT;
    }
    unsigned short wordSlot = 0;
    if (ContainerNum::calcContainerNum(containerInfo, wordSlot) != 0) {
        return KIPD_INVALID_CONTAINER_TYPE;
    }
    if (wordSlot != slot) {
        return KIPD_INVALID_ARGUMENT;
    }
    if (slots[slot].container) {
        return 0;
    }
    std::unique_ptr<Container> container = createContainerObject();
    if (!container) {
        // Unlike the other create methods, createContainerObject reports a failed allocation by
        // null and not by throwing, hence this test.
        return KIPD_CREATE_OBJ_FAILED;
    }
    initContainerObject(handle::ofContainer(slot), containerInfo, container.get());
    // Stored only after initialisation, so the slot never holds a container without its handle.
    slots[slot].container = std::move(container);
    return 0;
}

// Builds the section list from the fixed layout table without reading the image; the headers are
// read later, by populateSegmentObjects.
int SeepromInfo::populateSectionObjects(Container* container) {
    if (container == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    if (container->sections) {
        return 0;
    }
    Section* last = nullptr;
    for (const seeprom::SectionLayout& layout : seeprom::SECTIONS) {
        std::unique_ptr<Section> section = createSectionObject();
        initSectionObject(layout.number, container->handle, section.get());
        // The raw pointer is taken before the move, because `section` is null afterwards and the
        // next pass needs the tail to link to.
        Section* added = section.get();
        if (last == nullptr) {
            container->sections = std::move(section);
        } else {
            last->next = std::move(section);
        }
        last = added;
    }
    return 0;
}

int SeepromInfo::populateSegmentObjects(unsigned containerInfo, Section* section) {
    if (section == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    if (section->numSegments != -1) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> image;
    unsigned n = 0;
    const int rc = parseSectionHeader(containerInfo, section, image, n);
    if (rc != 0) {
        return rc;
    }
    section->numSegments = static_cast<int>(n);
    for (unsigned i = 1; i <= n; ++i) {
        const SegmentHdr_t descriptor =
            SegmentHdr_t::parse(image.get() + seeprom::SECTION_HDR_SIZE + seeprom::SEGMENT_HDR_SIZE * (i - 1));
        std::unique_ptr<Segment> segment = createSegmentObject();
        initSegmentObject(i, section->handle, segment.get(), &descriptor);
        addToSegmentList(section, std::move(segment));
    }
    return 0;
}

int SeepromInfo::populatePacketObjects(unsigned containerInfo, Segment* segment) {
    if (segment == nullptr) {
        return KIPD_INVAL_CACHE_HANDLE;
    }
    if (segment->packets || (segment->segment.descriptor & seeprom::DESC_NO_PACKETS)) {
        return 0;
    }
    const unsigned length = segment->segment.length;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[std::max(length, 1u)]);
    if (!data) {
        allocFailed("SeepromInfo::populatePacketObjects");
    }
    int rc = 0;
    if (length > 0) {
        rc = readImage(containerInfo, segment->segment.offset, data.get(), static_cast<int>(length), hux::NO);
        if (rc != 0) {
            return rc;
        }
    }
    std::unique_ptr<PacketWalk> walk(new (std::nothrow) PacketWalk);
    if (!walk) {
        allocFailed("SeepromInfo::populatePacketObjects");
    }
    rc = walkPackets(containerInfo, segment, data.get(), length, *walk);
    // A segment whose walk or check failed keeps no packets and no trailer,
    // so no payload is ever read from it; the next request walks again.
    segment->numPackets = 0;
    segment->trailerOffset = 0;
    if (rc != 0) {
        return rc;
    }
    rc = verifyChecksumCRC32(segment, data.get(), walk->trailerPos, length);
    if (rc != 0) {
        return rc;
    }

    // Build the whole list before it is attached, so that an allocation
    // failure part way leaves the segment without packets.
    std::unique_ptr<Packet> head;
    Packet* last = nullptr;
    try {
        for (unsigned k = 1; k <= walk->count; ++k) {
            const WalkedPacket& w = walk->packets[k - 1];
            std::unique_ptr<Packet> packet = createPacketObject();
            initPacketObject(k, segment->handle, w.tag, w.tagSize, w.payloadLength, w.payloadOffset, packet.get());
            Packet* added = packet.get();
            if (last == nullptr) {
                head = std::move(packet);
            } else {
                last->next = std::move(packet);
            }
            last = added;
        }
    } catch (int) {
        releasePackets(std::move(head));
        throw;
    }
    segment->packets = std::move(head);
    segment->numPackets = static_cast<int>(walk->count);
    segment->trailerOffset = segment->segment.offset + walk->trailerPos;
    return 0;
}

// ---------------------------------------------------------------------------
// Creation and initialisation
// ---------------------------------------------------------------------------

std::unique_ptr<Container> SeepromInfo::createContainerObject() {
    // The nothrow form returns null on failure, so the error is logged and reported in this
    // class's own way.
    std::unique_ptr<Container> obj(new (std::nothrow) Container);
    if (!obj) {
        MSG_LOG(kSrc, MSG_ERROR, MEM_ALLOC_FAILED, "SeepromInfo::createContainerObject");
        return nullptr;
    }
    // Counted only once the object exists. The release methods take one off per object, so the two
    // must stay paired.
    countObject(ObjKind::CONTAINER, +1);
    return obj;
}

std::unique_ptr<Section> SeepromInfo::createSectionObject() {
    std::unique_ptr<Section> obj(new (std::nothrow) Section);
    if (!obj) {
        allocFailed("SeepromInfo::createSectionObject");
    }
    countObject(ObjKind::SECTION, +1);
    return obj;
}

std::unique_ptr<Segment> SeepromInfo::createSegmentObject() {
    std::unique_ptr<Segment> obj(new (std::nothrow) Segment);
    if (!obj) {
        allocFailed("SeepromInfo::createSegmentObject");
    }
    countObject(ObjKind::SEGMENT, +1);
    return obj;
}

std::unique_ptr<Packet> SeepromInfo::createPacketObject() {
    std::unique_ptr<Packet> obj(new (std::nothrow) Packet);
    if (!obj) {
        allocFailed("SeepromInfo::createPacketObject");
    }
    countObject(ObjKind::PACKET, +1);
    return obj;
}

int SeepromInfo::initContainerObject(unsigned long long handle, unsigned containerInfo, Container* container) {
    container->handle = handle;
    container->containerInfo = containerInfo;
    // Matches the two section numbers that initSectionObject tells apart.
    container->numSections = 2;
    container->sections.reset();
    return 0;
}

int SeepromInfo::initSectionObject(unsigned number, unsigned long long containerHandle, Section* section) {
    // Number 2 selects the second layout entry and another number the first.
    const seeprom::SectionLayout& layout = seeprom::SECTIONS[number == 2 ? 1 : 0];
    section->handle = handle::ofSection(containerHandle, number);
    section->section.handle = section->handle;
    section->section.offset = layout.offset;
    section->section.length = layout.length;
    section->section.protection = layout.protection;
    section->section.version = static_cast<std::int32_t>(seeprom::SECTION_HDR_VERSION);
    // Marks the header as not yet parsed, which is what makes populateSegmentObjects read it.
    section->numSegments = -1;
    return 0;
}

// The descriptor must not be null. Its offset is copied unchanged and used directly as an image
// position by the reads.
int SeepromInfo::initSegmentObject(unsigned number, unsigned long long sectionHandle, Segment* segment,
                                   const SegmentHdr_t* descriptor) {
    segment->handle = handle::ofSegment(sectionHandle, number);
    segment->segment.handle = segment->handle;
    segment->segment.name[0] = descriptor->name[0];
    segment->segment.name[1] = descriptor->name[1];
    segment->segment.descriptor = descriptor->descriptor;
    segment->segment.offset = descriptor->offset;
    segment->segment.length = descriptor->length;
    segment->numPackets = 0;
    // 0 keeps readVerifiedSegment from reading the segment until a walk has succeeded.
    segment->trailerOffset = 0;
    return 0;
}

int SeepromInfo::initPacketObject(unsigned number, unsigned long long segmentHandle, FRUTag_t tag, unsigned tagSize,
                                  unsigned payloadLength, unsigned payloadOffset, Packet* packet) {
    packet->handle = handle::ofPacket(segmentHandle, number);
    packet->packet.handle = packet->handle;
    packet->packet.tag = tag;
    packet->tagSize = tagSize;
    packet->payloadLength = payloadLength;
    // Relative to the start of the segment, not to the image.
    packet->payloadOffset = payloadOffset;
    return 0;
}

// ---------------------------------------------------------------------------
// Lookup and numbering
// ---------------------------------------------------------------------------

Container* SeepromInfo::containerInSlot(unsigned slot) const {
    // An out-of-range slot and an empty one both give null.
    return slot < NUM_SLOTS ? slots[slot].container.get() : nullptr;
}

Section* SeepromInfo::findSectionObject(unsigned long long h, Container* container) const {
    if (container == nullptr) {
        return nullptr;
    }
    // Masking drops the segment and packet numbers, so a section, segment or packet handle finds
    // the section it belongs to.
    const std::uint64_t key = h & handle::SECTION_MASK;
    for (Section* s = container->sections.get(); s != nullptr; s = s->next.get()) {
        if (s->handle == key) {
            return s;
        }
    }
    return nullptr;
}

Segment* SeepromInfo::findSegmentObject(unsigned long long h, Section* section) const {
    if (section == nullptr) {
        return nullptr;
    }
    // As with sections, a packet handle also finds its segment.
    const std::uint64_t key = h & handle::SEGMENT_MASK;
    for (Segment* s = section->segments.get(); s != nullptr; s = s->next.get()) {
        if (s->handle == key) {
            return s;
        }
    }
    return nullptr;
}

Packet* SeepromInfo::findPacketObject(unsigned long long h, Segment* segment) const {
    if (segment == nullptr) {
        return nullptr;
    }
    for (Packet* p = segment->packets.get(); p != nullptr; p = p->next.get()) {
        // Compared without a mask: only the packet's own full handle matches.
        if (p->handle == h) {
            return p;
        }
    }
    return nullptr;
}

namespace {

// The lowest number from 1 to 255 that `taken` leaves free, or -1.
int lowestFree(const bool (&taken)[256]) {
    // Starts at 1, as numbers in handles do; 0 is never given out.
    for (int i = 1; i < 256; ++i) {
        if (!taken[i]) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// Marks the numbers in use and takes the lowest gap: with 1, 2 and 4 present the result is 3, so a
// freed number is used again. With all 255 taken it returns -1 and leaves `number` alone. Nothing
// is reserved; a second call before the segment is added gives the same number.
int SeepromInfo::getNextSegmentNum(Section* section, int& number) const {
    if (section == nullptr) {
        return -1;
    }
    // The initialiser sets only entry 0 to true; the other 255 start as false.
    bool taken[256] = {true};
    for (const Segment* s = section->segments.get(); s != nullptr; s = s->next.get()) {
        taken[handle::segmentNum(s->handle)] = true;
    }
    const int free = lowestFree(taken);
    if (free < 0) {
        return -1;
    }
    number = free;
    return 0;
}

// Works as getNextSegmentNum does, over the packets of one segment. The list must be populated
// first, or numbers already present in the image look free.
int SeepromInfo::getNextPacketNum(Segment* segment, int& number) const {
    if (segment == nullptr) {
        return -1;
    }
    bool taken[256] = {true};
    for (const Packet* p = segment->packets.get(); p != nullptr; p = p->next.get()) {
        taken[handle::packetNum(p->handle)] = true;
    }
    const int free = lowestFree(taken);
    if (free < 0) {
        return -1;
    }
    number = free;
    return 0;
}

// ---------------------------------------------------------------------------
// Lists and release
// ---------------------------------------------------------------------------

void SeepromInfo::addToSegmentList(Section* section, std::unique_ptr<Segment> segment) {
    if (section == nullptr) {
        // The segment was handed over, so it is released here with its count instead of being left
        // to plain destruction.
        releaseSegments(std::move(segment));
        return;
    }
    // `at` points to the link, not the node, so an empty list needs no special case. numSegments
    // is not changed here.
    std::unique_ptr<Segment>* at = &section->segments;
    while (*at) {
        at = &(*at)->next;
    }
    *at = std::move(segment);
}

// Appends at the end and takes ownership; numPackets is left to the caller.
void SeepromInfo::addToPacketList(Segment* segment, std::unique_ptr<Packet> packet) {
    if (segment == nullptr) {
        releasePackets(std::move(packet));
        return;
    }
    std::unique_ptr<Packet>* at = &segment->packets;
    while (*at) {
        at = &(*at)->next;
    }
    *at = std::move(packet);
}

// Unlinks and releases the packet with exactly this handle. A null segment or an unknown handle
// returns 0, so 0 does not prove that something was removed. numPackets is not adjusted.
int SeepromInfo::freePacketObj(unsigned long long h, Segment* segment) {
    if (segment == nullptr) {
        return 0;
    }
    for (std::unique_ptr<Packet>* at = &segment->packets; *at; at = &(*at)->next) {
        if ((*at)->handle == h) {
            // The victim is taken out first and its successor then moved into the link. This also
            // empties the victim's next; otherwise releasePackets would free the whole rest of the
            // list.
            std::unique_ptr<Packet> victim = std::move(*at);
            *at = std::move(victim->next);
            return releasePackets(std::move(victim));
        }
    }
    return 0;
}

int SeepromInfo::freePacketList(Segment* segment) {
    if (segment == nullptr) {
        return 0;
    }
    // The move leaves the segment's list empty; numPackets and trailerOffset keep their values.
    return releasePackets(std::move(segment->packets));
}

// Same unlinking as freePacketObj, but the segment's packets are released with it. The section's
// numSegments is not adjusted.
int SeepromInfo::freeSegmentObj(unsigned long long h, Section* section) {
    if (section == nullptr) {
        return 0;
    }
    for (std::unique_ptr<Segment>* at = &section->segments; *at; at = &(*at)->next) {
        if ((*at)->handle == h) {
            std::unique_ptr<Segment> victim = std::move(*at);
            *at = std::move(victim->next);
            return releaseSegments(std::move(victim));
        }
    }
    return 0;
}

// Frees the list one node at a time. A failed count does not stop it: the remaining packets are
// still freed and the error is returned at the end.
int SeepromInfo::releasePackets(std::unique_ptr<Packet> head) {
    int result = 0;
    while (head) {
        // Detaching the rest first keeps the destructor from running down the chain, which would
        // nest one call per packet and leave the others uncounted.
        std::unique_ptr<Packet> next = std::move(head->next);
        head.reset();
        if (countObject(ObjKind::PACKET, -1) != 0) {
            result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        }
        head = std::move(next);
    }
    return result;
}

int SeepromInfo::releaseSegments(std::unique_ptr<Segment> head) {
    int result = 0;
    while (head) {
        std::unique_ptr<Segment> next = std::move(head->next);
        // Packets go before their segment, because destroying the segment with them still attached
        // would free them without counting.
        if (releasePackets(std::move(head->packets)) != 0) {
            result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        }
        head.reset();
        if (countObject(ObjKind::SEGMENT, -1) != 0) {
            result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        }
        head = std::move(next);
    }
    return result;
}

int SeepromInfo::releaseSections(std::unique_ptr<Section> head) {
    int result = 0;
    while (head) {
        std::unique_ptr<Section> next = std::move(head->next);
        // The same order one level up: the segments and their packets are counted off before the
        // section goes.
        if (releaseSegments(std::move(head->segments)) != 0) {
            result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        }
        head.reset();
        if (countObject(ObjKind::SECTION, -1) != 0) {
            result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        }
        head = std::move(next);
    }
    return result;
}

// Takes the whole tree down from a container already moved out of its slot. An error tells only
// that a count could not be updated; the memory is freed either way.
int SeepromInfo::releaseContainer(std::unique_ptr<Container> container) {
    if (!container) {
        return 0;
    }
    int result = releaseSections(std::move(container->sections));
    container.reset();
    if (countObject(ObjKind::CONTAINER, -1) != 0) {
        result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

int SeepromInfo::lockContainer(int slot) { return lockSlot(slot, false); }

int SeepromInfo::unlockContainer(int slot) { return unlockSlot(slot, false); }

int SeepromInfo::lockContainerShared(int slot) { return lockSlot(slot, true); }

int SeepromInfo::unlockContainerShared(int slot) { return unlockSlot(slot, true); }

// A shared lock admits other shared holders, an exclusive one nobody else. The slot is
// range-checked first because it indexes the array directly. On a nonzero return the lock is not
// held and must not be unlocked.
int SeepromInfo::lockSlot(int slot, bool shared) {
    if (slot < 0 || static_cast<unsigned>(slot) >= NUM_SLOTS) {
        return KIPD_INVALID_ARGUMENT;
    }
    try {
        if (shared) slots[slot].mutex.lock_shared();
        else slots[slot].mutex.lock();
    } catch (const std::system_error& e) {
        MSG_LOG(kSrc, MSG_ERROR, PTHREAD_MUTEX_LOCK_FAILED, "SeepromInfo::lockContainer", e.code().value());
        return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    return 0;
}

// `shared` must match the mode the lock was taken in, and the caller must hold it; neither is
// checked here.
int SeepromInfo::unlockSlot(int slot, bool shared) {
    if (slot < 0 || static_cast<unsigned>(slot) >= NUM_SLOTS) {
        return KIPD_INVALID_ARGUMENT;
    }
    if (shared) slots[slot].mutex.unlock_shared();
    else slots[slot].mutex.unlock();
    return 0;
}

// Guards with a mutex of its own, separate from the slot locks. A failed lock is turned into a
// return code, so callers must test it before going on.
int SeepromInfo::lockCacheMonInfo() {
    try {
        cacheMonMutex.lock();
    } catch (const std::system_error& e) {
        MSG_LOG(kSrc, MSG_ERROR, PTHREAD_MUTEX_LOCK_FAILED, "SeepromInfo::lockCacheMonInfo", e.code().value());
        return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    return 0;
}

// Call only after lockCacheMonInfo has returned 0.
int SeepromInfo::unlockCacheMonInfo() {
    cacheMonMutex.unlock();
    return 0;
}
