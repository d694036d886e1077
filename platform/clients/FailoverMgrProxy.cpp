// The failover manager client. Reply of both methods: the result, the
// secondary error code, then the value.
#include "FailoverMgrProxy.h"

#include "HuxDoors.h"

FailoverMgrProxy::FailoverMgrProxy(const char* door) : door_(door) {}

FailoverMgrProxy::~FailoverMgrProxy() = default;

HUXCLIErrCode FailoverMgrProxy::query(unsigned method, int& value, int& secondary) {
    // A null door selects the default one at each query. A failed bind skips the call and leaves
    // both outputs untouched.
    const DoorClient* c = binding_.bind(door_ ? door_ : TISD_DOOR);
    int rc = c != nullptr ? c->setMethodID(method) : DOORERR_CONNECT;
    if (rc == 0) rc = c->MakeDoorCall();
    if (rc != 0) return static_cast<HUXCLIErrCode>(rc);
    int result = 0, code = 0, received = 0;
    // All three ints are read before the result is looked at, so a refusal must carry a value too;
    // a shorter reply counts as bad.
    if (c->getReturn(result) != 0 || c->getReturn(code) != 0 || c->getReturn(received) != 0)
        return static_cast<HUXCLIErrCode>(DOORERR_BAD_REPLY);
    secondary = code;
    // The secondary code is handed over even when the result is an error, since it explains that
    // error; the value is not.
    if (result == 0) value = received;
    return static_cast<HUXCLIErrCode>(result);
}

HUXCLIErrCode FailoverMgrProxy::getRole(hux::RoleType& role, int& secondary) {
    int value = 0;
    const HUXCLIErrCode rc = query(GET_ROLE, value, secondary);
    // On failure role keeps what the caller put there.
    if (rc == 0) role = static_cast<hux::RoleType>(value);
    return rc;
}

HUXCLIErrCode FailoverMgrProxy::getFailoverState(fmshare::FailoverState_t& state, int& secondary) {
    int value = 0;
    const HUXCLIErrCode rc = query(GET_FAILOVER_STATE, value, secondary);
    if (rc == 0) state = static_cast<fmshare::FailoverState_t>(value);
    return rc;
}
