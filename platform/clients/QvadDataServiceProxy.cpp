// The environmental data service client.
#include "QvadDataServiceProxy.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "DoorStatus.h"
#include "hux.h"

// Binds on the first query, never here: a client made while a program loads
// must not wait on the service.
QvadDataServiceProxy::QvadDataServiceProxy(unsigned objectId, const char* door)
    : door_(door != nullptr ? door : ""), binding_(objectId) {}

bool QvadDataServiceProxy::isBound() const { return binding_.isBound(); }

// Run at the start of each query, so a service that was down earlier is tried again.
int QvadDataServiceProxy::ensureBound() const {
    return binding_.bind(door_.c_str()) != nullptr ? 0 : DOORERR_NOT_BOUND;
}

// Takes the record's values after the result; the record is written only
// when every value arrived.
int QvadDataServiceProxy::fetchBoardState(BoardState& record) const {
    unsigned power = 0, cns = 0;
    unsigned char cbus = 0;
    // The read order is the wire order: power bits, CnS bits, then the one-byte CBUS flag. After a
    // failed read the later ones are skipped.
    int st = binding_.client().getReturn(power);
    if (st == 0) st = binding_.client().getReturn(cns);
    if (st == 0) st = binding_.client().getReturn(cbus);
    if (st != 0) return st;
    record.setPowerBits(power);
    record.setPowerCnSBits(cns);
    record.setCBUSOK(cbus != 0);
    return 0;
}

int QvadDataServiceProxy::getCSBStateData(int csb, CSBoardState& record) const {
    // This query reads no slot values, only the three state fields, which is why it does not go
    // through fetchRecord().
    if (int st = ensureBound(); st != 0) return st;
    binding_.client().setMethodID(QVAD_GET_CSB_STATE);
    binding_.client().setParam(static_cast<unsigned>(csb));
    if (int st = binding_.client().MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = binding_.client().getReturn(result); st != 0) return st;
    // An error result ends the reading here, and record is not touched.
    if (result != 0) return result;
    return fetchBoardState(record);
}

int QvadDataServiceProxy::getPowerState(HUXComponent& component, hux::OnOff& state) const {
    if (int st = ensureBound(); st != 0) return st;
    binding_.client().setMethodID(QVAD_GET_POWER_STATE);
    binding_.client().setParam(component);
    if (int st = binding_.client().MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = binding_.client().getReturn(result); st != 0) return st;
    if (result != 0) return result;
    int value = 0;
    if (int st = binding_.client().getReturn(value); st != 0) return st;
    // The number is checked before the cast, so state only ever receives ON or OFF; anything else
    // is reported as a bad record.
    if (value != hux::ON && value != hux::OFF) return QVAD_BAD_RECORD;
    state = static_cast<hux::OnOff>(value);
    return 0;
}

// The common request: bind, method id, unit, an optional int, then the call. It consumes just the
// result, so after a return of 0 the reply stands at the first value and the caller reads on from
// there, before any other query uses the client.
int QvadDataServiceProxy::call(unsigned method, unsigned unit, std::optional<int> extra) const {
    if (int st = ensureBound(); st != 0) return st;
    binding_.client().setMethodID(method);
    binding_.client().setParam(unit);
    // Left out of the request altogether when empty, not sent as zero.
    if (extra) binding_.client().setParam(*extra);
    if (int st = binding_.client().MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = binding_.client().getReturn(result); st != 0) return st;
    return result;
}

// The record's values after the result (and the slot-1 kind): the record is
// written only when every value arrived with the record's own shape.
int QvadDataServiceProxy::readRecord(QvadRecord& record) const {
    unsigned power = 0, cns = 0;
    unsigned char cbus = 0;
    int st = binding_.client().getReturn(power);
    if (st == 0) st = binding_.client().getReturn(cns);
    if (st == 0) st = binding_.client().getReturn(cbus);
    if (st != 0) return st;
    // The caller's record sets the expected shape, so it must be of the right type before the
    // reply is read.
    const std::size_t n = record.slotCount();
    // The length is compared before the copy, since the vectors are sized from the record and not
    // from the reply. A record of 5 slots needs a block of 40 bytes of doubles, then one of 20
    // bytes of 32-bit statuses; any other length is refused.
    if (binding_.client().peekVoidReturnLength() != static_cast<long long>(n * sizeof(double))) return QVAD_BAD_RECORD;
    std::vector<double> values(n);
    std::vector<std::int32_t> status(n);
    if (st = binding_.client().getVoidReturn(values.data(), static_cast<long long>(n * sizeof(double))); st != 0) return st;
    if (binding_.client().peekVoidReturnLength() != static_cast<long long>(n * sizeof(std::int32_t))) return QVAD_BAD_RECORD;
    if (st = binding_.client().getVoidReturn(status.data(), static_cast<long long>(n * sizeof(std::int32_t))); st != 0)
        return st;
    // Nothing can fail from here on: i stays below slotCount(), and both vectors hold n entries.
    for (std::size_t i = 0; i < n; ++i) record.setSlot(i, values[i], status[i]);
    // The three state fields are on the wire for all records, but only board state records keep
    // them; for a temperature or voltage record the cast gives null and they are dropped.
    if (auto* board = dynamic_cast<BoardState*>(&record)) {
        board->setPowerBits(power);
        board->setPowerCnSBits(cns);
        board->setCBUSOK(cbus != 0);
    }
    return 0;
}

