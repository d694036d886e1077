// FRUData: the manufacturing record of each FRU kind, one container read per
// call. Unit numbers come from clients, so each is checked against its
// kind's range before anything is read: only the low 8 bits of a number go
// into the container-info word, and expander 256 must never read expander 0.
#include <string>

#include "FRUData.h"
#include "MsgLib.h"

namespace {

// Upper limit for the sub-unit in getDCPUECacheManRec, so modules 0 to 3 pass and 4 is refused.
// The slot-0 board has its own limit, hux::MAX_SEEPR.
constexpr int kDCPUECacheSeeproms = 4;  // E-cache modules of a slot-1 CPU board

// Keeps the low byte and drops the rest without a sign of it: 256 becomes 0 and -1 becomes 255.
// The result can't be told from a real unit number, so a range check has to come before the call,
// not after it.
unsigned char low8(int v) { return static_cast<unsigned char>(v & 0xFF); }

// Where the record of a component lies: container type and sub-unit.
struct RecordPlace {
    ContainerType_t type;
    // Stays an int because the sums in recordPlace can go below 0 or above 255; getManRec cuts it
    // to a byte.
    int subUnit;  // before it is kept to its low 8 bits
};

// The cassette containers of the three carrier boards, by cassette kind.
ContainerType_t cassetteContainer(int carrier, ContainerType_t onHPCIX, ContainerType_t onZPCI,
                                  ContainerType_t onHPCI) {
    // A carrier that is neither HPCIX nor ZPCI falls through to the HPCI container. getSubFRUType
    // differs here: it refuses a carrier it doesn't know.
    if (carrier == COMP_HPCIX_BOARD) return onHPCIX;
    if (carrier == COMP_ZPCI_BOARD) return onZPCI;
    return onHPCI;
}

// The container of a component's manufacturing record. The sub-unit
// arithmetic is done on the descriptor's signed sub-unit bytes. Kinds that
// carry no record through this path name CT_INVALID, which the container
// layer refuses.
RecordPlace recordPlace(const HUXComponent& c) {
    const int b0 = c.getSub(0);
    const int b1 = c.getSub(1);
    const int b2 = c.getSub(2);
    switch (c.getType()) {
    case COMP_CPU_BOARD: return {CT_CPU_BOARD, 0};
    // The component's type already names the board, so each slot-1 kind gets its own container
    // type. getSlot1Type can't do this, since it reads the record to learn the kind.
    case COMP_HPCI_BOARD: return {CT_HPCI_BOARD, 0};
    case COMP_KCPU_BOARD: return {CT_DCPU_BOARD, 0};
    case COMP_ZPCI_BOARD: return {CT_ZPCI_BOARD, 0};
    case COMP_HPCIX_BOARD: return {CT_HPCIX_BOARD, 0};
    case COMP_EXPANDER: return {CT_EXPANDER, 0};
    case COMP_CSB: return {CT_CSB, 0};
    case COMP_CENTERPLANE: return {CT_CENTERPLANE, 0};
    case COMP_SC_BOARD: return {CT_SC, 0};
    case COMP_FAN_TRAY: return {CT_FAN_TRAY, 0};
    case COMP_POWER_SUPPLY: return {CT_POWER_SUPPLY, 0};
    // Folds three sub-unit bytes into one DIMM number. With b0 = 1, b1 = 1 and b2 = 3 the result
    // is 8 + 1 + 6 = 15.
    case COMP_DIMM: return {CT_DIMM, 8 * b0 + b1 + 2 * b2};
    case COMP_ECACHE:
        // Any location other than LOC_SLOT0 counts as the slot-1 board. b1 is subtracted, so it
        // runs backwards within a pair: b0 = 1 gives sub-unit 3 for b1 = 0 and 2 for b1 = 1.
        return {c.getLocation() == LOC_SLOT0 ? CT_CPU_ECACHE : CT_DCPU_ECACHE, 2 * b0 - b1 + 1};
    case COMP_C3V_CASSETTE:
        return {cassetteContainer(c.getCarrier(), CT_HPCIX_C3V, CT_ZPCI_C3V, CT_HPCI_C3V), b0};
    case COMP_C5V_CASSETTE:
        return {cassetteContainer(c.getCarrier(), CT_HPCIX_C5V, CT_ZPCI_C5V, CT_HPCI_C5V), b0};
    // The carrier isn't consulted for this kind: its one container type belongs to the HPCIX
    // board.
    case COMP_C3VX_CASSETTE: return {CT_HPCIX_C3VX, b0};
    case COMP_OPTLINK: return {CT_ZPCI_OPTLINK, b0};
    case COMP_HPCI_MEZZANINE: return {CT_HPCI_MEZZANINE, 0};
    case 32: return {CT_HPCI_PROM10, 0};  // the PROM 10 device of an HPCI board
    case COMP_SC_PERIPHERAL: return {CT_SC_PERIPHERAL, 0};
    case COMP_ZRAX_DIMM: return {CT_ZPCI_ZRAX_DIMM, b2};
    // b2 picks the sub-unit here, while getEXBSRAMManRec reads sub-unit 0 whatever the caller
    // passes.
    case COMP_EXPANDER_CACHE: return {CT_EXPANDER_CACHE, b2};
    default: return {CT_INVALID, 0};
    }
}

}  // namespace

