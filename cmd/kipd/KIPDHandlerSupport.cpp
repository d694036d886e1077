// Helpers shared by the FRU handlers of KIPDApp.
#include "KIPDHandlerSupport.h"

#include "ContainerNum.h"
#include "FRUData.h"
#include "HUXComponent.h"
#include "KIPDApp.h"
#include "KIPDFRUKind.h"
#include "MsgLib.h"
#include "QVADEvent.h"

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

bool powerMayProceed(KIPDApp& app, const FRUKind& kind, int n, bool rebuild, bool on, PowerCall call) {
    const int entry = stateIndex(kind, n, 0);
    const int state = app.getFRUStateEntry(entry);
    if (rebuild) return inTree(state) && parentHoldsNow(app, kind, n);
    if (state == KIPDApp::FRU_ABSENT || state == KIPDApp::FRU_INSERT_PENDING) {
        // Not in the tree: recording a power state would make its insert
        // look like a duplicate for ever after, and would take a pending FRU
        // out of its parent's sweep. The insert asks the monitor whether the
        // FRU is powered; a pending FRU's event is kept for the case that
        // the monitor cannot answer then.
        if (state == KIPDApp::FRU_INSERT_PENDING && call == PowerCall::EVENT)
            app.keepPowerEvent(entry, on ? QVAD_EVENT_BOARD_POWER_ON : QVAD_EVENT_BOARD_POWER_OFF);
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

int treeChange(FRUTreeProxy& tree, const FRUKind& kind, FRUTreeOp op, int n, int sub) {
    const FRUTreeOpInfo* info = fruTreeOpInfo(static_cast<unsigned>(op));
    const bool two = info != nullptr && info->numbers == 2;
    const int r = two ? tree.request(op, {n, sub}) : tree.request(op, {n});
    if (r == 0) return 0;
    if ((op == kind.insertOp && r == FRU_TREE_NODE_EXISTS) || (op == kind.removeOp && r == FRU_TREE_NO_SUCH_NODE)) {
        const char* what = r == FRU_TREE_NODE_EXISTS ? "holds" : "does not hold";
        MSG_LOG("KIPDHandlerSupport.cpp", MSG_TRACE, 0, "FRU tree already %1$s %2$s, slot: %3$d, board slot: %4$d",
                what, kind.name, n, sub);
        return 0;
    }
    logTreeFailure("KIPDHandlerSupport.cpp", MSG_ERROR, kind.ctType, n, kind.place == KindPlace::SUB_UNIT ? sub : 0,
                   r);
    return r;
}

int subUnitKind(KIPDApp& app, int boardKind, int n, int k) {
    const SubUnitPlace* place = subUnitPlace(boardKind, k);
    FRUData* data = app.getFRUData();
    if (place == nullptr || data == nullptr) return KIPDApp::NO_BOARD_TYPE;
    HUXComponent component;
    component.setLocation(LOC_SLOT1);
    component.setNumber(n);
    component.setCarrier(boardKind);
    component.setType(place->type);
    component.setSub(0, place->sub);
    hux::HUXComponentType_t kind = COMP_NONE;
    if (int r = guardedStoreCall([&] { return data->getSubFRUType(component, kind); }); r != 0) {
        MSG_LOG("KIPDHandlerSupport.cpp", MSG_ERROR, KIPD_GET_FRU_TYPE_FAILED, component.slotID().c_str(), r);
        return KIPDApp::NO_BOARD_TYPE;
    }
    return kind;
}

void logTreeFailure(const char* source, int severity, int type, int instance, int sub, int result) {
    MSG_LOG(source, severity, KIPD_FRU_TREE_UPDATE_FAILED, fruText(type, instance, sub), result);
}

}  // namespace kipd
