// KIPDApp: construction, the door and event entry points and the loop of the
// start-up thread.
#include "KIPDApp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "DoorServer.h"
#include "FRUContainer.h"
#include "FRUData.h"
#include "HuxDoors.h"
#include "KIPDCallerCheck.h"
#include "MsgLib.h"

namespace {
constexpr const char* kSource = "KIPDApp.cpp";
// The event receiver's construction: synchronous on the door thread, a
// queue bound of 100 (unused in that mode), no checkpoint client, every
// event source.
constexpr int kEventMode = HUXRecvEvent::SYNCHRONOUS;
constexpr int kEventQueue = 100;
}  // namespace

KIPDApp::KIPDApp(const char* name, int numObjects, int /*flags*/)
    : DoorApplication(name, numObjects, KIPD_APP_FLAGS, KIPD_DOOR),
      HUXRecvEvent(kEventMode, kEventQueue, nullptr, 0xFFFFFFFFu) {
    // The table is read without a lock by the door threads and the poller,
    // so it holds its reset values from the start, not only after initKIPD.
    resetFRUStateTable();
    initMutex(&ftMutex);
    initMutex(&psMutex);
    for (auto& m : csbMutexes) initMutex(&m);
    for (auto& m : expMutexes) initMutex(&m);
}

KIPDApp::~KIPDApp() {
    // The door's threads call into the services below: stop them first.
    getDoorServer().doorRevoke();
}

void KIPDApp::initMutex(pthread_mutex_t* mutex) {
    int err = pthread_mutex_init(mutex, nullptr);
    if (err != 0) {
        MSG_LOG(kSource, MSG_ERROR, PTHREAD_MUTEX_INIT_FAILED, "KIPDApp::KIPDApp", err);
        std::fflush(nullptr);
        _exit(err);
    }
}

void KIPDApp::adoptServices(std::unique_ptr<FRUData> fruData, std::unique_ptr<FRUContainer> fruContainer) {
    ownedFRUData_ = std::move(fruData);
    ownedFRUContainer_ = std::move(fruContainer);
    fruData_ = ownedFRUData_.get();
}

void KIPDApp::usage() {}

void KIPDApp::doorStart() {
    MSG_LOG(kSource, MSG_TRACE, 0, "In KIPDApp :: doorStart().");
    while (!waitForExitState(std::chrono::seconds(3))) {
    }
}

bool KIPDApp::admitCaller(const door_cred_t&, unsigned) const {
    // Every caller reaches methodDispatch, which answers the unprivileged
    // ones with a result of their own instead of a bare door refusal.
    return true;
}

void KIPDApp::methodDispatch() {
    if (!kipd::admitPrivileged(*this, kSource)) {
        setReturn(static_cast<int>(INVALID_PERMISSIONS));
        doorReturn();
        return;
    }
    HUXRecvEvent::methodDispatch();
}

int KIPDApp::handleEvent(HUXEventFrame* /*frame*/) {
    // The routing of monitor, failover and refresh events comes with the
    // event handlers; until then every frame is answered plainly.
    MSG_LOG(kSource, MSG_WARNING, KIPD_NOT_YET_AVAILABLE, static_cast<int>(DELIVER_EVENT), 2);
    return KIPD_NOT_YET_AVAILABLE;
}
