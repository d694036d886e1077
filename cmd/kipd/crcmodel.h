// A parameterised CRC model, computed bit by bit. The caller owns the model
// record, so every operation is reentrant and keeps no state of its own.
#pragma once

#include <cstdint>

// The model record; fields in this order.
struct cm_t {
    std::int32_t width;   // CRC width in bits, 8 to 32
    std::uint32_t poly;   // generator polynomial; bits above the width are dropped
    std::uint32_t init;   // register value at the start
    std::int32_t refin;   // non-zero: each input byte is bit-reversed before it is fed
    std::int32_t refout;  // non-zero: the final register is reversed over the width
    std::uint32_t xorout; // XORed into the result
    std::uint32_t reg;    // running register
};

// The value with its low `count` bits in reverse order; higher bits are kept.
std::uint32_t reflect(std::uint32_t value, int count);
// The mask of `width` one-bits (width 32 gives 0xFFFFFFFF without a 32-bit shift).
std::uint32_t widmask(const cm_t* model);
// Loads the register with the initial value.
void cm_ini(cm_t* model);
// Feeds one byte.
void cm_nxt(cm_t* model, int byte);
// Feeds `length` bytes in order.
void cm_blk(cm_t* model, const unsigned char* data, int length);
// The CRC of what was fed so far; the register is left as it is.
std::uint32_t cm_crc(const cm_t* model);
// The entry for `index` of the lookup table of a table-driven form of the
// same CRC.
std::uint32_t cm_tab(const cm_t* model, int index);