int QvadDataServiceProxy::fetchRecord(unsigned method, unsigned unit, QvadRecord& record) const {
    // The result must be consumed first, because readRecord() starts at the power bits.
    if (int st = call(method, unit); st != 0) return st;
    return readRecord(record);
}

// Each expansion ties one record type to one method id, so the compiler rejects a call with the
// wrong record type. A wrong id in a row would compile, and would show only as a wrong shape or
// wrong values.
#define QVAD_RECORD_QUERY(name, Record, method)                                 \
    int QvadDataServiceProxy::name(unsigned unit, Record& record) const {      \
        return fetchRecord(method, unit, record);                               \
    }
QVAD_RECORD_QUERY(getCPBTempData, CPBoardTemp, QVAD_GET_CPB_TEMP)
QVAD_RECORD_QUERY(getCPUBTempData, CPUBoardTemp, QVAD_GET_CPUB_TEMP)
QVAD_RECORD_QUERY(getCPUBVoltData, CPUBoardVoltage, QVAD_GET_CPUB_VOLT)
QVAD_RECORD_QUERY(getCPUBStateData, CPUBoardState, QVAD_GET_CPUB_STATE)
QVAD_RECORD_QUERY(getCSBTempData, CSBoardTemp, QVAD_GET_CSB_TEMP)
QVAD_RECORD_QUERY(getCSBVoltData, CSBoardVoltage, QVAD_GET_CSB_VOLT)
QVAD_RECORD_QUERY(getEXBTempData, EXBoardTemp, QVAD_GET_EXB_TEMP)
QVAD_RECORD_QUERY(getEXBVoltData, EXBoardVoltage, QVAD_GET_EXB_VOLT)
QVAD_RECORD_QUERY(getEXBStateData, EXBoardState, QVAD_GET_EXB_STATE)
QVAD_RECORD_QUERY(getPCIBTempData, IOBoardTemp, QVAD_GET_PCIB_TEMP)
QVAD_RECORD_QUERY(getPCIBVoltData, IOBoardVoltage, QVAD_GET_PCIB_VOLT)
QVAD_RECORD_QUERY(getPCIBStateData, IOBoardState, QVAD_GET_PCIB_STATE)
QVAD_RECORD_QUERY(getSCBTempData, SCBoardTemp, QVAD_GET_SCB_TEMP)
QVAD_RECORD_QUERY(getSCBVoltData, SCBoardVoltage, QVAD_GET_SCB_VOLT)
QVAD_RECORD_QUERY(getSCBStateData, SCBoardState, QVAD_GET_SCB_STATE)
QVAD_RECORD_QUERY(getSCPERTempData, SCIOBoardTemp, QVAD_GET_SCPER_TEMP)
QVAD_RECORD_QUERY(getSCPERVoltData, SCIOBoardVoltage, QVAD_GET_SCPER_VOLT)
QVAD_RECORD_QUERY(getSCPERStateData, SCIOBoardState, QVAD_GET_SCPER_STATE)
QVAD_RECORD_QUERY(getBulkPowerStateData, BulkPowerSupplyState, QVAD_GET_BPS_STATE)
QVAD_RECORD_QUERY(getFanTrayStateData, FanTrayState, QVAD_GET_FT_STATE)
#undef QVAD_RECORD_QUERY

int QvadDataServiceProxy::fetchKind(unsigned method, unsigned unit, qmzl1bt_t& kind) const {
    // The kind follows the result in the reply and is read only when the result is 0.
    if (int st = call(method, unit); st != 0) return st;
    int k = 0;
    if (int st = binding_.client().getReturn(k); st != 0) return st;
    // Cast without a range check, so a caller must be ready for a kind it does not know.
    kind = static_cast<qmzl1bt_t>(k);
    return 0;
}

int QvadDataServiceProxy::getSlot0Type(unsigned expander, qmzl1bt_t& kind) const {
    return fetchKind(QVAD_GET_SLOT0_TYPE, expander, kind);
}

int QvadDataServiceProxy::getSlot1Type(unsigned expander, qmzl1bt_t& kind) const {
    return fetchKind(QVAD_GET_SLOT1_TYPE, expander, kind);
}

