// Container types, the container-info word and the 64-bit object handles of
// the container cache.
//
// Container-info word: type in the most significant byte, then the instance
// (board or unit number), then the sub-unit; the low byte carries nothing.
//
// Object handle, bytes from the most significant (0) to the least (7):
//   0-1 cache slot of the container
//   2   section number (1 or 2), 0 in a container handle
//   3   0
//   4   segment number 1..255, 0 above the segment level
//   5   1 in segment and packet handles
//   6   packet number 1..255, 0 above the packet level
//   7   1 in packet handles
#pragma once

#include <cstdint>

enum ContainerType_t : int {
    CT_CENTERPLANE = 0,
    CT_FAN_TRAY = 1,
    CT_POWER_SUPPLY = 2,
    CT_CSB = 3,
    CT_EXPANDER = 4,
    CT_SC = 5,
    CT_SC_PERIPHERAL = 6,
    CT_EXPANDER_CACHE = 7,
    CT_CPU_BOARD = 8,
    CT_DCPU_BOARD = 9,
    CT_SPCI_BOARD = 10,
    CT_HPCI_BOARD = 11,
    CT_ZPCI_BOARD = 12,
    CT_CPU_ECACHE = 13,
    CT_DIMM = 14,
    CT_DCPU_ECACHE = 15,
    CT_HPCI_MEZZANINE = 16,
    CT_HPCI_C3V = 17,
    CT_HPCI_C5V = 18,
    CT_ZPCI_ZRAX_DIMM = 19,
    CT_ZPCI_OPTLINK = 20,
    CT_ZPCI_C3V = 21,
    CT_ZPCI_C5V = 22,
    CT_HPCIX_BOARD = 23,
    CT_HPCI_PROM10 = 24,
    CT_HPCIX_C3VX = 25,
    CT_HPCIX_C3V = 26,
    CT_HPCIX_C5V = 27,
    CT_INVALID = 28,
};

using ContainerInfo_t = std::uint32_t;
using OmbrixHdl_t = unsigned long long;  // the handles of the store's interfaces

namespace container_info {

constexpr ContainerInfo_t make(unsigned type, unsigned instance, unsigned subunit) {
    return ((type & 0xFFu) << 24) | ((instance & 0xFFu) << 16) | ((subunit & 0xFFu) << 8);
}
constexpr unsigned type(ContainerInfo_t word) { return (word >> 24) & 0xFFu; }
constexpr unsigned instance(ContainerInfo_t word) { return (word >> 16) & 0xFFu; }
constexpr unsigned subunit(ContainerInfo_t word) { return (word >> 8) & 0xFFu; }

}  // namespace container_info

namespace handle {

// Masks that keep the bytes a lookup compares.
constexpr OmbrixHdl_t SECTION_MASK = 0xFFFFFF0000000000ull;  // bytes 0-2
constexpr OmbrixHdl_t SEGMENT_MASK = 0xFFFFFF00FFFF0000ull;  // bytes 0-2, 4, 5

constexpr OmbrixHdl_t ofContainer(unsigned slot) { return OmbrixHdl_t{slot & 0xFFFFu} << 48; }
constexpr OmbrixHdl_t ofSection(OmbrixHdl_t containerHandle, unsigned number) {
    return containerHandle | (OmbrixHdl_t{number & 0xFFu} << 40);
}
constexpr OmbrixHdl_t ofSegment(OmbrixHdl_t sectionHandle, unsigned number) {
    return sectionHandle | (OmbrixHdl_t{number & 0xFFu} << 24) | (OmbrixHdl_t{1} << 16);
}
constexpr OmbrixHdl_t ofPacket(OmbrixHdl_t segmentHandle, unsigned number) {
    return segmentHandle | (OmbrixHdl_t{number & 0xFFu} << 8) | OmbrixHdl_t{1};
}

constexpr unsigned slot(OmbrixHdl_t h) { return static_cast<unsigned>(h >> 48); }
constexpr unsigned sectionNum(OmbrixHdl_t h) { return static_cast<unsigned>((h >> 40) & 0xFFu); }
constexpr unsigned segmentNum(OmbrixHdl_t h) { return static_cast<unsigned>((h >> 24) & 0xFFu); }
constexpr unsigned packetNum(OmbrixHdl_t h) { return static_cast<unsigned>((h >> 8) & 0xFFu); }

}  // namespace handle
