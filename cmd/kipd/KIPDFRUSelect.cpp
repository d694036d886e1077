// The event text and the FRU-kind selection shared by the event dispatchers.
#include "KIPDFRUSelect.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

#include "KIPDApp.h"
#include "KIPDFRUKind.h"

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

}  // namespace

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

    const kipd::FRUKind& kind = kipd::fruKind(sel.fru);
    const int count = isSubUnit(sel.fru) ? KIPDApp::NUM_EXPANDERS : kind.count;
    if (sel.number < 0 || sel.number >= count) return std::nullopt;
    if (isSubUnit(sel.fru)) {
        const int top = kipd::maxSubOf(sel.fru);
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
