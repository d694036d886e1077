// KIPDApp: the FRU-kind mutexes and termination.
#include <cstdlib>

#include "KIPDApp.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDAppPro.cpp";
}  // namespace

// Maps one running index onto the separate mutexes: 0 is ftMutex, 1 is psMutex, 2 is
// csbMutexes[0], and 2 + NUM_CSBS is expMutexes[0]. Indexes from NUM_FRU_KIND_MUTEXES up give
// nullptr. The loops below walk this index upwards, so it also fixes the order of locking.
pthread_mutex_t* KIPDApp::fruKindMutex(int n) {
    if (n == 0) return &ftMutex;
    if (n == 1) return &psMutex;
    if (n < 2 + NUM_CSBS) return &csbMutexes[n - 2];
    if (n < NUM_FRU_KIND_MUTEXES) return &expMutexes[n - 2 - NUM_CSBS];
    return nullptr;
}

int KIPDApp::lockMutex(pthread_mutex_t* mutex) {
    int err = lockFn_(mutex);
    if (err != 0) {
        MSG_LOG(kSource, MSG_ERROR, PTHREAD_MUTEX_LOCK_FAILED, "KIPDApp::lockMutex", err);
        return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    }
    return 0;
}

int KIPDApp::unlockMutex(pthread_mutex_t* mutex) {
    int err = pthread_mutex_unlock(mutex);
    if (err != 0) {
        MSG_LOG(kSource, MSG_ERROR, PTHREAD_MUTEX_UNLOCK_FAILED, "KIPDApp::unlockMutex", err);
        return KIPD_PTHREAD_MUTEX_UNLOCK_FAILED;
    }
    return 0;
}

// Stops at the first failure and keeps what it already holds. If index 3 fails, *done is 3 and
// mutexes 0 to 2 stay locked, which is the count unlockFirstMutexes takes to undo a partial lock.
int KIPDApp::lockAllMutex(int* done) {
    int n = 0;
    for (; n < NUM_FRU_KIND_MUTEXES; ++n) {
        if (lockMutex(fruKindMutex(n)) != 0) break;
    }
    if (done) *done = n;
    return n == NUM_FRU_KIND_MUTEXES ? 0 : KIPD_PTHREAD_MUTEX_LOCK_FAILED;
}

int KIPDApp::unlockAllMutex(int* done) {
    int n = 0;
    for (; n < NUM_FRU_KIND_MUTEXES; ++n) {
        if (unlockMutex(fruKindMutex(n)) != 0) break;
    }
    if (done) *done = n;
    return n == NUM_FRU_KIND_MUTEXES ? 0 : KIPD_PTHREAD_MUTEX_UNLOCK_FAILED;
}

// Ignores unlock results, so one failure does not keep the later mutexes locked; a count above the
// number of mutexes is cut off.
void KIPDApp::unlockFirstMutexes(int count) {
    for (int n = 0; n < count && n < NUM_FRU_KIND_MUTEXES; ++n) unlockMutex(fruKindMutex(n));
}

void KIPDApp::holdEventsForStartUp() {
    std::lock_guard<std::mutex> lock(startMutex_);
    startingUp_ = true;
}

void KIPDApp::releaseEventsAfterStartUp() {
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        startingUp_ = false;
    }
    // Notified after the lock is dropped, so woken threads need not wait for this one to release
    // startMutex_.
    startDone_.notify_all();
}

void KIPDApp::waitUntilStarted() {
    std::unique_lock<std::mutex> lock(startMutex_);
    // The predicate returns at once when no start-up is under way and absorbs spurious wakeups.
    startDone_.wait(lock, [this] { return !startingUp_; });
}

void KIPDApp::handleSIGTERM() {
    MSG_LOG(kSource, MSG_TRACE, 0, "handleSIGTERM()");
    KIPDFailoverService* failover = nullptr;
    try {
        failover = KIPDFailoverService::Instance();
    } catch (int) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "KIPDFailoverService");
    }
    if (failover) {
        // Spare once the open checkpointed updates have closed, or after
        // STOP_TIMEOUT seconds.
        failover->setRole(hux::SPARE, STOP_TIMEOUT);
    }
    setExitState(true);
    terminateApplication();
    std::exit(getExitStatus());
}
