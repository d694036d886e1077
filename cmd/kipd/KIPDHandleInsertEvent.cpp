// KIPDApp: insert handling. The dispatcher applies the parent-presence rules
// (an SC or SC peripheral board needs its CSB, a slot board its expander, a
// cassette or Optlink card its slot-1 board) and marks a FRU whose parent is
// missing insert pending; the per-kind handler inserts one FRU into the FRU
// tree under its kind's mutex, records it in the state table (not in rebuild
// mode), and runs the power-on handler when the environmental data service
// reports the FRU powered. The CSB and expander handlers then insert the
// children left pending. Every per-kind fact comes from the FRU-kind table.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "FRUData.h"
#include "FRUTreeProxy.h"
#include "HUXComponent.h"
#include "HuxDoors.h"
#include "KIPDApp.h"
#include "KIPDFRUKind.h"
#include "KIPDHandlerSupport.h"
#include "MsgLib.h"
#include "QVADEvent.h"
#include "QvadDataServiceProxy.h"

namespace kipd {

namespace {

constexpr const char* kSource = "KIPDHandleInsertEvent.cpp";

// A handler called with a number outside its kind's range (a caller's
// fault: the dispatcher checks the event's numbers) touches nothing.
int badNumber(const FRUKind& kind, int n, int sub) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE,
            std::string(kind.name) + " " + std::to_string(n) + "/" + std::to_string(sub));
    return KIPD_INVALID_FRU_TYPE;
}

bool validNumbers(const FRUKind& kind, int n, int sub) {
    const int count = kind.place == KindPlace::SUB_UNIT ? KIPDApp::NUM_EXPANDERS : kind.count;
    if (n < 0 || n >= count) return false;
    return kind.place != KindPlace::SUB_UNIT || subUnitPosition(kind.fru, sub) >= 0;
}

// Records the kind of expander n's slot-1 board (expander mutex held). The
// cassettes and cards left pending for a board of another kind cannot sit on
// this one: they are dropped rather than inserted in the places of its own.
void adoptSlot1Kind(KIPDApp& app, int n, int boardKind) {
    const int recorded = app.getFRUStateEntry(KIPDApp::slot1KindIndex(n));
    if (recorded != KIPDApp::NO_BOARD_TYPE && recorded != boardKind) {
        bool dropped = false;
        for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
            if (app.getFRUStateEntry(KIPDApp::subStateIndex(n, k)) != KIPDApp::FRU_INSERT_PENDING) continue;
            app.setFRUStateEntry(KIPDApp::subStateIndex(n, k), KIPDApp::FRU_ABSENT);
            app.setFRUStateEntry(KIPDApp::subKindIndex(n, k), KIPDApp::NO_BOARD_TYPE);
            dropped = true;
        }
        if (dropped) {
            MSG_LOG(kSource, MSG_TRACE, 0, "IO%1$d: pending sub-FRUs of board type %2$d dropped for board type %3$d", n,
                    recorded, boardKind);
            app.dumpCassFRUState();
        }
    }
    app.setFRUStateEntry(KIPDApp::slot1KindIndex(n), boardKind);
}

// Whether a cassette or card of `kind` may take its place on expander n's
// slot-1 board: the slot's recorded board kind (of the board, or of the
// cassettes already waiting for one) is its carrier's, or none is known.
bool carrierFits(const KIPDApp& app, const FRUKind& kind, int n) {
    const int recorded = app.getFRUStateEntry(KIPDApp::slot1KindIndex(n));
    return recorded == KIPDApp::NO_BOARD_TYPE || recorded == kind.boardKind;
}

int queryFailed(const FRUKind& kind, int n, int rc) {
    MSG_LOG(kSource, MSG_ERROR, KIPD_GET_STATE_DATA_FAILED, fruText(kind.ctType, n, 0), rc);
    return rc;
}

}  // namespace

