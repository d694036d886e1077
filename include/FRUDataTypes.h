// The records and method ids of the FRU data service (door object 0 of
// KIPD_DOOR). The records cross the door as raw byte blocks, so their layout
// is a wire format: it is fixed by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

// The manufacturing record of a FRU, 184 bytes. Every field is copied byte
// for byte from the SEEPROM's manufacturing-record packet, so the numbers keep
// the SEEPROM's byte order (most significant byte first) and the texts are
// not terminated.
struct man_rec {
    std::uint32_t timestamp;      // seconds since 1970, as stored
    char description[80];
    char extra_text[64];
    char part_number[7];
    char serial_number[6];
    char pad;                     // not taken from the packet
    std::uint16_t code_word;      // as stored
    char code_a[2];
    char code_b[2];
    char short_name[16];
};
static_assert(sizeof(man_rec) == 184, "man_rec is a 184-byte wire record");
static_assert(offsetof(man_rec, timestamp) == 0);
static_assert(offsetof(man_rec, description) == 4);
static_assert(offsetof(man_rec, extra_text) == 84);
static_assert(offsetof(man_rec, part_number) == 148);
static_assert(offsetof(man_rec, serial_number) == 155);
static_assert(offsetof(man_rec, pad) == 161);
static_assert(offsetof(man_rec, code_word) == 162);
static_assert(offsetof(man_rec, code_a) == 164);
static_assert(offsetof(man_rec, code_b) == 166);
static_assert(offsetof(man_rec, short_name) == 168);

// Payload length of the manufacturing-record packet: the record without its
// pad byte.
constexpr unsigned MAN_REC_PAYLOAD_LEN = 183;

// Method ids of the FRU data service.
enum FRUDataMethod : unsigned {
    FRUDATA_GET_SLOT0_TYPE = 0,
    FRUDATA_GET_SLOT1_TYPE = 1,
    FRUDATA_SET_CP_THERMCAL = 2,
    FRUDATA_SET_EXB_THERMCAL = 3,
    FRUDATA_GET_CP_THERMCAL = 4,
    FRUDATA_GET_EXB_THERMCAL = 5,
    FRUDATA_GET_DIMM_SIZE = 6,
    FRUDATA_GET_DIMM_INFO = 7,
    FRUDATA_GET_CPU_ECACHE_INFO = 8,
    FRUDATA_GET_DCPU_ECACHE_INFO = 9,
    FRUDATA_GET_CPU_INFO = 10,
    FRUDATA_GET_DCPU_INFO = 11,
    FRUDATA_GET_PROC_RATED_SPEED = 12,
    FRUDATA_GET_EXB_SRAM_INFO = 13,
    FRUDATA_GET_CP_MANREC = 14,
    FRUDATA_GET_CSB_MANREC = 15,
    FRUDATA_GET_SC_MANREC = 16,
    FRUDATA_GET_SCPER_MANREC = 17,
    FRUDATA_GET_EXB_MANREC = 18,
    FRUDATA_GET_EXB_SRAM_MANREC = 19,
    FRUDATA_GET_CPU_MANREC = 20,
    FRUDATA_GET_DCPU_MANREC = 21,
    FRUDATA_GET_CPU_ECACHE_MANREC = 22,
    FRUDATA_GET_DCPU_ECACHE_MANREC = 23,
    FRUDATA_GET_DIMM_MANREC = 24,
    FRUDATA_GET_HPCI_MANREC = 25,
    FRUDATA_GET_HPCI_MEZZ_MANREC = 26,
    FRUDATA_GET_C3V_PCI_MANREC = 27,
    FRUDATA_GET_C5V_PCI_MANREC = 28,
    FRUDATA_GET_ZPCI_MANREC = 29,
    FRUDATA_GET_ZPCI_DEVICE_MANREC = 30,
    FRUDATA_GET_FAN_TRAY_MANREC = 31,
    FRUDATA_GET_PWR_SUPPLY_MANREC = 32,
    FRUDATA_GET_MANREC = 33,
    FRUDATA_LAST_METHOD = 33,
};

// Number of int arguments of a per-kind manufacturing-record method (14-32):
// the unit, and for the sub-unit methods the device number or prom selector.
constexpr int fruDataManRecArgs(unsigned method) {
    switch (method) {
    case FRUDATA_GET_CPU_ECACHE_MANREC:
    case FRUDATA_GET_DCPU_ECACHE_MANREC:
    case FRUDATA_GET_DIMM_MANREC:
    case FRUDATA_GET_C3V_PCI_MANREC:
    case FRUDATA_GET_C5V_PCI_MANREC:
    case FRUDATA_GET_ZPCI_DEVICE_MANREC:
        return 2;
    default:
        return 1;
    }
}
