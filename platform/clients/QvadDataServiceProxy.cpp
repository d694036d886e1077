// The environmental data service client.
#include "QvadDataServiceProxy.h"

#include <memory>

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

int QvadDataServiceProxy::query(unsigned method, std::initializer_list<unsigned> values) const {
    if (int st = ensureBound(); st != 0) return st;
    client_.setMethodID(method);
    for (unsigned v : values) client_.setParam(v);
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    return result;
}

int QvadDataServiceProxy::boardQuery(unsigned method, int unit, BoardState& record) const {
    if (int rc = query(method, {static_cast<unsigned>(unit)}); rc != 0) return rc;
    return fetchBoardState(record);
}

int QvadDataServiceProxy::getCSBStateData(int csb, CSBoardState& record) const {
    return boardQuery(QVAD_GET_CSB_STATE, csb, record);
}

int QvadDataServiceProxy::getEXBStateData(int exp, EXBoardState& record) const {
    return boardQuery(QVAD_GET_EXB_STATE, exp, record);
}

int QvadDataServiceProxy::getSCBStateData(int sc, SCBoardState& record) const {
    return boardQuery(QVAD_GET_SCB_STATE, sc, record);
}

int QvadDataServiceProxy::getSCPERStateData(int sc, SCIOBoardState& record) const {
    return boardQuery(QVAD_GET_SCPER_STATE, sc, record);
}

int QvadDataServiceProxy::getCPUBStateData(int exp, CPUBoardState& record) const {
    return boardQuery(QVAD_GET_CPUB_STATE, exp, record);
}

int QvadDataServiceProxy::getFanTrayStateData(int ft, FanTrayState& record) const {
    if (int rc = query(QVAD_GET_FAN_TRAY_STATE, {static_cast<unsigned>(ft)}); rc != 0) return rc;
    int power = 0;
    if (int st = client_.getReturn(power); st != 0) return st;
    record.setPowerState(power == hux::ON ? hux::ON : hux::OFF);
    return 0;
}

int QvadDataServiceProxy::getBulkPowerStateData(int ps, BulkPowerSupplyState& record) const {
    if (int rc = query(QVAD_GET_BULK_POWER_STATE, {static_cast<unsigned>(ps)}); rc != 0) return rc;
    int unit = 0;
    if (int st = client_.getReturn(unit); st != 0) return st;
    record.setUnitState(unit == hux::PASS ? hux::PASS : hux::FAIL);
    return 0;
}

namespace {
// The record class of a slot-1 board kind, or null for a kind no slot-1
// board has.
std::unique_ptr<BoardState> slot1Record(qmzl1bt_t kind) {
    switch (kind) {
        case QMZ_KCPU_BOARD: return std::make_unique<DunlinBoardState>();
        case QMZ_HPCI_BOARD:
        case QMZ_SPCI_BOARD: return std::make_unique<IOBoardState>();
        case QMZ_ZPCI_BOARD: return std::make_unique<ZPCIBoardState>();
        case QMZ_HPCIX_BOARD: return std::make_unique<hPCIXBoardState>();
        default: return nullptr;
    }
}
}  // namespace

int QvadDataServiceProxy::getSlot1StateData(unsigned exp, BoardState*& record, qmzl1bt_t& kind) const {
    auto rec = slot1Record(kind);
    if (!rec) return QVAD_NO_SUCH_UNIT;
    if (int rc = query(QVAD_GET_SLOT1_STATE, {exp, static_cast<unsigned>(kind)}); rc != 0) return rc;
    if (int st = fetchBoardState(*rec); st != 0) return st;
    record = rec.release();
    return 0;
}
