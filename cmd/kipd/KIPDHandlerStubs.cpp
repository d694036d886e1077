// Minimal definitions of the event dispatchers and per-kind FRU handlers,
// so that the event entry, the poller and the start-up rebuild can be built
// and run before the handlers themselves are: each logs its call and
// answers 0. Each is deleted here when its real definition lands.
#include "KIPDApp.h"
#include "MsgLib.h"

namespace {
// Source name handed to MSG_LOG with each message below. It is local to this translation unit, as
// is the constant of the same name in KIPDHandleRemoveEvent.cpp, so messages from the two can be
// told apart.
constexpr const char* kSource = "KIPDHandlerStubs.cpp";
}  // namespace

// The text is only logged: no FRU is selected from it, so an event that names no valid FRU gets
// the same answer as a good one.
int KIPDApp::handleInsertEvent(const char* text) {
    // A null text is replaced before it reaches %s, which needs a real string. Message id 0 goes
    // with a literal format here, whereas calls with a KIPD_ id pass that message's arguments
    // straight after it.
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertEvent(%s) not handled yet", text ? text : "(none)");
    // To a caller 0 means no failure, not that anything changed: no state entry is set, no tree
    // request is made and no observer is notified.
    return 0;
}

int KIPDApp::handleRemoveEvent(const char* text) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleRemoveEvent(%s) not handled yet", text ? text : "(none)");
    return 0;
}

// Takes the raw event text, unlike the per-kind power-on handlers below, which get a FRU number
// already worked out. None of those is called from here.
int KIPDApp::handlePowerOnEvent(const char* text) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnEvent(%s) not handled yet", text ? text : "(none)");
    return 0;
}

int KIPDApp::handlePowerOffEvent(const char* text) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOffEvent(%s) not handled yet", text ? text : "(none)");
    return 0;
}

// The per-kind handlers take the FRU number as a hux type and a rebuild flag, which is logged but
// changes nothing here.
int KIPDApp::handleInsertFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    // The casts make each argument a plain int, so that it matches its %d whatever type hux gives
    // the number or the flag.
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertFanTray(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertPowerSupply(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// Leaves the CSB's children alone: insertPendingChildren is not called, so a child waiting insert
// pending keeps waiting.
int KIPDApp::handleInsertCSB(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertCSB(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// As with a CSB, children that wait for this expander are not brought in.
int KIPDApp::handleInsertEXB(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertEXB(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// An SC is numbered by its CSB, so n has the CSB's type and no number of its own is passed. The
// same holds for handleInsertSCPer.
int KIPDApp::handleInsertSC(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertSC(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertSCPer(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertCPU(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertCPU(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// The argument types are the same as for handleInsertCPU, so the function name in the message is
// all that tells the two apart in the trace. Keep each literal in step with its function.
int KIPDApp::handleInsertKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertKCPU(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertSPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertZPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertHPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsertHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertHPCIX(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// A cassette needs two numbers, the expander n and the place c on its board. They are logged in
// parameter order, with the rebuild flag last.
int KIPDApp::handleInsert3VCassHPCI(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert3VCassHPCI(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(c), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsert5VCassHPCI(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert5VCassHPCI(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(c), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsert3VCassHPCIX(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert3VCassHPCIX(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(c), static_cast<int>(rebuild));
    return 0;
}

// The 3VX cassette has a handler and a place type of its own, apart from the 3V one, so the caller
// must have settled which kind it is before the call.
int KIPDApp::handleInsert3VXCassHPCIX(hux::ExpNum n, hux::C3VXPCINum_t c, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert3VXCassHPCIX(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(c), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsert5VCassHPCIX(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert5VCassHPCIX(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(c), static_cast<int>(rebuild));
    return 0;
}

// No cassette number here, unlike the HPCI and HPCIX cassettes: the expander number alone names
// the place, so the message has two conversions, not three.
int KIPDApp::handleInsert3VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert3VCassZPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handleInsert5VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsert5VCassZPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// Takes the link number p beside the expander number, so two links on one expander give different
// trace lines.
int KIPDApp::handleInsertOptlinkSZPCI(hux::ExpNum n, hux::OptlinkNum p, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleInsertOptlinkSZPCI(%d, %d, %d) not handled yet", static_cast<int>(n), static_cast<int>(p), static_cast<int>(rebuild));
    return 0;
}

// Neither the FRU's present state nor the range of n is checked, so a call for an absent FRU is
// also answered 0.
int KIPDApp::handlePowerOnFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnFanTray(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnPowerSupply(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// Nothing is recorded as powered on, so a later look at the state table finds the entry as it was
// before the call.
int KIPDApp::handlePowerOnCSB(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnCSB(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnEXB(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnEXB(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnSC(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnSC(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnSCPer(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnCPU(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnCPU(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnKCPU(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnSPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnZPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnHPCI(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

int KIPDApp::handlePowerOnHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOnHPCIX(%d, %d) not handled yet", static_cast<int>(n), static_cast<int>(rebuild));
    return 0;
}

// Power-off takes no rebuild flag, unlike insert and power-on; powerOffKind has no such parameter
// either.
int KIPDApp::handlePowerOffFanTray(hux::FanTrays n) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOffFanTray(%d) not handled yet", static_cast<int>(n));
    return 0;
}

int KIPDApp::handlePowerOffPowerSupply(hux::PsNum n) {
    MSG_LOG(kSource, MSG_TRACE, 0, "handlePowerOffPowerSupply(%d) not handled yet", static_cast<int>(n));
    return 0;
}

// The one function here tied to no event or FRU: it takes no arguments, so its message has no
// conversions to fill.
int KIPDApp::updateChassisHostId() {
    MSG_LOG(kSource, MSG_TRACE, 0, "updateChassisHostId() not handled yet");
    // Answers 0 although no host id has been read or written, so a caller can't take it as proof
    // of an update.
    return 0;
}
