// Who may change what kipd holds: requests that write a SEEPROM, purge the
// cache, rebuild the FRU tree or deliver an event are served only to the
// super-user and to the daemon's own user. Reads stay open to every local
// caller.
#pragma once

#include "DoorIPC.h"

class DoorService;

namespace kipd {

bool isPrivilegedCaller(const door_cred_t& cred);

// For a request of `service` that needs a privileged caller: true when the
// caller may be served; otherwise logs the refusal and returns false (the
// caller then replies INVALID_PERMISSIONS in the method's shape).
bool admitPrivileged(const DoorService& service, const char* source);

}  // namespace kipd