namespace {

// Marks FRU n of `kind` (sub: its cassette or card number) insert pending
// for a parent that does not hold it (the kind's mutex held). A slot board
// keeps its board kind; an empty slot records the board kind its waiting
// cassettes and cards need.
void markPending(KIPDApp& app, const FRUKind& kind, int n, int sub) {
    MSG_LOG(kSource, MSG_TRACE, 0, kind.pending, n);
    app.setFRUStateEntry(stateIndex(kind, n, sub), KIPDApp::FRU_INSERT_PENDING);
    if (kind.place == KindPlace::SLOT0) app.setFRUStateEntry(KIPDApp::slot0KindIndex(n), kind.boardKind);
    if (kind.place == KindPlace::SLOT1) adoptSlot1Kind(app, n, kind.boardKind);
    if (kind.place == KindPlace::SUB_UNIT &&
        app.getFRUStateEntry(KIPDApp::slot1StateIndex(n)) == KIPDApp::FRU_ABSENT)
        app.setFRUStateEntry(KIPDApp::slot1KindIndex(n), kind.boardKind);
    (app.*kind.dump)();
}

// The kind at place k of expander n's PCI board of `boardKind`, for its
// insert by the board's sweep. A cassette or card that came while the board
// was dark has no kind yet: it is read now that the board is powered.
std::optional<SelectedFRU> pendingSubUnit(KIPDApp& app, int boardKind, int n, int k) {
    int recorded = app.getFRUStateEntry(KIPDApp::subKindIndex(n, k));
    if (recorded == KIPDApp::NO_BOARD_TYPE) {
        const int read = subUnitKind(app, boardKind, n, k);
        FRUKindLock lock(app, app.expanderMutex(n));
        if (lock.result() != 0) return std::nullopt;
        if (app.getFRUStateEntry(KIPDApp::subStateIndex(n, k)) != KIPDApp::FRU_INSERT_PENDING) return std::nullopt;
        if (app.getFRUStateEntry(KIPDApp::subKindIndex(n, k)) == KIPDApp::NO_BOARD_TYPE)
            app.setFRUStateEntry(KIPDApp::subKindIndex(n, k), read);
        recorded = app.getFRUStateEntry(KIPDApp::subKindIndex(n, k));
    }
    return subUnitAt(boardKind, k, recorded);
}

// The power event kept for a FRU that waited insert pending, applied when
// the monitor cannot say at its insert whether it is powered.
int applyKeptPowerEvent(KIPDApp& app, SelectedFRU fru, int n, hux::YesNo rebuild, int kept) {
    MSG_LOG(kSource, MSG_TRACE, 0, "%1$s %2$d: applying the power %3$s event kept while insert pending",
            fruKind(fru).name, n, kept == QVAD_EVENT_BOARD_POWER_ON ? "on" : "off");
    return kept == QVAD_EVENT_BOARD_POWER_ON ? powerOnKind(app, fru, n, rebuild, PowerCall::HANDLER)
                                             : powerOffKind(app, fru, n, PowerCall::HANDLER);
}

// The power state of FRU n, just inserted, as the monitor tells it: its
// power-on handler runs when it is powered. When the monitor cannot answer,
// the power event kept while the FRU waited insert pending stands in; with
// none kept the query's failure is the result and the FRU stays present.
int applyPowerState(KIPDApp& app, SelectedFRU fru, int n, hux::YesNo rebuild, int kept) {
    const FRUKind& kind = fruKind(fru);
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    bool powered = false;
    if (int rc = kind.powered(qvad, n, kind.boardKind, powered); rc != 0) {
        queryFailed(kind, n, rc);
        if (kept == KIPDApp::NO_POWER_EVENT) return rc;
        // The monitor told its power while the FRU waited for its parent.
        return applyKeptPowerEvent(app, fru, n, rebuild, kept);
    }
    return powered ? powerOnKind(app, fru, n, rebuild, PowerCall::HANDLER) : 0;
}

}  // namespace

