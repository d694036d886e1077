// Container numbering: the checks of a container-info word, its cache slot
// and its display text, all driven by one table of the container types.
#include "ContainerNum.h"

#include <array>
#include <cstdio>

#include "MsgIds.h"

namespace {

// Where a type's containers live and how many there are.
struct TypeRow {
    bool onExpander;     // instance is the expander; slot within its block
    unsigned instances;  // units of the kind (1 for the centerplane)
    unsigned subUnits;   // devices per unit (1 where there is no sub-unit)
    unsigned base;       // first slot: in the chassis block, or in the expander block
    const char* board;   // display prefix of the unit ("FT", "SB", ...)
    const char* kind;    // what the container is, or nullptr for the board itself
};

// Chassis block: CP 0, FT 1-8, PS 9-14, CSB 15-16, SC 17-18, SC peripheral 19-20.
// Expander block (71 per expander): expander 0, cache unit 1, slot-0 board 2,
// E-cache 3-10, DIMM 11-42, then the slot-1 kinds, each in slots of its own:
// DCPU board 43 and E-cache 44-47, SPCI 48, HPCI board 49, mezzanine 50,
// C3V 51-52, C5V 53-54, ZPCI board 55, zrax DIMM 56-57, Optlink 58-59,
// C3V 60, C5V 61, HPCI+ board 62, PROM 10 63, C3VX 64-66, C3V 67-69, C5V 70.
constexpr std::array<TypeRow, CT_INVALID> kTypes{{
    {false, 1, 1, 0, "CP", nullptr},                      // CT_CENTERPLANE
    {false, 8, 1, 1, "FT", nullptr},                      // CT_FAN_TRAY
    {false, 6, 1, 9, "PS", nullptr},                      // CT_POWER_SUPPLY
    {false, 2, 1, 15, "CS", nullptr},                     // CT_CSB
    {true, 18, 1, 0, "EX", nullptr},                      // CT_EXPANDER
    {false, 2, 1, 17, "SC", nullptr},                     // CT_SC
    {false, 2, 1, 19, "SCPER", nullptr},                  // CT_SC_PERIPHERAL
    {true, 18, 1, 1, "EX", "cache unit"},                 // CT_EXPANDER_CACHE
    {true, 18, 1, 2, "SB", nullptr},                      // CT_CPU_BOARD
    {true, 18, 1, 43, "IO", "CPU board"},                 // CT_DCPU_BOARD
    {true, 18, 1, 48, "IO", "SPCI board"},                // CT_SPCI_BOARD
    {true, 18, 1, 49, "IO", "HPCI board"},                // CT_HPCI_BOARD
    {true, 18, 1, 55, "IO", "ZPCI board"},                // CT_ZPCI_BOARD
    {true, 18, 8, 3, "SB", "E-cache"},                    // CT_CPU_ECACHE
    {true, 18, 32, 11, "SB", "DIMM"},                     // CT_DIMM
    {true, 18, 4, 44, "IO", "E-cache"},                   // CT_DCPU_ECACHE
    {true, 18, 1, 50, "IO", "HPCI mezzanine"},            // CT_HPCI_MEZZANINE
    {true, 18, 2, 51, "IO", "C3V cassette"},              // CT_HPCI_C3V
    {true, 18, 2, 53, "IO", "C5V cassette"},              // CT_HPCI_C5V
    {true, 18, 2, 56, "IO", "zrax DIMM"},                 // CT_ZPCI_ZRAX_DIMM
    {true, 18, 2, 58, "IO", "Optlink card"},              // CT_ZPCI_OPTLINK
    {true, 18, 1, 60, "IO", "ZPCI C3V cassette"},         // CT_ZPCI_C3V
    {true, 18, 1, 61, "IO", "ZPCI C5V cassette"},         // CT_ZPCI_C5V
    {true, 18, 1, 62, "IO", "HPCI+ board"},               // CT_HPCIX_BOARD
    {true, 18, 1, 63, "IO", "PROM 10"},                   // CT_HPCI_PROM10
    {true, 18, 3, 64, "IO", "HPCI+ C3VX cassette"},       // CT_HPCIX_C3VX
    {true, 18, 3, 67, "IO", "HPCI+ C3V cassette"},        // CT_HPCIX_C3V
    {true, 18, 1, 70, "IO", "HPCI+ C5V cassette"},        // CT_HPCIX_C5V
}};

constexpr bool tableFits() {
    for (const TypeRow& r : kTypes) {
        unsigned limit = r.onExpander ? ContainerNum::NUM_EXPANDER_SLOTS : ContainerNum::NUM_CHASSIS_SLOTS;
        unsigned span = r.onExpander ? r.subUnits : r.instances * r.subUnits;
        if (r.base + span > limit) return false;
    }
    return true;
}
static_assert(tableFits(), "a container type reaches past its block of slots");
static_assert(ContainerNum::NUM_SLOTS <= 0x10000, "slots must fit the two handle bytes");

}  // namespace