namespace {

// The record of a slot-1 board of `kind` for one of the three slot-1 methods.
std::unique_ptr<QvadRecord> slot1Record(unsigned method, int kind) {
    // Temperature and voltage are tested by id and the last return takes the rest, so the state
    // record is also what another method id would get. The callers pass just the three slot-1 ids.
    switch (kind) {
    case COMP_KCPU_BOARD:
        if (method == QVAD_GET_SLOT1_TEMP) return std::make_unique<DunlinBoardTemp>();
        if (method == QVAD_GET_SLOT1_VOLT) return std::make_unique<DunlinBoardVoltage>();
        return std::make_unique<DunlinBoardState>();
    case COMP_ZPCI_BOARD:
        if (method == QVAD_GET_SLOT1_TEMP) return std::make_unique<ZPCIBoardTemp>();
        if (method == QVAD_GET_SLOT1_VOLT) return std::make_unique<ZPCIBoardVoltage>();
        return std::make_unique<ZPCIBoardState>();
    case COMP_HPCIX_BOARD:
        if (method == QVAD_GET_SLOT1_TEMP) return std::make_unique<hPCIXBoardTemp>();
        if (method == QVAD_GET_SLOT1_VOLT) return std::make_unique<hPCIXBoardVoltage>();
        return std::make_unique<hPCIXBoardState>();
    case COMP_HPCI_BOARD:
    case COMP_SPCI_BOARD:
        // Their sensors are read as PCI boards; their state also here.
        if (method == QVAD_GET_SLOT1_STATE) return std::make_unique<IOBoardState>();
        // For a temperature or voltage query of these kinds null becomes QVAD_NO_RECORD in
        // fetchSlot1(), while kind still tells the caller which board it is.
        return nullptr;
    default:
        return nullptr;
    }
}

}  // namespace

// Here the reply decides the record type: result, kind, then the record's values. For a state
// query kind is both input and output, so the caller must set it beforehand; for the other two it
// is output only.
int QvadDataServiceProxy::fetchSlot1(unsigned method, unsigned expander, QvadRecord*& record,
                                     qmzl1bt_t& kind) const {
    // The state query names the board kind the caller expects.
    int st = method == QVAD_GET_SLOT1_STATE ? call(method, expander, static_cast<int>(kind)) : call(method, expander);
    if (st != 0) return st;
    int k = 0;
    if ((st = binding_.client().getReturn(k)) != 0) return st;
    // Set before the record is made, so the caller learns the kind even when no record fits or the
    // rest of the reply is bad.
    kind = static_cast<qmzl1bt_t>(k);
    std::unique_ptr<QvadRecord> made = slot1Record(method, k);
    // The remaining values stay unread in the reply.
    if (!made) return QVAD_NO_RECORD;
    // Until it is complete the record belongs to the unique_ptr, so a failed read frees it and
    // leaves the caller's pointer unchanged.
    if ((st = readRecord(*made)) != 0) return st;
    // Ownership passes to the caller, who must delete the record. A record the pointer held before
    // is not freed.
    record = made.release();
    return 0;
}

int QvadDataServiceProxy::getSlot1TempData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const {
    return fetchSlot1(QVAD_GET_SLOT1_TEMP, expander, record, kind);
}

int QvadDataServiceProxy::getSlot1VoltData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const {
    return fetchSlot1(QVAD_GET_SLOT1_VOLT, expander, record, kind);
}

int QvadDataServiceProxy::getSlot1StateData(unsigned expander, QvadRecord*& record, qmzl1bt_t& kind) const {
    // The kind the caller passes in goes out with the request and is replaced by the one in the
    // reply.
    return fetchSlot1(QVAD_GET_SLOT1_STATE, expander, record, kind);
}

int QvadDataServiceProxy::getDevicePresData(Config& config) const {
    if (int st = ensureBound(); st != 0) return st;
    binding_.client().setMethodID(QVAD_GET_DEVICE_PRES);
    if (int st = binding_.client().MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = binding_.client().getReturn(result); st != 0) return st;
    if (result != 0) return result;
    // The configuration comes as one block of fixed size; a different length is refused before the
    // copy into bytes.
    if (binding_.client().peekVoidReturnLength() != static_cast<long long>(Config::WIRE_SIZE)) return QVAD_BAD_RECORD;
    std::vector<std::uint8_t> bytes(Config::WIRE_SIZE);
    if (int st = binding_.client().getVoidReturn(bytes.data(), static_cast<long long>(bytes.size())); st != 0) return st;
    // The bytes may have the right length and still not decode, which counts as a bad record as
    // well.
    return config.fromBytes(bytes.data(), bytes.size()) ? 0 : QVAD_BAD_RECORD;
}
