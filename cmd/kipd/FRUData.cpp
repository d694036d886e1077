// FRUData: the class frame and the door protocol of object 0.
//
// Every reply is built from outputs that start zero-filled, so bytes that a
// failed operation did not fill never carry daemon memory to a client. An int
// thrown below a method (an allocation failure, a proxy that cannot be built)
// is caught here and answered as that method's result: a request never ends
// a door server thread.
#include "FRUData.h"
#include "KIPDCallerCheck.h"

#include <array>
#include <cstring>
#include <new>

#include "HUXComponent.h"
#include "MsgLib.h"

const std::string FRUData::FRU_SHORT_NAME_CPU = "CPU";
const std::string FRUData::FRU_SHORT_NAME_HPCI = "HPCI";
const std::string FRUData::FRU_SHORT_NAME_ZPCI = "ZPCI";
const std::string FRUData::FRU_SHORT_NAME_KCPU = "KCPU";
const std::string FRUData::FRU_SHORT_NAME_HPCIX = "HPCIX";
const std::string FRUData::FRU_SHORT_NAME_C3V = "C3V";
const std::string FRUData::FRU_SHORT_NAME_C3VX = "C3VX";
const std::string FRUData::FRU_SHORT_NAME_C5V = "C5V";
const std::string FRUData::FRU_SHORT_NAME_PARS = "PARS";

namespace {

constexpr const char* kSource = "FRUData";

// Runs one operation; a thrown int becomes its result, as does an allocation
// failure of the standard library. `threw` tells the caller to discard any
// output the operation may have half written.
template <class F>
int runGuarded(F&& op, bool& threw) {
    threw = false;
    try {
        return op();
    } catch (int thrown) {
        threw = true;
        return thrown;
    } catch (const std::bad_alloc&) {
        threw = true;
        return MEM_ALLOC_FAILED;
    }
}

// The request and reply shape of methods 0-13: their int arguments, an
// input block, and their output.
struct MethodShape {
    int ints;        // int arguments
    int inBlock;     // length of the input block, 0 for none
    bool outInt;     // an int output (a board kind)
    int outBlock;    // length of the output block, 0 for none
};

constexpr std::array<MethodShape, FRUDATA_GET_CP_MANREC> kShapes{{
    {1, 0, true, 0},                                        // 0 getSlot0Type
    {1, 0, true, 0},                                        // 1 getSlot1Type
    {1, sizeof(qmotsn_eeprom_extend_t), false, 0},          // 2 setCPThermcalData
    {1, sizeof(qmotsn_eeprom_extend_t), false, 0},          // 3 setEXBThermcalData
    {1, 0, false, sizeof(qmotsn_eeprom_extend_t)},          // 4 getCPThermcalData
    {1, 0, false, sizeof(qmotsn_eeprom_extend_t)},          // 5 getEXBThermcalData
    {2, 0, false, sizeof(std::uint16_t)},                   // 6 getDIMMSize
    {2, 0, false, sizeof(dimm_info)},                       // 7 getDIMMInfo
    {2, 0, false, sizeof(ecache_info)},                     // 8 getCPUECacheInfo
    {2, 0, false, sizeof(ecache_info)},                     // 9 getDCPUECacheInfo
    {1, 0, false, sizeof(cpu_info)},                        // 10 getCPUInfo
    {1, 0, false, sizeof(cpu_info)},                        // 11 getDCPUInfo
    {2, 0, false, sizeof(ProcessorRatedSpeed_t)},           // 12 getProcRatedSpeed
    {1, 0, false, sizeof(exb_sram_info)},                   // 13 getEXBSRAMInfo
}};

constexpr int kLargestBlock = 64;

constexpr bool blocksFit() {
    for (const MethodShape& m : kShapes)
        if (m.inBlock > kLargestBlock || m.outBlock > kLargestBlock) return false;
    return true;
}
static_assert(blocksFit());

// Runs an operation into a zero-filled record of its own and copies the
// record to the reply buffer, whatever the result.
template <class Record, class Op>
int intoBlock(unsigned char* out, Op&& op) {
    Record record{};
    const int rc = op(record);
    std::memcpy(out, &record, sizeof record);
    return rc;
}

// Reads `count` int arguments and checks that nothing else follows:
// 0, or KIPD_INVALID_ARGUMENT for a missing, mistyped or extra value.
int readIntArgs(DoorService& door, int* args, int count, int blockLen, unsigned char* block) {
    for (int i = 0; i < count; ++i)
        if (door.getParam(args[i]) != 0) return KIPD_INVALID_ARGUMENT;
    if (blockLen > 0 && door.getVoidParam(block, blockLen) != 0) return KIPD_INVALID_ARGUMENT;
    if (door.getNumParams() != 0) return KIPD_INVALID_ARGUMENT;
    return 0;
}

void logBadRequest(unsigned method) {
    MSG_LOG(kSource, MSG_ERROR, INVALID_ARG_RECEIVED,
            "FRUData method " + std::to_string(method) + ": request values do not match the method");
}

}  // namespace

FRUData::FRUData(ContainerReader& reader) : reader_(reader) {}

FRUData::~FRUData() = default;

void FRUData::methodDispatch() {
    const unsigned method = getMethodID();
    if (method > FRUDATA_LAST_METHOD) return;  // unknown method: no reply values
    // The thermal calibration writes change SEEPROMs: privileged callers only.
    if ((method == FRUDATA_SET_CP_THERMCAL || method == FRUDATA_SET_EXB_THERMCAL) &&
        !kipd::admitPrivileged(*this, kSource)) {
        setReturn(static_cast<int>(INVALID_PERMISSIONS));
        doorReturn();
        return;
    }
    if (method >= FRUDATA_GET_CP_MANREC && method <= FRUDATA_GET_PWR_SUPPLY_MANREC)
        replyManRec(method);
    else if (method == FRUDATA_GET_MANREC)
        replyComponentManRec();
    else
        replyRecord(method);
}

