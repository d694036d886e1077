// Client of the hardware access daemon's resource locks (on NOKD_DOOR, one
// door object per resource: 111 for the other SC's power-on, 167 for
// container updates).
//
// A process holds a resource while it is registered as its client. The lock
// mode and the time-out belong to that registration: mode LOCK_MODE_NONE (3)
// means the caller is not registered, LOCK_MODE_EXCLUSIVE (0) that it holds
// the resource exclusively. registerClient gives a non-zero result when the
// resource is held by another process, in which case nothing was obtained.
//
// Every method makes one door call and returns the daemon's result, or a
// door status when the daemon cannot be reached; outputs are written only on
// success.
#pragma once

#include <mutex>
#include <string>

#include "DoorClient.h"
#include "HuxDoors.h"

enum ResourceMethodId : unsigned {
    RESOURCE_REGISTER_CLIENT = 0,    // int mode, int timeout, thread ->
    RESOURCE_UNREGISTER_CLIENT = 1,  // thread ->
    RESOURCE_GET_LOCK_MODE = 2,      // thread -> int mode
    RESOURCE_SET_LOCK_MODE = 3,      // int mode, thread ->
    RESOURCE_GET_TIMEOUT = 4,        // thread -> int seconds
    RESOURCE_SET_TIMEOUT = 5,        // int seconds, thread ->
};

// The lock resources the daemon serves.
constexpr unsigned RESOURCE_SC_POWER = 111;
constexpr unsigned RESOURCE_CONTAINER_UPDATE = 167;
constexpr unsigned RESOURCE_FIRST_HW_LOCK = 167;
constexpr unsigned RESOURCE_LAST_HW_LOCK = 241;

constexpr int LOCK_MODE_EXCLUSIVE = 0;
constexpr int LOCK_MODE_NONE = 3;

// The daemon's answer to a registration while another process holds the
// resource.
constexpr int RESOURCE_HELD = 2;

class ResourceProxy {
public:
    // Binds to resource `resource` on `door`. Never throws: a daemon that is
    // not up is bound on the first call that finds it.
    explicit ResourceProxy(unsigned resource, const char* door = NOKD_DOOR, int flags = 0);
    ResourceProxy(const ResourceProxy&) = delete;
    ResourceProxy& operator=(const ResourceProxy&) = delete;

    int registerClient(int mode, int timeout);
    int unregisterClient();
    int getLockMode(int& mode);
    int setLockMode(int mode);
    int getTimeout(int& timeout);
    int setTimeout(int timeout);

    unsigned resource() const { return resource_; }

private:
    int ensureBound();
    int call(unsigned method, const int* arg, int* out);

    const unsigned resource_;
    const std::string door_;
    std::mutex mutex_;  // one call at a time on the client
    DoorClient client_;
};