ContainerInfo_t ContainerNum::getContainerNumInfo(int type, int instance, int subUnit) {
    return ((static_cast<unsigned>(type) & 0xFFu) << 24) | ((static_cast<unsigned>(instance) & 0xFFu) << 16) |
           ((static_cast<unsigned>(subUnit) & 0xFFu) << 8);
}

int ContainerNum::getContainerNumInfo(int type, int instance, int subUnit, ContainerInfo_t& out) {
    if (type < 0 || type > 0xFF || instance < 0 || instance > 0xFF || subUnit < 0 || subUnit > 0xFF)
        return KIPD_INVALID_CONTAINER_TYPE;
    ContainerInfo_t ci = getContainerNumInfo(type, instance, subUnit);
    if (validateContainerInfo(ci) != 0) return KIPD_INVALID_CONTAINER_TYPE;
    out = ci;
    return 0;
}

int ContainerNum::validateContainerInfo(ContainerInfo_t ci) {
    unsigned type = getType(ci);
    if (type >= kTypes.size()) return KIPD_INVALID_CONTAINER_TYPE;
    const TypeRow& r = kTypes[type];
    if (getInstance(ci) >= r.instances || getSubUnit(ci) >= r.subUnits) return KIPD_INVALID_CONTAINER_TYPE;
    return 0;
}

int ContainerNum::calcContainerNum(unsigned ci, unsigned short& slot) {
    if (validateContainerInfo(ci) != 0) return KIPD_INVALID_CONTAINER_TYPE;
    const TypeRow& r = kTypes[getType(ci)];
    unsigned s = r.onExpander ? NUM_CHASSIS_SLOTS + getInstance(ci) * NUM_EXPANDER_SLOTS + r.base + getSubUnit(ci)
                              : r.base + getInstance(ci) * r.subUnits + getSubUnit(ci);
    slot = static_cast<unsigned short>(s);
    return 0;
}

// A slot outside the table is a malformed handle, refused as a bad argument
// before any slot is touched (a handle of a purged container is a different
// case: the store answers KIPD_INVAL_CACHE_HANDLE for it).
int ContainerNum::calcContainerNum(unsigned long long handle, unsigned short& slot) {
    unsigned long long s = handle >> 48;
    if (s >= NUM_SLOTS) return KIPD_INVALID_ARGUMENT;
    slot = static_cast<unsigned short>(s);
    return 0;
}

int ContainerNum::buildFRUTextString(ContainerInfo_t ci, std::string& text) {
    char buf[96];
    if (validateContainerInfo(ci) != 0) {
        std::snprintf(buf, sizeof buf, "unknown container 0x%08x", ci);
        text = buf;
        return KIPD_INVALID_CONTAINER_TYPE;
    }
    const TypeRow& r = kTypes[getType(ci)];
    if (getType(ci) == CT_CENTERPLANE) {
        text = r.board;
    } else if (r.kind == nullptr) {
        std::snprintf(buf, sizeof buf, "%s%u", r.board, getInstance(ci));
        text = buf;
    } else if (r.subUnits > 1) {
        std::snprintf(buf, sizeof buf, "%s%u %s %u", r.board, getInstance(ci), r.kind, getSubUnit(ci));
        text = buf;
    } else {
        std::snprintf(buf, sizeof buf, "%s%u %s", r.board, getInstance(ci), r.kind);
        text = buf;
    }
    return 0;
}

std::string ContainerNum::buildFRUTextString(ContainerInfo_t ci) {
    std::string text;
    buildFRUTextString(ci, text);
    return text;
}
