// A fan tray.
#include "FanTrayCSRProxy.h"

#include "ProxyCall.h"

using namespace proxycall;

FanTrayCSRProxy::FanTrayCSRProxy(unsigned id, const char* door) {
    // Eight trays, ids 703 to 710. A failed binding is logged with errno rather than with the
    // binding's own return value.
    bindProxy(*this, "FanTrayCSRProxy", id, id >= 703 && id <= 710, door, BindReport::Errno);
}

FanTrayCSRProxy::~FanTrayCSRProxy() = default;

// Ids 51 to 58 stand for quite different methods in L2CSRProxy and SCCSRProxy, so a method id has
// a meaning only together with the class that sends it.
int FanTrayCSRProxy::getFanTraySpeed(hux::FanSpeed& speed) { return call(*this, 51, send(thread), take(out(speed))); }

int FanTrayCSRProxy::setFanTraySpeed(hux::FanSpeed speed) const { return call(*this, 52, send(speed, thread)); }

int FanTrayCSRProxy::getFanTrayPowerState(hux::OnOff& state) {
    return call(*this, 53, send(thread), take(out(state)));
}

int FanTrayCSRProxy::setFanTrayPowerState(hux::OnOff state) const { return call(*this, 54, send(state, thread)); }

// On a non-zero door status the state keeps its old value, so callers must look at the return
// value first.
int FanTrayCSRProxy::getFanFailState(hux::FanNum fan, hux::PassFail& state) const {
    return call(*this, 55, send(fan, thread), take(out(state)));
}

int FanTrayCSRProxy::toggleHeartbeat() { return call(*this, 56, send(thread)); }

int FanTrayCSRProxy::getHeartbeatEnable(hux::FanHeartBeat& value) {
    return call(*this, 57, send(thread), take(out(value)));
}

int FanTrayCSRProxy::setHeartbeatEnable(hux::FanHeartBeat value) { return call(*this, 58, send(value, thread)); }
