// The environmental data service client.
#include "QvadDataServiceProxy.h"

#include <cerrno>

#include "DoorStatus.h"

QvadDataServiceProxy::QvadDataServiceProxy(unsigned objectId, const char* door) : objectId_(objectId), door_(door) {
    ensureBound();
}

int QvadDataServiceProxy::ensureBound() const {
    if (isBound()) return 0;
    // Binding changes only the client's connection state; the query stays
    // logically const for its callers.
    auto* self = const_cast<QvadDataServiceProxy*>(this);
    return self->doorClientInit(door_, objectId_, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR) == 0
               ? 0
               : DOORERR_NOT_BOUND;
}

// Takes the record's values after the result; the record is written only
// when every value arrived.
int QvadDataServiceProxy::fetchBoardState(BoardState& record) const {
    unsigned power = 0, cns = 0;
    unsigned char cbus = 0;
    int st = getReturn(power);
    if (st == 0) st = getReturn(cns);
    if (st == 0) st = getReturn(cbus);
    if (st != 0) return st;
    record.setPowerBits(power);
    record.setPowerCnSBits(cns);
    record.setCBUSOK(cbus != 0);
    return 0;
}

int QvadDataServiceProxy::getCSBStateData(int csb, CSBoardState& record) const {
    if (int st = ensureBound(); st != 0) return st;
    setMethodID(QVAD_GET_CSB_STATE);
    setParam(static_cast<unsigned>(csb));
    if (int st = MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = getReturn(result); st != 0) return st;
    if (result != 0) return result;
    return fetchBoardState(record);
}
