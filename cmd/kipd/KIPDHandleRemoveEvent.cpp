// KIPDApp: remove and power-off handling. Both dispatchers select the FRU
// the event names and bring the FRU tree (when its service is served) and
// the state table into line under the FRU's kind mutex. Removing a CSB or an
// expander removes its present children first; a power-off leaves children
// alone except the cassettes and cards of a slot-1 PCI board, which lose
// power with it. Every per-kind fact comes from the FRU-kind table.
#include <string>

#include "FRUTreeProxy.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDFRUKind.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"

namespace kipd {

namespace {

constexpr const char* kSource = "KIPDHandleRemoveEvent.cpp";

bool carriesSubUnits(const FRUKind& kind) {
    return kind.place == KindPlace::SLOT1 && kipd::carriesSubUnits(kind.boardKind);
}

void setSubUnits(KIPDApp& app, int n, int state, int kind) {
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        app.setFRUStateEntry(KIPDApp::subStateIndex(n, k), state);
        app.setFRUStateEntry(KIPDApp::subKindIndex(n, k), kind);
    }
}

// Every sub-unit of expander n's slot-1 board: absent, no kind.
void clearSubUnits(KIPDApp& app, int n) { setSubUnits(app, n, KIPDApp::FRU_ABSENT, KIPDApp::NO_BOARD_TYPE); }

// The dump lines after a removal or power-off of a FRU of `kind`.
void dumpAfter(KIPDApp& app, const FRUKind& kind, bool remove) {
    (app.*kind.dump)();
    if (remove && kind.fru == SelectedFRU::CSB) {
        app.dumpSCFRUState();
        app.dumpSCPerFRUState();
    }
    if (carriesSubUnits(kind)) app.dumpCassFRUState();
}

// The cassettes and cards of expander n's slot-1 board that are in the
// tree wait insert pending, with their kinds, for the board to come back
// (its re-insert after a refresh, its power-on after a power-off).
void keepSubUnitsPending(KIPDApp& app, int n) {
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        const int entry = KIPDApp::subStateIndex(n, k);
        if (app.getFRUStateEntry(entry) == KIPDApp::FRU_POWERED_ON)
            app.setFRUStateEntry(entry, KIPDApp::FRU_INSERT_PENDING);
    }
}

// The entries of a removed FRU: its state absent, its kinds none. A slot
// that no longer holds or waits for anything forgets the board kind its
// waiting cassettes needed. A PCI board refreshed keeps its kind and its
// cassettes and cards, pending, for its re-insert.
void clearRemoved(KIPDApp& app, const FRUKind& kind, int n, int sub, bool refresh) {
    app.setFRUStateEntry(stateIndex(kind, n, sub), KIPDApp::FRU_ABSENT);
    if (kind.place != KindPlace::SUB_UNIT) app.takeKeptPowerEvent(stateIndex(kind, n, sub));
    if (refresh && carriesSubUnits(kind)) {
        keepSubUnitsPending(app, n);
        return;
    }
    const int kindEntry = kindIndex(kind, n, sub);
    if (kindEntry >= 0) app.setFRUStateEntry(kindEntry, KIPDApp::NO_BOARD_TYPE);
    if (carriesSubUnits(kind)) clearSubUnits(app, n);
    if (kind.place != KindPlace::SUB_UNIT) return;
    if (app.getFRUStateEntry(KIPDApp::slot1StateIndex(n)) != KIPDApp::FRU_ABSENT) return;
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k)
        if (app.getFRUStateEntry(KIPDApp::subStateIndex(n, k)) != KIPDApp::FRU_ABSENT) return;
    app.setFRUStateEntry(KIPDApp::slot1KindIndex(n), KIPDApp::NO_BOARD_TYPE);
}

