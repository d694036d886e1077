// Binding of a concrete proxy; shared by every constructor.
#include <cerrno>

#include "MsgLib.h"
#include "ProxyCall.h"

namespace proxycall {

void bindProxy(DoorClient& self, const char* module, unsigned id, bool accepted, const char* door,
               BindReport report, bool negativeFails) {
    if (!accepted) {
        MSG_LOG(module, MSG_ERROR, PASSED_WRONG_PARAM, id);
        throw int(-PASSED_WRONG_PARAM);
    }
    int rc = self.doorClientInit(door, id, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR);
    // A positive result such as 1 counts as a failure by default, but as success when
    // negativeFails is set.
    bool failed = negativeFails ? rc < 0 : rc != 0;
    if (failed) {
        // errno is read before the log call, since later library calls may overwrite it.
        int detail = report == BindReport::Errno ? errno : rc;
        MSG_LOG(module, MSG_ERROR, DOORCLIENTINIT_FAILED, door, detail);
        // Thrown inside the proxy's constructor, so the caller is left with no object.
        throw int(-DOORCLIENTINIT_FAILED);
    }
}

}  // namespace proxycall