int insertPendingChildren(KIPDApp& app, SelectedFRU parent, int n) {
    for (const Child& c : childrenOf(app, parent, n)) {
        if (app.getFRUStateEntry(c.entry) != KIPDApp::FRU_INSERT_PENDING) continue;
        if (!c.fru) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, c.kind, c.label, n);
            return KIPD_UNKNOWN_FRU_TYPE;
        }
        if (int r = insertKind(app, *c.fru, n, 0, hux::NO, nullptr, KIPDApp::FRU_INSERT_PENDING); r != 0) return r;
    }
    const FRUKind& board = fruKind(parent);
    if (board.place != KindPlace::SLOT1 || !carriesSubUnits(board.boardKind)) return 0;
    // The cassettes and cards of a PCI board, in place order.
    for (int k = 0; k < KIPDApp::NUM_SUB_UNITS; ++k) {
        if (app.getFRUStateEntry(KIPDApp::subStateIndex(n, k)) != KIPDApp::FRU_INSERT_PENDING) continue;
        const std::optional<SelectedFRU> fru = pendingSubUnit(app, board.boardKind, n, k);
        if (!fru) continue;
        const int sub = subUnitPlace(board.boardKind, k)->sub;
        if (int r = insertKind(app, *fru, n, sub, hux::NO, nullptr, KIPDApp::FRU_INSERT_PENDING); r != 0) return r;
    }
    return 0;
}

int insertKind(KIPDApp& app, SelectedFRU fru, int n, int sub, hux::YesNo rebuild, bool* changed, int expected) {
    const FRUKind& kind = fruKind(fru);
    if (!validNumbers(kind, n, sub)) return badNumber(kind, n, sub);
    const bool subUnit = kind.place == KindPlace::SUB_UNIT;
    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    logKindLine(kSource, kind, kind.inserting, n, sub);
    int kept = KIPDApp::NO_POWER_EVENT;
    {
        FRUKindLock lock(app, kindMutex(app, kind, n));
        if (lock.result() != 0) return KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        const int entry = stateIndex(kind, n, sub);
        const int state = app.getFRUStateEntry(entry);
        if (rebuild) {
            // The tree is offered what the table holds at this moment: a
            // FRU removed, or left waiting for its parent, since the rebuild
            // read the table is left out.
            if (!inTree(state) || !parentHoldsNow(app, kind, n)) return 0;
        } else if (state != KIPDApp::FRU_ABSENT && state != KIPDApp::FRU_INSERT_PENDING) {
            // Another event inserted it since the caller looked.
            logKindLine(kSource, kind, kind.alreadyPresent, n, sub);
            return 0;
        } else if (expected >= 0 && state != expected) {
            // Removed, or left pending again, since the caller looked.
            return 0;
        } else if (!parentHoldsNow(app, kind, n)) {
            // The parent was removed (or its board went dark) since the
            // caller looked: the FRU waits for it, out of the tree.
            if (state == KIPDApp::FRU_ABSENT) markPending(app, kind, n, sub);
            return 0;
        }
        if (subUnit && !carrierFits(app, kind, n)) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_BAD_BRD_TYPE, app.getFRUStateEntry(KIPDApp::slot1KindIndex(n)), "IO",
                    n);
            return KIPD_UNKNOWN_FRU_TYPE;
        }
        if (KIPDApp::checkDoorOK(FRU_EVENT_DOOR)) {
            if (int r = treeChange(tree, kind, kind.insertOp, n, sub); r != 0) return r;
        }
        if (!rebuild) {
            app.setFRUStateEntry(entry, subUnit ? KIPDApp::FRU_POWERED_ON : KIPDApp::FRU_PRESENT);
            if (kind.place == KindPlace::SLOT0) app.setFRUStateEntry(kindIndex(kind, n, sub), kind.boardKind);
            if (kind.place == KindPlace::SLOT1) adoptSlot1Kind(app, n, kind.boardKind);
            if (!subUnit) kept = app.takeKeptPowerEvent(entry);
            (app.*kind.dump)();
            if (changed) *changed = true;
        }
    }
    if (subUnit) return 0;
    const int result = applyPowerState(app, fru, n, rebuild, kept);
    // A CSB or an expander in the tree holds its children whatever its own
    // power came to: those that waited for it follow it there even when its
    // power query or power-on failed, and that failure, logged where it
    // happened, stays the insert's result. A slot board's cassettes and
    // cards wait for its power-on instead.
    // A rebuild offers the tree what the table holds: a pending FRU is not
    // in it.
    if ((fru == SelectedFRU::CSB || fru == SelectedFRU::EXPANDER) && !rebuild) {
        const int swept = insertPendingChildren(app, fru, n);
        return result != 0 ? result : swept;
    }
    return result;
}

}  // namespace kipd

