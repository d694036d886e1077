// FRUData: the packet lookup every container-based query uses, and the
// manufacturing-record reader built on it.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FRUData.h"
#include "MsgLib.h"

namespace {

// Finds one packet in a container by walking its tree from the top: container handle, section by
// protection kind, segment by two-character name, then packet by masked tag. Each level asks the
// reader for a count, lists that many fixed-size records into a buffer, and takes the handle in
// the matching record down to the next level. The manufacturing-record reader runs this walk with
// fixed keys and spreads the payload over the caller's record. Failures come back as nonzero
// results, except a failed allocation, which is thrown as an int.
constexpr const char* kSource = "FRUData";

// A record list of `count` entries of `size` bytes, allocated without
// throwing; a failed allocation is logged and thrown as the int value of
// MEM_ALLOC_FAILED, as the deep routines of the daemon do.
std::unique_ptr<unsigned char[]> allocate(std::size_t bytes, const char* routine) {
    // A zero-length list still gets a buffer, so that null means failure.
    std::unique_ptr<unsigned char[]> p(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]());
    if (!p) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, std::string("FRUData :: ") + routine);
        throw static_cast<int>(MEM_ALLOC_FAILED);
    }
    return p;
}

// Copies the field out with memcpy because records lie back to back in a byte buffer, so a field
// may be misaligned for T. The value keeps the host's byte order, and the caller must keep offset
// plus sizeof(T) inside the record.
template <class T>
T readField(const unsigned char* record, unsigned offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// The bits of a 64-bit tag that its first `bytes` bytes occupy.
constexpr unsigned long long tagMask(unsigned bytes) {
    // Zero needs its own case: the shift below would be by 64, which is undefined for a 64-bit
    // value.
    if (bytes == 0) return 0;
    if (bytes >= 8) return ~0ULL;
    // For 3 bytes the shift is 40, giving 0xFFFFFF0000000000.
    return ~0ULL << (64 - 8 * bytes);
}
static_assert(tagMask(4) == 0xFFFFFFFF00000000ULL && tagMask(1) == 0xFF00000000000000ULL);

// One level of the tree: count, then list into a buffer of records.
struct RecordList {
    std::unique_ptr<unsigned char[]> data;
    int count = 0;
};

// On any nonzero result out.count keeps its initial 0, so a failed list can't be iterated.
template <class NumFn, class ListFn>
int listRecords(NumFn&& num, ListFn&& list, unsigned recordSize, RecordList& out) {
    int n = 0;
    int rc = num(n);
    if (rc != 0) return rc;
    // Must precede the unsigned conversion, where -1 would turn into 4294967295.
    if (n < 0) n = 0;
    const unsigned bytes = static_cast<unsigned>(n) * recordSize;
    out.data = allocate(bytes, "GetSeepromPacket");
    int listed = 0;
    // The list call gets both the record capacity and the byte length, and reports separately how
    // many records it filled in.
    rc = list(out.data.get(), n, bytes, listed);
    if (rc != 0) return rc;
    // Never walk past what was allocated, whatever the count says.
    out.count = listed < 0 ? 0 : (listed > n ? n : listed);
    return 0;
}

}  // namespace

