// The scoped hardware lock.
#include "AutoLock.h"

#include <cerrno>

namespace {
// The lock mode of the daemon's registrations that this class asks for.
int registrationMode(int /*lockMode*/) { return LOCK_MODE_EXCLUSIVE; }
}  // namespace

AutoLock::AutoLock(int lockMode, int timeout, int /*retryThrowReturn*/, const char* door)
    : mode_(lockMode), timeout_(timeout), door_(door != nullptr ? door : NOKD_DOOR) {}

AutoLock::~AutoLock() { release(); }

void AutoLock::release() {
    // Released in the reverse order of taking.
    while (!held_.empty()) {
        held_.back()->unregisterClient();
        held_.pop_back();
    }
}

int AutoLock::take(unsigned id) {
    if (id < RESOURCE_FIRST_HW_LOCK || id > RESOURCE_LAST_HW_LOCK) return EINVAL;
    auto proxy = std::make_unique<ResourceProxy>(id, door_.c_str(), 0);
    if (int rc = proxy->registerClient(registrationMode(mode_), timeout_); rc != 0) return rc;
    held_.push_back(std::move(proxy));
    return 0;
}

int AutoLock::lock(unsigned id) {
    release();
    return take(id);
}

int AutoLock::lock(unsigned id1, unsigned id2) {
    release();
    for (unsigned id : {id1, id2}) {
        if (id < RESOURCE_FIRST_HW_LOCK || id > RESOURCE_LAST_HW_LOCK) return EINVAL;
    }
    if (int rc = take(id1); rc != 0) return rc;
    if (int rc = take(id2); rc != 0) {
        release();
        return rc;
    }
    return 0;
}