// ---------------------------------------------------------------------------
// The per-kind insert handlers.

int KIPDApp::handleInsertFanTray(hux::FanTrays n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::FAN_TRAY, n, 0, rebuild);
}
int KIPDApp::handleInsertPowerSupply(hux::PsNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::POWER_SUPPLY, n, 0, rebuild);
}
int KIPDApp::handleInsertCSB(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::CSB, n, 0, rebuild);
}
int KIPDApp::handleInsertEXB(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::EXPANDER, n, 0, rebuild);
}
int KIPDApp::handleInsertSC(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::SC, n, 0, rebuild);
}
int KIPDApp::handleInsertSCPer(hux::CSBNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::SC_PER, n, 0, rebuild);
}
int KIPDApp::handleInsertCPU(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::CPU, n, 0, rebuild);
}
int KIPDApp::handleInsertKCPU(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::KCPU, n, 0, rebuild);
}
int KIPDApp::handleInsertSPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::SPCI, n, 0, rebuild);
}
int KIPDApp::handleInsertZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::ZPCI, n, 0, rebuild);
}
int KIPDApp::handleInsertHPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCI, n, 0, rebuild);
}
int KIPDApp::handleInsertHPCIX(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCIX, n, 0, rebuild);
}
int KIPDApp::handleInsert3VCassHPCI(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCI_3V_CASS, n, c, rebuild);
}
int KIPDApp::handleInsert5VCassHPCI(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCI_5V_CASS, n, c, rebuild);
}
int KIPDApp::handleInsert3VCassHPCIX(hux::ExpNum n, hux::C3VPCINum c, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCIX_3V_CASS, n, c, rebuild);
}
int KIPDApp::handleInsert3VXCassHPCIX(hux::ExpNum n, hux::C3VXPCINum_t c, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCIX_3VX_CASS, n, c, rebuild);
}
int KIPDApp::handleInsert5VCassHPCIX(hux::ExpNum n, hux::C5VPCINum c, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::HPCIX_5V_CASS, n, c, rebuild);
}
int KIPDApp::handleInsert3VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::ZPCI_3V_CASS, n, 0, rebuild);
}
int KIPDApp::handleInsert5VCassZPCI(hux::ExpNum n, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::ZPCI_5V_CASS, n, 0, rebuild);
}
int KIPDApp::handleInsertOptlinkSZPCI(hux::ExpNum n, hux::OptlinkNum p, hux::YesNo rebuild) {
    return kipd::insertKind(*this, SelectedFRU::ZPCI_OPTLINK, n, p, rebuild);
}

// ---------------------------------------------------------------------------
// The insert dispatcher.

namespace {

constexpr const char* kSource = "KIPDHandleInsertEvent.cpp";

// The board kind and kind word an unselectable text shows, for the trace
// line after the refusal: the leading decimal kind (41 without one) and the
// kind word of the name after it (empty when it does not parse).
void traceUnselected(const char* text) {
    int kind = COMP_NONE;
    std::string word;
    if (text != nullptr) {
        const char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (v >= 0 && v <= 255) kind = static_cast<int>(v);
            p = end;
        }
        HUXComponent component;
        if (component.initComponent(p) == 0) word = component.fruID();
    }
    MSG_LOG(kSource, MSG_TRACE, 0, "fruID: %1$d & fruIDString: %2$s", kind, word);
}

enum class Decision { PITCHED, PENDING, INSERT, REFUSED };