// The range is half open: with limit 4, value 3 passes while 4 and -1 are logged and refused.
// Callers return any non-zero result at once, so a refused number never reaches low8 or a
// container read.
int FRUData::checkUnit(const char* method, const char* what, int value, int limit) {
    if (value >= 0 && value < limit) return 0;
    MSG_LOG("FRUData", MSG_ERROR, INVALID_ARG_RECEIVED,
            std::string("FRUData::") + method + ": " + what + " " + std::to_string(value) + " is out of range");
    return INVALID_ARG_RECEIVED;
}

// Serves any component by turning its descriptor into a container type and sub-unit, where the
// per-kind methods below have the type fixed. The copy that was validated is also the one that
// recordPlace and the read use.
int FRUData::getManRec(const HUXComponent& component, man_rec& record) const {
    const HUXComponent copy(component);
    // This path makes no checkUnit call, so validation must stay ahead of recordPlace and low8,
    // which accept any number.
    if (int rc = copy.validate()) return rc;
    const RecordPlace place = recordPlace(copy);
    // A kind without a record arrives here as CT_INVALID and is passed on like the others; the
    // refusal comes back as the result of GetManRec, with the record unwritten.
    return GetManRec(place.type, low8(copy.getNumber()), low8(place.subUnit), record);
}

// The pattern of the simple getters below: check the unit, then read with a fixed container type.
// Sub-unit 0 is passed because the unit number alone picks the container.
int FRUData::getCPManRec(hux::CSBNum csb, man_rec& record) const {
    if (int rc = checkUnit("getCPManRec", "CSB", csb, hux::MAX_CSB)) return rc;
    return GetManRec(CT_CENTERPLANE, low8(csb), 0, record);
}

int FRUData::getCSBManRec(hux::CSBNum csb, man_rec& record) const {
    if (int rc = checkUnit("getCSBManRec", "CSB", csb, hux::MAX_CSB)) return rc;
    return GetManRec(CT_CSB, low8(csb), 0, record);
}

// System controllers are numbered like CSBs, so the CSB type and limit apply; only the logged unit
// name differs.
int FRUData::getSCManRec(hux::CSBNum sc, man_rec& record) const {
    if (int rc = checkUnit("getSCManRec", "SC", sc, hux::MAX_CSB)) return rc;
    return GetManRec(CT_SC, low8(sc), 0, record);
}

int FRUData::getSCPerManRec(hux::CSBNum sc, man_rec& record) const {
    if (int rc = checkUnit("getSCPerManRec", "SC", sc, hux::MAX_CSB)) return rc;
    return GetManRec(CT_SC_PERIPHERAL, low8(sc), 0, record);
}

int FRUData::getEXBManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getEXBManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_EXPANDER, low8(exp), 0, record);
}

