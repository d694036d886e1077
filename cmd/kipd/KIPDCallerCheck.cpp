/*
 * Compares a door caller's effective uid with 0 and with this process's geteuid(), read afresh on
 * each call; admitPrivileged logs a refused caller's uid and pid.
 */
#include "KIPDCallerCheck.h"

#include <unistd.h>

#include "DoorService.h"
#include "MsgLib.h"

namespace kipd {

bool isPrivilegedCaller(const door_cred_t& cred) { return cred.dc_euid == 0 || cred.dc_euid == geteuid(); }

bool admitPrivileged(const DoorService& service, const char* source) {
    const door_cred_t& cred = service.getCallerCred();
    if (isPrivilegedCaller(cred)) return true;
    MSG_LOG(source, MSG_WARNING, DOOR_CALL_DENIED, static_cast<unsigned>(cred.dc_euid), static_cast<int>(cred.dc_pid));
    return false;
}

}  // namespace kipd
