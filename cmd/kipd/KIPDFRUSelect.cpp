// The event text and the FRU-kind selection shared by the event dispatchers.
#include "KIPDFRUSelect.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

#include "KIPDApp.h"

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The pieces of an event text: the board kind and the component name.
struct EventText {
    int boardKind = COMP_NONE;
    std::string name;
};

// Reads the leading board kind (only when the text starts with a digit) and
// the next word. Nothing for a kind that does not fit an int or a text
// without a name.
std::optional<EventText> splitText(std::string_view text) {
    EventText out;
    std::size_t pos = 0;
    if (!text.empty() && isDigit(text[0])) {
        long long kind = 0;
        while (pos < text.size() && isDigit(text[pos])) {
            kind = kind * 10 + (text[pos] - '0');
            if (kind > INT_MAX) return std::nullopt;
            ++pos;
        }
        out.boardKind = static_cast<int>(kind);
    }
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && !isSpace(text[pos])) ++pos;
    if (pos == start) return std::nullopt;
    out.name.assign(text.substr(start, pos - start));
    return out;
}

struct Participation {
    bool insert, remove, powerOn, powerOff;
    bool takes(FRUDispatcher d) const {
        switch (d) {
        case FRUDispatcher::INSERT: return insert;
        case FRUDispatcher::REMOVE: return remove;
        case FRUDispatcher::POWER_ON: return powerOn;
        case FRUDispatcher::POWER_OFF: return powerOff;
        }
        return false;
    }
};

constexpr Participation kAll{true, true, true, true};
constexpr Participation kPowerOnly{false, false, true, true};
constexpr Participation kPresenceOnly{true, true, false, false};

// One row of the selection rule. An empty word matches any word (or, with
// `notWord`, any word but `word`); a board kind of -1 matches any kind.
struct Row {
    std::string_view word;
    bool notWord;
    int boardKind;
    SelectedFRU fru;
    Participation takesPart;
};

constexpr std::array<Row, 20> kRows{{
    {"ft", false, -1, SelectedFRU::FAN_TRAY, kAll},
    {"ps", false, -1, SelectedFRU::POWER_SUPPLY, kAll},
    {"cs", false, -1, SelectedFRU::CSB, kAll},
    {"ex", false, -1, SelectedFRU::EXPANDER, kAll},
    {"sc", false, -1, SelectedFRU::SC, kAll},
    {"scper", false, -1, SelectedFRU::SC_PER, kAll},
    {"", false, COMP_CPU_BOARD, SelectedFRU::CPU, kAll},
    {"", false, COMP_KCPU_BOARD, SelectedFRU::KCPU, kAll},
    {"", false, COMP_SPCI_BOARD, SelectedFRU::SPCI, kAll},
    {"io", false, COMP_ZPCI_BOARD, SelectedFRU::ZPCI, kAll},
    {"io", true, COMP_ZPCI_BOARD, SelectedFRU::ZPCI, kPowerOnly},
    {"io", false, COMP_HPCI_BOARD, SelectedFRU::HPCI, kAll},
    {"io", false, COMP_HPCIX_BOARD, SelectedFRU::HPCIX, kAll},
    {"c3v", false, COMP_HPCI_BOARD, SelectedFRU::HPCI_3V_CASS, kPresenceOnly},
    {"c5v", false, COMP_HPCI_BOARD, SelectedFRU::HPCI_5V_CASS, kPresenceOnly},
    {"c3v", false, COMP_HPCIX_BOARD, SelectedFRU::HPCIX_3V_CASS, kPresenceOnly},
    {"c5v", false, COMP_HPCIX_BOARD, SelectedFRU::HPCIX_5V_CASS, kPresenceOnly},
    {"c3v", false, COMP_ZPCI_BOARD, SelectedFRU::ZPCI_3V_CASS, kPresenceOnly},
    {"c5v", false, COMP_ZPCI_BOARD, SelectedFRU::ZPCI_5V_CASS, kPresenceOnly},
    {"pars", false, COMP_ZPCI_BOARD, SelectedFRU::ZPCI_OPTLINK, kPresenceOnly},
}};

bool rowMatches(const Row& row, const std::string& word, int boardKind) {
    if (row.boardKind >= 0 && row.boardKind != boardKind) return false;
    if (row.word.empty()) return true;
    return (row.word == word) != row.notWord;
}

// The highest unit number of a selection.
int maxNumber(SelectedFRU fru) {
    switch (fru) {
    case SelectedFRU::FAN_TRAY: return KIPDApp::NUM_FAN_TRAYS - 1;
    case SelectedFRU::POWER_SUPPLY: return KIPDApp::NUM_POWER_SUPPLIES - 1;
    case SelectedFRU::CSB:
    case SelectedFRU::SC:
    case SelectedFRU::SC_PER: return KIPDApp::NUM_CSBS - 1;
    default: return KIPDApp::NUM_EXPANDERS - 1;
    }
}

