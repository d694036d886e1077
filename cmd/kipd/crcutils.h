// The three integrity functions of the SEEPROM container format: CRC-8 over
// section headers, CRC-32 and a 32-bit ones'-complement checksum over segment
// data. None of them fails, allocates or keeps state; a length of 0 or less
// means no data.
#pragma once

#include <cstdint>

// CRC-8: width 8, polynomial 0x07, init 0, input and output reflected, no
// final XOR. Bit by bit.
std::uint8_t compute_crc8(const unsigned char* data, int length);
// CRC-32 of ISO/IEC 3309: polynomial 0x04C11DB7, init and final XOR
// 0xFFFFFFFF, reflected. Bit by bit.
std::uint32_t compute_crc32(const unsigned char* data, int length);
// Sum of big-endian 32-bit words with end-around carry; the last 1 to 4 bytes
// are right-aligned in a zero word. Not complemented.
std::uint32_t compute_checksum32(const unsigned char* data, int length);

// Table-driven forms that return the same values as the bitwise ones; the
// tables are built from the model on first use.
std::uint8_t compute_crc8_fast(const unsigned char* data, int length);
std::uint32_t compute_crc32_fast(const unsigned char* data, int length);
