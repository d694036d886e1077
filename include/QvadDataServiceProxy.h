// The client of the environmental monitor's data service (QVAD_DOOR): board
// presence and power records as the monitor last saw them. Every query makes
// one door call and returns 0 when the record was filled with the board's
// current state; any other result (the service's refusal, or a door status
// when the service cannot be reached) leaves the record untouched.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>

#include "BoardState.h"
#include "DoorClient.h"
#include "HuxDoors.h"
#include "NokdTypes.h"

// Method ids of the data service.
enum QvadMethodId : unsigned {
    QVAD_GET_CSB_STATE = 20,   // unsigned CSB -> int result; unsigned power; unsigned cns; uchar cbus
    // The same request and board record for the other boards.
    QVAD_GET_EXB_STATE = 21,
    QVAD_GET_SCB_STATE = 22,
    QVAD_GET_SCPER_STATE = 23,
    QVAD_GET_CPUB_STATE = 24,
    // unsigned expander, unsigned expected kind -> int result; board record
    QVAD_GET_SLOT1_STATE = 25,
    // unsigned unit -> int result; int power state (hux::OnOff)
    QVAD_GET_FAN_TRAY_STATE = 26,
    // unsigned unit -> int result; int unit state (hux::PassFail)
    QVAD_GET_BULK_POWER_STATE = 27,
};

// The service's refusals: a unit number that names no board of the kind, a
// method it does not know.
constexpr int QVAD_NO_SUCH_UNIT = -2;
constexpr int QVAD_NO_SUCH_METHOD = -3;

class QvadDataServiceProxy {
public:
    // Binds to `door` as object `objectId`. Never throws: a service that is
    // not up yet is bound on the first query that finds it.
    explicit QvadDataServiceProxy(unsigned objectId = 0, const char* door = QVAD_DOOR);
    QvadDataServiceProxy(const QvadDataServiceProxy&) = delete;
    QvadDataServiceProxy& operator=(const QvadDataServiceProxy&) = delete;

    // Whether the client is bound to the service now.
    bool isBound() const;

    // The state record of CSB `csb` (0 or 1).
    int getCSBStateData(int csb, CSBoardState& record) const;
    int getEXBStateData(int exp, EXBoardState& record) const;
    int getSCBStateData(int sc, SCBoardState& record) const;
    int getSCPERStateData(int sc, SCIOBoardState& record) const;
    int getCPUBStateData(int exp, CPUBoardState& record) const;
    int getFanTrayStateData(int ft, FanTrayState& record) const;
    int getBulkPowerStateData(int ps, BulkPowerSupplyState& record) const;
    // The record of expander `exp`'s slot-1 board, which the caller expects
    // to be of `kind` (2 HPCI, 4 KCPU, 5 ZPCI, 6 SPCI, 7 HPCI+). On success
    // `record` receives a new record of that kind's class, owned by the
    // caller; `kind` is left as given. A kind no slot-1 board has is
    // refused with QVAD_NO_SUCH_UNIT.
    int getSlot1StateData(unsigned exp, BoardState*& record, qmzl1bt_t& kind) const;

private:
    int ensureBound() const;
    int fetchBoardState(BoardState& record) const;
    // One query: the request values, the call and its int result.
    int query(unsigned method, std::initializer_list<unsigned> values) const;
    int boardQuery(unsigned method, int unit, BoardState& record) const;

    const unsigned objectId_;
    const std::string door_;
    // The binding is made on demand by the const queries; the client keeps
    // each thread's call apart, the mutex keeps the binding itself single.
    mutable std::mutex bindMutex_;
    mutable DoorClient client_;
};
