/*
 * Holds the request and reply signatures as constant tables and finds the one that belongs to an
 * object and a method. An object id is first turned into a kind, the kind into an ordered list of
 * tables, and the lookups scan these tables in that order and take the first match. Method ids
 * mean something only together with an object, since several tables use the same numbers for
 * different methods. The tables are filled during static initialisation and not changed
 * afterwards, so lookups need no lock and the pointers they return stay valid, but a lookup must
 * not run from another static initialiser.
 */
#include "NokdSignatures.h"

#include <sstream>

namespace platsim {

namespace {

using R = ReplyOrder;

// The base of the board-like kinds: chain() puts it last for SC, CSB, EXP, SLOT0, SLOT1, FANTRAY
// and BULKPOWER. A change here reaches each of them unless an earlier table has the same id. In
// boardSeepromRead the int before the thread id is the length of the replied block.
const std::vector<MethodSig> L1 = {
    {0, "boardSeepromRead", "u i t", "B"},
    {1, "boardSeepromWrite", "u i B t", ""},
    {2, "getLED", "i t", "i"},
    {3, "setLED", "i i t", ""},
    {4, "getBoardMargin", "i t", "i i"},
    {5, "setBoardMargin", "i i t", "i"},
};

// Reached by CSB, EXP, SLOT0 and SLOT1 only. SC offers methods of the same names under ids 77 to
// 84 in its own table, and FANTRAY and BULKPOWER use the ids from 51 on for methods of their own.
const std::vector<MethodSig> L2 = {
    {51, "getInputClockStatus", "i t", "i"}, {52, "getSelectedClockSrc", "t", "i"},
    {53, "getManOverRide", "t", "i"},        {54, "setManOverRide", "i t", ""},
    {55, "getClockSrc", "t", "i"},           {56, "setClockSrc", "i t", ""},
    {57, "getAlarmReset", "t", "i"},         {58, "setAlarmReset", "i t", ""},
    {59, "prePowerInit", "t", ""},
};

// Shared by CSB and EXP. Ids 117 and 118 have no row, so a lookup of them on those objects gives
// nullptr. Most of the chip select and enable methods carry no thread id, and a request that adds
// one does not match.
const std::vector<MethodSig> L3 = {
    {102, "getBoardPowerState", "i t", "i"}, {103, "getPowerSupplyState", "i t", "i"},
    {104, "getBoardVoltage", "i t", "i"},    {105, "resetBoard", "i t", ""},
    {106, "getResetState", "i t", "i"},      {107, "getTempBufferEnable", "", "i"},
    {108, "setTempBufferEnable", "i", ""},   {109, "getADCChipSelect", "", "i"},
    {110, "setADCChipSelect", "i", ""},      {111, "getADCReadEnable", "", "i"},
    {112, "setADCReadEnable", "i", ""},      {113, "getADCWriteEnable", "", "i"},
    {114, "setADCWriteEnable", "i", ""},     {115, "getHighByteEnable", "", "i"},
    {116, "setHighByteEnable", "i", ""},     {119, "preInit", "t", ""},
};

// The rows name their reply order because the default would leave out the log flag at the end. In
// setBytes the unsigned just before B is the block's length, and the int after the block is a
// separate value. The two timeout methods carry no thread id.
const std::vector<MethodSig> REGBUS = {
    {0, "getByte", "u b b c i i i t", "b", R::VALUES_RESULT_LOGFLAG},
    {1, "setByte", "u b b c i i b i t", "", R::VALUES_RESULT_LOGFLAG},
    {2, "getBytes", "u b b c i i i u t", "B", R::VALUES_RESULT_LOGFLAG},
    {3, "setBytes", "u b b c i i u B i t", "", R::VALUES_RESULT_LOGFLAG},
    {4, "setTimeout", "L", "", R::VALUES_RESULT_LOGFLAG},
    {5, "getTimeout", "", "L", R::VALUES_RESULT_LOGFLAG},
};

// Not every method here ends with a thread id: setNOKDRole, removeBoard and getRole have none.
const std::vector<MethodSig> DEVPRESENT = {
    {0, "setNOKDRole", "i", ""},        {1, "getBoardType", "i u t", "i"},
    {2, "insertBoard", "i u t", "i"},   {3, "removeBoard", "i u", ""},
    {4, "setAllManOverRide", "i t", ""}, {5, "setAllAlarmReset", "t", ""},
    {6, "setAllClockSrc", "i t", ""},   {7, "getRole", "", "i"},
    {8, "getDevPresence", "H t", "i"},  {9, "enableSCSCIntr", "t", ""},
};

// Ids 2 and 3 replace the L1 rows of the same ids, taking one more leading int, and they win
// because this table is searched first. The B4 block of nokdstime has a fixed size, so no length
// stands before it. isClockPhaseLocked puts its result ahead of the value, unlike the other rows.
const std::vector<MethodSig> SC = {
    {2, "getLED", "i i t", "i"},
    {3, "setLED", "i i i t", ""},
    {51, "getTempData", "i t", "b"},
    {52, "getTTYConnect", "t", "i"},
    {53, "setTTYConnect", "i t", ""},
    {54, "getBoardVoltage", "i t", "i"},
    {55, "getCurrent", "i b t", "u"},
    {61, "resetSC", "i t", ""},
    {62, "get1p5UnitVoltage", "b t", "i"},
    {63, "get1p5PowerState", "t", "i"},
    {64, "set1p5PowerState", "i t", ""},
    {65, "get3p3PowerState", "b t", "i"},
    {66, "set3p3PowerState", "b i t", ""},
    {67, "get5p0PowerState", "b t", "i"},
    {68, "set5p0PowerState", "b i t", ""},
    {69, "get12pPowerState", "t", "i"},
    {70, "set12pPowerState", "i t", ""},
    {71, "getAM80ATempData", "b t", "b"},
    {72, "powerOffSCBoard", "t", ""},
    {73, "powerOnSCBoard", "t", ""},
    {74, "getSCNum", "", "b"},
    {75, "getLocalSysClockFreq", "t", "i d"},
    {76, "setLocalSysClockFreq", "i d t", ""},
    {77, "getInputClockStatus", "i t", "i"},
    {78, "getSelectedClockSrc", "t", "i"},
    {79, "getManOverRide", "t", "i"},
    {80, "setManOverRide", "i t", ""},
    {81, "getClockSrc", "t", "i"},
    {82, "setClockSrc", "i t", ""},
    {83, "getAlarmReset", "t", "i"},
    {84, "setAlarmReset", "i t", ""},
    {85, "nokdstime", "B4", ""},
    {86, "isClockPhaseLocked", "t", "i", R::RESULT_THEN_VALUES},
    {87, "getPerLEDState", "i t", "i"},
    {88, "setPerLEDState", "i i t", ""},
    {89, "getPerBoardEngage", "t", "i"},
    {90, "getPerBoardVoltage", "i t", "i"},
    {91, "getPerBoardPowerState", "i t", "i"},
    {92, "setPerBoardPowerState", "i i t", ""},
    {93, "scPerIDPromRead", "u u t", "B"},
    {94, "scPerIDPromWrite", "u u B t", ""},
};

// These ids start above those of L3, so nothing in the bases is hidden. For writeLocalSeeprom the
// second int is the length of the block after it.
const std::vector<MethodSig> CSB = {
    {153, "getBoardEngage", "t", "i"},     {154, "readLocalSeeprom", "i i t", "B"},
    {155, "writeLocalSeeprom", "i i B t", ""}, {156, "setBoardPowerState", "i i t", ""},
    {157, "getTempData", "i t", "b"},      {158, "getASICVoltage", "i t", "i"},
};

// Uses the same id range as CSB for other methods: 155 is setBoardPowerState here but
// writeLocalSeeprom on a CSB object.
const std::vector<MethodSig> EXP = {
    {153, "getTempData", "i t", "b"},      {154, "getASICVoltage", "i t", "i"},
    {155, "setBoardPowerState", "i i t", ""}, {156, "slot0PowerState", "i t", ""},
    {157, "slot1PowerState", "i t", ""},   {158, "resetSlot0", "t", ""},
    {159, "getSlot0HK", "t", "i"},         {160, "getSlot1HK", "t", "i"},
    {161, "getPZQState", "t", "i"},        {162, "readPZQSeeprom", "u i t", "B"},
    {163, "writePZQSeeprom", "u i B t", ""},
};

// The ids overlap those of L2 without a clash, because chain() does not give this kind L2. Adding
// L2 there would leave its rows 51 to 58 hidden behind these.
const std::vector<MethodSig> FANTRAY = {
    {51, "getFanTraySpeed", "t", "i"},      {52, "setFanTraySpeed", "i t", ""},
    {53, "getFanTrayPowerState", "t", "i"}, {54, "setFanTrayPowerState", "i t", ""},
    {55, "getFanFailState", "i t", "i"},    {56, "toggleHeartbeat", "t", ""},
    {57, "getHeartbeatEnable", "t", "i"},   {58, "setHeartbeatEnable", "i t", ""},
};

// Numbered from 51 like the fan tray table, and likewise searched without L2: 51 is
// getBreakerState here and getFanTraySpeed there.
const std::vector<MethodSig> BULKPOWER = {
    {51, "getBreakerState", "i t", "i"},    {52, "setBreakerState", "i i t", ""},
    {53, "getFailState", "i t", "i"},       {54, "getBoardPowerState", "i t", "i"},
    {55, "setBoardPowerState", "i i t", ""}, {56, "getBoardVoltage", "i t", "i"},
};

// The ids from 102 on overlap L3, which is not in this kind's chain. A method shared by name with
// SLOT1 can differ in id and in request: getCacheStatus is 107 with a lone int here, but 145 with
// a thread id there.
const std::vector<MethodSig> SLOT0 = {
    {102, "getBoardPowerState", "i t", "i"}, {103, "setBoardPowerState", "i i t", ""},
    {104, "powerOffBoard", "t", ""},         {105, "getBoardVoltage", "i t", "i"},
    {106, "resetBoardConsoleBus", "", ""},   {107, "getCacheStatus", "i", "i"},
    {108, "getCPUMargin", "i t", "i i"},     {109, "setCPUMargin", "i i t", "i"},
    {110, "getCPUTempData", "i t", "b"},     {111, "getCPUPowerState", "i t", "i"},
    {112, "setCPUPowerState", "i i t", ""},  {113, "getCPUVoltage", "i t", "i"},
    {114, "get2p5PowerState", "t", "i"},     {115, "set2p5PowerState", "i t", ""},
    {116, "get2p5Voltage", "t", "i"},        {117, "get2p5Margin", "t", "i i"},
    {118, "set2p5Margin", "i t", "i"},       {119, "getCPUNominalVoltage", "i", "d"},
    {120, "preInit", "t", ""},               {121, "postInit", "t", ""},
    {122, "readLocalSeeprom", "i u i t", "B"}, {123, "writeLocalSeeprom", "i u i B t", ""},
    {124, "readDIMMSeeprom", "i u i t", "B"},  {125, "writeDIMMSeeprom", "i u i B t", ""},
    {126, "setConversionCycle", "i i t", ""}, {127, "getCPUType", "", "i"},
};

// Ids 114, 132, 133, 138 and 163 have no row and give nullptr. A suffix in parentheses is part of
// the name, so a search by name for plain getTempData finds nothing on these objects. getPSStatus
// and getPSTemp send their value only when the result is 0, so a reader must look at the result
// first. In setPCIStatus the int is not a length, as B4 is fixed.
const std::vector<MethodSig> SLOT1 = {
    {102, "getBoardVoltage", "i t", "i"},
    {103, "get1p5UnitVoltage", "b t", "i"},
    {104, "get1p5PowerState", "t", "i"},
    {105, "set1p5PowerState", "i t", ""},
    {106, "get3p3PowerState", "b t", "i"},
    {107, "set3p3PowerState", "b i t", ""},
    {108, "get5p0PowerState", "b t", "i"},
    {109, "set5p0PowerState", "b i t", ""},
    {110, "get12pPowerState", "t", "i"},
    {111, "set12pPowerState", "i t", ""},
    {112, "powerOffBoard", "t", ""},
    {113, "setBoardPowerState", "i t", ""},
    {115, "getAM80ATempData", "b t", "b"},
    {116, "getCurrent", "i b t", "u"},
    {117, "resetIOBoard", "i t", ""},
    {118, "getSelectedJtagRing", "t", "i"},
    {119, "selectJtagRing", "i t", ""},
    {120, "getTempData(Fennec)", "i t", "b"},
    {121, "getTempData(QORBS)", "i t", "b"},
    {122, "getFennecPresence", "i i t", "i"},
    {123, "setFennecPresence", "i i i t", ""},
    {124, "forceEPCIFrequency", "i t", ""},
    {125, "getEPCIFrequency", "i t", "i"},
    {126, "resetPCIFennec", "i i t", ""},
    {127, "getPCIStatus", "i t", "B4"},
    {128, "setPCIStatus", "i B4 t", ""},
    {129, "pollPCIEvent", "i t", "B2"},
    {130, "connectSlot", "i t", ""},
    {131, "disconnectSlot", "i t", ""},
    {134, "setCPUPowerState", "i t", ""},
    {135, "getCPUPowerState", "t", "i"},
    {136, "getCPUMargin", "i t", "i i"},
    {137, "setCPUMargin", "i i t", "i"},
    {139, "setSlot1PowerState", "i i t", ""},
    {140, "getSlot1PowerState", "i t", "i"},
    {141, "getZIBOSlotPowerState", "b t", "i"},
    {142, "setZIBOSlotPowerState", "b i t", ""},
    {143, "getCPUTempData", "i t", "b"},
    {144, "getCPUVoltage", "i t", "i"},
    {145, "getCacheStatus", "i t", "i"},
    {146, "getCPUNominalVoltage", "i", "d"},
    {147, "preInit", "t", ""},
    {148, "postInit", "t", ""},
    {149, "getCassetteStatus", "i t", "i"},
    {150, "getAdapterStatus", "i t", "i"},
    {151, "powerOnDisk", "t", ""},
    {152, "readHPCISeeprom", "i u i t", "B"},
    {153, "writeHPCISeeprom", "i u i B t", ""},
    {154, "readHPC", "i u t", "b"},
    {155, "writeHPC", "i u b t", ""},
    {156, "readDunlSeeprom", "i u i t", "B"},
    {157, "writeDunlSeeprom", "i u i B t", ""},
    {158, "getPSStatus", "u t", "u", R::RESULT_THEN_IF_OK},
    {159, "getPSTemp", "u i t", "b", R::RESULT_THEN_IF_OK},
    {160, "getSlot1PowerCondition", "i b t", "i"},
    {161, "getPSPresence", "i b t", "i"},
    {162, "isPSVoltInRange", "i b t", "i"},
    {164, "getNEWSlot1PowerState", "i i t", "i"},
    {165, "setNEWSlot1PowerState", "i i i t", ""},
    {166, "getNEWCPUPowerState", "i i t", "i"},
    {167, "setNEWCPUPowerState", "i i i t", ""},
    {168, "getCPUPowerCondition", "i b t", "i"},
    {169, "getCPUPowerPresence", "i b t", "i"},
    {170, "isCPUVoltInRange", "i b t", "i"},
    {171, "getCPUCurrent", "i b t", "u"},
    {172, "getZPCIPowerState", "i b t", "i"},
    {173, "setZPCIPowerState", "i b i t", ""},
    {174, "getOptlinkVoltage", "i i t", "i"},
    {175, "getOpticalChState", "i i t", "i"},
    {176, "setOpticalChState", "i i i t", ""},
    {177, "getLinkLEDState", "i b t", "i"},
    {178, "setLinkLEDState", "i b i t", ""},
    {179, "getXmitterState", "i t", "i"},
    {180, "getLASERState", "i t", "i"},
    {181, "getSlotLEDState", "b i t", "i"},
    {182, "setSlotLEDState", "b i i t", ""},
    {183, "getSlotStatus", "b i t", "i"},
    {184, "getZPCITempData", "i t", "b"},
    {185, "readZPCISeeprom", "i u i t", "B"},
    {186, "writeZPCISeeprom", "i u i B t", ""},
    {187, "getASICVoltage(ZPCIAsic)", "i t", "i"},
    {188, "setConversionCycle", "i i t", ""},
    {189, "getCPUType", "", "i"},
    {190, "getUnitVoltage", "i i t", "i"},
};

// The resource locks (one object per resource).
const std::vector<MethodSig> RESOURCE = {
    {0, "registerClient", "i i t", ""}, {1, "unregisterClient", "t", ""}, {2, "getLockMode", "t", "i"},
    {3, "setLockMode", "i t", ""},      {4, "getTimeout", "t", "i"},      {5, "setTimeout", "i t", ""},
};

// The tables an object kind answers, its own class first.
std::vector<const std::vector<MethodSig>*> chain(ObjectKind kind) {
    // The order within each list decides which row wins when an id or a name occurs twice, so the
    // kind's own table has to stay in front of its bases.
    switch (kind) {
    case ObjectKind::REGBUS:
        return {&REGBUS};
    case ObjectKind::DEVPRESENT:
        return {&DEVPRESENT};
    case ObjectKind::SC:
        return {&SC, &L1};
    case ObjectKind::CSB:
        return {&CSB, &L3, &L2, &L1};
    case ObjectKind::EXP:
        return {&EXP, &L3, &L2, &L1};
    case ObjectKind::SLOT0:
        return {&SLOT0, &L2, &L1};
    case ObjectKind::SLOT1:
        return {&SLOT1, &L2, &L1};
    case ObjectKind::FANTRAY:
        return {&FANTRAY, &L1};
    case ObjectKind::BULKPOWER:
        return {&BULKPOWER, &L1};
    case ObjectKind::RESOURCE:
        return {&RESOURCE};
    case ObjectKind::NONE:
        break;
    }
    // With no tables the loops of the lookups run zero times, and an unserved object ends as
    // nullptr without a special case.
    return {};
}

}  // namespace

// The ranges include both ends and do not overlap, so the order of the tests does not matter. For
// example, 612 is EXP, 613 is SLOT0 and 631 is SLOT1. Ids in the gaps, such as 649 to 702, are
// NONE.
ObjectKind objectKind(unsigned o) {
    if (o == 587 || o == 588) return ObjectKind::REGBUS;
    if (o == 719) return ObjectKind::DEVPRESENT;
    if (o == 591 || o == 592) return ObjectKind::SC;
    if (o == 593 || o == 594) return ObjectKind::CSB;
    if (o >= 595 && o <= 612) return ObjectKind::EXP;
    if (o >= 613 && o <= 630) return ObjectKind::SLOT0;
    if (o >= 631 && o <= 648) return ObjectKind::SLOT1;
    if (o >= 703 && o <= 710) return ObjectKind::FANTRAY;
    if (o >= 711 && o <= 716) return ObjectKind::BULKPOWER;
    if (o == 111 || (o >= 167 && o <= 241)) return ObjectKind::RESOURCE;
    return ObjectKind::NONE;
}

// The names are string literals, so the caller never frees them. NONE leaves the switch and gets
// the name after it.
const char* objectKindName(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::REGBUS: return "regbus";
    case ObjectKind::DEVPRESENT: return "devpresent";
    case ObjectKind::SC: return "sc";
    case ObjectKind::CSB: return "csb";
    case ObjectKind::EXP: return "exp";
    case ObjectKind::SLOT0: return "slot0";
    case ObjectKind::SLOT1: return "slot1";
    case ObjectKind::FANTRAY: return "fantray";
    case ObjectKind::BULKPOWER: return "bulkpower";
    case ObjectKind::RESOURCE: return "resource";
    case ObjectKind::NONE: break;
    }
    return "none";
}

