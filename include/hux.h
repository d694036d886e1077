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
// Cassette and card numbers on a slot-1 board: 3V cassettes (two on an HPCI
// board, three on an HPCI+ board), 5V cassettes (two on an HPCI board, one on
// an HPCI+ board), 3VX cassettes (HPCI+, in the 3V places) and Optlink cards
// (two on a ZPCI board).
enum C3VPCINum : int { C3V0 = 0, C3V1 = 1, C3V2 = 2, MAX_C3V = 3 };
enum C5VPCINum : int { C5V0 = 0, C5V1 = 1, MAX_C5V = 2 };
enum C3VXPCINum_t : int { C3VX0 = 0, C3VX1 = 1, C3VX2 = 2, MAX_C3VX = 3 };
enum OptlinkNum : int { OPTLINK_CARD0 = 0, OPTLINK_CARD1 = 1, MAX_OPTLINK_CARD = 2 };
// The physical number of an SC; SCB_UNKNOWN while it is not known.
enum SCBNum : int { SCB0 = 0, SCB1 = 1, SCB_UNKNOWN = 2 };

// ---- enumerations carried by the hardware access proxies ----
// The proxies carry these as 32-bit ints without interpreting them; the
// hardware access daemon gives them their meaning. Margin supplies 0 to 3
// are compared numerically by the board proxies' margin filters.

enum LedType : int { LED_POWER = 0, LED_FAULT = 1, LED_OK_TO_REMOVE = 2, LED_ACTIVE = 3 };
enum MarginPower : int { MARGIN_PWR_0 = 0, MARGIN_PWR_1 = 1, MARGIN_PWR_2 = 2, MARGIN_PWR_3 = 3 };
enum Margin : int { MARGIN_NOMINAL = 0, MARGIN_LOW = 1, MARGIN_HIGH = 2 };
enum ClockSrc : int { CLOCK_SRC_0 = 0, CLOCK_SRC_1 = 1, CLOCK_SRC_LOCAL = 2 };
enum OkBadUnknown : int { OK = 0, BAD = 1, UNKNOWN = 2 };
enum BoardPowerSupply_t : int { BPS_0 = 0, BPS_1 = 1, BPS_2 = 2, BPS_3 = 3 };
enum Power : int { PWR_1P5 = 0, PWR_2P5 = 1, PWR_3P3 = 2, PWR_5P0 = 3, PWR_12P = 4, PWR_48 = 5 };
enum ResetType : int { RESET_POWER_ON = 0, RESET_SOFT = 1, RESET_HARD = 2 };
enum ResetState : int { RESET_INACTIVE = 0, RESET_ACTIVE = 1 };
enum CSBAsic : int { CSB_ASIC_0 = 0, CSB_ASIC_1 = 1 };
enum EXPAsic : int { EXP_ASIC_0 = 0, EXP_ASIC_1 = 1 };
enum DeviceType : int { DEV_SC = 0, DEV_SCPER = 1 };
enum Location : int { LOCATION_0 = 0, LOCATION_1 = 1, LOCATION_2 = 2, LOCATION_3 = 3 };
enum ClockDevice : int { CLOCK_DEV_0 = 0, CLOCK_DEV_1 = 1 };
enum PerPower : int { PER_PWR_3P3 = 0, PER_PWR_5P0 = 1, PER_PWR_12P = 2 };
enum SeeprNum : int { SEEPR0 = 0, SEEPR1 = 1, SEEPR2 = 2, SEEPR3 = 3, SEEPR4 = 4, SEEPR5 = 5, SEEPR6 = 6, SEEPR7 = 7, MAX_SEEPR = 8 };
enum HUX_Dimm : int { DIMM0 = 0, DIMM31 = 31, MAX_DIMM = 32 };
enum HpciProm : int { HPCI_PROM0 = 0, HPCI_PROM13 = 13, MAX_HPCI_PROM = 14 };
enum FanSpeed : int { FAN_SPEED_LOW = 0, FAN_SPEED_HIGH = 1 };
enum FanNum : int { FAN0 = 0, FAN1 = 1, FAN2 = 2, FAN3 = 3 };
enum PassFail : int { PASS = 0, FAIL = 1 };
enum FanHeartBeat : int { HEARTBEAT_DISABLED = 0, HEARTBEAT_ENABLED = 1 };
enum Breaker : int { BREAKER_0 = 0, BREAKER_1 = 1 };
enum BulkPowerTripBreaker : int { BREAKER_CLOSED = 0, BREAKER_TRIPPED = 1 };
enum Unit : int { UNIT_0 = 0, UNIT_1 = 1 };
enum DCPower : int { DC_OUTPUT_0 = 0, DC_OUTPUT_1 = 1 };
enum PowerSupplyNOKD : int { PS_VOLT_0 = 0, PS_VOLT_1 = 1 };
enum Cpu : int { CPU0 = 0, CPU1 = 1, CPU2 = 2, CPU3 = 3 };
enum CpuPair : int { CPU_PAIR_0 = 0, CPU_PAIR_1 = 1 };
enum ECacheType : int { ECACHE_0 = 0, ECACHE_1 = 1 };
enum SampleRate : int { SAMPLE_RATE_0 = 0, SAMPLE_RATE_1 = 1 };
enum JtagRing : int { JTAG_RING_0 = 0, JTAG_RING_1 = 1 };
enum Fennec : int { FENNEC0 = 0, FENNEC1 = 1 };
enum QORBS_t : int { QORBS0 = 0, QORBS1 = 1 };
enum Slot : int { SLOT0 = 0, SLOT1 = 1, SLOT2 = 2, SLOT3 = 3 };
enum PciType : int { PCI_TYPE_HPCI = 0, PCI_TYPE_HPCIX = 1, PCI_TYPE_SPCI = 2, PCI_TYPE_ZPCI = 3 };
enum Frequency : int { FREQ_33 = 0, FREQ_66 = 1 };
enum SlotState : int { SLOT_STATE_0 = 0, SLOT_STATE_1 = 1 };
enum Optlink : int { OPTLINK0 = 0, OPTLINK1 = 1 };
enum Channel : int { CHANNEL0 = 0, CHANNEL1 = 1 };
enum ZpciDevice : int { ZPCI_DEV_0 = 0, ZPCI_DEV_1 = 1 };
enum ZPCIAsic : int { ZPCI_ASIC_0 = 0, ZPCI_ASIC_1 = 1 };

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

namespace hux {
// The component codes under the names the proxies' signatures use.
using HUXComponentLocation_t = ::HUXComponentLocation_t;
using HUXComponentType_t = ::HUXComponentType_t;
}  // namespace hux
