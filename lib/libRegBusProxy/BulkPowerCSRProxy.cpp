// A bulk power supply.
#include "BulkPowerCSRProxy.h"

#include "ProxyCall.h"

using namespace proxycall;

// Only a negative binding result counts as a failed binding here.
BulkPowerCSRProxy::BulkPowerCSRProxy(unsigned id, const char* door) {
    // Ids 711 to 716 are accepted, six in all; 710 or 717 makes the test false. The outcome is
    // only handed to bindProxy, which is called either way.
    bindProxy(*this, "BulkPowerCSRProxy", id, id >= 711 && id <= 716, door, BindReport::Errno, true);
}

BulkPowerCSRProxy::~BulkPowerCSRProxy() = default;

int BulkPowerCSRProxy::getBreakerState(hux::Breaker breaker, hux::BulkPowerTripBreaker& state) const {
    return call(*this, 51, send(breaker, thread), take(out(state)));
}

int BulkPowerCSRProxy::setBreakerState(hux::Breaker breaker, const hux::BulkPowerTripBreaker state) const {
    // The state follows the breaker selector and precedes thread; this order is part of request
    // 52, so keep it when editing.
    return call(*this, 52, send(breaker, state, thread));
}

int BulkPowerCSRProxy::getFailState(hux::Unit unit, hux::PassFail& state) const {
    return call(*this, 53, send(unit, thread), take(out(state)));
}

int BulkPowerCSRProxy::getBoardPowerState(hux::DCPower output, hux::OnOff& state) const {
    return call(*this, 54, send(output, thread), take(out(state)));
}

// hux::ON is 0 and hux::OFF is 1, so switching DC_OUTPUT_1 on sends 1, then 0, then thread.
int BulkPowerCSRProxy::setBoardPowerState(hux::DCPower output, const hux::OnOff state) const {
    return call(*this, 55, send(output, state, thread));
}

int BulkPowerCSRProxy::getBoardVoltage(hux::PowerSupplyNOKD selector, int& voltage) const {
    return call(*this, 56, send(selector, thread), take(out(voltage)));
}
