// One row per FRU kind the daemon follows: where its state and kind live in
// the FRU state table, which FRU-kind mutex guards it, the FRU tree calls
// that insert, remove and power it, the environmental query that says it is
// powered, its dumps and every line the handlers log for it. The insert,
// remove, power-on and power-off handling read their per-kind facts from
// here only, so each rule of the handlers is written once for every kind.
//
// The children of a kind are here too: the SC and SC peripheral board of a
// CSB, the slot boards of an expander (by their recorded board kind) and the
// cassettes and Optlink cards of a slot-1 PCI board (by their place).
#pragma once

#include <pthread.h>

#include <optional>
#include <vector>

#include "FRUTreeProxy.h"
#include "KIPDFRUSelect.h"

class KIPDApp;
class QvadDataServiceProxy;

namespace kipd {

// The FRU-kind mutex that guards a kind: one for all fan trays, one for all
// power supplies, one per CSB (also its SC and SC peripheral board), one per
// expander (also its slot boards, cassettes and cards).
enum class KindMutex { FAN_TRAYS, POWER_SUPPLIES, CSB, EXPANDER };

// Where a kind's state entry lives.
enum class KindPlace { UNIT, SLOT0, SLOT1, SUB_UNIT };

using DumpFn = void (KIPDApp::*)();
// Whether the environmental monitor reports unit n (of `boardKind`, for a
// slot-1 board) powered: 0 and `on`, or the query's failure.
using PoweredQuery = int (*)(QvadDataServiceProxy& qvad, int n, int boardKind, bool& on);

struct FRUKind {
    SelectedFRU fru;
    const char* name;          // as its pitch lines name it ("Fan Tray", "EXB", ...)
    KindMutex mutex;
    KindPlace place;
    int stateBase;             // units: base of its state entries
    int count;                 // units and boards: how many there are
    int location;              // location code of its presence query
    int ctType;                // container type of its display text
    int boardKind;             // a slot board's kind; a sub-unit's carrier kind; else NO_BOARD_TYPE
    bool twoNumbers;           // its lines name the cassette or card number too
    FRUTreeOp insertOp, removeOp;
    bool hasPower;             // the tree powers it on and off (not sub-units)
    FRUTreeOp powerOnOp, powerOffOp;
    PoweredQuery powered;      // null for sub-units
    DumpFn dump;               // after a change of its entries
    // Insert: the trace line, the pitch line, the pending line (null for
    // kinds without a parent) and whether an insert notifies observers.
    const char* inserting;
    const char* alreadyPresent;
    const char* pending;
    bool notifiesInsert;
    // Remove: the line before removing, the pitch line.
    const char* removing;
    const char* alreadyRemoved;
    // Power on and off: the trace lines and the pitch lines.
    const char* poweringOn;
    const char* alreadyOn;
    const char* poweringOff;
    const char* alreadyOff;
};

// The row of a kind.
const FRUKind& fruKind(SelectedFRU fru);

// The mutex, the state entry and the kind entry (-1 when it has none) of
// FRU n (sub: its cassette or card number) of a kind.
pthread_mutex_t* kindMutex(KIPDApp& app, const FRUKind& kind, int n);
int stateIndex(const FRUKind& kind, int n, int sub);
int kindIndex(const FRUKind& kind, int n, int sub);

// The slot board kind of a slot-1 board kind code (KCPU ... HPCI+), or
// nothing for a code that names none.
std::optional<SelectedFRU> slot1Board(int boardKind);
// Whether a slot-1 board of this kind carries cassettes or cards.
bool carriesSubUnits(int boardKind);

// One place of the cassettes and cards of a slot-1 PCI board, by position
// 0-3: what sits there, its number, how the start-up asks its presence (a
// cassette slot or an Optlink card number) and the component type its kind
// is read with.
struct SubUnitPlace {
    SelectedFRU fru;
    int sub;
    bool optlink;
    int presence;
    int type;
};
// The place at position k of a board of `boardKind`, or nullptr.
const SubUnitPlace* subUnitPlace(int boardKind, int k);
// The kind that sits at position k given the sub-unit kind recorded there
// (an HPCI+ 3V place holds a 3VX cassette when its SEEPROM said so).
std::optional<SelectedFRU> subUnitAt(int boardKind, int k, int recordedKind);
// The highest cassette or card number of a sub-unit kind (-1: its number
// is not looked at, the board has one of it).
int maxSubOf(SelectedFRU fru);

// A child of a CSB (its SC and SC peripheral board) or of an expander (its
// slot-0 and slot-1 boards): its state entry and, when its recorded board
// kind names one, its kind.
struct Child {
    int entry;
    std::optional<SelectedFRU> fru;
    const char* label;   // "SB" or "IO" in a bad board kind message
    int kind;            // its recorded board kind
};
std::vector<Child> childrenOf(const KIPDApp& app, SelectedFRU parent, int n);

// Whether a state means the FRU is in the FRU tree.
bool inTree(int state);

// The parent rule, the one home of the invariant that every handler keeps
// under the kind's mutex (a FRU and its parent share that mutex): a FRU is
// recorded present (2, 3 or 4) and is in the FRU tree only while its parent
// holds it; a FRU whose parent does not waits insert pending. An SC or SC
// peripheral board needs its CSB, a slot board its expander, in the tree; a
// cassette or card needs its slot-1 board in the tree and not powered off
// (a dark board's cassettes wait for its power-on, and so does one whose
// kind its board, not yet powered on, could not give).
//
// The state entry of the parent of FRU n of `kind`, or -1 for the kinds
// without one, and whether a parent in state `parentState` holds it.
int parentStateIndex(const FRUKind& kind, int n);
bool parentHolds(const FRUKind& kind, int parentState);
// Both at once, on the table as it is now (the kind's mutex held).
bool parentHoldsNow(const KIPDApp& app, const FRUKind& kind, int n);

// Logs one of the kind's lines: with the number only, or with the number
// and the cassette or card number.
void logKindLine(const char* source, const FRUKind& kind, const char* format, int n, int sub);

}  // namespace kipd
