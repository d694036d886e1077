// The environmental data service client.
#include "QvadDataServiceProxy.h"

#include "DoorStatus.h"

QvadDataServiceProxy::QvadDataServiceProxy(unsigned objectId, const char* door)
    : objectId_(objectId), door_(door != nullptr ? door : "") {
    ensureBound();
}

bool QvadDataServiceProxy::isBound() const {
    std::lock_guard<std::mutex> lock(bindMutex_);
    return client_.isBound();
}

int QvadDataServiceProxy::ensureBound() const {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (client_.isBound()) return 0;
    if (client_.doorClientInit(door_.c_str(), objectId_, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR) != 0)
        return DOORERR_NOT_BOUND;
    return 0;
}

// Takes the record's values after the result; the record is written only
// when every value arrived.
int QvadDataServiceProxy::fetchBoardState(BoardState& record) const {
    unsigned power = 0, cns = 0;
    unsigned char cbus = 0;
    int st = client_.getReturn(power);
    if (st == 0) st = client_.getReturn(cns);
    if (st == 0) st = client_.getReturn(cbus);
    if (st != 0) return st;
    record.setPowerBits(power);
    record.setPowerCnSBits(cns);
    record.setCBUSOK(cbus != 0);
    return 0;
}

int QvadDataServiceProxy::getCSBStateData(int csb, CSBoardState& record) const {
    if (int st = ensureBound(); st != 0) return st;
    client_.setMethodID(QVAD_GET_CSB_STATE);
    client_.setParam(static_cast<unsigned>(csb));
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    if (result != 0) return result;
    return fetchBoardState(record);
}