// The present children of CSB or expander n, before the parent itself
// (the parent's mutex held). Pending children stay. For a refresh the
// removed children are left insert pending with their kinds (and a PCI
// board's present cassettes and cards with it), for the parent's re-insert
// to bring back.
int removeChildren(KIPDApp& app, FRUTreeProxy& tree, SelectedFRU parent, int n, bool served, bool refresh) {
    for (const Child& c : childrenOf(app, parent, n)) {
        if (!inTree(app.getFRUStateEntry(c.entry))) continue;
        if (served) {
            if (!c.fru) {
                MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, c.kind, c.label, n);
                return KIPD_UNKNOWN_FRU_TYPE;
            }
            const FRUKind& kind = fruKind(*c.fru);
            if (int r = treeChange(tree, kind, kind.removeOp, n, 0); r != 0) return r;
        }
        if (refresh && c.fru) {
            app.setFRUStateEntry(c.entry, KIPDApp::FRU_INSERT_PENDING);
            if (carriesSubUnits(fruKind(*c.fru))) keepSubUnitsPending(app, n);
        } else if (parent == SelectedFRU::CSB) {
            app.setFRUStateEntry(c.entry, KIPDApp::FRU_ABSENT);
        } else if (c.entry == KIPDApp::slot0StateIndex(n)) {
            app.setFRUStateEntry(c.entry, KIPDApp::FRU_ABSENT);
            app.setFRUStateEntry(KIPDApp::slot0KindIndex(n), KIPDApp::NO_BOARD_TYPE);
        } else {
            app.setFRUStateEntry(c.entry, KIPDApp::FRU_ABSENT);
            app.setFRUStateEntry(KIPDApp::slot1KindIndex(n), KIPDApp::NO_BOARD_TYPE);
            clearSubUnits(app, n);
        }
        if (parent == SelectedFRU::EXPANDER) {
            if (c.entry == KIPDApp::slot0StateIndex(n)) {
                app.dumpSlot0FRUState();
            } else {
                app.dumpSlot1FRUState();
                app.dumpCassFRUState();
            }
        }
    }
    return 0;
}

// Takes the cassettes and cards of PCI board n of `board` that are in the
// tree out of it, one by one, and leaves them insert pending with their
// kinds (the expander's mutex held), for the board's power-on. The board is
// dark already: one the tree fails to let go waits pending all the same
// (the power-on's insert finds it there), and the first failure is returned.
int takeOutSubUnits(KIPDApp& app, FRUTreeProxy& tree, const FRUKind& board, int n, bool served) {
    int result = 0;
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        const int entry = KIPDApp::subStateIndex(n, k);
        if (app.getFRUStateEntry(entry) != KIPDApp::FRU_POWERED_ON) continue;
        const std::optional<SelectedFRU> fru =
            subUnitAt(board.boardKind, k, app.getFRUStateEntry(KIPDApp::subKindIndex(n, k)));
        if (served && fru) {
            const FRUKind& kind = fruKind(*fru);
            const int r = treeChange(tree, kind, kind.removeOp, n, subUnitPlace(board.boardKind, k)->sub);
            if (result == 0) result = r;
        }
        app.setFRUStateEntry(entry, KIPDApp::FRU_INSERT_PENDING);
    }
    return result;
}

// The kind the removal of a selection works on: an HPCI+ 3V place holds a
// 3VX cassette when its SEEPROM said so.
const FRUKind& removedKind(const KIPDApp& app, const FRUSelection& s) {
    if (s.fru == SelectedFRU::HPCIX_3V_CASS &&
        app.getFRUStateEntry(stateEntryOf(s) - KIPDApp::SUB_STATE_BASE + KIPDApp::SUB_KIND_BASE) ==
            COMP_C3VX_CASSETTE)
        return fruKind(SelectedFRU::HPCIX_3VX_CASS);
    return fruKind(s.fru);
}

}  // namespace

int removeEvent(KIPDApp& app, const char* text, bool refresh) {
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    FRUSelection s;
    if (int rc = app.selectEventFRU(text, FRUDispatcher::REMOVE, s); rc != 0) return rc;
    const bool served = KIPDApp::checkDoorOK(FRU_EVENT_DOOR);
    const FRUKind& selected = fruKind(s.fru);
    const int n = s.number;
    const int entry = stateEntryOf(s);
    if (app.getFRUStateEntry(entry) == KIPDApp::FRU_ABSENT) {
        logKindLine(kSource, selected, selected.alreadyRemoved, n, s.sub);
        return 0;
    }
    logKindLine(kSource, selected, selected.removing, n, s.sub);
    {
        FRUKindLock lock(app, kindMutex(app, selected, n));
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        // Removed by another event since the look above.
        if (app.getFRUStateEntry(entry) == KIPDApp::FRU_ABSENT) {
            logKindLine(kSource, selected, selected.alreadyRemoved, n, s.sub);
            return 0;
        }
        if (s.fru == SelectedFRU::CSB || s.fru == SelectedFRU::EXPANDER) {
            if (int r = removeChildren(app, tree, s.fru, n, served, refresh); r != 0) return r;
        }
        const FRUKind& kind = removedKind(app, s);
        const int sub = isSubUnit(s.fru) ? s.sub : 0;
        if (served) {
            if (int r = treeChange(tree, kind, kind.removeOp, n, sub); r != 0) {
                // A pending FRU may never have reached the tree, which may
                // then fail to remove it; it is gone all the same, and
                // keeping the mark would pitch every later insert of it.
                if (app.getFRUStateEntry(entry) == KIPDApp::FRU_INSERT_PENDING) {
                    clearRemoved(app, kind, n, s.sub, false);
                    dumpAfter(app, kind, true);
                }
                return r;
            }
        }
        clearRemoved(app, kind, n, s.sub, refresh);
        dumpAfter(app, kind, true);
    }
    if (served) app.notifyObservers(QVAD_EVENT_COMPONENT_REMOVE, text);
    return 0;
}