// Returns 0 once the payload is read, the reader's own result when one of its calls fails, or a
// not-found code naming the level that had no match. The caller's buffer must hold payloadLen
// bytes.
int FRUData::GetSeepromPacket(unsigned containerInfo, unsigned sectionKind, const char* segmentName,
                              unsigned long long tag, unsigned tagBytes, unsigned payloadLen,
                              unsigned char* payload) const {
    using namespace container_record;
    unsigned long long containerHdl = 0;
    int rc = reader_.openContainer(containerInfo, containerHdl);
    if (rc != 0) return rc;

    RecordList sections;
    rc = listRecords([&](int& n) { return reader_.getNumSections(containerHdl, n); },
                     [&](void* buf, int n, unsigned len, int& count) {
                         return reader_.getSections(containerHdl, buf, n, len, count);
                     },
                     SECTION_SIZE, sections);
    if (rc != 0) return rc;
    const unsigned char* section = nullptr;
    // The first section of the wanted kind wins; later ones of the same kind are not searched.
    for (int i = 0; i < sections.count && !section; ++i) {
        const unsigned char* s = sections.data.get() + i * SECTION_SIZE;
        if (readField<std::uint32_t>(s, SECTION_PROTECTION) == sectionKind) section = s;
    }
    if (!section) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_SECT_NOT_FOUND, ContainerNum::buildFRUTextString(containerInfo));
        return KIPD_SECT_NOT_FOUND;
    }
    const auto sectionHdl = readField<unsigned long long>(section, SECTION_HANDLE);

    RecordList segments;
    rc = listRecords([&](int& n) { return reader_.getNumSegments(sectionHdl, n); },
                     [&](void* buf, int n, unsigned len, int& count) {
                         return reader_.getSegments(sectionHdl, buf, n, len, count);
                     },
                     SEGMENT_SIZE, segments);
    if (rc != 0) return rc;
    const std::string name(segmentName, 2);
    const unsigned char* segment = nullptr;
    for (int i = 0; i < segments.count && !segment; ++i) {
        const unsigned char* s = segments.data.get() + i * SEGMENT_SIZE;
        // Exactly two bytes are compared, so segmentName needs two readable characters but no
        // terminator.
        if (std::memcmp(s + SEGMENT_NAME, segmentName, 2) == 0) segment = s;
    }
    if (!segment) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_SEG_NOT_FOUND, name, ContainerNum::buildFRUTextString(containerInfo));
        return KIPD_SEG_NOT_FOUND;
    }
    const auto segmentHdl = readField<unsigned long long>(segment, SEGMENT_HANDLE);

    RecordList packets;
    rc = listRecords([&](int& n) { return reader_.getNumPackets(segmentHdl, n); },
                     [&](void* buf, int n, unsigned len, int& count) {
                         return reader_.getPackets(segmentHdl, buf, n, len, count);
                     },
                     PACKET_SIZE, packets);
    if (rc != 0) return rc;
    const unsigned long long mask = tagMask(tagBytes);
    for (int i = 0; i < packets.count; ++i) {
        const unsigned char* p = packets.data.get() + i * PACKET_SIZE;
        // The tag must be left-justified with zeros beyond tagBytes, or nothing can match. With 4
        // bytes, a stored 0xF80010B712345678 masks to 0xF80010B700000000 and matches that tag.
        if ((readField<unsigned long long>(p, PACKET_TAG) & mask) != tag) continue;
        int lengthRead = 0;
        // The first match ends the search, and its read result is returned even if it is a
        // failure.
        return reader_.getPayload(readField<unsigned long long>(p, PACKET_HANDLE), payload, payloadLen, lengthRead);
    }
    // Logged as a notice, unlike the other misses: getProcRatedSpeed can get here with its first
    // tag and still succeed with its second.
    MSG_LOG(kSource, MSG_NOTICE, KIPD_PACK_NOT_FOUND, name, tag, ContainerNum::buildFRUTextString(containerInfo));
    return KIPD_PACK_NOT_FOUND;
}

int FRUData::GetManRec(ContainerType_t type, unsigned char instance, unsigned char subUnit,
                       man_rec& record) const {
    const unsigned containerInfo = ContainerNum::getContainerNumInfo(type, instance, subUnit);
    std::unique_ptr<unsigned char[]> payload = allocate(MAN_REC_PAYLOAD_LEN, "GetManRec");
    int rc = GetSeepromPacket(containerInfo, 1, "ZQ", MAN_REC_TAG, MAN_REC_TAG_BYTES, MAN_REC_PAYLOAD_LEN,
                              payload.get());
    // The caller's record is still untouched here, so a failed lookup leaves its old contents
    // whole.
    if (rc != 0) {
        MSG_LOG(kSource, MSG_ERROR, KIPD_GET_PACKET_FAILED, "ZQ", "ManR",
                ContainerNum::buildFRUTextString(containerInfo));
        return rc;
    }
    // Byte for byte; from payload byte 161 on every byte lands one later,
    // past the pad byte, which keeps what the caller's record held.
    const unsigned char* p = payload.get();
    std::memcpy(&record.timestamp, p + 0, sizeof record.timestamp);
    std::memcpy(record.description, p + 4, sizeof record.description);
    std::memcpy(record.extra_text, p + 84, sizeof record.extra_text);
    std::memcpy(record.part_number, p + 148, sizeof record.part_number);
    std::memcpy(record.serial_number, p + 155, sizeof record.serial_number);
    // Payload offset 161 is odd while the field sits at 162 in the record, so one memcpy of the
    // whole payload would misplace everything from here on.
    std::memcpy(&record.code_word, p + 161, sizeof record.code_word);
    std::memcpy(record.code_a, p + 163, sizeof record.code_a);
    std::memcpy(record.code_b, p + 165, sizeof record.code_b);
    std::memcpy(record.short_name, p + 167, sizeof record.short_name);
    return 0;
}