int FRUData::getEXBSRAMManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getEXBSRAMManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_EXPANDER_CACHE, low8(exp), 0, record);
}

int FRUData::getCPUManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getCPUManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_CPU_BOARD, low8(exp), 0, record);
}

int FRUData::getDCPUManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getDCPUManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_DCPU_BOARD, low8(exp), 0, record);
}

int FRUData::getCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) const {
    if (int rc = checkUnit("getCPUECacheManRec", "expander", exp, hux::MAX_EXP)) return rc;
    // The expander is checked first, so when both numbers are bad only the expander is logged.
    if (int rc = checkUnit("getCPUECacheManRec", "SEEPROM", seeprom, hux::MAX_SEEPR)) return rc;
    return GetManRec(CT_CPU_ECACHE, low8(exp), low8(seeprom), record);
}

int FRUData::getDCPUECacheManRec(hux::ExpNum exp, hux::SeeprNum seeprom, man_rec& record) const {
    if (int rc = checkUnit("getDCPUECacheManRec", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getDCPUECacheManRec", "SEEPROM", seeprom, kDCPUECacheSeeproms)) return rc;
    return GetManRec(CT_DCPU_ECACHE, low8(exp), low8(seeprom), record);
}

int FRUData::getDIMMManRec(hux::ExpNum exp, hux::HUX_Dimm dimm, man_rec& record) const {
    if (int rc = checkUnit("getDIMMManRec", "expander", exp, hux::MAX_EXP)) return rc;
    if (int rc = checkUnit("getDIMMManRec", "DIMM", dimm, hux::MAX_DIMM)) return rc;
    // The DIMM number is used directly as the sub-unit, the same value that recordPlace works out
    // from the descriptor's bytes.
    return GetManRec(CT_DIMM, low8(exp), low8(dimm), record);
}

int FRUData::getHPCIManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getHPCIManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_HPCI_BOARD, low8(exp), 0, record);
}

// The mezzanine has no number of its own and is addressed by the expander of its board.
int FRUData::getHPCIMezzManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getHPCIMezzManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_HPCI_MEZZANINE, low8(exp), 0, record);
}

// The cassette's prom selector names one of the two cassettes of the board.
int FRUData::getC3VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const {
    if (int rc = checkUnit("getC3VPCIManRec", "expander", exp, hux::MAX_EXP)) return rc;
    // prom 1 gives sub-unit 0 and any other value gives 1. Only cassettes on an HPCI board are
    // read here; those on other carriers are reached through getManRec or getZPCIDeviceManRec.
    return GetManRec(CT_HPCI_C3V, low8(exp), prom == 1 ? 0 : 1, record);
}

int FRUData::getC5VPCIManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const {
    if (int rc = checkUnit("getC5VPCIManRec", "expander", exp, hux::MAX_EXP)) return rc;
    // Same rule as for the C3V cassette, except that prom 3 is the value that gives sub-unit 0.
    return GetManRec(CT_HPCI_C5V, low8(exp), prom == 3 ? 0 : 1, record);
}

