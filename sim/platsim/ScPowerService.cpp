/*
 * Answers power-state and power-on calls from a few settings that the description seeds and
 * control commands change. A call enters at methodDispatch(), which decodes and journals it,
 * applies the fault taken for it and lets powerState() or powerOn() build the reply values. Door
 * calls and control commands share the settings and the script queue, so both paths take mutex_
 * around them. start() has to run before a call is served, since it sets the context that
 * methodDispatch() uses.
 */
#include "ScPowerService.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "HuxDoors.h"
#include "MsgIds.h"
#include "OtherSCPowerControl.h"
#include "PlatsimProtocol.h"

namespace platsim {

PLATSIM_SERVICE("scpower", ScPowerService);

namespace {

// The whole text must be a number: for "12x" stoi stops after 2 of 3 characters, so the result is
// false although `out` already holds 12. Empty or out-of-range text makes stoi throw, which also
// ends as false.
bool parseInt(const std::string& text, int& out) {
    try {
        std::size_t used = 0;
        out = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool parseFlag(const std::string& text, bool& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

}  // namespace

ScPowerService::ScPowerService() = default;

// server_ is declared before mutex_ and script_, so plain member destruction would drop it after
// them; stop() ends the server while they still exist.
ScPowerService::~ScPowerService() { stop(); }

bool ScPowerService::start(ServiceContext& context, std::string& error) {
    context_ = &context;
    const auto& d = context.description;
    if (d.contains("other_sc")) {
        const auto& o = d["other_sc"];
        if (!o.is_object()) {
            error = "other_sc is not an object";
            return false;
        }
        present_ = o.value("present", true);
        powered_ = o.value("powered", true);
        powerOnResult_ = o.value("power_on_result", 0);
    }
    // The settings are in place and the object is registered before the door is created, so the
    // first call already finds both.
    server_ = std::make_unique<DoorServer>(SCPOWER_DOOR);
    if (server_->registerObj(0, this) != 0) {
        error = "cannot register object 0";
        return false;
    }
    if (int rc = server_->doorCreate(); rc != 0) {
        error = std::string("cannot create ") + SCPOWER_DOOR + ": " + doorStatusText(rc);
        server_.reset();
        return false;
    }
    return true;
}

void ScPowerService::stop() { server_.reset(); }

std::vector<WireValue> ScPowerService::powerState() {
    std::lock_guard<std::mutex> lock(mutex_);
    int result = 0;
    bool powered = false;
    // A scripted answer wins over the settings, even when the other SC is absent. After "script
    // 0:1 5:0" the first query gives result 0 with flag 1, the second 5 with flag 0, and the third
    // answers from the settings again.
    if (!script_.empty()) {
        std::tie(result, powered) = script_.front();
        script_.pop_front();
    } else if (!present_) {
        result = COMPONENT_NOT_PRESENT;
    } else {
        powered = powered_;
    }
    return {WireValue::Int(result), WireValue::UChar(powered ? 1 : 0)};
}

std::vector<WireValue> ScPowerService::powerOn(const std::vector<WireValue>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    int result = powerOnResult_;
    // Absence overrides the configured result, and only a final result of 0 changes the power
    // state.
    if (!present_) result = COMPONENT_NOT_PRESENT;
    if (result == 0) powered_ = true;
    (void)request;
    return {WireValue::Int(result)};
}

void ScPowerService::methodDispatch() {
    const unsigned method = getMethodID();
    std::vector<WireValue> request;
    const bool decoded = readRequest(*this, request);
    JournalRecord record;
    record.service = "scpower";
    record.object = getObjectID();
    record.method = method;
    record.values = request;
    const std::string types = typeString(request);
    // The argument types must match the method exactly: none for the state query, a single "i" for
    // power-on.
    const bool known = (method == SCPOWER_GET_OTHER_SC_POWER_STATE && types.empty()) ||
                       (method == SCPOWER_POWER_ON_OTHER_SC && types == "i");
    // A refused request is journalled with the values read so far and returns before a fault is
    // taken, so it uses none up.
    if (!decoded || !known) {
        record.accepted = false;
        record.note = decoded ? "no such method or wrong values" : "a request value could not be decoded";
        context_->journal.add(std::move(record));
        setReturn(INVALID_ARG_RECEIVED);
        return;
    }
    auto fault = context_->faults.take("scpower", getObjectID(), method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    // Journalled before the delay and the drop, so a call that gets no answer still leaves a
    // record.
    context_->journal.add(std::move(record));
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");

    // The handler runs before the reply is altered, so a call with a result, short or mistyped
    // fault still uses up a script answer or powers the other SC on.
    std::vector<WireValue> reply =
        method == SCPOWER_GET_OTHER_SC_POWER_STATE ? powerState() : powerOn(request);
    // Only the result is replaced; a state reply keeps its powered flag. A short fault cuts the
    // last value instead, which leaves a power-on reply empty.
    if (fault && fault->kind == FAULT_RESULT) reply.front() = WireValue::Int(fault->code);
    if (fault && fault->kind == FAULT_SHORT) reply.pop_back();
    if (fault && fault->kind == FAULT_MISTYPE && !reply.empty()) reply.back() = WireValue::String("mistyped");
    for (const auto& v : reply) writeReply(*this, v);
}

std::string ScPowerService::describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "present " + std::to_string(present_ ? 1 : 0) + " powered " + std::to_string(powered_ ? 1 : 0) +
           " poweron " + std::to_string(powerOnResult_) + " script " + std::to_string(script_.size());
}

int ScPowerService::control(const std::string& command, std::string& reply) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    bool flag = false;
    int value = 0;
    if (verb == "present" && args.size() == 1 && parseFlag(args[0], flag)) {
        std::lock_guard<std::mutex> lock(mutex_);
        present_ = flag;
    } else if (verb == "powered" && args.size() == 1 && parseFlag(args[0], flag)) {
        std::lock_guard<std::mutex> lock(mutex_);
        powered_ = flag;
    } else if (verb == "poweron" && args.size() == 1 && parseInt(args[0], value)) {
        std::lock_guard<std::mutex> lock(mutex_);
        powerOnResult_ = value;
    } else if (verb == "script" && !args.empty()) {
        std::deque<std::pair<int, bool>> script;
        // The answers are collected aside and replace the queue only once all have parsed, so a
        // bad one leaves the earlier script as it was.
        for (const auto& a : args) {
            const auto colon = a.find(':');
            if (colon == std::string::npos || !parseInt(a.substr(0, colon), value) ||
                !parseFlag(a.substr(colon + 1), flag)) {
                reply = "bad script answer " + a + " (RESULT:0|1)";
                return CTL_ERR_COMMAND;
            }
            script.emplace_back(value, flag);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A known verb with a wrong value or argument count also lands here, because only a bare
        // "show" passes this test.
        script_ = std::move(script);
    } else if (verb != "show" || !args.empty()) {
        reply = "usage: present 0|1 | powered 0|1 | poweron RESULT | script RC:P... | show";
        return CTL_ERR_COMMAND;
    }
    // describe() locks mutex_ itself and the mutex is not recursive, so each branch above has to
    // release its lock before this point.
    reply = describe();
    return 0;
}

}  // namespace platsim
