// The hardware access daemon's lock on container updates (resource 167),
// held by an update for its reads and writes and released when the update
// ends, on every path.
//
// A process that already holds the resource (its mode is not "none") is
// switched to the exclusive mode with the update's time-out and restored
// afterwards; otherwise the update registers as a client and unregisters at
// the end.
#pragma once

#include <memory>

#include "ResourceProxy.h"

class ContainerUpdateLock {
public:
    static constexpr int UPDATE_TIMEOUT = 60;  // seconds

    ContainerUpdateLock() = default;
    ~ContainerUpdateLock();
    ContainerUpdateLock(const ContainerUpdateLock&) = delete;
    ContainerUpdateLock& operator=(const ContainerUpdateLock&) = delete;

    // 0 when the lock is held; otherwise the registration's result, and
    // nothing is held.
    int acquire();

private:
    std::unique_ptr<ResourceProxy> proxy_;
    bool held_ = false;
    int savedMode_ = LOCK_MODE_NONE;
    int savedTimeout_ = 0;
};