int FRUData::getZPCIManRec(hux::ExpNum exp, man_rec& record) const {
    if (int rc = checkUnit("getZPCIManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(CT_ZPCI_BOARD, low8(exp), 0, record);
}

int FRUData::getZPCIDeviceManRec(hux::ExpNum exp, hux::HpciProm prom, man_rec& record) const {
    ContainerType_t type;
    unsigned char sub;
    // The selector decides both container type and sub-unit, so 6 and 7 are the two ZRAX DIMMs and
    // 8 and 9 the two optical link cards. The cast lets the labels be plain numbers.
    switch (static_cast<int>(prom)) {
    case 1: type = CT_ZPCI_C3V; sub = 0; break;
    case 3: type = CT_ZPCI_C5V; sub = 0; break;
    case 6: type = CT_ZPCI_ZRAX_DIMM; sub = 0; break;
    case 7: type = CT_ZPCI_ZRAX_DIMM; sub = 1; break;
    case 8: type = CT_ZPCI_OPTLINK; sub = 0; break;
    case 9: type = CT_ZPCI_OPTLINK; sub = 1; break;
    default: return KIPD_INVAL_ZPCI_DEV_SPEC;  // no read, nothing logged
    }
    // Runs after the switch, so an unknown selector is reported with its own code even when the
    // expander is out of range too.
    if (int rc = checkUnit("getZPCIDeviceManRec", "expander", exp, hux::MAX_EXP)) return rc;
    return GetManRec(type, low8(exp), sub, record);
}

int FRUData::getFanTrayManRec(hux::FanTrays ft, man_rec& record) const {
    if (int rc = checkUnit("getFanTrayManRec", "fan tray", ft, hux::MAX_FT)) return rc;
    return GetManRec(CT_FAN_TRAY, low8(ft), 0, record);
}

int FRUData::getPwrSupplyManRec(hux::PsNum ps, man_rec& record) const {
    if (int rc = checkUnit("getPwrSupplyManRec", "power supply", ps, hux::MAX_PS)) return rc;
    return GetManRec(CT_POWER_SUPPLY, low8(ps), 0, record);
}

// Turns a door method id into a call of the matching getter, which does the range checks itself.
// sub matters only to the E-cache, DIMM, cassette and ZPCI device methods; the others ignore it.
int FRUData::callManRecMethod(unsigned method, int unit, int sub, man_rec& record) const {
    // The door carries every number as an int; each enumeration takes any int.
    const auto csb = static_cast<hux::CSBNum>(unit);
    const auto exp = static_cast<hux::ExpNum>(unit);
    switch (method) {
    case FRUDATA_GET_CP_MANREC: return getCPManRec(csb, record);
    case FRUDATA_GET_CSB_MANREC: return getCSBManRec(csb, record);
    case FRUDATA_GET_SC_MANREC: return getSCManRec(csb, record);
    case FRUDATA_GET_SCPER_MANREC: return getSCPerManRec(csb, record);
    case FRUDATA_GET_EXB_MANREC: return getEXBManRec(exp, record);
    case FRUDATA_GET_EXB_SRAM_MANREC: return getEXBSRAMManRec(exp, record);
    case FRUDATA_GET_CPU_MANREC: return getCPUManRec(exp, record);
    case FRUDATA_GET_DCPU_MANREC: return getDCPUManRec(exp, record);
    case FRUDATA_GET_CPU_ECACHE_MANREC: return getCPUECacheManRec(exp, static_cast<hux::SeeprNum>(sub), record);
    case FRUDATA_GET_DCPU_ECACHE_MANREC: return getDCPUECacheManRec(exp, static_cast<hux::SeeprNum>(sub), record);
    case FRUDATA_GET_DIMM_MANREC: return getDIMMManRec(exp, static_cast<hux::HUX_Dimm>(sub), record);
    case FRUDATA_GET_HPCI_MANREC: return getHPCIManRec(exp, record);
    case FRUDATA_GET_HPCI_MEZZ_MANREC: return getHPCIMezzManRec(exp, record);
    case FRUDATA_GET_C3V_PCI_MANREC: return getC3VPCIManRec(exp, static_cast<hux::HpciProm>(sub), record);
    case FRUDATA_GET_C5V_PCI_MANREC: return getC5VPCIManRec(exp, static_cast<hux::HpciProm>(sub), record);
    case FRUDATA_GET_ZPCI_MANREC: return getZPCIManRec(exp, record);
    case FRUDATA_GET_ZPCI_DEVICE_MANREC: return getZPCIDeviceManRec(exp, static_cast<hux::HpciProm>(sub), record);
    case FRUDATA_GET_FAN_TRAY_MANREC: return getFanTrayManRec(static_cast<hux::FanTrays>(unit), record);
    case FRUDATA_GET_PWR_SUPPLY_MANREC: return getPwrSupplyManRec(static_cast<hux::PsNum>(unit), record);
    // An id outside this group ends here with nothing read and the record untouched.
    default: return KIPD_INVALID_ARGUMENT;
    }
}