void dropRefreshed(KIPDApp& app, const char* text) {
    FRUSelection s;
    if (app.selectEventFRU(text, FRUDispatcher::REMOVE, s) != 0) return;
    const FRUKind& kind = fruKind(s.fru);
    if (!carriesSubUnits(kind)) return;
    FRUKindLock lock(app, kindMutex(app, kind, s.number));
    if (lock.result() != 0 || app.getFRUStateEntry(stateEntryOf(s)) != KIPDApp::FRU_ABSENT) return;
    clearRemoved(app, kind, s.number, s.sub, false);
    dumpAfter(app, kind, true);
}

int powerOffKind(KIPDApp& app, SelectedFRU fru, int n, PowerCall call, bool* changed) {
    const FRUKind& kind = fruKind(fru);
    if (!kind.hasPower || n < 0 || n >= kind.count) return KIPD_INVALID_FRU_TYPE;
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    MSG_LOG(kSource, MSG_TRACE, 0, kind.poweringOff, n);
    FRUKindLock lock(app, kindMutex(app, kind, n));
    if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
    if (!powerMayProceed(app, kind, n, false, false, call)) return 0;
    const bool served = KIPDApp::checkDoorOK(FRU_EVENT_DOOR);
    if (served) {
        // A power-off the tree refuses leaves the FRU, and the cassettes
        // and cards of a PCI board, as they were.
        if (int r = treeChange(tree, kind, kind.powerOffOp, n, 0); r != 0) return r;
    }
    app.setFRUStateEntry(stateIndex(kind, n, 0), KIPDApp::FRU_POWERED_OFF);
    // The cassettes and cards of a PCI board went dark with it: they leave
    // the tree and wait insert pending, with their kinds, for its power-on.
    const int result = carriesSubUnits(kind) ? takeOutSubUnits(app, tree, kind, n, served) : 0;
    dumpAfter(app, kind, false);
    if (changed) *changed = true;
    return result;
}

}  // namespace kipd

int KIPDApp::handleRemoveEvent(const char* text) { return kipd::removeEvent(*this, text, false); }

int KIPDApp::handlePowerOffEvent(const char* text) {
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::POWER_OFF, s); rc != 0) return rc;
    const kipd::FRUKind& kind = kipd::fruKind(s.fru);
    if (!kind.hasPower) {
        MSG_LOG("KIPDHandleRemoveEvent.cpp", MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
        return KIPD_INVALID_FRU_TYPE;
    }
    const bool served = checkDoorOK(FRU_EVENT_DOOR);
    if (getFRUStateEntry(stateEntryOf(s)) == FRU_POWERED_OFF) {
        MSG_LOG("KIPDHandleRemoveEvent.cpp", MSG_TRACE, 0, kind.alreadyOff, s.number);
        return 0;
    }
    bool changed = false;
    if (int r = kipd::powerOffKind(*this, s.fru, s.number, kipd::PowerCall::EVENT, &changed); r != 0) return r;
    if (changed && served) notifyObservers(QVAD_EVENT_BOARD_POWER_OFF, text);
    return 0;
}

int KIPDApp::handlePowerOffFanTray(hux::FanTrays n) {
    return kipd::powerOffKind(*this, SelectedFRU::FAN_TRAY, n, kipd::PowerCall::HANDLER);
}

int KIPDApp::handlePowerOffPowerSupply(hux::PsNum n) {
    return kipd::powerOffKind(*this, SelectedFRU::POWER_SUPPLY, n, kipd::PowerCall::HANDLER);
}
