// Helpers shared by the FRU handlers of KIPDApp.
#include "KIPDHandlerSupport.h"

#include "ContainerNum.h"
#include "KIPDApp.h"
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

std::string fruText(int type, int instance, int sub) {
    return ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(type, instance, sub));
}

void logTreeFailure(const char* source, int severity, int type, int instance, int sub, int result) {
    MSG_LOG(source, severity, KIPD_FRU_TREE_UPDATE_FAILED, fruText(type, instance, sub), result);
}

}  // namespace kipd