void FRUData::replyManRec(unsigned method) {
    man_rec record{};
    int args[2] = {0, 0};
    int rc = readIntArgs(*this, args, fruDataManRecArgs(method), 0, nullptr);
    if (rc != 0) {
        logBadRequest(method);
    } else {
        bool threw = false;
        rc = runGuarded([&] { return callManRecMethod(method, args[0], args[1], record); }, threw);
        if (threw) record = man_rec{};
    }
    setVoidReturn(&record, sizeof record);
    setReturn(rc);
    doorReturn();
}

void FRUData::replyComponentManRec() {
    HUXComponent component;
    int rc = getParam(component);
    if (rc == 0 && getNumParams() != 0) {
        logBadRequest(FRUDATA_GET_MANREC);
        rc = KIPD_INVALID_ARGUMENT;
    }
    if (rc != 0) {
        // The read's result alone.
        setReturn(rc);
        doorReturn();
        return;
    }
    man_rec record{};
    bool threw = false;
    rc = runGuarded([&] { return getManRec(component, record); }, threw);
    // The result comes first; the record follows only a result of 0.
    setReturn(rc);
    if (rc == 0) setVoidReturn(&record, sizeof record);
    doorReturn();
}

int FRUData::callRecordMethod(unsigned method, const int* args, const unsigned char* in, int& kind,
                              unsigned char* out) const {
    // The door carries every number as an int; each enumeration takes any
    // int, and each operation checks its range before any I/O.
    const auto exp = static_cast<hux::ExpNum>(args[0]);
    const auto csb = static_cast<hux::CSBNum>(args[0]);
    switch (method) {
    case FRUDATA_GET_SLOT0_TYPE:
    case FRUDATA_GET_SLOT1_TYPE: {
        qmzl1bt_t found = QMZ_NO_BOARD;
        const int rc = method == FRUDATA_GET_SLOT0_TYPE ? getSlot0Type(exp, found) : getSlot1Type(exp, found);
        kind = found;
        return rc;
    }
    case FRUDATA_SET_CP_THERMCAL:
    case FRUDATA_SET_EXB_THERMCAL: {
        qmotsn_eeprom_extend_t block{};
        std::memcpy(&block, in, sizeof block);
        return method == FRUDATA_SET_CP_THERMCAL ? setCPThermcalData(csb, block) : setEXBThermcalData(exp, block);
    }
    case FRUDATA_GET_CP_THERMCAL:
        return intoBlock<qmotsn_eeprom_extend_t>(out, [&](auto& r) { return getCPThermcalData(csb, r); });
    case FRUDATA_GET_EXB_THERMCAL:
        return intoBlock<qmotsn_eeprom_extend_t>(out, [&](auto& r) { return getEXBThermcalData(exp, r); });
    case FRUDATA_GET_DIMM_SIZE:
        return intoBlock<std::uint16_t>(
            out, [&](auto& r) { return getDIMMSize(exp, static_cast<hux::HUX_Dimm>(args[1]), r); });
    case FRUDATA_GET_DIMM_INFO:
        return intoBlock<dimm_info>(
            out, [&](auto& r) { return getDIMMInfo(exp, static_cast<hux::HUX_Dimm>(args[1]), r); });
    case FRUDATA_GET_CPU_ECACHE_INFO:
        return intoBlock<ecache_info>(
            out, [&](auto& r) { return getCPUECacheInfo(exp, static_cast<hux::SeeprNum>(args[1]), r); });
    case FRUDATA_GET_DCPU_ECACHE_INFO:
        return intoBlock<ecache_info>(
            out, [&](auto& r) { return getDCPUECacheInfo(exp, static_cast<hux::SeeprNum>(args[1]), r); });
    case FRUDATA_GET_CPU_INFO:
        return intoBlock<cpu_info>(out, [&](auto& r) { return getCPUInfo(exp, r); });
    case FRUDATA_GET_DCPU_INFO:
        return intoBlock<cpu_info>(out, [&](auto& r) { return getDCPUInfo(exp, r); });
    case FRUDATA_GET_PROC_RATED_SPEED:
        return intoBlock<ProcessorRatedSpeed_t>(
            out, [&](auto& r) { return getProcRatedSpeed(exp, static_cast<unsigned>(args[1]), r); });
    case FRUDATA_GET_EXB_SRAM_INFO:
        return intoBlock<exb_sram_info>(out, [&](auto& r) { return getEXBSRAMInfo(exp, r); });
    default:
        return KIPD_INVALID_ARGUMENT;
    }
}

std::uint64_t FRUData::resourceKey(unsigned method) {
    int unit = 0;
    if (getParam(unit) != 0) return 0;
    return (std::uint64_t{method} + 1) << 32 | static_cast<std::uint32_t>(unit);
}

void FRUData::replyRecord(unsigned method) {
    const MethodShape& m = kShapes[method];
    int args[2] = {0, 0};
    unsigned char in[kLargestBlock] = {};
    unsigned char out[kLargestBlock] = {};
    int kind = COMP_NONE;
    int rc = readIntArgs(*this, args, m.ints, m.inBlock, in);
    if (rc != 0) {
        logBadRequest(method);
    } else {
        bool threw = false;
        rc = runGuarded([&] { return callRecordMethod(method, args, in, kind, out); }, threw);
        if (threw) {
            std::memset(out, 0, sizeof out);
            kind = COMP_NONE;
        }
    }
    if (m.outInt) setReturn(kind);
    if (m.outBlock > 0) setVoidReturn(out, m.outBlock);
    setReturn(rc);
    doorReturn();
}
