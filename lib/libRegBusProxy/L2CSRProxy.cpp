// Level 2: the clock-source registers.
#include "L2CSRProxy.h"

#include "ProxyCall.h"

using namespace proxycall;

L2CSRProxy::~L2CSRProxy() = default;

int L2CSRProxy::getInputClockStatus(hux::ClockSrc source, hux::OkBadUnknown& status) {
    // The source is a request value and must stay ahead of the thread id, as the values go out in
    // the order they are listed.
    return call(*this, 51, send(source, thread), take(out(status)));
}

// Kept apart from getClockSrc: this one asks with id 52, the other with id 55, and only the latter
// has a setter beside it, id 56.
int L2CSRProxy::getSelectedClockSrc(hux::ClockSrc& source) {
    return call(*this, 52, send(thread), take(out(source)));
}

int L2CSRProxy::getManOverRide(hux::YesNo& value) { return call(*this, 53, send(thread), take(out(value))); }

int L2CSRProxy::setManOverRide(hux::YesNo value) { return call(*this, 54, send(value, thread)); }

int L2CSRProxy::getClockSrc(hux::ClockSrc& source) { return call(*this, 55, send(thread), take(out(source))); }

int L2CSRProxy::setClockSrc(hux::ClockSrc source) { return call(*this, 56, send(source, thread)); }

int L2CSRProxy::getAlarmReset(hux::YesNo& value) { return call(*this, 57, send(thread), take(out(value))); }

int L2CSRProxy::setAlarmReset(hux::YesNo value) { return call(*this, 58, send(value, thread)); }

// With no reply values, the returned int is either the door status or the daemon's result; the two
// are not told apart.
int L2CSRProxy::prePowerInit() { return call(*this, 59, send(thread)); }
