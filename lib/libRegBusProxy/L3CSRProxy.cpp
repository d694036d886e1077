// Level 3: board power, resets and ADC bits; the margin filter of the CSB
// and expander boards, which have supplies 0, 1 and 2.
#include "L3CSRProxy.h"

#include "MsgIds.h"
#include "ProxyCall.h"

using namespace proxycall;

namespace {
// SCCSRProxy and Slot0CSRProxy have tests of the same name with other sets: supply 1 passes only
// here, and supply 3 passes only for the system controller. Each stays in an unnamed namespace so
// that the three definitions do not clash at link time.
bool hasSupply(hux::MarginPower supply) { return supply == 0 || supply == 1 || supply == 2; }
}  // namespace

L3CSRProxy::~L3CSRProxy() = default;

int L3CSRProxy::getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const {
    // An unknown supply, such as 3, is answered here without a door call, and both outputs stay as
    // they were.
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    // The class name in front is needed: a plain getBoardMargin would find this same method and
    // recurse without end.
    return L1CSRProxy::getBoardMargin(supply, margin, value);
}

int L3CSRProxy::setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const {
    if (!hasSupply(supply)) return NOSUCHPWRSUPPLY;
    return L1CSRProxy::setBoardMargin(supply, margin, value);
}

int L3CSRProxy::getBoardPowerState(hux::BoardPowerSupply_t supply, hux::OnOff& state) {
    // Slot0CSRProxy sends the same id 102 but with a hux::Power as the supply.
    return call(*this, 102, send(supply, thread), take(out(state)));
}

int L3CSRProxy::getPowerSupplyState(hux::BoardPowerSupply_t supply, hux::OkBadUnknown& status) const {
    return call(*this, 103, send(supply, thread), take(out(status)));
}

int L3CSRProxy::getBoardVoltage(hux::Power supply, int& voltage) const {
    return call(*this, 104, send(supply, thread), take(out(voltage)));
}

int L3CSRProxy::resetBoard(hux::ResetType kind) const { return call(*this, 105, send(kind, thread)); }

// The kind is the same type that resetBoard sends with id 105, so a caller can ask about the reset
// it requested.
int L3CSRProxy::getResetState(hux::ResetType kind, hux::ResetState& state) const {
    return call(*this, 106, send(kind, thread), take(out(state)));
}

// The temperature buffer and ADC bits (107 to 116) send no thread id.
int L3CSRProxy::getTempBufferEnable(hux::YesNo& value) { return call(*this, 107, send(), take(out(value))); }

// From 107 to 116 each getter has the odd id and its setter the next even one, here 107 and 108.
int L3CSRProxy::setTempBufferEnable(hux::YesNo value) const { return call(*this, 108, send(value)); }

int L3CSRProxy::getADCChipSelect(hux::YesNo& value) { return call(*this, 109, send(), take(out(value))); }

int L3CSRProxy::setADCChipSelect(hux::YesNo value) const { return call(*this, 110, send(value)); }

int L3CSRProxy::getADCReadEnable(hux::YesNo& value) { return call(*this, 111, send(), take(out(value))); }

int L3CSRProxy::setADCReadEnable(hux::YesNo value) const { return call(*this, 112, send(value)); }

int L3CSRProxy::getADCWriteEnable(hux::YesNo& value) { return call(*this, 113, send(), take(out(value))); }

int L3CSRProxy::setADCWriteEnable(hux::YesNo value) const { return call(*this, 114, send(value)); }

int L3CSRProxy::getHighByteEnable(hux::YesNo& value) { return call(*this, 115, send(), take(out(value))); }

int L3CSRProxy::setHighByteEnable(hux::YesNo value) const { return call(*this, 116, send(value)); }

// Sends the thread id again, unlike the bits above. Slot0CSRProxy uses 119 for another method and
// has its own preInit with id 120.
int L3CSRProxy::preInit() { return call(*this, 119, send(thread)); }
