// The SEEPROM container image format: two sections at fixed places, each a
// header with segment descriptors, segments of tagged packets closed by a
// trailer carrying a check value. Numbers are stored big-endian. This is the
// simulator's own copy of the format rules, used to build images and to
// check what the daemon wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simfmt {

constexpr std::size_t IMAGE_SIZE = 8192;

constexpr std::uint8_t HEADER_TAG = 0x08;
constexpr unsigned HEADER_VERSION = 1;
constexpr std::size_t HEADER_SIZE = 6;      // tag, version (2), length, CRC-8, count
constexpr std::size_t HEADER_CRC_AT = 4;    // the CRC-8 byte within the header
constexpr std::size_t DESCRIPTOR_SIZE = 10; // name (2), word (4), offset (2), length (2)

constexpr std::uint8_t TRAILER_TAG = 0x0C;
constexpr std::size_t TRAILER_SIZE = 5;     // the tag byte, then the 4-byte check value

// Descriptor word bits.
constexpr std::uint32_t WORD_FIXED = 1u << 28;
constexpr std::uint32_t WORD_OPAQUE = 1u << 29;
constexpr std::uint32_t WORD_NO_CHECK = 1u << 30;

enum class CheckKind { CHECKSUM, CRC32 };

struct SectionPlace {
    unsigned number;
    std::size_t offset;
    std::size_t length;
    CheckKind check;  // how its segments are checked
};
constexpr SectionPlace SECTION_PLACES[2] = {{1, 0, 6144, CheckKind::CHECKSUM}, {2, 6144, 2048, CheckKind::CRC32}};

// CRC-8: polynomial x^8 + x^2 + x + 1, reflected in and out, no initial or
// final value.
std::uint8_t crc8(const std::uint8_t* data, std::size_t n);
// CRC-32: polynomial 0x04C11DB7, reflected in and out, initial and final
// value 0xFFFFFFFF.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n);
// The 32-bit ones'-complement sum (end-around carry) of the big-endian words
// of the data; the last one to four bytes form one word, right-aligned.
std::uint32_t checksum32(const std::uint8_t* data, std::size_t n);
// The segment check of a kind.
std::uint32_t segmentCheck(CheckKind kind, const std::uint8_t* data, std::size_t n);

// A packet tag: its size in bytes (0 for an invalid first byte) and where
// its payload length sits: `lengthBytes` bytes ending at the tag's end, of
// which the first is masked by `firstMask`.
struct TagShape {
    unsigned size;
    unsigned lengthBytes;
    std::uint8_t firstMask;
};
TagShape tagShape(std::uint8_t firstByte);
// The payload length a tag's bytes (at least shape.size of them) announce.
std::uint32_t tagLength(const TagShape& shape, const std::uint8_t* tag);
// The largest payload length a tag's field holds.
std::uint64_t tagMaxLength(const TagShape& shape);
// Writes `length` into a tag's length field; false when it does not fit.
bool setTagLength(const TagShape& shape, std::uint8_t* tag, std::uint64_t length);

inline std::uint32_t getBe(const std::uint8_t* p, unsigned bytes) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}
inline void putBe(std::uint8_t* p, unsigned bytes, std::uint32_t v) {
    for (unsigned i = bytes; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

}  // namespace simfmt
