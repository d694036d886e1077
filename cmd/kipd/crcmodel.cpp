/*
 * Runs a CRC of 8 to 32 bits one bit at a time, with the register in the low bits of the caller's
 * record. A calculation starts with cm_ini, feeds bytes through cm_nxt or cm_blk and reads the
 * result with cm_crc, after which feeding can go on. cm_tab neither reads nor changes that
 * register.
 */
#include "crcmodel.h"

std::uint32_t reflect(std::uint32_t value, int count) {
    if (count <= 0) {
        return value;
    }
    if (count > 32) {
        count = 32;
    }
    // Starting from the whole value keeps the bits above count: reflect(0x13, 4) turns 0011 into
    // 1100 and gives 0x1C.
    std::uint32_t result = value;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t bit = std::uint32_t{1} << (count - 1 - i);
        if (value & 1u) {
            result |= bit;
        } else {
            result &= ~bit;
        }
        value >>= 1;
    }
    return result;
}

std::uint32_t widmask(const cm_t* model) {
    // Two steps so that width 32 never shifts a 32-bit value by 32.
    return (((std::uint32_t{1} << (model->width - 1)) - 1u) << 1) | 1u;
}

void cm_ini(cm_t* model) { model->reg = model->init; }

void cm_nxt(cm_t* model, int byte) {
    const std::uint32_t topbit = std::uint32_t{1} << (model->width - 1);
    const std::uint32_t mask = widmask(model);
    std::uint32_t value = static_cast<std::uint32_t>(byte) & 0xFFu;
    if (model->refin) {
        value = reflect(value, 8);
    }
    // The byte lines up with the register's top bits; a width below 8 would make this shift
    // negative.
    model->reg ^= value << (model->width - 8);
    for (int i = 0; i < 8; ++i) {
        if (model->reg & topbit) {
            model->reg = (model->reg << 1) ^ model->poly;
        } else {
            model->reg <<= 1;
        }
        model->reg &= mask;
    }
}

void cm_blk(cm_t* model, const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i) {
        cm_nxt(model, data[i]);
    }
}

std::uint32_t cm_crc(const cm_t* model) {
    if (model->refout) {
        return model->xorout ^ reflect(model->reg, model->width);
    }
    return model->xorout ^ model->reg;
}

std::uint32_t cm_tab(const cm_t* model, int index) {
    const std::uint32_t topbit = std::uint32_t{1} << (model->width - 1);
    const std::uint32_t mask = widmask(model);
    std::uint32_t inbyte = static_cast<std::uint32_t>(index) & 0xFFu;
    if (model->refin) {
        inbyte = reflect(inbyte, 8);
    }
    std::uint32_t reg = inbyte << (model->width - 8);
    for (int i = 0; i < 8; ++i) {
        if (reg & topbit) {
            reg = (reg << 1) ^ model->poly;
        } else {
            reg <<= 1;
        }
    }
    if (model->refin) {
        reg = reflect(reg, model->width);
    }
    // The mask must come last: the shifts leave bits above a narrow width, and reflect keeps them.
    return reg & mask;
}
