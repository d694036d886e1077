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

// The request and reply shape of a method whose operation this build does
// not provide yet: its int arguments, an input block, and its output.
struct PendingMethod {
    int ints;        // int arguments
    int inBlock;     // length of the input block, 0 for none
    bool outInt;     // an int output (a board kind)
    int outBlock;    // length of the output block, 0 for none
};

constexpr std::array<PendingMethod, FRUDATA_GET_CP_MANREC> kPending{{
    {1, 0, true, 0},    // 0 getSlot0Type
    {1, 0, true, 0},    // 1 getSlot1Type
    {1, 32, false, 0},  // 2 setCPThermcalData
    {1, 32, false, 0},  // 3 setEXBThermcalData
    {1, 0, false, 32},  // 4 getCPThermcalData
    {1, 0, false, 32},  // 5 getEXBThermcalData
    {2, 0, false, 2},   // 6 getDIMMSize
    {2, 0, false, 10},  // 7 getDIMMInfo
    {2, 0, false, 64},  // 8 getCPUECacheInfo
    {2, 0, false, 64},  // 9 getDCPUECacheInfo
    {1, 0, false, 8},   // 10 getCPUInfo
    {1, 0, false, 8},   // 11 getDCPUInfo
    {2, 0, false, 40},  // 12 getProcRatedSpeed
    {1, 0, false, 8},   // 13 getEXBSRAMInfo
}};

constexpr int kLargestBlock = 64;

constexpr bool blocksFit() {
    for (const PendingMethod& m : kPending)
        if (m.inBlock > kLargestBlock || m.outBlock > kLargestBlock) return false;
    return true;
}
static_assert(blocksFit());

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
        replyNotYetAvailable(method);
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
    if (rc == 0) {
        // The record of any component needs the board-kind detection, which
        // this build does not provide yet.
        MSG_LOG(kSource, MSG_WARNING, KIPD_NOT_YET_AVAILABLE, FRUDATA_GET_MANREC, 0);
        rc = KIPD_NOT_YET_AVAILABLE;
    }
    // The record follows only a result of 0.
    setReturn(rc);
    doorReturn();
}

void FRUData::replyNotYetAvailable(unsigned method) {
    const PendingMethod& m = kPending[method];
    int args[2] = {0, 0};
    unsigned char in[kLargestBlock] = {};
    unsigned char out[kLargestBlock] = {};
    int rc = readIntArgs(*this, args, m.ints, m.inBlock, in);
    if (rc != 0) {
        logBadRequest(method);
    } else {
        MSG_LOG(kSource, MSG_WARNING, KIPD_NOT_YET_AVAILABLE, method, 0);
        rc = KIPD_NOT_YET_AVAILABLE;
    }
    if (m.outInt) setReturn(static_cast<int>(COMP_NONE));
    if (m.outBlock > 0) setVoidReturn(out, m.outBlock);
    setReturn(rc);
    doorReturn();
}
