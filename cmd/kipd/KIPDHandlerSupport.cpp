// Helpers shared by the FRU handlers of KIPDApp.
#include "KIPDHandlerSupport.h"

#include "ContainerNum.h"
#include "KIPDApp.h"
#include "KIPDFRUKind.h"
#include "MsgLib.h"

namespace kipd {

FRUKindLock::FRUKindLock(KIPDApp& app, pthread_mutex_t* mutex)
    : app_(app), mutex_(mutex), result_(app.lockMutex(mutex)) {}

void FRUKindLock::unlock() {
    if (result_ == 0 && mutex_ != nullptr) {
        // An unlock failure is logged by unlockMutex and otherwise ignored.
        app_.unlockMutex(mutex_);
        mutex_ = nullptr;
    }
}

void HeldKindMutexes::release() {
    if (held_) {
        held_ = false;
        app_.unlockAllMutex();
    }
}

std::string fruText(int type, int instance, int sub) {
    return ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(type, instance, sub));
}

bool powerMayProceed(const KIPDApp& app, const FRUKind& kind, int n, bool rebuild, bool on, PowerCall call) {
    const int state = app.getFRUStateEntry(stateIndex(kind, n, 0));
    if (rebuild) return state != KIPDApp::FRU_ABSENT;
    if (state == KIPDApp::FRU_ABSENT || state == KIPDApp::FRU_INSERT_PENDING) {
        // Not in the tree: recording a power state would make its insert
        // look like a duplicate for ever after, and would take a pending FRU
        // out of its parent's sweep. The insert asks the monitor whether the
        // FRU is powered, so the event's news is not lost.
        const char* why = state == KIPDApp::FRU_ABSENT ? " is not present" : " is insert pending";
        const std::string line =
            std::string(kind.name) + why + ", pitching power " + (on ? "on" : "off") + " event, slot: %1$d";
        MSG_LOG("KIPDHandlerSupport.cpp", MSG_TRACE, 0, line.c_str(), n);
        return false;
    }
    if (call == PowerCall::POLLER) return state == KIPDApp::FRU_PRESENT;
    if (call == PowerCall::EVENT && state == (on ? KIPDApp::FRU_POWERED_ON : KIPDApp::FRU_POWERED_OFF)) {
        MSG_LOG("KIPDHandlerSupport.cpp", MSG_TRACE, 0, on ? kind.alreadyOn : kind.alreadyOff, n);
        return false;
    }
    return true;
}

void logTreeFailure(const char* source, int severity, int type, int instance, int sub, int result) {
    MSG_LOG(source, severity, KIPD_FRU_TREE_UPDATE_FAILED, fruText(type, instance, sub), result);
}

}  // namespace kipd
