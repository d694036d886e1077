// KIPDApp: construction, the door and event entry points and the loop of the
// start-up thread.
#include "KIPDApp.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <unistd.h>

#include "ContainerNum.h"
#include "DoorServer.h"
#include "FRUContainer.h"
#include "FRUData.h"
#include "HuxDoors.h"
#include "KIPDCallerCheck.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"
#include "QvadDataServiceProxy.h"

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
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    bool fanTraysNext = true;
    MSG_LOG(kSource, MSG_TRACE, 0, "In KIPDApp :: doorStart().");
    // One sweep every period, fan trays and power supplies in turn. The wait
    // ends early when the exit state is set (a signal cannot shorten it),
    // and no sweep starts after that.
    while (!getExitState()) {
        if (waitForExitState(std::chrono::seconds(POLL_PERIOD_SECONDS))) break;
        if (fanTraysNext) {
            sweepFanTrays(qvad);
        } else {
            sweepPowerSupplies(qvad);
        }
        fanTraysNext = !fanTraysNext;
    }
}

void KIPDApp::sweepFanTrays(QvadDataServiceProxy& qvad) {
    for (int n = 0; n < NUM_FAN_TRAYS; ++n) {
        if (getFRUStateEntry(ftStateIndex(n)) != FRU_PRESENT) continue;
        FanTrayState record;
        if (int r = qvad.getFanTrayStateData(static_cast<unsigned>(n), record); r != 0) {
            const std::string text =
                ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(CT_FAN_TRAY, n, 0));
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, text.c_str(), r);
            continue;
        }
        std::uint64_t started = 0;
        record.getStartTime(started);
        if (started == 0) continue;
        hux::OnOff power = hux::OFF;
        record.getPowerState(power);
        settleUnit(SelectedFRU::FAN_TRAY, n, power == hux::ON);
    }
}

void KIPDApp::sweepPowerSupplies(QvadDataServiceProxy& qvad) {
    for (int n = 0; n < NUM_POWER_SUPPLIES; ++n) {
        if (getFRUStateEntry(psStateIndex(n)) != FRU_PRESENT) continue;
        BulkPowerSupplyState record;
        if (int r = qvad.getBulkPowerStateData(static_cast<unsigned>(n), record); r != 0) {
            const std::string text =
                ContainerNum::buildFRUTextString(ContainerNum::getContainerNumInfo(CT_POWER_SUPPLY, n, 0));
            MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, text.c_str(), r);
            continue;
        }
        std::uint64_t started = 0;
        record.getStartTime(started);
        if (started == 0) continue;
        hux::PassFail unit = hux::FAIL;
        record.getUnitState(unit);
        settleUnit(SelectedFRU::POWER_SUPPLY, n, unit == hux::PASS);
    }
}

// The unit was present when the monitor was asked; the power handler
// records its answer only if it still is (a remove may have come meanwhile).
void KIPDApp::settleUnit(SelectedFRU fru, int n, bool on) {
    if (on) {
        kipd::powerOnKind(*this, fru, n, hux::NO, kipd::PowerCall::POLLER);
    } else {
        kipd::powerOffKind(*this, fru, n, kipd::PowerCall::POLLER);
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

