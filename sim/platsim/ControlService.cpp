/*
 * Carries out the control door's calls by changing or reading the shared ServiceContext, or by
 * passing a command to a named service. methodDispatch picks a handler by method number; the
 * handler takes its parameters off the request in wire order and returns a result code. The
 * dispatcher appends that code last, so a handler that also answers text must set the text before
 * it returns.
 */
#include "ControlService.h"

#include <unistd.h>

#include "DoorClient.h"

namespace platsim {

namespace {
// The largest journal text one reply carries; a test reads on from the
// last sequence number it got.
constexpr std::size_t JOURNAL_REPLY_BYTES = DoorClient::MAX_BLOCK - 1024;
}  // namespace

// The map is copied, so services added to the caller's map later are not found here. The context
// is only referenced and must outlive this object.
ControlService::ControlService(ServiceContext& context, const std::map<std::string, PlatsimService*>& services)
    : context_(context), services_(services) {}

bool ControlService::admitCaller(const door_cred_t& cred, unsigned) const {
    return cred.dc_euid == geteuid() || cred.dc_euid == 0;
}

void ControlService::methodDispatch() {
    // A method number with no case below keeps this value, so the caller gets an argument error.
    int result = CTL_ERR_ARGS;
    switch (getMethodID()) {
    case CTL_PING:
        result = 0;
        break;
    case CTL_GET_JOURNAL:
        result = getJournal();
        break;
    case CTL_CLEAR_JOURNAL:
        context_.journal.clear();
        result = 0;
        break;
    case CTL_INJECT_FAULT:
        result = injectFault();
        break;
    case CTL_CLEAR_FAULTS:
        context_.faults.clear();
        result = 0;
        break;
    case CTL_SET_POWER:
        result = setPower();
        break;
    case CTL_SET_SC_NUM:
        result = setSCNum();
        break;
    case CTL_SERVICE_CONTROL:
        result = serviceControl();
        break;
    default:
        break;
    }
    setReturn(result);
}

int ControlService::getJournal() {
    unsigned first = 0;
    if (getParam(first) != 0) {
        // A failed read still sends an empty array, so the reply keeps its shape of text followed
        // by code.
        setReturn(std::string("[]"));
        return CTL_ERR_ARGS;
    }
    setReturn(context_.journal.toJson(first, JOURNAL_REPLY_BYTES));
    return 0;
}

int ControlService::injectFault() {
    Fault f;
    int kind = 0;
    if (getParam(f.service) || getParam(f.object) || getParam(f.method) || getParam(kind) || getParam(f.code) ||
        getParam(f.count) || getParam(f.delayMs)) {
        return CTL_ERR_ARGS;
    }
    // The cast checks nothing; FaultTable::add refuses kinds outside its range.
    f.kind = static_cast<FaultKind>(kind);
    if (services_.find(f.service) == services_.end()) return CTL_ERR_NO_SERVICE;
    if (!context_.faults.add(f)) return CTL_ERR_ARGS;
    context_.log.log("fault on %s object %u method %d: kind %d code %d count %d delay %d", f.service.c_str(),
                     f.object, f.method, kind, f.code, f.count, f.delayMs);
    return 0;
}

int ControlService::setPower() {
    unsigned object = 0;
    int onOff = 0;
    if (getParam(object) || getParam(onOff) || (onOff != 0 && onOff != 1)) return CTL_ERR_ARGS;
    context_.state.setPower(object, onOff == 0);  // 0 is on
    context_.log.log("object %u powered %s", object, onOff == 0 ? "on" : "off");
    return 0;
}

int ControlService::setSCNum() {
    unsigned object = 0;
    int number = 0;
    if (getParam(object) || getParam(number)) return CTL_ERR_ARGS;
    return context_.state.setSCNumber(object, number) ? 0 : CTL_ERR_ARGS;
}

int ControlService::serviceControl() {
    std::string name;
    std::string command;
    if (getParam(name) || getParam(command)) {
        setReturn(std::string());
        return CTL_ERR_ARGS;
    }
    auto it = services_.find(name);
    if (it == services_.end()) {
        setReturn("no service " + name);
        return CTL_ERR_NO_SERVICE;
    }
    std::string reply;
    // The service's own result code goes back unchanged, after its reply text.
    int result = it->second->control(command, reply);
    setReturn(reply);
    return result;
}

}  // namespace platsim
