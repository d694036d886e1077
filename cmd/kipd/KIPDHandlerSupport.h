// Helpers shared by the insert, remove and power handlers of KIPDApp: the
// hold of one FRU-kind mutex and the failure messages that name a FRU.
#pragma once

#include <pthread.h>

#include <new>
#include <string>

#include "FRUTreeProxy.h"
#include "KIPDFRUSelect.h"
#include "MsgIds.h"
#include "hux.h"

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

// Releases every FRU-kind mutex, once, that start-up took before the
// object was made: at release() or at the end of the scope, whichever
// comes first, whatever the rebuild between them threw.
class HeldKindMutexes {
public:
    explicit HeldKindMutexes(KIPDApp& app) : app_(app) {}
    ~HeldKindMutexes() { release(); }
    HeldKindMutexes(const HeldKindMutexes&) = delete;
    HeldKindMutexes& operator=(const HeldKindMutexes&) = delete;
    void release();

private:
    KIPDApp& app_;
    bool held_ = true;
};

// How a power handler was reached; it decides what the handler re-checks
// under the kind's mutex before it records anything:
//   EVENT   the dispatcher: the FRU must be in the tree (neither absent
//           nor insert pending) and not already in the asked state;
//   HANDLER an insert handler or any other caller: the FRU must be in the
//           tree (in rebuild mode: still recorded);
//   POLLER  the power poller: the FRU must still be present and neither on
//           nor off, as it was when the poller asked the monitor.
enum class PowerCall { EVENT, HANDLER, POLLER };

struct FRUKind;
// The re-check of a power handler, made under the kind's mutex: whether
// FRU n of `kind` may now be recorded on (`on`) or off. Logs why not where
// an event is dropped; an event for a FRU waiting insert pending is kept
// for its insert (KIPDApp::keepPowerEvent).
bool powerMayProceed(KIPDApp& app, const FRUKind& kind, int n, bool rebuild, bool on, PowerCall call);

// One FRU tree call `op` (an insert, remove or power operation of `kind`)
// for FRU n (sub: its cassette or card number): 0 or the tree's result,
// logged as KIPD_FRU_TREE_UPDATE_FAILED. A tree that refuses an insert of a
// node it holds, or a remove of one it does not, is where it was asked to
// be: that refusal counts as done.
int treeChange(FRUTreeProxy& tree, const FRUKind& kind, FRUTreeOp op, int n, int sub);

// The kind of the cassette or card at place k of expander n's slot-1 board
// of `boardKind`, read from its SEEPROM; NO_BOARD_TYPE, logged, when it
// cannot be read.
int subUnitKind(KIPDApp& app, int boardKind, int n, int k);

// The per-kind handlers, written once for every kind from the FRU-kind
// table: 0 or the first failure. `changed`, when given, is set when the
// state table changed (an event that only logged changes nothing). An
// insert outside rebuild mode takes an absent or pending FRU, or only one
// in state `expected` when given (the state its caller decided on).
int insertKind(KIPDApp& app, SelectedFRU fru, int n, int sub, hux::YesNo rebuild, bool* changed = nullptr,
               int expected = -1);
int powerOnKind(KIPDApp& app, SelectedFRU fru, int n, hux::YesNo rebuild, PowerCall call, bool* changed = nullptr);
int powerOffKind(KIPDApp& app, SelectedFRU fru, int n, PowerCall call, bool* changed = nullptr);
// Inserts the children of FRU n of `parent` (CSB, expander or slot-1 PCI
// board) that wait insert pending. Not in rebuild mode: a pending FRU is
// not in the tree, so a rebuild has none to offer.
int insertPendingChildren(KIPDApp& app, SelectedFRU parent, int n);
// The remove dispatcher. For a refresh, the present children of a CSB or
// an expander are taken out of the tree and left insert pending, so that
// the re-insert of their parent brings them back.
int removeEvent(KIPDApp& app, const char* text, bool refresh);
// After a refresh whose re-insert failed: a PCI board the table still holds
// absent keeps nothing for a re-insert that did not come (its kind, its
// cassettes and cards pending), as a plain remove would have left it.
void dropRefreshed(KIPDApp& app, const char* text);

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