// Asks objectKind() about each id instead of keeping a second list, so the two cannot disagree.
// The bounds must enclose every id served, now 111 to 719; a kind added outside them would be
// missing here. The result is in ascending order.
std::vector<unsigned> allObjects() {
    std::vector<unsigned> ids;
    for (unsigned o = 111; o <= 720; ++o) {
        if (objectKind(o) != ObjectKind::NONE) ids.push_back(o);
    }
    return ids;
}

// Object 591 with method 2 gives the SC row "i i t", while object 613 with method 2 finds nothing
// in SLOT0 and L2 and ends at the L1 row "i t".
const MethodSig* findSignature(unsigned object, unsigned method) {
    for (const auto* table : chain(objectKind(object))) {
        for (const auto& sig : *table) {
            if (sig.id == method) return &sig;
        }
    }
    return nullptr;
}

// The match is exact and follows the same order. A getter and its setter can come from different
// tables: on object 593 getBoardPowerState is found in L3 and setBoardPowerState in CSB.
const MethodSig* findSignatureByName(unsigned object, const std::string& name) {
    for (const auto* table : chain(objectKind(object))) {
        for (const auto& sig : *table) {
            if (name == sig.name) return &sig;
        }
    }
    return nullptr;
}

// Splits at white space, so "i B4 t" gives three tokens and an empty signature gives none. The
// pointer must not be null.
std::vector<std::string> sigTokens(const char* sig) {
    std::vector<std::string> tokens;
    std::istringstream in(sig);
    std::string t;
    while (in >> t) tokens.push_back(t);
    return tokens;
}

std::string requestTypes(const MethodSig& sig) {
    std::string types;
    // Only the first letter of a token is kept, so "u i B t" becomes "uiBu" and "i B4 t" becomes
    // "iBu". The fixed size of a block is lost here and has to be checked from the tokens.
    for (const auto& t : sigTokens(sig.request)) types += t == "t" ? 'u' : t[0];
    return types;
}

}  // namespace platsim
