// Device presence.
#include "DevPresentProxy.h"

#include "ProxyCall.h"

using namespace proxycall;

// The third parameter is unnamed and ignored, so what a caller passes there has no effect.
DevPresentProxy::DevPresentProxy(unsigned id, const char* door, char*) {
    // 719 is the single id that passes; the binding is reported with BindReport::Result, where the
    // bulk supply and support board proxies use BindReport::Errno.
    bindProxy(*this, "DevPresentProxy", id, id == 719, door, BindReport::Result);
}

DevPresentProxy::~DevPresentProxy() = default;

int DevPresentProxy::setNOKDRole(NOKDRoleType role) { return call(*this, 0, send(role)); }

int DevPresentProxy::getBoardType(qmzbrdtype_t slot, unsigned expander, qmzl1bt_t& kind) {
    return call(*this, 1, send(slot, expander, thread), take(out(kind)));
}

int DevPresentProxy::insertBoard(hux::HUXComponentLocation_t location, unsigned number,
                                 hux::HUXComponentType_t& type) {
    return call(*this, 2, send(location, number, thread), take(out(type)));
}

int DevPresentProxy::removeBoard(hux::HUXComponentLocation_t location, unsigned number) {
    // Request 3 carries no thread, unlike insertBoard; requests 0 and 7 leave it out too.
    return call(*this, 3, send(location, number));
}

int DevPresentProxy::setAllManOverRide(hux::YesNo value) { return call(*this, 4, send(value, thread)); }

int DevPresentProxy::setAllAlarmReset() { return call(*this, 5, send(thread)); }

int DevPresentProxy::setAllClockSrc(hux::ClockSrc source) { return call(*this, 6, send(source, thread)); }

int DevPresentProxy::getRole(hux::RoleType& role) { return call(*this, 7, send(), take(out(role))); }

// The presence comes as an int: present when non-zero.
int DevPresentProxy::getDevPresence(HUXComponent& component, bool& present) {
    // The parameter hides the helper of the same name, so the proxycall:: qualifier is required
    // here even with the using directive.
    return call(*this, 8, send(proxycall::component(component), thread), take(outFlag(present)));
}

int DevPresentProxy::enableSCSCIntr() { return call(*this, 9, send(thread)); }
