// Shared enumerations of the platform (the hux namespace). Every enumeration
// has int as its underlying type, so that it travels as an int on a door and
// any int a daemon returns is a valid value.
#pragma once

namespace hux {

enum YesNo : int { NO = 0, YES = 1 };
enum OnOff : int { ON = 0, OFF = 1 };
enum RoleType : int { UNKNOWN_ROLE = 0, BECOMING_MAIN = 1, MAIN = 2, SPARE = 3 };

enum ExpNum : int { EXP0 = 0, EXP17 = 17, MAX_EXP = 18 };
enum CSBNum : int { CSB0 = 0, CSB1 = 1, MAX_CSB = 2 };
enum SCNum : int { SC0 = 0, SC1 = 1, MAX_SC = 2 };
enum FanTrays : int { FT0 = 0, FT7 = 7, MAX_FT = 8 };
enum PsNum : int { PS0 = 0, PS5 = 5, MAX_PS = 6 };

// ---- enumerations carried by the hardware access proxies ----

}  // namespace hux

// Component location codes.
enum HUXComponentLocation_t : int {
    LOC_SLOT0 = 0,
    LOC_SLOT1 = 1,
    LOC_EXPANDER = 2,
    LOC_CSB = 3,
    LOC_CENTERPLANE = 4,
    LOC_SC = 5,
    LOC_FAN_TRAY = 6,
    LOC_POWER_SUPPLY = 7,
    LOC_SC_PERIPHERAL = 10,
};

// Component type codes; slot board and cassette kinds use the same numbers.
enum HUXComponentType_t : int {
    COMP_CPU_BOARD = 0,
    COMP_HPCI_BOARD = 2,
    COMP_KCPU_BOARD = 4,
    COMP_ZPCI_BOARD = 5,
    COMP_SPCI_BOARD = 6,
    COMP_HPCIX_BOARD = 7,
    COMP_EXPANDER = 9,
    COMP_CSB = 10,
    COMP_CENTERPLANE = 11,
    COMP_SC_BOARD = 12,
    COMP_FAN_TRAY = 13,
    COMP_POWER_SUPPLY = 14,
    COMP_DIMM = 17,
    COMP_ECACHE = 18,
    COMP_C3V_CASSETTE = 25,
    COMP_C5V_CASSETTE = 26,
    COMP_C3VX_CASSETTE = 27,
    COMP_OPTLINK = 28,
    COMP_HPCI_MEZZANINE = 31,
    COMP_SC_PERIPHERAL = 34,
    COMP_ZRAX_DIMM = 36,
    COMP_EXPANDER_CACHE = 37,
    COMP_NONE = 41,
};