// The highest cassette or card number of a sub-unit selection; -1 when the
// selection's number is not looked at (the ZPCI board has one cassette of
// each kind).
int maxSub(SelectedFRU fru) {
    switch (fru) {
    case SelectedFRU::HPCI_3V_CASS:
    case SelectedFRU::HPCI_5V_CASS: return 1;
    case SelectedFRU::HPCIX_3V_CASS: return 2;
    case SelectedFRU::HPCIX_5V_CASS: return 0;
    case SelectedFRU::ZPCI_OPTLINK: return 1;
    default: return -1;
    }
}

}  // namespace

bool isSlotBoard(SelectedFRU fru) {
    switch (fru) {
    case SelectedFRU::CPU:
    case SelectedFRU::KCPU:
    case SelectedFRU::SPCI:
    case SelectedFRU::ZPCI:
    case SelectedFRU::HPCI:
    case SelectedFRU::HPCIX: return true;
    default: return false;
    }
}

bool isSubUnit(SelectedFRU fru) { return carrierKindOf(fru) != COMP_NONE; }

int carrierKindOf(SelectedFRU fru) {
    switch (fru) {
    case SelectedFRU::HPCI_3V_CASS:
    case SelectedFRU::HPCI_5V_CASS: return COMP_HPCI_BOARD;
    case SelectedFRU::HPCIX_3V_CASS:
    case SelectedFRU::HPCIX_5V_CASS: return COMP_HPCIX_BOARD;
    case SelectedFRU::ZPCI_3V_CASS:
    case SelectedFRU::ZPCI_5V_CASS:
    case SelectedFRU::ZPCI_OPTLINK: return COMP_ZPCI_BOARD;
    default: return COMP_NONE;
    }
}

int subUnitPosition(SelectedFRU fru, int sub) {
    switch (fru) {
    case SelectedFRU::HPCI_3V_CASS: return sub >= 0 && sub <= 1 ? sub : -1;
    case SelectedFRU::HPCI_5V_CASS: return sub >= 0 && sub <= 1 ? 2 + sub : -1;
    case SelectedFRU::HPCIX_3V_CASS: return sub >= 0 && sub <= 2 ? sub : -1;
    case SelectedFRU::HPCIX_5V_CASS: return 3;
    case SelectedFRU::ZPCI_OPTLINK: return sub >= 0 && sub <= 1 ? sub : -1;
    case SelectedFRU::ZPCI_3V_CASS: return 2;
    case SelectedFRU::ZPCI_5V_CASS: return 3;
    default: return -1;
    }
}

int stateEntryOf(const FRUSelection& s) {
    const int n = s.number;
    switch (s.fru) {
    case SelectedFRU::FAN_TRAY: return KIPDApp::ftStateIndex(n);
    case SelectedFRU::POWER_SUPPLY: return KIPDApp::psStateIndex(n);
    case SelectedFRU::CSB: return KIPDApp::csbStateIndex(n);
    case SelectedFRU::EXPANDER: return KIPDApp::exbStateIndex(n);
    case SelectedFRU::SC: return KIPDApp::scStateIndex(n);
    case SelectedFRU::SC_PER: return KIPDApp::scPerStateIndex(n);
    case SelectedFRU::CPU: return KIPDApp::slot0StateIndex(n);
    case SelectedFRU::KCPU:
    case SelectedFRU::SPCI:
    case SelectedFRU::ZPCI:
    case SelectedFRU::HPCI:
    case SelectedFRU::HPCIX: return KIPDApp::slot1StateIndex(n);
    default: return KIPDApp::subStateIndex(n, subUnitPosition(s.fru, s.sub));
    }
}

std::optional<FRUSelection> selectFRU(const char* text, FRUDispatcher d) {
    if (text == nullptr) return std::nullopt;
    const std::size_t len = strnlen(text, MAX_FRU_EVENT_TEXT + 1);
    if (len > MAX_FRU_EVENT_TEXT) return std::nullopt;
    std::optional<EventText> parts = splitText(std::string_view(text, len));
    if (!parts) return std::nullopt;

    FRUSelection sel;
    // A name that does not parse names no FRU, whatever the board kind.
    if (sel.component.initComponent(parts->name.c_str()) != 0) return std::nullopt;
    sel.boardKind = parts->boardKind;
    sel.kindWord = sel.component.fruID();
    sel.number = sel.component.getNumber();
    sel.sub = sel.component.getSub(0);

    const Row* chosen = nullptr;
    for (const Row& row : kRows) {
        if (row.takesPart.takes(d) && rowMatches(row, sel.kindWord, sel.boardKind)) {
            chosen = &row;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    sel.fru = chosen->fru;

    if (sel.number < 0 || sel.number > maxNumber(sel.fru)) return std::nullopt;
    if (isSubUnit(sel.fru)) {
        const int top = maxSub(sel.fru);
        if (top < 0) {
            sel.sub = 0;
        } else if (sel.sub < 0 || sel.sub > top) {
            return std::nullopt;
        }
        sel.component.setSub(0, sel.sub);
        sel.component.setCarrier(sel.boardKind);
    } else if (sel.component.getLocation() == LOC_SLOT1 && isSlotBoard(sel.fru)) {
        sel.component.setType(sel.boardKind);
    }
    return sel;
}
