/*
 * Computes a CRC-8, a CRC-32 and a ones'-complement sum over a byte range. Each CRC has a bitwise
 * form and a faster table form with the same result, whose tables come from the same model on the
 * first call. A length of zero or less gives 0 throughout.
 */
#include "crcutils.h"

#include <array>

#include "SeepromFormat.h"
#include "crcmodel.h"

namespace {

// The model's width mask drops the ninth bit of 0x107, leaving 0x07.
constexpr cm_t kCrc8Model{8, 0x107u, 0x00u, 1, 1, 0x00u, 0u};
constexpr cm_t kCrc32Model{32, 0x04C11DB7u, 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0u};

// The model is a by-value copy, so each call has its own register.
std::uint32_t runModel(cm_t model, const unsigned char* data, int length) {
    cm_ini(&model);
    for (int i = 0; i < length; ++i) {
        cm_nxt(&model, data[i]);
    }
    return cm_crc(&model);
}

// a +' b: ones'-complement addition with end-around carry.
std::uint32_t onesAdd(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    // The sum wrapped if b exceeds the room above a: 0xFFFFFFFF + 2 wraps to 1 and becomes 2.
    return b > 0xFFFFFFFFu - a ? sum + 1u : sum;
}

using seeprom::be32;

// Both CRCs are reflected, so the fast form shifts right with the tables of
// cm_tab. Table 0 is the plain byte table; table j feeds a byte followed by j
// zero bytes, which lets the CRC-32 loop take eight bytes per step.
struct Crc32Tables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    Crc32Tables() {
        for (int i = 0; i < 256; ++i) {
            t[0][i] = cm_tab(&kCrc32Model, i);
        }
        // Table 0 must be complete first, because prev can select any of its entries.
        for (int i = 0; i < 256; ++i) {
            for (int j = 1; j < 8; ++j) {
                const std::uint32_t prev = t[j - 1][i];
                t[j][i] = (prev >> 8) ^ t[0][prev & 0xFFu];
            }
        }
    }
};

struct Crc8Table {
    std::array<std::uint8_t, 256> t{};
    Crc8Table() {
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<std::uint8_t>(cm_tab(&kCrc8Model, i));
        }
    }
};

}  // namespace

std::uint8_t compute_crc8(const unsigned char* data, int length) {
    return static_cast<std::uint8_t>(runModel(kCrc8Model, data, length) & 0xFFu);
}

std::uint32_t compute_crc32(const unsigned char* data, int length) { return runModel(kCrc32Model, data, length); }

std::uint32_t compute_checksum32(const unsigned char* data, int length) {
    if (length <= 0) {
        return 0;
    }
    std::uint32_t sum = 0;
    int i = 0;
    // Stops early so that 1 to 4 bytes remain for the tail, which is right-aligned: 5 bytes give
    // one word plus the last byte as its plain value.
    while (i < length - 4) {
        sum = onesAdd(sum, be32(data + i));
        i += 4;
    }
    std::uint32_t tail = 0;
    for (; i < length; ++i) {
        tail = (tail << 8) | data[i];
    }
    return onesAdd(sum, tail);
}

std::uint8_t compute_crc8_fast(const unsigned char* data, int length) {
    static const Crc8Table table;
    std::uint8_t reg = 0;  // init 0, no final XOR
    for (int i = 0; i < length; ++i) {
        // With 8 bits, shifting out a byte empties the register, so the entry alone is the new
        // value.
        reg = table.t[reg ^ data[i]];
    }
    return reg;
}

std::uint32_t compute_crc32_fast(const unsigned char* data, int length) {
    static const Crc32Tables tables;
    const auto& t = tables.t;
    std::uint32_t reg = 0xFFFFFFFFu;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint32_t lo = reg ^ (std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 |
                                        std::uint32_t{data[i + 2]} << 16 | std::uint32_t{data[i + 3]} << 24);
        // The table number is the count of bytes still following in the block: 7 for the first, 0
        // for the last. The old register is used up in lo.
        reg = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < length; ++i) {
        reg = (reg >> 8) ^ t[0][(reg ^ data[i]) & 0xFFu];
    }
    return reg ^ 0xFFFFFFFFu;
}
