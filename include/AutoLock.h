// A scoped hold on one or two of the hardware access daemon's locks
// (resources 167-241 on NOKD_DOOR). lock() registers this process as the
// client of each id; the destructor releases what was obtained, on every
// path.
//
// The lock mode and time-out given at construction are passed on with each
// registration: mode 1 asks for the lock exclusively, like mode 0 of
// ResourceProxy. A result of 82 or 2 from lock() means another client holds
// an id: nothing is held then, and the caller may try again later.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HuxDoors.h"
#include "ResourceProxy.h"

class AutoLock {
public:
    // `retryThrowReturn` 0: a refused lock is returned, never thrown.
    AutoLock(int lockMode, int timeout, int retryThrowReturn, const char* door = NOKD_DOOR);
    ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

    // 0 when the id (or both ids) is held until this object is destroyed;
    // otherwise the daemon's or the door's result, and nothing is held.
    // An id outside 167-241 gives 22 without a call. A second lock() on the
    // same object releases what the first one took.
    int lock(unsigned id);
    int lock(unsigned id1, unsigned id2);

    // Releases every id held; also done by the destructor.
    void release();

private:
    int take(unsigned id);

    int mode_;
    int timeout_;
    std::string door_;
    std::vector<std::unique_ptr<ResourceProxy>> held_;
};
