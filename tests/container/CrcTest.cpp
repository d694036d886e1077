// Check values of the CRC-8, CRC-32 and ones'-complement checksum, and of
// the model operations beneath them; the simulator's own forms give the
// same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageFormat.h"
#include "ImgBuild.h"
#include "crcmodel.h"
#include "crcutils.h"

namespace {

// One input with the values that each implementation under test must return for it. Both tests
// over checkCases() use the same rows, so a changed expectation applies to the daemon's and the
// simulator's forms alike.
struct CheckCase {
    const char* name;
    std::vector<unsigned char> data;
    unsigned crc8;
    unsigned crc32;
    // Sum of big-endian 32-bit words with the carry added back at the low end. For "123456789",
    // 0x31323334 + 0x35363738 = 0x66686A6C, and the odd byte 0x39, right-aligned, makes
    // 0x66686AA5.
    unsigned checksum;
};

// Takes the characters without a terminating zero, which would change every CRC.
std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<unsigned char> hex(const char* s) { return imgbuild::parseBytes(s, "test"); }

// Besides the usual strings, the rows pin down the edges: runs of zeros keep CRC-8 at 0 but not
// CRC-32, 0x80000000 twice carries round to 1, and a checksum of all ones stays 0xFFFFFFFF instead
// of becoming 0.
std::vector<CheckCase> checkCases() {
    return {
        {"nine digits", text("123456789"), 0x20, 0xCBF43926, 0x66686AA5},
        {"empty", {}, 0x00, 0x00000000, 0x00000000},
        {"a", text("a"), 0xD9, 0xE8B7BE43, 0x00000061},
        {"abc", text("abc"), 0xF0, 0x352441C2, 0x00616263},
        {"message digest", text("message digest"), 0xD0, 0x20159D7F, 0x3336B36D},
        {"fox", text("The quick brown fox jumps over the lazy dog"), 0x1F, 0x414FA339, 0x14311D86},
        {"one zero byte", hex("00"), 0x00, 0xD202EF8D, 0x00000000},
        {"one FF byte", hex("ff"), 0xCF, 0xFF000000, 0x000000FF},
        {"01", hex("01"), 0x91, 0xA505DF1B, 0x00000001},
        {"80", hex("80"), 0xE0, 0x3FBA6CAD, 0x00000080},
        {"four zero bytes", hex("00000000"), 0x00, 0x2144DF1C, 0x00000000},
        {"four FF bytes", hex("ffffffff"), 0x7B, 0xFFFFFFFF, 0xFFFFFFFF},
        {"tail of one byte right-aligned", hex("0102030405"), 0x62, 0x470B99F4, 0x01020309},
        {"tail of two bytes right-aligned", hex("010203040506"), 0x4F, 0x81F67724, 0x0102080A},
        {"tail after one word", hex("123456789a"), 0x3D, 0x3C4687AF, 0x12345712},
        {"end-around carry", hex("8000000080000000"), 0xA0, 0xDB40EC88, 0x00000001},
        {"all ones not folded", hex("ffffffffffffffff"), 0xEB, 0x2144DF1C, 0xFFFFFFFF},
        {"empty section header", hex("080001060000"), 0x56, 0xE1A03819, 0x08000106},
        {"32 zero bytes", std::vector<unsigned char>(32, 0x00), 0x00, 0x190A55AD, 0x00000000},
        {"32 FF bytes", std::vector<unsigned char>(32, 0xFF), 0x90, 0xFF6CAB0B, 0xFFFFFFFF},
        {"8192 zero bytes", std::vector<unsigned char>(8192, 0x00), 0x00, 0xD8F49994, 0x00000000},
        {"8192 FF bytes", std::vector<unsigned char>(8192, 0xFF), 0xB4, 0xB4293435, 0xFFFFFFFF},
    };
}

TEST(CheckValues, BitwiseAndFastFormsGiveTheKnownValues) {
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(c.name);
        // The lengths are signed ints here. For the empty row n is 0 and data() may be null, so a
        // form must not touch the pointer before it has looked at the length.
        const int n = static_cast<int>(c.data.size());
        EXPECT_EQ(compute_crc8(c.data.data(), n), c.crc8);
        EXPECT_EQ(compute_crc32(c.data.data(), n), c.crc32);
        EXPECT_EQ(compute_checksum32(c.data.data(), n), c.checksum);
        EXPECT_EQ(compute_crc8_fast(c.data.data(), n), c.crc8);
        EXPECT_EQ(compute_crc32_fast(c.data.data(), n), c.crc32);
    }
}

// The simulator and the test images use forms written apart from the
// daemon's; both give every known value.
TEST(CheckValues, SimulatorFormsGiveTheKnownValues) {
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(simfmt::crc8(c.data.data(), c.data.size()), c.crc8);
        EXPECT_EQ(simfmt::crc32(c.data.data(), c.data.size()), c.crc32);
        EXPECT_EQ(simfmt::checksum32(c.data.data(), c.data.size()), c.checksum);
    }
}

