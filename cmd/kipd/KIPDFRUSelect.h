// The text of an environmental monitor or refresh event, and which FRU it
// names for each of the four event dispatchers (insert, remove, power on,
// power off).
//
// The text is an optional board kind (a decimal integer, read only when the
// text starts with a digit: the kind of the slot board concerned or, for a
// cassette or Optlink card, of the slot-1 board carrying it; 41 without it),
// then the component name: the next word after white space ("EX7", "IO3",
// "IO3/C3V1", "SCPER0"). Anything after the name is not looked at.
//
// The FRU kind is chosen by the kind word of the component and the board
// kind; the first row of the selection rule that the dispatcher takes part
// in and that matches wins. Numbers are checked against their kind's range
// here, so a selection never indexes outside its group of the state table.
#pragma once

#include <optional>
#include <string>

#include "HUXComponent.h"

enum class FRUDispatcher { INSERT, REMOVE, POWER_ON, POWER_OFF };

enum class SelectedFRU {
    FAN_TRAY,
    POWER_SUPPLY,
    CSB,
    EXPANDER,
    SC,
    SC_PER,
    CPU,            // slot-0 CPU board
    KCPU,           // slot-1 boards
    SPCI,
    ZPCI,
    HPCI,
    HPCIX,
    HPCI_3V_CASS,   // sub-units of a slot-1 board
    HPCI_5V_CASS,
    HPCIX_3V_CASS,  // 3V or 3VX cassette: its SEEPROM tells which
    HPCIX_3VX_CASS, // never selected by a text: a 3V place whose SEEPROM says 3VX
    HPCIX_5V_CASS,
    ZPCI_3V_CASS,
    ZPCI_5V_CASS,
    ZPCI_OPTLINK,
};

struct FRUSelection {
    SelectedFRU fru = SelectedFRU::FAN_TRAY;
    // The board kind the text starts with, 41 (NO_BOARD_TYPE) without one.
    int boardKind = COMP_NONE;
    // The unit number, or the expander number for slot boards and sub-units.
    int number = 0;
    // The cassette or card number (first sub-unit byte); 0 for the ZPCI
    // cassettes, whose board has one of each.
    int sub = 0;
    // The kind word of the component ("ft", "io", "c3v", ...).
    std::string kindWord;
    // The component the name describes. For a cassette or card the carrier
    // is the text's board kind, so that its SEEPROM can be found.
    HUXComponent component;
};

// Longest event text looked at; a longer one is refused.
constexpr std::size_t MAX_FRU_EVENT_TEXT = 256;

// The FRU that `text` names for dispatcher `d`, or nothing when the text
// names none that the dispatcher takes (no text, no or an unparsable name, a
// board kind that does not fit an int, a number out of range, a kind word
// that no row accepts).
std::optional<FRUSelection> selectFRU(const char* text, FRUDispatcher d);

// Whether the selection is a slot board, or a cassette or card of a slot-1
// board (answered from the FRU-kind table, KIPDFRUKind.h).
bool isSlotBoard(SelectedFRU fru);
bool isSubUnit(SelectedFRU fru);
// The slot-1 board kind a sub-unit selection belongs to (2, 7 or 5).
int carrierKindOf(SelectedFRU fru);

// Where a sub-unit is kept in the state table: its position k (0-3) on its
// slot-1 board. HPCI: 3V cassette c at c, 5V cassette c at 2 + c; HPCI+: 3V
// or 3VX cassette c at c (0-2), the 5V cassette at 3; ZPCI: Optlink card p
// at p, the 3V cassette at 2, the 5V cassette at 3. -1 for other selections.
int subUnitPosition(SelectedFRU fru, int sub);

// The state table entry of the selected FRU's state (for a sub-unit: the
// sub-unit's state entry).
int stateEntryOf(const FRUSelection& s);
