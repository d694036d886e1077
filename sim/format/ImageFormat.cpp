/*
 * Computes the image format's check values and reads and writes the length field in packet tags.
 * segmentCheck() chooses between the CRC and the sum, and the tag functions work from the shape
 * that tagShape() derives from a tag's first byte. No state is kept between calls.
 */
#include "ImageFormat.h"

namespace simfmt {

namespace {

// A CRC whose input and output are both reflected runs as a right-shifting
// register with the reflected polynomial.
std::uint32_t reflectedCrc(const std::uint8_t* data, std::size_t n, std::uint32_t reflectedPoly, std::uint32_t init) {
    std::uint32_t reg = init;
    for (std::size_t i = 0; i < n; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ reflectedPoly : reg >> 1;
    }
    return reg;
}

std::uint32_t onesComplementAdd(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    // Adds the carry back in: 0xFFFFFFFF + 2 leaves 1 with a carry of 1, giving 2.
    return static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(sum >> 32);
}

}  // namespace

std::uint8_t crc8(const std::uint8_t* data, std::size_t n) {
    return static_cast<std::uint8_t>(reflectedCrc(data, n, 0xE0, 0x00));  // 0x07 bit-reversed
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    return reflectedCrc(data, n, 0xEDB88320u, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;  // 0x04C11DB7 bit-reversed
}

std::uint32_t checksum32(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return 0;
    // Whole words up to the last one to four bytes, which make one word.
    const std::size_t tail = (n - 1) % 4 + 1;
    std::uint32_t sum = 0;
    // Five bytes make one whole word and a tail of 1; eight make one whole word and a tail of 4.
    for (std::size_t i = 0; i + tail < n; i += 4) sum = onesComplementAdd(sum, getBe(data + i, 4));
    return onesComplementAdd(sum, getBe(data + n - tail, static_cast<unsigned>(tail)));
}

std::uint32_t segmentCheck(CheckKind kind, const std::uint8_t* data, std::size_t n) {
    return kind == CheckKind::CRC32 ? crc32(data, n) : checksum32(data, n);
}

TagShape tagShape(std::uint8_t b) {
    // By the count of leading one bits of the first byte.
    if (b < 0x80) return {1, 1, 0x07};
    if (b < 0xC0) return {2, 1, 0x07};
    if (b < 0xE0) return {2, 1, 0x1F};
    if (b < 0xF0) return {3, 1, 0x07};
    if (b < 0xF8) return {3, 1, 0x7F};
    if (b < 0xFC) return {4, 2, 0x0F};
    if (b < 0xFE) return {6, 4, 0xFF};
    return {0, 0, 0};
}

std::uint32_t tagLength(const TagShape& shape, const std::uint8_t* tag) {
    if (shape.size == 0) return 0;
    const std::uint8_t* field = tag + shape.size - shape.lengthBytes;
    // For a first byte of 0xF8 the field is the last two bytes, so 0x12 0x34 reads as 0x234, or
    // 564.
    std::uint32_t v = field[0] & shape.firstMask;
    for (unsigned i = 1; i < shape.lengthBytes; ++i) v = (v << 8) | field[i];
    return v;
}

std::uint64_t tagMaxLength(const TagShape& shape) {
    if (shape.size == 0) return 0;
    // Mask 0x0F with two bytes gives 8 low bits and a maximum of 4095.
    const unsigned lowBits = 8 * (shape.lengthBytes - 1);
    return (std::uint64_t{shape.firstMask} << lowBits) | ((std::uint64_t{1} << lowBits) - 1);
}

bool setTagLength(const TagShape& shape, std::uint8_t* tag, std::uint64_t length) {
    if (shape.size == 0 || length > tagMaxLength(shape)) return false;
    std::uint8_t* field = tag + shape.size - shape.lengthBytes;
    // Fills from the last byte backwards, leaving the top bits in length for the masked byte.
    for (unsigned i = shape.lengthBytes; i-- > 1; length >>= 8) field[i] = static_cast<std::uint8_t>(length);
    // Bits outside the mask belong to the tag and are kept.
    field[0] = static_cast<std::uint8_t>((field[0] & ~shape.firstMask) | (length & shape.firstMask));
    return true;
}

}  // namespace simfmt