// The dispatcher's decision, made under the kind's mutex (for the kinds
// with a parent it is also the parent's), so that a parent inserted at the
// same moment either is seen here or finds the pending mark when it looks
// for its pending children. A cassette or card also gets its kind read and
// recorded; `subKind` receives it.
Decision decide(KIPDApp& app, const FRUSelection& s, const char* text, int& result, int& subKind) {
    const kipd::FRUKind& kind = kipd::fruKind(s.fru);
    const int n = s.number;
    const int entry = stateEntryOf(s);
    kipd::FRUKindLock lock(app, kipd::kindMutex(app, kind, n));
    if (lock.result() != 0) {
        result = KIPD_PTHREAD_MUTEX_LOCK_FAILED;
        return Decision::REFUSED;
    }
    if (app.getFRUStateEntry(entry) != KIPDApp::FRU_ABSENT) {
        kipd::logKindLine(kSource, kind, kind.alreadyPresent, n, s.sub);
        return Decision::PITCHED;
    }
    const bool holds = kipd::parentHoldsNow(app, kind, n);
    if (kind.place == kipd::KindPlace::SUB_UNIT) {
        // The places of the board kinds overlap (an HPCI 3V cassette and a
        // ZPCI Optlink card share one): a cassette of another kind than the
        // board recorded in the slot, or than the cassettes already waiting
        // for it, would take the place of one of that board's own.
        if (!kipd::carrierFits(app, kind, n)) {
            MSG_LOG(kSource, MSG_ERROR, KIPD_INVALID_FRU_TYPE, text);
            result = KIPD_INVALID_FRU_TYPE;
            return Decision::REFUSED;
        }
        // A dark board's cassette cannot be read: it waits with no kind,
        // which the board's power-on reads. A board recorded powered off is
        // not asked; one in the tree but not yet powered on (a board comes
        // in before it is powered) may be dark too: a failed read waits for
        // its power-on. Any other failed read ends the event.
        const int board = app.getFRUStateEntry(KIPDApp::slot1StateIndex(n));
        if (board != KIPDApp::FRU_POWERED_OFF) {
            FRUData* data = app.getFRUData();
            hux::HUXComponentType_t read = COMP_NONE;
            const int rc = data == nullptr
                               ? static_cast<int>(KIPD_UNKNOWN_FRU_TYPE)
                               : kipd::guardedStoreCall([&] { return data->getSubFRUType(s.component, read); });
            if (rc == 0) {
                subKind = read;
                app.setFRUStateEntry(kipd::kindIndex(kind, n, s.sub), read);
            } else if (board != KIPDApp::FRU_PRESENT) {
                result = rc;
                return Decision::REFUSED;
            } else {
                kipd::markPending(app, kind, n, s.sub);
                return Decision::PENDING;
            }
        }
    }
    if (!holds) {
        kipd::markPending(app, kind, n, s.sub);
        return Decision::PENDING;
    }
    return Decision::INSERT;
}

}  // namespace

int KIPDApp::handleInsertEvent(const char* text) {
    FRUSelection s;
    if (int rc = selectEventFRU(text, FRUDispatcher::INSERT, s); rc != 0) {
        traceUnselected(text);
        return rc;
    }
    int result = 0;
    int subKind = COMP_NONE;
    switch (decide(*this, s, text, result, subKind)) {
    case Decision::PITCHED:
    case Decision::PENDING: return 0;
    case Decision::REFUSED: return result;
    case Decision::INSERT: break;
    }
    const SelectedFRU fru = s.fru == SelectedFRU::HPCIX_3V_CASS && subKind == COMP_C3VX_CASSETTE
                                ? SelectedFRU::HPCIX_3VX_CASS
                                : s.fru;
    bool changed = false;
    const int rc = kipd::insertKind(*this, fru, s.number, s.sub, hux::NO, &changed, FRU_ABSENT);
    if (rc != 0) {
        if (isSubUnit(s.fru)) {
            // The kind stays only with a FRU the table holds.
            kipd::FRUKindLock lock(*this, expanderMutex(s.number));
            const int entry = stateEntryOf(s);
            if (lock.result() == 0 && getFRUStateEntry(entry) == FRU_ABSENT)
                setFRUStateEntry(entry - SUB_STATE_BASE + SUB_KIND_BASE, NO_BOARD_TYPE);
        }
        return rc;
    }
    if (changed && kipd::fruKind(s.fru).notifiesInsert && checkDoorOK(FRU_EVENT_DOOR))
        notifyObservers(QVAD_EVENT_COMPONENT_INSERT, text);
    return 0;
}
