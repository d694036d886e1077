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

// The DIMM information record, 10 bytes taken from the DIMM's private
// 768-byte record (payload bytes 1, 3, 4, 5, 6, 12, 17, 31, 105 and 106, in
// that order). The service does not interpret them.
struct dimm_info {
    unsigned char data[10];
};
static_assert(sizeof(dimm_info) == 10, "dimm_info is a 10-byte wire record");

// The E-cache module record, 64 bytes: the E-cache record's three bytes, the
// mode byte, then bytes 4-63 of the module identification record at the
// offsets they have there.
struct ecache_info {
    unsigned char ecache[3];
    unsigned char mode;
    unsigned char module_id[60];
};
static_assert(sizeof(ecache_info) == 64, "ecache_info is a 64-byte wire record");
static_assert(offsetof(ecache_info, ecache) == 0);
static_assert(offsetof(ecache_info, mode) == 3);
static_assert(offsetof(ecache_info, module_id) == 4);

// The CPU board record, 8 bytes: the first two bytes of the board parameter
// record, then the serial number of the board's manufacturing record.
struct cpu_info {
    unsigned char board_parameter[2];
    char serial_number[6];
};
static_assert(sizeof(cpu_info) == 8, "cpu_info is an 8-byte wire record");
static_assert(offsetof(cpu_info, board_parameter) == 0);
static_assert(offsetof(cpu_info, serial_number) == 2);

// The rated processor speeds, 40 bytes: the CPU speed record holds four
// entries of an 8-byte value followed by a 16-bit value; this record holds
// the four 16-bit values first, then the four 8-byte values. Both are kept
// in the SEEPROM's byte order (most significant byte first).
struct ProcessorRatedSpeed_t {
    std::uint16_t rating[4];      // as stored
    std::uint64_t value[4];       // as stored
};
static_assert(sizeof(ProcessorRatedSpeed_t) == 40, "ProcessorRatedSpeed_t is a 40-byte wire record");
static_assert(offsetof(ProcessorRatedSpeed_t, rating) == 0);
static_assert(offsetof(ProcessorRatedSpeed_t, value) == 8);

// The expander SRAM record, 8 bytes: byte 2 of the expander cache unit's
// E-cache record, then its manufacturing record's part number.
struct exb_sram_info {
    unsigned char ecache;
    char part_number[7];
};
static_assert(sizeof(exb_sram_info) == 8, "exb_sram_info is an 8-byte wire record");
static_assert(offsetof(exb_sram_info, ecache) == 0);
static_assert(offsetof(exb_sram_info, part_number) == 1);

// The thermal calibration block, 32 bytes at offset 6104 of a CSB's or an
// expander's board SEEPROM: sixteen unsigned 16-bit words stored most
// significant byte first, the first being the magic number. The words add
// up to 0 modulo 65536.
struct qmotsn_eeprom_extend_t {
    std::uint16_t magic;          // as stored
    std::uint16_t data[15];       // as stored
};
static_assert(sizeof(qmotsn_eeprom_extend_t) == 32, "qmotsn_eeprom_extend_t is a 32-byte wire record");
static_assert(offsetof(qmotsn_eeprom_extend_t, magic) == 0);
static_assert(offsetof(qmotsn_eeprom_extend_t, data) == 2);

constexpr unsigned THERMCAL_MAGIC = 0x4558;
constexpr unsigned THERMCAL_OFFSET = 6104;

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
