// Helpers shared by the insert, remove and power handlers of KIPDApp: the
// hold of one FRU-kind mutex and the failure messages that name a FRU.
#pragma once

#include <pthread.h>

#include <new>
#include <string>

#include "MsgIds.h"

class KIPDApp;

namespace kipd {

// Holds one FRU-kind mutex through KIPDApp::lockMutex / unlockMutex for a
// scope; released at the end of the scope or by unlock(), whichever comes
// first. result() is lockMutex's (0 when held).
class FRUKindLock {
public:
    FRUKindLock(KIPDApp& app, pthread_mutex_t* mutex);
    ~FRUKindLock() { unlock(); }
    FRUKindLock(const FRUKindLock&) = delete;
    FRUKindLock& operator=(const FRUKindLock&) = delete;

    int result() const { return result_; }
    void unlock();

private:
    KIPDApp& app_;
    pthread_mutex_t* mutex_;
    int result_;
};

// The display text of the container (type, instance, sub-unit).
std::string fruText(int type, int instance, int sub);

// KIPD_FRU_TREE_UPDATE_FAILED for the FRU (type, instance, sub-unit) with
// the tree's result, at `severity`.
void logTreeFailure(const char* source, int severity, int type, int instance, int sub, int result);

// Runs an in-process call of the container store (FRU data records), which
// reports some failures by throwing their int result: the result, the
// thrown value, or MEM_ALLOC_FAILED for a failed allocation.
template <class F>
int guardedStoreCall(F&& call) {
    try {
        return call();
    } catch (int thrown) {
        return thrown != 0 ? thrown : -1;
    } catch (const std::bad_alloc&) {
        return MEM_ALLOC_FAILED;
    }
}

}  // namespace kipd
