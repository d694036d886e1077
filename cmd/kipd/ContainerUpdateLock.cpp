// The container update lock.
#include "ContainerUpdateLock.h"

#include "HuxDoors.h"

int ContainerUpdateLock::acquire() {
    proxy_ = std::make_unique<ResourceProxy>(RESOURCE_CONTAINER_UPDATE, NOKD_DOOR, 0);
    savedMode_ = LOCK_MODE_NONE;
    savedTimeout_ = 0;
    int mode = LOCK_MODE_NONE;
    if (proxy_->getLockMode(mode) == 0 && mode != LOCK_MODE_NONE) {
        int timeout = 0;
        if (proxy_->getTimeout(timeout) == 0) {
            if (mode != LOCK_MODE_EXCLUSIVE) proxy_->setLockMode(LOCK_MODE_EXCLUSIVE);
            proxy_->setTimeout(UPDATE_TIMEOUT);
            // A saved mode other than LOCK_MODE_NONE also tells the destructor to restore instead
            // of unregister, so it is stored only once both old values have been read.
            savedMode_ = mode;
            savedTimeout_ = timeout;
        }
    }
    if (savedMode_ == LOCK_MODE_NONE) {
        if (int rc = proxy_->registerClient(LOCK_MODE_EXCLUSIVE, UPDATE_TIMEOUT); rc != 0) return rc;
    }
    // Stays false if registration failed or acquire was never called; the destructor then leaves
    // proxy_, which may still be null, alone.
    held_ = true;
    return 0;
}

ContainerUpdateLock::~ContainerUpdateLock() {
    if (!held_) return;
    // The results are of no use here: the update is over either way.
    if (savedMode_ == LOCK_MODE_NONE) {
        proxy_->unregisterClient();
    } else {
        proxy_->setLockMode(savedMode_);
        proxy_->setTimeout(savedTimeout_);
    }
}
