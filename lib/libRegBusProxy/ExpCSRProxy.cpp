// An expander board.
#include "ExpCSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

ExpCSRProxy::ExpCSRProxy(unsigned id, const char* door) {
    // The accepted range holds 18 ids, one for each expander number 0 to 17, because onExpander
    // binds to 595 + the number. Id 613 is refused with a thrown int before any binding is tried.
    // As bindProxy throws on failure, an ExpCSRProxy that exists has been bound, and the methods
    // below don't check for it.
    bindProxy(*this, "ExpCSRProxy", id, id >= 595 && id <= 612, door, BindReport::Errno);
}

ExpCSRProxy::~ExpCSRProxy() = default;

int ExpCSRProxy::setBoardPowerState(hux::BoardPowerSupply_t supply, const hux::OnOff state) {
    return call(*this, 155, send(supply, state, thread));
}

// The argument's type picks the overload at compile time. This one makes no door call and leaves
// the caller's voltage as it was.
int ExpCSRProxy::getASICVoltage(hux::CSBAsic, int&) const { return METHOD_NOTDEFINED; }

int ExpCSRProxy::getASICVoltage(hux::EXPAsic asic, int& voltage) const {
    return call(*this, 154, send(asic, thread), take(out(voltage)));
}

int ExpCSRProxy::readPZQSeeprom(unsigned offset, unsigned char* buffer, int length) const {
    // A null buffer with length 0 passes this check and the call is still made.
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 162, send(offset, length, thread), take(outBlock(buffer, length)));
}

int ExpCSRProxy::writePZQSeeprom(unsigned offset, const unsigned char* buffer, int length) const {
    if (!blockArgsValid(buffer, length)) return PASSED_WRONG_PARAM;
    return call(*this, 163, send(offset, length, inBlock(buffer, length), thread));
}

int ExpCSRProxy::getTempData(hux::Location location, unsigned char& temperature) const {
    return call(*this, 153, send(location, thread), take(out(temperature)));
}

int ExpCSRProxy::slot0PowerState(hux::OnOff state) { return call(*this, 156, send(state, thread)); }

int ExpCSRProxy::slot1PowerState(hux::OnOff state) { return call(*this, 157, send(state, thread)); }

int ExpCSRProxy::resetSlot0() { return call(*this, 158, send(thread)); }

// Slot0CSRProxy::getHKState ends up here through a temporary expander proxy, so the method id and
// the reply layout serve both classes.
int ExpCSRProxy::getSlot0HK(hux::OnOff& state) { return call(*this, 159, send(thread), take(out(state))); }

int ExpCSRProxy::getSlot1HK(hux::OnOff& state) { return call(*this, 160, send(thread), take(out(state))); }

int ExpCSRProxy::getPZQState(hux::OkBadUnknown& status) { return call(*this, 161, send(thread), take(out(status))); }
