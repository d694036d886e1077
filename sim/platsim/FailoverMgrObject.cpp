/*
 * Answers the role and state queries from two stored answers, each made of a value, a result and a
 * secondary code. A request is decoded, matched against the fault table and journalled before any
 * answer is built, so even a dropped call leaves a record. The control commands replace the stored
 * answers under the same mutex that the dispatcher takes to copy them.
 */
#include "FailoverMgrObject.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "FailoverMgrProxy.h"
#include "MsgIds.h"
#include "WireValue.h"

namespace platsim {

FailoverMgrObject::FailoverMgrObject(ServiceContext& context) : context_(context) {
    const auto& d = context.description;
    if (d.contains("failover") && d["failover"].is_object()) {
        const auto& f = d["failover"];
        // A missing or non-integer entry leaves the default from the header in place.
        if (f.contains("role") && f["role"].is_number_integer()) role_.value = f["role"].get<int>();
        if (f.contains("state") && f["state"].is_number_integer()) state_.value = f["state"].get<int>();
    }
}

void FailoverMgrObject::methodDispatch() {
    JournalRecord record;
    record.service = "tisd";
    record.object = getObjectID();
    record.method = getMethodID();
    std::vector<WireValue> request;
    const bool decoded = readRequest(*this, request);
    record.values = request;
    const bool known = record.method == FailoverMgrProxy::GET_ROLE || record.method == FailoverMgrProxy::GET_FAILOVER_STATE;
    record.accepted = decoded && known && request.empty();
    if (!record.accepted) record.note = known ? "the queries take no values" : "no such method";
    // Taken before journalling so that the note can name the fault. A refused request uses up a
    // fault too, and the fault's note then replaces the refusal's.
    auto fault = context_.faults.take("tisd", record.object, record.method);
    if (fault) record.note = "fault " + std::to_string(fault->kind);
    context_.journal.add(record);

    // The sleep comes before the lock, so a command can still change the answer while the call
    // waits.
    if (fault && fault->kind == FAULT_DELAY) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->kind == FAULT_DROP) throw std::runtime_error("injected: call dropped");
    Answer a;
    if (!record.accepted) {
        a.result = INVALID_ARG_RECEIVED;
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        a = record.method == FailoverMgrProxy::GET_ROLE ? role_ : state_;
    }
    if (fault && fault->kind == FAULT_RESULT) a.result = fault->code;  // the scripted values stay
    setReturn(a.result);
    setReturn(a.secondary);
    if (fault && fault->kind == FAULT_SHORT) return;
    if (fault && fault->kind == FAULT_MISTYPE) {
        setReturn("mistyped");
        return;
    }
    setReturn(a.value);
}

bool FailoverMgrObject::control(const std::string& verb, std::istringstream& args, std::string& reply, int& rc) {
    if (verb != "role" && verb != "fostate") return false;
    Answer a;
    if (!(args >> a.value)) {
        reply = "usage: " + verb + " VALUE [RESULT [SECONDARY]]";
        rc = CTL_ERR_COMMAND;
        return true;
    }
    // Left-out fields are 0, not their earlier values: "role 1 5" stores value 1, result 5,
    // secondary 0.
    if (args >> a.result) args >> a.secondary;
    std::lock_guard<std::mutex> lock(mutex_);
    (verb == "role" ? role_ : state_) = a;
    reply = "ok";
    rc = 0;
    return true;
}

}  // namespace platsim
