/*
 * Answers board queries that arrive over a door and lets tests steer those answers. A call enters
 * methodDispatch, which decodes and journals it, takes a matching fault, has one of the answer
 * builders fill an Answer, and writes the result followed by the record. Test commands enter
 * through control, which changes the shared platform state or the failure codes that later queries
 * read. Both paths use the context that start stores, so start must come first. The failure codes
 * are touched from both sides and are guarded by mutex_.
 */
#include "QvadService.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BoardState.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "QvadDataServiceProxy.h"

namespace platsim {

PLATSIM_SERVICE("qvad", QvadService);

QvadService::QvadService() = default;

// Calling stop again after an explicit stop is harmless, since resetting an empty pointer does
// nothing.
QvadService::~QvadService() { stop(); }

bool QvadService::start(ServiceContext& context, std::string& error) {
    // Only the address is kept, so the context must outlive the service.
    context_ = &context;
    // Loaded before the door exists, so that no query meets half-filled records.
    if (!loadRecords(error)) return false;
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

QvadService::Answer QvadService::csbState(const std::vector<WireValue>& request) {
    Answer a;
    // Checked before the value is used as an index into failure_; with two CSBs only 0 and 1 pass.
    if (request.size() != 1 || request[0].type != 'u' || request[0].u >= NUM_CSB) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    const auto csb = static_cast<unsigned>(request[0].u);
    {
        // Held just long enough to copy the code. A non-zero code is the whole answer: the record
        // stays empty.
        std::lock_guard<std::mutex> lock(mutex_);
        a.result = failure_[csb];
    }
    if (a.result != 0) return a;
    CSBoardState rec;
    // CSB 1 reads hardware object 593 + 1 = 594.
    rec.setOn(context_->state.isOn(FIRST_CSB_OBJECT + csb));
    a.record = {WireValue::Unsigned(rec.getPowerBits()), WireValue::Unsigned(rec.getPowerCnSBits()),
                WireValue::UChar(rec.getCBUSOK() ? 1 : 0)};
    return a;
}

// The power state of a component: CSBs (with their scripted failures) only.
QvadService::Answer QvadService::powerState(const std::vector<WireValue>& request) {
    Answer a;
    if (request.size() != 1 || request[0].type != 'H') {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    HUXComponent component;
    // unmarshal gets a bare pointer without a length, so the size is checked first; a block of
    // another size leaves the component at its defaults for the test below.
    if (request[0].bytes.size() == HUXComponent::WIRE_SIZE) component.unmarshal(request[0].bytes.data());
    const int csb = component.getNumber();
    if (component.getLocation() != LOC_CSB || csb < 0 || csb >= static_cast<int>(NUM_CSB)) {
        a.result = QVAD_NO_SUCH_UNIT;
        return a;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The same code that csbState reads, so "csb 0 fail 5" makes both queries of CSB 0 answer
        // 5.
        a.result = failure_[static_cast<unsigned>(csb)];
    }
    if (a.result != 0) return a;
    const bool on = context_->state.isOn(FIRST_CSB_OBJECT + static_cast<unsigned>(csb));
    a.record = {WireValue::Int(on ? hux::ON : hux::OFF)};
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
    // The range takes in every number between its ends; one without a record shape still counts as
    // known and is refused later by recordAnswer with QVAD_NO_SUCH_UNIT.
    const bool known = method == QVAD_GET_CSB_STATE || method == QVAD_GET_POWER_STATE ||
                       (method >= QVAD_GET_CPB_TEMP && method <= QVAD_GET_DEVICE_PRES);
    // Refused calls are journalled but return before the fault table is asked, so they take no
    // injected fault.
    if (!decoded || !known) {
        record.accepted = false;
        record.note = decoded ? "no such method" : "a request value could not be decoded";
        context_->journal.add(std::move(record));
        setReturn(decoded ? QVAD_NO_SUCH_METHOD : QVAD_NO_SUCH_UNIT);
        return;
    }
    // The fault is taken before the entry is added so that its note can name the kind, and the
    // entry is added before the fault acts, so delayed and dropped calls are in the journal too.
    auto fault = context_->faults.take("qvad", getObjectID(), method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context_->journal.add(std::move(record));
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    // Leaves before any reply value has been written.
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");

    Answer a;
    if (method == QVAD_GET_CSB_STATE)
        a = csbState(request);
    else if (method == QVAD_GET_POWER_STATE)
        a = powerState(request);
    else if (method == QVAD_GET_SLOT0_TYPE || method == QVAD_GET_SLOT1_TYPE)
        a = slotType(method, request);
    else if (method == QVAD_GET_DEVICE_PRES)
        a = presence();
    else
        a = recordAnswer(method, request);
    // An injected code of 7 sends just 7, as a failing result carries no record; an injected 0
    // keeps whatever record the builder made.
    if (fault && fault->kind == FAULT_RESULT) {
        a.result = fault->code;
        if (a.result != 0) a.record.clear();
    }
    // The result is always present, so pop_back and back below have an element to work on. An
    // answered CSB state query has four values and FAULT_SHORT leaves three; a failed one has only
    // its result and FAULT_SHORT leaves none.
    std::vector<WireValue> reply{WireValue::Int(a.result)};
    reply.insert(reply.end(), a.record.begin(), a.record.end());
    if (fault && fault->kind == FAULT_SHORT) reply.pop_back();
    if (fault && fault->kind == FAULT_MISTYPE) reply.back() = WireValue::String("mistyped");
    for (const auto& v : reply) writeReply(*this, v);
}

// Takes mutex_, which is not recursive, so the caller must not hold it.
std::string QvadService::describeCSB(unsigned csb) {
    std::lock_guard<std::mutex> lock(mutex_);
    return "csb " + std::to_string(csb) + (context_->state.isOn(FIRST_CSB_OBJECT + csb) ? " on" : " off") +
           " fail " + std::to_string(failure_[csb]);
}

int QvadService::control(const std::string& command, std::string& reply) {
    if (command.rfind("csb ", 0) != 0) return controlRecords(command, reply);
    std::istringstream in(command);
    std::string noun, verb, arg, extra;
    unsigned csb = NUM_CSB;
    in >> noun >> csb >> verb;
    if (!in || noun != "csb" || csb >= NUM_CSB) {
        reply = "usage: csb N power on|off | csb N fail RESULT | csb N show";
        return CTL_ERR_COMMAND;
    }
    in >> arg;
    // `arg` may be absent, as in "csb 0 show": it stays empty, and this read then fails as well.
    if (in >> extra) {
        reply = "unexpected " + extra;
        return CTL_ERR_COMMAND;
    }
    if (verb == "power" && (arg == "on" || arg == "off")) {
        // Written to the shared state rather than kept here, so the queries above see it on their
        // next read.
        context_->state.setPower(FIRST_CSB_OBJECT + csb, arg == "on");
    } else if (verb == "fail" && !arg.empty()) {
        try {
            std::size_t used = 0;
            int rc = std::stoi(arg, &used);
            // stoi stops at the first character it cannot use, so "5x" gives 5 with one character
            // used and is refused here. Text without a number and values out of range throw by
            // themselves and end in the same handler.
            if (used != arg.size()) throw std::invalid_argument(arg);
            std::lock_guard<std::mutex> lock(mutex_);
            failure_[csb] = rc;
        } catch (const std::exception&) {
            reply = "bad result " + arg;
            return CTL_ERR_COMMAND;
        }
    } else if (verb != "show" || !arg.empty()) {
        // A known verb with an unusable argument, such as "csb 0 power maybe", also ends here.
        reply = "unknown csb command " + verb;
        return CTL_ERR_COMMAND;
    }
    reply = describeCSB(csb);
    return 0;
}

}  // namespace platsim
