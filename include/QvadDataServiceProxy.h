// The client of the environmental monitor's data service (QVAD_DOOR): board
// presence and power records as the monitor last saw them. Every query makes
// one door call and returns 0 when the record was filled with the board's
// current state; any other result (the service's refusal, or a door status
// when the service cannot be reached) leaves the record untouched.
#pragma once

#include <optional>
#include <string>

#include "BoardState.h"
#include "Config.h"
#include "DoorBinding.h"
#include "DoorClient.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "QvadRecords.h"

// Method ids of the data service. Every request carries the unsigned unit
// number (none for the presence snapshot). The sensor and state records are
// answered as: int result, then on 0 [int slot-1 board kind, for the slot-1
// methods only], unsigned power bits, unsigned converter-and-switch bits,
// uchar bus answering, a block of the slots' doubles, a block of their int
// statuses (one of each per slot of the record).
enum QvadMethodId : unsigned {
    QVAD_GET_CSB_STATE = 20,   // unsigned CSB -> int result; unsigned power; unsigned cns; uchar cbus
    QVAD_GET_POWER_STATE = 21, // component -> int result; int on/off (hux::OnOff)
    QVAD_GET_CPB_TEMP = 30,
    QVAD_GET_CPUB_TEMP = 31,
    QVAD_GET_CPUB_VOLT = 32,
    QVAD_GET_CPUB_STATE = 33,
    QVAD_GET_CSB_TEMP = 34,
    QVAD_GET_CSB_VOLT = 35,
    QVAD_GET_EXB_TEMP = 36,
    QVAD_GET_EXB_VOLT = 37,
    QVAD_GET_EXB_STATE = 38,
    QVAD_GET_PCIB_TEMP = 39,
    QVAD_GET_PCIB_VOLT = 40,
    QVAD_GET_PCIB_STATE = 41,
    QVAD_GET_SCB_TEMP = 42,
    QVAD_GET_SCB_VOLT = 43,
    QVAD_GET_SCB_STATE = 44,
    QVAD_GET_SCPER_TEMP = 45,
    QVAD_GET_SCPER_VOLT = 46,
    QVAD_GET_SCPER_STATE = 47,
    QVAD_GET_BPS_STATE = 48,
    QVAD_GET_FT_STATE = 49,
    QVAD_GET_SLOT0_TYPE = 50,   // unsigned expander -> int result; int kind
    QVAD_GET_SLOT1_TYPE = 51,
    QVAD_GET_SLOT1_TEMP = 52,
    QVAD_GET_SLOT1_VOLT = 53,
    QVAD_GET_SLOT1_STATE = 54,
    QVAD_GET_DEVICE_PRES = 55,  // no value -> int result; block of Config::WIRE_SIZE bytes
};

// The service's refusals: a unit number that names no board of the kind, a
// method it does not know.
constexpr int QVAD_NO_SUCH_UNIT = -2;
constexpr int QVAD_NO_SUCH_METHOD = -3;
// A reply whose record does not have the record's shape.
constexpr int QVAD_BAD_RECORD = -4;
// A slot-1 board of a kind that has no record of the asked sort.
constexpr int QVAD_NO_RECORD = -5;

class QvadDataServiceProxy {
public:
    // For `door` as object `objectId`; binds on the first query (one that
    // finds no service fails, the next tries again). Never throws, never waits.
    explicit QvadDataServiceProxy(unsigned objectId = 0, const char* door = QVAD_DOOR);
    QvadDataServiceProxy(const QvadDataServiceProxy&) = delete;
    QvadDataServiceProxy& operator=(const QvadDataServiceProxy&) = delete;

    // Whether the client is bound to the service now.
    bool isBound() const;

    // The state record of CSB `csb` (0 or 1).
    int getCSBStateData(int csb, CSBoardState& record) const;
    // The power state of the component as the monitor reports it: 0 when
    // `state` was written.
    int getPowerState(HUXComponent& component, hux::OnOff& state) const;

    // The sensor and state records of one unit: 0 when `record` was filled.
    int getCPBTempData(unsigned unit, CPBoardTemp& record) const;
    int getCPUBTempData(unsigned unit, CPUBoardTemp& record) const;
    int getCPUBVoltData(unsigned unit, CPUBoardVoltage& record) const;
    int getCPUBStateData(unsigned unit, CPUBoardState& record) const;
    int getCSBTempData(unsigned unit, CSBoardTemp& record) const;
    int getCSBVoltData(unsigned unit, CSBoardVoltage& record) const;
    int getEXBTempData(unsigned unit, EXBoardTemp& record) const;
    int getEXBVoltData(unsigned unit, EXBoardVoltage& record) const;
    int getEXBStateData(unsigned unit, EXBoardState& record) const;
    int getPCIBTempData(unsigned unit, IOBoardTemp& record) const;
    int getPCIBVoltData(unsigned unit, IOBoardVoltage& record) const;
    int getPCIBStateData(unsigned unit, IOBoardState& record) const;
    int getSCBTempData(unsigned unit, SCBoardTemp& record) const;
    int getSCBVoltData(unsigned unit, SCBoardVoltage& record) const;
    int getSCBStateData(unsigned unit, SCBoardState& record) const;
    int getSCPERTempData(unsigned unit, SCIOBoardTemp& record) const;
    int getSCPERVoltData(unsigned unit, SCIOBoardVoltage& record) const;
    int getSCPERStateData(unsigned unit, SCIOBoardState& record) const;
    int getBulkPowerStateData(unsigned unit, BulkPowerSupplyState& record) const;
    int getFanTrayStateData(unsigned unit, FanTrayState& record) const;

    // The board kind in slot 0 or 1 of an expander.
    int getSlot0Type(unsigned expander, qmzl1bt_t& kind) const;
    int getSlot1Type(unsigned expander, qmzl1bt_t& kind) const;

    // A slot-1 board's record, allocated for the caller, who owns and
    // deletes it: a DunlinBoardTemp, ZPCIBoardTemp or hPCIXBoardTemp (and the
    // like for voltages and states; the state of an HPCI or SPCI board is an
    // IOBoardState) as the board's kind, written into `kind`, says (`kind` is
    // written whenever the service named it). The state query sends `kind`
    // as the board kind the caller expects, for a service that does not know
    // the slot's board yet. On any non-zero result `record` is not written
    // and nothing stays allocated.
    int getSlot1TempData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const;
    int getSlot1VoltData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const;
    int getSlot1StateData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const;

    // The device-presence snapshot.
    int getDevicePresData(Config& config) const;

private:
    int ensureBound() const;
    int fetchBoardState(BoardState& record) const;
    int call(unsigned method, unsigned unit, std::optional<int> extra = std::nullopt) const;
    int fetchRecord(unsigned method, unsigned unit, QvadRecord& record) const;
    int readRecord(QvadRecord& record) const;
    int fetchKind(unsigned method, unsigned unit, qmzl1bt_t& kind) const;
    int fetchSlot1(unsigned method, unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const;

    const std::string door_;
    // Made on demand by the const queries; the client keeps each thread's
    // call apart.
    DoorBinding binding_;
};