// A negative length has to end as the empty input does. Taken as unsigned, -1 would become a huge
// count and run far past the four bytes.
TEST(CheckValues, NegativeLengthMeansNoData) {
    const unsigned char data[4] = {1, 2, 3, 4};
    for (int n : {0, -1, -4, -1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(compute_crc8(data, n), 0u);
        EXPECT_EQ(compute_crc32(data, n), 0u);
        EXPECT_EQ(compute_checksum32(data, n), 0u);
        EXPECT_EQ(compute_crc8_fast(data, n), 0u);
        EXPECT_EQ(compute_crc32_fast(data, n), 0u);
    }
}

// The fast forms take eight bytes per step; every length from 0 to 40 and
// every offset into a pattern reaches each of their tails.
TEST(CheckValues, FastFormsMatchBitwiseOnEveryTail) {
    // The largest start plus the largest length is 7 + 40 = 47, so 64 bytes cover each
    // combination.
    std::vector<unsigned char> data(64);
    // The factor 37 is odd, so the 64 values differ modulo 256 (11, 48, 85, ...). A byte skipped
    // or taken twice therefore shows in the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    // The eight starts also move the data through each alignment within an eight-byte word.
    for (int start = 0; start < 8; ++start) {
        for (int n = 0; n <= 40; ++n) {
            SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(n));
            EXPECT_EQ(compute_crc8_fast(data.data() + start, n), compute_crc8(data.data() + start, n));
            EXPECT_EQ(compute_crc32_fast(data.data() + start, n), compute_crc32(data.data() + start, n));
        }
    }
}

// Bits above the count must survive: 0x1234 with count 4 turns the low nibble 0100 into 0010 and
// gives 0x1232. A count of 0 changes nothing, and 32 reverses the whole word.
TEST(CrcModel, ReflectReversesOnlyTheLowBits) {
    struct {
        std::uint32_t value;
        int count;
        std::uint32_t expected;
    } cases[] = {
        {0x01, 8, 0x80}, {0x1234, 4, 0x1232}, {0x80, 8, 0x01}, {0x0F, 8, 0xF0},
        {0x00000001, 32, 0x80000000}, {0xFFFF0001, 16, 0xFFFF8000}, {0xAB, 0, 0xAB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(reflect(c.value, c.count), c.expected);
    }
}

TEST(CrcModel, WidthMaskAndTableEntries) {
    // The polynomial is written with its x^8 term here, one bit wider than the register. The
    // entries must still fit the 8-bit mask. With a start value of 0 an entry equals the CRC-8 of
    // that single byte, so 0x91, 0xE0 and 0xCF also appear in checkCases().
    cm_t crc8{8, 0x107, 0, 1, 1, 0, 0};
    cm_t crc32{32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0};
    EXPECT_EQ(widmask(&crc8), 0xFFu);
    // Width 32 is the edge case for the mask, since shifting a 32-bit value by its full width is
    // undefined in C++.
    EXPECT_EQ(widmask(&crc32), 0xFFFFFFFFu);
    struct {
        cm_t* model;
        int index;
        std::uint32_t entry;
    } cases[] = {
        {&crc8, 1, 0x91}, {&crc8, 0x80, 0xE0}, {&crc8, 0xFF, 0xCF},
        {&crc32, 1, 0x77073096}, {&crc32, 0x80, 0xEDB88320}, {&crc32, 0xFF, 0x2D02EF8D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(cm_tab(c.model, c.index), c.entry);
    }
}

TEST(CrcModel, BlockFeedEqualsByteFeedAndCrcLeavesRegister) {
    const auto data = text("123456789");
    cm_t a{32, 0x04C11DB7, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0};
    // Copied before either model is initialised, so both start from the same parameters and differ
    // just in how they are fed.
    cm_t b = a;
    cm_ini(&a);
    cm_blk(&a, data.data(), static_cast<int>(data.size()));
    cm_ini(&b);
    for (unsigned char c : data) cm_nxt(&b, c);
    EXPECT_EQ(a.reg, b.reg);
    // cm_crc must derive the result without storing it back; otherwise a caller could not read a
    // CRC midway and go on feeding bytes.
    const std::uint32_t reg = a.reg;
    EXPECT_EQ(cm_crc(&a), 0xCBF43926u);
    EXPECT_EQ(a.reg, reg);
    // Without reflection of the output the register is only XORed.
    cm_t plain{8, 0x07, 0, 0, 0, 0, 0};
    // With start value 0, the byte 0x01 moves up eight places and is reduced once by the
    // polynomial, which leaves 0x07 itself.
    cm_ini(&plain);
    cm_nxt(&plain, 0x01);
    EXPECT_EQ(cm_crc(&plain), 0x07u);
}

}  // namespace
