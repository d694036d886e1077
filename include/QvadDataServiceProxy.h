// The client of the environmental monitor's data service (QVAD_DOOR): board
// presence and power records as the monitor last saw them. Every query makes
// one door call and returns 0 when the record was filled with the board's
// current state; any other result (the service's refusal, or a door status
// when the service cannot be reached) leaves the record untouched.
#pragma once

#include <mutex>
#include <string>

#include "BoardState.h"
#include "DoorClient.h"
#include "HuxDoors.h"

// Method ids of the data service.
enum QvadMethodId : unsigned {
    QVAD_GET_CSB_STATE = 20,   // unsigned CSB -> int result; unsigned power; unsigned cns; uchar cbus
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

private:
    int ensureBound() const;
    int fetchBoardState(BoardState& record) const;

    const unsigned objectId_;
    const std::string door_;
    // The binding is made on demand by the const queries; the client keeps
    // each thread's call apart, the mutex keeps the binding itself single.
    mutable std::mutex bindMutex_;
    mutable DoorClient client_;
};
