#include "QvadService.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BoardState.h"
#include "HuxDoors.h"
#include "QvadDataServiceProxy.h"

namespace platsim {

PLATSIM_SERVICE("qvad", QvadService);

QvadService::QvadService() = default;

QvadService::~QvadService() { stop(); }

bool QvadService::start(ServiceContext& context, std::string& error) {
    context_ = &context;
    server_ = std::make_unique<DoorServer>(QVAD_DOOR);
    if (server_->registerObj(0, this) != 0) {
        error = "cannot register object 0";
        return false;
    }
    int rc = server_->doorCreate();
    if (rc != 0) {
        error = std::string("cannot create ") + QVAD_DOOR + ": " + doorStatusText(rc);
        server_.reset();
        return false;
    }
    return true;
}

void QvadService::stop() { server_.reset(); }

namespace {

constexpr unsigned kScperMethod = QVAD_GET_SCPER_STATE;

const QvadService::UnitKind kKinds[] = {
    {"csb", QVAD_GET_CSB_STATE, 2, 593},
    {"exb", QVAD_GET_EXB_STATE, 18, 595},
    {"sc", QVAD_GET_SCB_STATE, 2, 591},
    {"scper", kScperMethod, 2, 591},
    {"cpu", QVAD_GET_CPUB_STATE, 18, 613},
    {"slot1", QVAD_GET_SLOT1_STATE, 18, 631},
    {"ft", QVAD_GET_FAN_TRAY_STATE, 8, 703},
    {"ps", QVAD_GET_BULK_POWER_STATE, 6, 711},
};

const QvadService::UnitKind* kindByMethod(unsigned method) {
    for (const auto& k : kKinds)
        if (k.method == method) return &k;
    return nullptr;
}

const QvadService::UnitKind* kindByNoun(const std::string& noun) {
    for (const auto& k : kKinds)
        if (noun == k.noun) return &k;
    return nullptr;
}

bool isSlot1Kind(std::uint64_t kind) { return kind == 2 || kind == 4 || kind == 5 || kind == 6 || kind == 7; }

}  // namespace

QvadService::Answer QvadService::unitState(const UnitKind& kind, const std::vector<WireValue>& request) {
    Answer a;
    const std::size_t values = kind.method == QVAD_GET_SLOT1_STATE ? 2 : 1;
    bool ok = request.size() == values;
    for (const auto& v : request) ok = ok && v.type == 'u';
    if (!ok || request[0].u >= kind.count || (values == 2 && !isSlot1Kind(request[1].u))) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    const auto unit = static_cast<unsigned>(request[0].u);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = failure_.find({kind.method, unit});
        a.result = it == failure_.end() ? 0 : it->second;
    }
    if (a.result != 0) return a;
    const bool on = context_->state.isOn(kind.firstObject + unit);
    if (kind.method == QVAD_GET_FAN_TRAY_STATE) {
        a.record = {WireValue::Int(on ? hux::ON : hux::OFF)};
    } else if (kind.method == QVAD_GET_BULK_POWER_STATE) {
        a.record = {WireValue::Int(on ? hux::PASS : hux::FAIL)};
    } else {
        BoardState rec;
        rec.setOn(on);
        a.record = {WireValue::Unsigned(rec.getPowerBits()), WireValue::Unsigned(rec.getPowerCnSBits()),
                    WireValue::UChar(rec.getCBUSOK() ? 1 : 0)};
    }
    return a;
}

void QvadService::methodDispatch() {
    const unsigned method = getMethodID();
    std::vector<WireValue> request;
    bool decoded = readRequest(*this, request);
    JournalRecord record;
    record.service = "qvad";
    record.object = getObjectID();
    record.method = method;
    record.values = request;
    const UnitKind* kind = kindByMethod(method);
    if (!decoded || kind == nullptr) {
        record.accepted = false;
        record.note = decoded ? "no such method" : "a request value could not be decoded";
        context_->journal.add(std::move(record));
        setReturn(decoded ? QVAD_NO_SUCH_METHOD : QVAD_NO_SUCH_UNIT);
        return;
    }
    auto fault = context_->faults.take("qvad", getObjectID(), method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context_->journal.add(std::move(record));
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");

    Answer a = unitState(*kind, request);
    if (fault && fault->kind == FAULT_RESULT) {
        a.result = fault->code;
        if (a.result != 0) a.record.clear();
    }
    std::vector<WireValue> reply{WireValue::Int(a.result)};
    reply.insert(reply.end(), a.record.begin(), a.record.end());
    if (fault && fault->kind == FAULT_SHORT) reply.pop_back();
    if (fault && fault->kind == FAULT_MISTYPE) reply.back() = WireValue::String("mistyped");
    for (const auto& v : reply) writeReply(*this, v);
}

std::string QvadService::describe(const UnitKind& kind, unsigned unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failure_.find({kind.method, unit});
    return std::string(kind.noun) + " " + std::to_string(unit) +
           (context_->state.isOn(kind.firstObject + unit) ? " on" : " off") + " fail " +
           std::to_string(it == failure_.end() ? 0 : it->second);
}

int QvadService::control(const std::string& command, std::string& reply) {
    std::istringstream in(command);
    std::string noun, verb, arg, extra;
    unsigned unit = ~0u;
    in >> noun >> unit >> verb;
    const UnitKind* kind = kindByNoun(noun);
    if (!in || kind == nullptr || unit >= kind->count) {
        reply = "usage: NOUN N power on|off | NOUN N fail RESULT | NOUN N show "
                "(NOUN: csb exb sc scper cpu slot1 ft ps)";
        return CTL_ERR_COMMAND;
    }
    in >> arg;
    if (in >> extra) {
        reply = "unexpected " + extra;
        return CTL_ERR_COMMAND;
    }
    if (verb == "power" && (arg == "on" || arg == "off")) {
        context_->state.setPower(kind->firstObject + unit, arg == "on");
    } else if (verb == "fail" && !arg.empty()) {
        try {
            std::size_t used = 0;
            int rc = std::stoi(arg, &used);
            if (used != arg.size()) throw std::invalid_argument(arg);
            std::lock_guard<std::mutex> lock(mutex_);
            if (rc == 0)
                failure_.erase({kind->method, unit});
            else
                failure_[{kind->method, unit}] = rc;
        } catch (const std::exception&) {
            reply = "bad result " + arg;
            return CTL_ERR_COMMAND;
        }
    } else if (verb != "show" || !arg.empty()) {
        reply = "unknown " + noun + " command " + verb;
        return CTL_ERR_COMMAND;
    }
    reply = describe(*kind, unit);
    return 0;
}

}  // namespace platsim
