// The wrappers over the environmental data service and the presence
// snapshot: one call on the library's client each, 1 for a filled record.
#include "kvx_internal.h"

namespace kvx {

// Turns the client's result, where 0 means success, into true. The generated signature has to
// match the declaration in kvx_internal.h. Wrapper and client method names can differ, as with
// kvx_getBPSStateData and getBulkPowerStateData, so both are spelled out in each row.
#define KVX_WRAPPER(name, Record, method) \
    bool name(unsigned unit, Record& r) { return qvadData.method(unit, r) == 0; }
KVX_WRAPPER(kvx_getCPBTempData, CPBoardTemp, getCPBTempData)
KVX_WRAPPER(kvx_getCPUBTempData, CPUBoardTemp, getCPUBTempData)
KVX_WRAPPER(kvx_getCPUBVoltData, CPUBoardVoltage, getCPUBVoltData)
KVX_WRAPPER(kvx_getCPUBStateData, CPUBoardState, getCPUBStateData)
KVX_WRAPPER(kvx_getCSBTempData, CSBoardTemp, getCSBTempData)
KVX_WRAPPER(kvx_getCSBVoltData, CSBoardVoltage, getCSBVoltData)
KVX_WRAPPER(kvx_getEXBTempData, EXBoardTemp, getEXBTempData)
KVX_WRAPPER(kvx_getEXBVoltData, EXBoardVoltage, getEXBVoltData)
KVX_WRAPPER(kvx_getEXBStateData, EXBoardState, getEXBStateData)
KVX_WRAPPER(kvx_getPCIBTempData, IOBoardTemp, getPCIBTempData)
KVX_WRAPPER(kvx_getPCIBVoltData, IOBoardVoltage, getPCIBVoltData)
KVX_WRAPPER(kvx_getPCIBStateData, IOBoardState, getPCIBStateData)
KVX_WRAPPER(kvx_getSCBTempData, SCBoardTemp, getSCBTempData)
KVX_WRAPPER(kvx_getSCBVoltData, SCBoardVoltage, getSCBVoltData)
KVX_WRAPPER(kvx_getSCBStateData, SCBoardState, getSCBStateData)
KVX_WRAPPER(kvx_getSCPERTempData, SCIOBoardTemp, getSCPERTempData)
KVX_WRAPPER(kvx_getSCPERVoltData, SCIOBoardVoltage, getSCPERVoltData)
KVX_WRAPPER(kvx_getSCPERStateData, SCIOBoardState, getSCPERStateData)
KVX_WRAPPER(kvx_getBPSStateData, BulkPowerSupplyState, getBulkPowerStateData)
KVX_WRAPPER(kvx_getFTStateData, FanTrayState, getFanTrayStateData)
KVX_WRAPPER(kvx_getSlot0DevType, qmzl1bt_t, getSlot0Type)
KVX_WRAPPER(kvx_getSlot1DevType, qmzl1bt_t, getSlot1Type)
#undef KVX_WRAPPER

bool kvx_getCSBStateData(unsigned unit, CSBoardState& r) {
    // The macro passes unit on unchanged; this call converts it to int first, so the wrapper is
    // written out.
    return qvadData.getCSBStateData(static_cast<int>(unit), r) == 0;
}

namespace {

using Slot1Method = int (QvadDataServiceProxy::*)(unsigned, QvadRecord*&, qmzl1bt_t&) const;

// A slot-1 record of the wrapper's own board kind, owned by `out`.
template <class R>
bool slot1(Slot1Method method, unsigned expander, int ownKind, std::unique_ptr<R>& out) {
    QvadRecord* raw = nullptr;
    qmzl1bt_t kind{};
    if ((qvadData.*method)(expander, raw, kind) != 0) return false;
    // Ownership is taken only after a 0 result; from here on each early return deletes the record.
    std::unique_ptr<QvadRecord> record(raw);
    // For example, kvx_getZPCIBTempData on an expander holding a COMP_HPCIX_BOARD stops here: the
    // record is deleted and the caller's pointer stays as it was.
    if (static_cast<int>(kind) != ownKind) return false;
    // Checks the object's real class as well as the reported kind. A null record also gives null
    // here, so a 0 result without a record still fails.
    auto* typed = dynamic_cast<R*>(record.get());
    if (typed == nullptr) return false;
    // Must come before the reset, or two owners would delete the same object. The returned pointer
    // can be dropped because typed already refers to that object.
    record.release();
    out.reset(typed);
    return true;
}

}  // namespace

// The three board kinds share one client method per sort of reading, so the kind argument and the
// Record type must name the same board; a mismatched pair would make the wrapper return false.
#define KVX_SLOT1(name, Record, method, kind) \
    bool name(unsigned e, std::unique_ptr<Record>& r) { return slot1(&QvadDataServiceProxy::method, e, kind, r); }
KVX_SLOT1(kvx_getZPCIBTempData, ZPCIBoardTemp, getSlot1TempData, COMP_ZPCI_BOARD)
KVX_SLOT1(kvx_getHPCIXBTempData, hPCIXBoardTemp, getSlot1TempData, COMP_HPCIX_BOARD)
KVX_SLOT1(kvx_getDunlinBTempData, DunlinBoardTemp, getSlot1TempData, COMP_KCPU_BOARD)
KVX_SLOT1(kvx_getZPCIBVoltData, ZPCIBoardVoltage, getSlot1VoltData, COMP_ZPCI_BOARD)
KVX_SLOT1(kvx_getHPCIXBVoltData, hPCIXBoardVoltage, getSlot1VoltData, COMP_HPCIX_BOARD)
KVX_SLOT1(kvx_getDunlinBVoltData, DunlinBoardVoltage, getSlot1VoltData, COMP_KCPU_BOARD)
KVX_SLOT1(kvx_getZPCIBStateData, ZPCIBoardState, getSlot1StateData, COMP_ZPCI_BOARD)
KVX_SLOT1(kvx_getHPCIXBStateData, hPCIXBoardState, getSlot1StateData, COMP_HPCIX_BOARD)
KVX_SLOT1(kvx_getDunlinBStateData, DunlinBoardState, getSlot1StateData, COMP_KCPU_BOARD)
#undef KVX_SLOT1

// `config` is written only once the whole snapshot arrived, so a failed
// fetch never leaves later queries answering from a half-read snapshot.
bool kvx_getDeviceConfigData(Config& config) {
    Config fresh;
    if (qvadData.getDevicePresData(fresh) != 0) return false;
    // Only the snapshot is replaced; got_deviceconfig is not touched, so a successful fetch does
    // not set it.
    config = fresh;
    return true;
}

// Clears the flag alone: devPres keeps its contents and no service is called, so the result is
// always true.
bool kvx_resetDeviceConfigData() {
    got_deviceconfig = 0;
    return true;
}

}  // namespace kvx
