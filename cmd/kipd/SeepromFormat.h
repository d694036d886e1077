// The stored SEEPROM container format: fixed sections, section headers with
// segment descriptors, and segments of tagged packets closed by a trailer.
// All multi-byte numbers in the image are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace seeprom {

constexpr unsigned IMAGE_SIZE = 8192;

constexpr unsigned char SECTION_HDR_TAG = 0x08;
constexpr unsigned SECTION_HDR_VERSION = 1;
constexpr unsigned SECTION_HDR_SIZE = 6;
constexpr unsigned SEGMENT_HDR_SIZE = 10;
constexpr unsigned MAX_SEGMENTS = 24;  // the one-byte length field: 6 + 10 * 24 = 246
constexpr unsigned SECTION_HDR_CRC_BYTE = 4;

constexpr unsigned char TRAILER_TAG = 0x0C;
constexpr unsigned TRAILER_SIZE = 5;  // 0x0C, then the 4-byte check value

// Packet numbers are one byte of a handle, so a segment holds at most 255.
constexpr unsigned MAX_PACKETS = 255;
// The longest tag is 6 bytes; a tag is taken as 8 bytes from the packet start.
constexpr unsigned TAG_BYTES = 8;

// Descriptor word bits used by the store; all others pass through unchanged.
constexpr std::uint32_t DESC_FIXED = 1u << 28;       // never moved by the space manager
constexpr std::uint32_t DESC_NO_PACKETS = 1u << 29;  // opaque bytes, not walked
constexpr std::uint32_t DESC_NO_CHECK = 1u << 30;    // segment check skipped

// The two sections, at fixed places.
struct SectionLayout {
    unsigned number;
    unsigned offset;
    unsigned length;
    unsigned protection;  // 1: CRC-32 segment check; 0: ones'-complement checksum
};
constexpr SectionLayout SECTIONS[2] = {{1, 0, 6144, 0}, {2, 6144, 2048, 1}};

inline std::uint16_t be16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline void putBe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void putBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace seeprom

// A segment descriptor as parsed from its 10 stored bytes.
struct SegmentHdr_t {
    char name[2];
    std::uint32_t descriptor;
    std::uint16_t offset;  // from the start of the container image
    std::uint16_t length;  // packets, trailer and free bytes

    static SegmentHdr_t parse(const unsigned char* p) {
        SegmentHdr_t h{};
        h.name[0] = static_cast<char>(p[0]);
        h.name[1] = static_cast<char>(p[1]);
        h.descriptor = seeprom::be32(p + 2);
        h.offset = seeprom::be16(p + 6);
        h.length = seeprom::be16(p + 8);
        return h;
    }
};

// A packet tag's bytes, the first byte most significant (up to 8 bytes).
using FRUTag_t = std::uint64_t;

// Tag type: the leading one bits of the tag's first byte.
enum FRUTagType_t : unsigned {
    TAG_TYPE_00 = 0x00,  // 1 byte, 3-bit length
    TAG_TYPE_80 = 0x80,  // 2 bytes, 3-bit length
    TAG_TYPE_C0 = 0xC0,  // 2 bytes, 5-bit length
    TAG_TYPE_E0 = 0xE0,  // 3 bytes, 3-bit length
    TAG_TYPE_F0 = 0xF0,  // 3 bytes, 7-bit length
    TAG_TYPE_F8 = 0xF8,  // 4 bytes, 12-bit length
    TAG_TYPE_FC = 0xFC,  // 6 bytes, 32-bit length
    TAG_TYPE_INVALID = 0xFE,
};

namespace seeprom {

inline unsigned tagByte(FRUTag_t tag, unsigned index) {
    return static_cast<unsigned>((tag >> (8 * (7 - index))) & 0xFFu);
}

// Classification by the first byte; 0xFE and 0xFF are invalid.
constexpr FRUTagType_t tagTypeOf(unsigned firstByte) {
    if (firstByte < 0x80) return TAG_TYPE_00;
    if (firstByte < 0xC0) return TAG_TYPE_80;
    if (firstByte < 0xE0) return TAG_TYPE_C0;
    if (firstByte < 0xF0) return TAG_TYPE_E0;
    if (firstByte < 0xF8) return TAG_TYPE_F0;
    if (firstByte < 0xFC) return TAG_TYPE_F8;
    if (firstByte < 0xFE) return TAG_TYPE_FC;
    return TAG_TYPE_INVALID;
}

// Tag size in bytes, 0 for an invalid type.
constexpr unsigned tagSizeOf(FRUTagType_t type) {
    switch (type) {
        case TAG_TYPE_00: return 1;
        case TAG_TYPE_80: return 2;
        case TAG_TYPE_C0: return 2;
        case TAG_TYPE_E0: return 3;
        case TAG_TYPE_F0: return 3;
        case TAG_TYPE_F8: return 4;
        case TAG_TYPE_FC: return 6;
        default: return 0;
    }
}

// The payload length field of a tag of the given type.
inline std::uint32_t payloadLengthOf(FRUTagType_t type, FRUTag_t tag) {
    switch (type) {
        case TAG_TYPE_00: return tagByte(tag, 0) & 0x07u;
        case TAG_TYPE_80: return tagByte(tag, 1) & 0x07u;
        case TAG_TYPE_C0: return tagByte(tag, 1) & 0x1Fu;
        case TAG_TYPE_E0: return tagByte(tag, 2) & 0x07u;
        case TAG_TYPE_F0: return tagByte(tag, 2) & 0x7Fu;
        case TAG_TYPE_F8: return ((tagByte(tag, 2) & 0x0Fu) << 8) | tagByte(tag, 3);
        case TAG_TYPE_FC:
            return (std::uint32_t{tagByte(tag, 2)} << 24) | (tagByte(tag, 3) << 16) | (tagByte(tag, 4) << 8) |
                   tagByte(tag, 5);
        default: return 0;
    }
}

// The 8 tag bytes at `pos` of a buffer of `size` bytes, bytes past the end
// taken as 0.
inline FRUTag_t tagAt(const unsigned char* data, std::size_t size, std::size_t pos) {
    FRUTag_t tag = 0;
    for (unsigned i = 0; i < TAG_BYTES; ++i) {
        const std::size_t at = pos + i;
        tag = (tag << 8) | (at < size ? data[at] : 0u);
    }
    return tag;
}

}  // namespace seeprom
