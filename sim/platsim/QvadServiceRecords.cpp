// The simulated environmental data service's sensor and state records, slot
// board kinds and presence snapshot (the part of QvadService beside the CSB
// power state that kipd asks for).
#include <cstring>
#include <optional>
#include <sstream>

#include "QvadDataServiceProxy.h"
#include "QvadService.h"
#include "hux.h"

namespace platsim {

namespace {

struct RecordShape {
    std::size_t slots;
    unsigned units;
    bool state;         // a state record: power record and flags
    int powerBase;      // the hardware object of unit 0 whose power it reports, or -1
    int powerSlot = -1; // the slot that reports that power: 0 when on, 1 when off
};

// The shape of the record a method answers; slots 0 for the slot-1 methods,
// whose records follow the board's kind.
bool shapeOf(unsigned method, RecordShape& s) {
    switch (method) {
    case QVAD_GET_CPB_TEMP: s = {CPBoardTemp::SLOTS, 1, false, -1}; return true;
    case QVAD_GET_CPUB_TEMP: s = {CPUBoardTemp::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_CPUB_VOLT: s = {CPUBoardVoltage::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_CPUB_STATE: s = {CPUBoardState::SLOTS, 18, true, 613}; return true;
    case QVAD_GET_CSB_TEMP: s = {CSBoardTemp::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_CSB_VOLT: s = {CSBoardVoltage::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_EXB_TEMP: s = {EXBoardTemp::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_EXB_VOLT: s = {EXBoardVoltage::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_EXB_STATE: s = {EXBoardState::SLOTS, 18, true, 595}; return true;
    case QVAD_GET_PCIB_TEMP: s = {IOBoardTemp::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_PCIB_VOLT: s = {IOBoardVoltage::SLOTS, 18, false, -1}; return true;
    case QVAD_GET_PCIB_STATE: s = {IOBoardState::SLOTS, 18, true, 631}; return true;
    case QVAD_GET_SCB_TEMP: s = {SCBoardTemp::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_SCB_VOLT: s = {SCBoardVoltage::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_SCB_STATE: s = {SCBoardState::SLOTS, 2, true, 591}; return true;
    case QVAD_GET_SCPER_TEMP: s = {SCIOBoardTemp::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_SCPER_VOLT: s = {SCIOBoardVoltage::SLOTS, 2, false, -1}; return true;
    case QVAD_GET_SCPER_STATE: s = {SCIOBoardState::SLOTS, 2, true, -1}; return true;
    // A power supply's unit state (slot 4) passes while it is powered, a fan
    // tray's power state (slot 1) is on while it is.
    case QVAD_GET_BPS_STATE: s = {BulkPowerSupplyState::SLOTS, 6, false, 711, 4}; return true;
    case QVAD_GET_FT_STATE: s = {FanTrayState::SLOTS, 8, false, 703, 1}; return true;
    case QVAD_GET_SLOT1_TEMP:
    case QVAD_GET_SLOT1_VOLT: s = {0, 18, false, -1}; return true;
    case QVAD_GET_SLOT1_STATE: s = {0, 18, true, 631}; return true;
    default: return false;
    }
}

// The slots of a slot-1 board's record of `kind`; nothing for a kind without
// one (the state record of HPCI and SPCI boards has no slots, only power).
std::optional<std::size_t> slot1Slots(unsigned method, int kind) {
    const int sort = static_cast<int>(method - QVAD_GET_SLOT1_TEMP);  // 0 temp, 1 volt, 2 state
    switch (kind) {
    case COMP_KCPU_BOARD:
        return sort == 0 ? DunlinBoardTemp::SLOTS : sort == 1 ? DunlinBoardVoltage::SLOTS : DunlinBoardState::SLOTS;
    case COMP_ZPCI_BOARD:
        return sort == 0 ? ZPCIBoardTemp::SLOTS : sort == 1 ? ZPCIBoardVoltage::SLOTS : ZPCIBoardState::SLOTS;
    case COMP_HPCIX_BOARD:
        return sort == 0 ? hPCIXBoardTemp::SLOTS : sort == 1 ? hPCIXBoardVoltage::SLOTS : hPCIXBoardState::SLOTS;
    case COMP_HPCI_BOARD:
    case COMP_SPCI_BOARD:
        if (sort == 2) return IOBoardState::SLOTS;
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Where a Dunlin record keeps the board's version.
int versionSlot(unsigned method, int kind) {
    if (kind != COMP_KCPU_BOARD) return -1;
    if (method == QVAD_GET_SLOT1_VOLT) return 7;
    if (method == QVAD_GET_SLOT1_STATE) return 0;
    return -1;
}

// Where the presence snapshot keeps a sub-unit of a slot-1 board of `kind`:
// its Optlink card number or cassette slot (true for a card), or false when
// the board has no such sub-unit.
bool presenceSlotOf(int kind, const NokdPresence::SubUnit& u, bool& card, int& slot) {
    card = u.type == COMP_OPTLINK;
    switch (kind) {
    case COMP_HPCI_BOARD:  // 3V cassette c in slot 2c, 5V cassette c in slot 2c + 1
        slot = 2 * u.number + (u.type == COMP_C5V_CASSETTE ? 1 : 0);
        return !card && u.number <= 1;
    case COMP_HPCIX_BOARD:  // 3V cassettes in slots 0, 2 and 3, the 5V cassette in 1
        slot = u.type == COMP_C5V_CASSETTE ? 1 : u.number == 0 ? 0 : u.number + 1;
        return !card && u.number <= (u.type == COMP_C5V_CASSETTE ? 0 : 2);
    case COMP_ZPCI_BOARD:  // two cards, the 3V cassette in slot 0, the 5V in 1
        slot = card ? u.number : (u.type == COMP_C5V_CASSETTE ? 1 : 0);
        return card ? u.number <= 1 : u.number == 0;
    default:
        return false;
    }
}

template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<std::uint8_t> out(v.size() * sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}

bool unitOf(const std::vector<WireValue>& request, unsigned limit, unsigned& unit) {
    if (request.size() != 1 || request[0].type != 'u' || request[0].u >= limit) return false;
    unit = static_cast<unsigned>(request[0].u);
    return true;
}

}  // namespace

void QvadService::resetRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_.clear();
    snapshot_.setAll(true);
}

// The slot kinds and the presence snapshot as the description sets them.
bool QvadService::loadRecords(std::string& error) {
    resetRecords();
    for (unsigned e = 0; e < Config::EXBS; ++e) {
        kinds_.setBoardType(0, e, COMP_CPU_BOARD);
        kinds_.setBoardType(1, e, COMP_HPCI_BOARD);
    }
    if (!kinds_.load(context_->description, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int e = 0; e < Config::EXBS; ++e) {
        const bool slot1 = kinds_.boardType(1, static_cast<unsigned>(e)) != COMP_NONE;
        snapshot_.setPresent(Config::S0, e, 0, kinds_.boardType(0, static_cast<unsigned>(e)) != COMP_NONE);
        snapshot_.setPresent(Config::S1, e, 0, slot1);
        snapshot_.setPresent(Config::EXB, e, 0, kinds_.isPresent(LOC_EXPANDER, e));
        // An empty slot 1 holds no cassettes and no cards.
        for (int c = 0; c < Config::HPCS && !slot1; ++c) snapshot_.setPresent(Config::HPC, e, c, false);
        for (int c = 0; c < Config::PARS && !slot1; ++c) snapshot_.setPresent(Config::PAR, e, c, false);
    }
    for (const auto& u : kinds_.absentSubUnits()) {
        bool card = false;
        int slot = 0;
        if (!presenceSlotOf(kinds_.boardType(1, static_cast<unsigned>(u.expander)), u, card, slot)) {
            error = "absent: IO" + std::to_string(u.expander) + " has no such cassette or card";
            return false;
        }
        snapshot_.setPresent(card ? Config::PAR : Config::HPC, u.expander, slot, false);
    }
    for (int n = 0; n < Config::SCBS; ++n) snapshot_.setPresent(Config::SCB, n, 0, kinds_.isPresent(LOC_SC, n));
    for (int n = 0; n < Config::SCPBS; ++n)
        snapshot_.setPresent(Config::SCPB, n, 0, kinds_.isPresent(LOC_SC_PERIPHERAL, n));
    for (int n = 0; n < 2; ++n) snapshot_.setPresent(Config::CSB, n, 0, kinds_.isPresent(LOC_CSB, n));
    snapshot_.setPresent(Config::CSB, Config::CENTERPLANE, 0, kinds_.isPresent(LOC_CENTERPLANE, 0));
    for (int n = 0; n < Config::FTS; ++n) snapshot_.setPresent(Config::FT, n, 0, kinds_.isPresent(LOC_FAN_TRAY, n));
    for (int n = 0; n < Config::PSS; ++n)
        snapshot_.setPresent(Config::PS, n, 0, kinds_.isPresent(LOC_POWER_SUPPLY, n));
    return true;
}

QvadService::Answer QvadService::recordAnswer(unsigned method, const std::vector<WireValue>& request) {
    Answer a;
    RecordShape shape{};
    unsigned unit = 0;
    // The slot-1 state query also names the board kind the caller expects:
    // it is answered for a slot whose board the service does not know yet.
    int expected = COMP_NONE;
    std::vector<WireValue> unitOnly = request;
    if (method == QVAD_GET_SLOT1_STATE && request.size() == 2 && request[1].type == 'i') {
        expected = static_cast<int>(request[1].i);
        unitOnly.pop_back();
    }
    if (!shapeOf(method, shape) || !unitOf(unitOnly, shape.units, unit)) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    std::size_t slots = shape.slots;
    int kind = -1;
    const bool slot1 = method >= QVAD_GET_SLOT1_TEMP && method <= QVAD_GET_SLOT1_STATE;
    if (slot1) {
        kind = kinds_.boardType(1, unit);
        if (kind == COMP_NONE) kind = expected;
        if (kind == COMP_NONE) {
            a.result = QVAD_NO_SUCH_UNIT;
            return a;
        }
        a.record.push_back(WireValue::Int(kind));
        const std::optional<std::size_t> kindSlots = slot1Slots(method, kind);
        if (!kindSlots) return a;  // a board without such a record: its kind only
        slots = *kindSlots;
    }
    const bool on = shape.powerBase < 0 || context_->state.isOn(static_cast<unsigned>(shape.powerBase) + unit);
    std::vector<double> values(slots);
    std::vector<std::int32_t> status(slots, 0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < slots; ++i) {
            values[i] = shape.state ? 1.0 : unit * 100.0 + static_cast<double>(i) + 0.5;
            if (static_cast<int>(i) == versionSlot(method, kind)) values[i] = 2;
            if (static_cast<int>(i) == shape.powerSlot) values[i] = on ? 0 : 1;
            auto it = readings_.find({method, unit, static_cast<unsigned>(i)});
            if (it != readings_.end()) {
                values[i] = it->second.value;
                status[i] = it->second.status;
            }
        }
    }
    BoardState power;
    power.setOn(on);
    a.record.push_back(WireValue::Unsigned(shape.state ? power.getPowerBits() : 0));
    a.record.push_back(WireValue::Unsigned(shape.state ? power.getPowerCnSBits() : 0));
    a.record.push_back(WireValue::UChar(shape.state && power.getCBUSOK() ? 1 : 0));
    a.record.push_back(WireValue::Block(bytesOf(values)));
    a.record.push_back(WireValue::Block(bytesOf(status)));
    return a;
}

QvadService::Answer QvadService::slotType(unsigned method, const std::vector<WireValue>& request) {
    Answer a;
    unsigned expander = 0;
    if (!unitOf(request, Config::EXBS, expander)) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    const int kind = kinds_.boardType(method == QVAD_GET_SLOT0_TYPE ? 0 : 1, expander);
    if (kind == COMP_NONE) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    a.record.push_back(WireValue::Int(kind));
    return a;
}

QvadService::Answer QvadService::presence() {
    Answer a;
    std::lock_guard<std::mutex> lock(mutex_);
    a.record.push_back(WireValue::Block(snapshot_.toBytes()));
    return a;
}

int QvadService::controlRecords(const std::string& command, std::string& reply) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "reset") {
        std::string error;
        if (!loadRecords(error)) {
            reply = error;
            return CTL_ERR_COMMAND;
        }
        reply = "reset";
        return 0;
    }
    if (verb == "slot") {
        unsigned method = 0, unit = 0, slot = 0;
        double value = 0;
        int status = 0;
        in >> method >> unit >> slot >> value;
        if (!in) {
            reply = "usage: slot METHOD UNIT SLOT VALUE [STATUS]";
            return CTL_ERR_COMMAND;
        }
        if (!(in >> status)) status = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        readings_[{method, unit, slot}] = Reading{value, status};
        reply = "set";
        return 0;
    }
    if (verb == "boardtype") {
        int slot = -1, kind = 0;
        unsigned expander = Config::EXBS;
        in >> slot >> expander >> kind;
        if (!in || (slot != 0 && slot != 1) || expander >= Config::EXBS) {
            reply = "usage: boardtype SLOT EXPANDER KIND";
            return CTL_ERR_COMMAND;
        }
        kinds_.setBoardType(slot, expander, kind);
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.setPresent(slot == 0 ? Config::S0 : Config::S1, static_cast<int>(expander), 0, kind != COMP_NONE);
        reply = "set";
        return 0;
    }
    if (verb == "present") {
        static const std::map<std::string, Config::Kind> kinds = {
            {"scb", Config::SCB}, {"scpb", Config::SCPB}, {"csb", Config::CSB}, {"exb", Config::EXB},
            {"hpc", Config::HPC}, {"par", Config::PAR},   {"ft", Config::FT},   {"ps", Config::PS},
            {"s0", Config::S0},   {"s1", Config::S1}};
        std::string what;
        in >> what;
        std::vector<int> numbers;
        for (int n = 0; in >> n;) numbers.push_back(n);
        auto k = kinds.find(what);
        const bool pair = k != kinds.end() && (k->second == Config::HPC || k->second == Config::PAR);
        if (k == kinds.end() || numbers.size() != (pair ? 3u : 2u) || (numbers.back() != 0 && numbers.back() != 1)) {
            reply = "usage: present WHAT FIRST [SECOND] 0|1";
            return CTL_ERR_COMMAND;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!snapshot_.setPresent(k->second, numbers[0], pair ? numbers[1] : 0, numbers.back() == 1)) {
            reply = "no such FRU";
            return CTL_ERR_COMMAND;
        }
        reply = "set";
        return 0;
    }
    reply = "unknown command " + verb;
    return CTL_ERR_COMMAND;
}

}  // namespace platsim
