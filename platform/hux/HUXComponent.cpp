/*
 * Converts component names such as "IO4/C3V1" into a location, type, number and sub-position, and
 * turns those fields into display text or a fixed-size little-endian record. initComponent hands
 * the name to parseName, which reads it with a Scanner and checks it against kUnits, the table the
 * validation and text methods also consult. unmarshal checks the fields of a record one by one, so
 * validate has to follow it where their combination matters.
 */
#include "HUXComponent.h"

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// What each unit word names: its location, its type and the highest number.
struct UnitKind {
    std::string_view word;   // upper case
    std::string_view fruID;  // the kind word
    int location;
    int type;
    // Numbers start at 0, so 17 allows eighteen units.
    int maxNumber;
};

// "IO" has type COMP_NONE because the word alone does not tell which board is in the slot; a kind
// number in front of it or a cassette after it does.
constexpr std::array<UnitKind, 9> kUnits{{
    {"FT", "ft", LOC_FAN_TRAY, COMP_FAN_TRAY, 7},
    {"PS", "ps", LOC_POWER_SUPPLY, COMP_POWER_SUPPLY, 5},
    {"CS", "cs", LOC_CSB, COMP_CSB, 1},
    {"EX", "ex", LOC_EXPANDER, COMP_EXPANDER, 17},
    {"SC", "sc", LOC_SC, COMP_SC_BOARD, 1},
    {"SCPER", "scper", LOC_SC_PERIPHERAL, COMP_SC_PERIPHERAL, 1},
    {"SB", "sb", LOC_SLOT0, COMP_CPU_BOARD, 17},
    {"IO", "io", LOC_SLOT1, COMP_NONE, 17},
    {"CP", "cp", LOC_CENTERPLANE, COMP_CENTERPLANE, 0},
}};

const UnitKind* unitAt(int location) {
    for (const auto& u : kUnits) {
        if (u.location == location) {
            return &u;
        }
    }
    return nullptr;
}

bool isSlotBoardKind(long kind) {
    return kind == COMP_CPU_BOARD || kind == COMP_HPCI_BOARD || kind == COMP_KCPU_BOARD ||
           kind == COMP_ZPCI_BOARD || kind == COMP_SPCI_BOARD || kind == COMP_HPCIX_BOARD;
}

// The highest cassette or card number a carrier takes, -1 when the carrier
// has no such position. Without a known carrier the widest range applies.
int maxSubNumber(int subType, int carrier) {
    // A result of -1 refuses the name outright, since even an omitted number counts as 0, which is
    // greater than -1.
    switch (carrier) {
    case COMP_HPCI_BOARD:
        return subType == COMP_OPTLINK ? -1 : 1;
    case COMP_HPCIX_BOARD:
        return subType == COMP_C3V_CASSETTE ? 2 : subType == COMP_C5V_CASSETTE ? 0 : -1;
    case COMP_ZPCI_BOARD:
        return subType == COMP_OPTLINK ? 1 : 0;
    case COMP_NONE:
        return subType == COMP_C3V_CASSETTE ? 2 : 1;
    default:
        return -1;
    }
}

// A cursor over the bounded name.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool atEnd() const { return pos_ >= s_.size(); }
    // The cast is needed because the ctype functions are undefined for negative values, which a
    // plain char may hold for bytes above 0x7f.
    bool atDigit() const { return !atEnd() && std::isdigit(static_cast<unsigned char>(s_[pos_])); }
    bool atChar(char c) const { return !atEnd() && s_[pos_] == c; }
    // Has no end check of its own, so call it only after atChar or atDigit has matched.
    void skip() { ++pos_; }

    // Skips white space; true when there was some.
    bool skipSpace() {
        std::size_t start = pos_;
        while (!atEnd() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
            ++pos_;
        }
        return pos_ != start;
    }

    // A run of letters, upper-cased.
    std::string letters() {
        std::string out;
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) {
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s_[pos_]))));
            ++pos_;
        }
        return out;
    }

    // Consumes `word` (upper case) if the text continues with it in any case.
    bool keyword(std::string_view word) {
        // The subtraction cannot wrap as long as pos_ stays within the text.
        if (s_.size() - pos_ < word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i]) {
                return false;
            }
        }
        pos_ += word.size();
        return true;
    }

    // A decimal number of at most six digits; longer ones do not fit any
    // field and are refused rather than wrapped.
    std::optional<long> number() {
        if (!atDigit()) {
            return std::nullopt;
        }
        long v = 0;
        int digits = 0;
        while (atDigit()) {
            if (++digits > 6) {
                return std::nullopt;
            }
            v = v * 10 + (s_[pos_] - '0');
            ++pos_;
        }
        return v;
    }

private:
    // Only a view: the scanned text must outlive the scanner.
    std::string_view s_;
    std::size_t pos_ = 0;
};

struct Parsed {
    int location = -1;
    int type = COMP_NONE;
    int number = -1;
    int sub0 = 0;
    // Set only for a cassette or card whose name starts with a board kind; otherwise it stays
    // COMP_NONE.
    int carrier = COMP_NONE;
};

// Accepts an optional board kind and a space, a unit word directly followed by its number, and for
// "IO" an optional "/" part. "io4/c3v1" gives location LOC_SLOT1, number 4, type
// COMP_C3V_CASSETTE, sub0 1 and carrier COMP_NONE.
std::optional<Parsed> parseName(std::string_view text) {
    Scanner in(text);
    in.skipSpace();

    std::optional<long> kind;
    if (in.atDigit()) {
        kind = in.number();
        if (!kind || !isSlotBoardKind(*kind) || !in.skipSpace()) {
            return std::nullopt;
        }
    }

    const std::string word = in.letters();
    const UnitKind* unit = nullptr;
    // The whole run of letters is compared, so "SCPER" cannot be taken for "SC" with text left
    // over.
    for (const auto& u : kUnits) {
        if (u.word == word) {
            unit = &u;
        }
    }
    if (!unit) {
        return std::nullopt;
    }

    Parsed p;
    p.location = unit->location;
    p.type = unit->type;
    std::optional<long> n = in.number();
    // "CP" may stand without a number. One of more than six digits also becomes 0 here, but its
    // unread digits then fail the end check below.
    if (unit->location == LOC_CENTERPLANE && !n) {
        n = 0;
    }
    if (!n || *n > unit->maxNumber) {
        return std::nullopt;
    }
    p.number = static_cast<int>(*n);

    // An "SB" name may carry a kind number only if it is that of the CPU board.
    if (unit->location == LOC_SLOT0 && kind && *kind != COMP_CPU_BOARD) {
        return std::nullopt;
    }
    if (unit->location == LOC_SLOT1) {
        if (in.atChar('/')) {
            in.skip();
            int subType;
            // keyword() is used because letters() would stop at the digit inside "C3V".
            if (in.keyword("C3V")) {
                subType = COMP_C3V_CASSETTE;
            } else if (in.keyword("C5V")) {
                subType = COMP_C5V_CASSETTE;
            } else if (in.keyword("PARS")) {
                subType = COMP_OPTLINK;
            } else {
                return std::nullopt;
            }
            p.carrier = kind ? static_cast<int>(*kind) : COMP_NONE;
            // An omitted number means position 0, so "IO4/C3V" and "IO4/C3V0" give the same
            // fields. "IO4/C3V3" is refused below, as the highest C3V number without a carrier is
            // 2.
            std::optional<long> s = in.atDigit() ? in.number() : std::optional<long>(0);
            if (!s || *s > maxSubNumber(subType, p.carrier)) {
                return std::nullopt;
            }
            p.type = subType;
            p.sub0 = static_cast<int>(*s);
        } else if (kind) {
            if (*kind == COMP_CPU_BOARD) {
                return std::nullopt;
            }
            p.type = static_cast<int>(*kind);
        }
    }

    in.skipSpace();
    if (!in.atEnd()) {
        return std::nullopt;
    }
    return p;
}

bool knownLocation(int location) { return unitAt(location) != nullptr; }

// Shifting the unsigned value fixes the byte order whatever the host uses: 258 is stored as 02 01
// 00 00 and -1 as ff ff ff ff.
void putLE32(unsigned char* out, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(u >> (8 * i));
    }
}

std::int32_t getLE32(const unsigned char* in) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    return static_cast<std::int32_t>(u);
}

}  // namespace

HUXComponent::HUXComponent() = default;

HUXComponent::HUXComponent(int location, int type, int number)
    : location_(location), type_(type), number_(number) {}

int HUXComponent::initComponent(const char* name) {
    std::optional<Parsed> p;
    std::size_t len = 0;
    if (name) {
        // Looks at one character more than MAX_NAME, which is enough to tell a name of just that
        // length from a longer one without reading on.
        len = strnlen(name, MAX_NAME + 1);
        if (len <= static_cast<std::size_t>(MAX_NAME)) {
            p = parseName(std::string_view(name, len));
        }
    }
    // Null, overlong and malformed names all end here, and the previous description is given up,
    // not kept.
    if (!p) {
        *this = HUXComponent();
        return -1;
    }
    location_ = p->location;
    type_ = p->type;
    number_ = p->number;
    sub_[0] = static_cast<std::int8_t>(p->sub0);
    sub_[1] = 0;
    sub_[2] = 0;
    carrier_ = p->carrier;
    // Keeps the name as it was typed, with its case and spaces; slotID() and msgString() build
    // theirs from the fields.
    text_.setInitializer(std::string(name, len));
    return 0;
}

int HUXComponent::validate() const {
    const UnitKind* unit = unitAt(location_);
    if (!unit || number_ < 0 || number_ > unit->maxNumber) {
        return -1;
    }
    if (type_ < 0 || type_ > COMP_NONE || carrier_ < 0 || carrier_ > COMP_NONE) {
        return -1;
    }
    // This is a range test on the enumerators, so a type placed between COMP_C3V_CASSETTE and
    // COMP_OPTLINK becomes bound to slot 1 too.
    bool onSlot1 = type_ >= COMP_C3V_CASSETTE && type_ <= COMP_OPTLINK;
    if (onSlot1 && (location_ != LOC_SLOT1 || sub_[0] < 0 || sub_[0] > 3)) {
        return -1;
    }
    return 0;
}

std::string HUXComponent::fruID() const {
    const UnitKind* unit = unitAt(location_);
    if (!unit) {
        return "";
    }
    // Cassettes and cards in slot 1 answer with their own word; a board there falls through to
    // "io" from the table.
    if (location_ == LOC_SLOT1) {
        switch (type_) {
        case COMP_C3V_CASSETTE:
        case COMP_C3VX_CASSETTE:
            return "c3v";
        case COMP_C5V_CASSETTE:
            return "c5v";
        case COMP_OPTLINK:
            return "pars";
        default:
            break;
        }
    }
    return std::string(unit->fruID);
}

std::string HUXComponent::slotID() const {
    const UnitKind* unit = unitAt(location_);
    if (!unit) {
        return "";
    }
    // The centerplane is written without its number, which would otherwise give "CP0".
    if (location_ == LOC_CENTERPLANE) {
        return "CP";
    }
    return std::string(unit->word) + std::to_string(number_);
}

std::string HUXComponent::msgString() const {
    std::string slot = slotID();
    if (slot.empty()) {
        return "unknown component";
    }
    std::string sub;
    switch (type_) {
    case COMP_C3V_CASSETTE:
        sub = "/C3V";
        break;
    case COMP_C3VX_CASSETTE:
        sub = "/C3VX";
        break;
    case COMP_C5V_CASSETTE:
        sub = "/C5V";
        break;
    case COMP_OPTLINK:
        sub = "/PARS";
        break;
    // Memory parts need more than one sub-position, so they return here: number 3 in slot 0 with
    // sub-positions 1, 0 and 2 gives "SB3/DIMM1.0.2".
    case COMP_DIMM:
    case COMP_ZRAX_DIMM:
        return slot + "/DIMM" + std::to_string(sub_[0]) + "." + std::to_string(sub_[1]) + "." +
               std::to_string(sub_[2]);
    case COMP_ECACHE:
        return slot + "/EC" + std::to_string(sub_[0]) + "." + std::to_string(sub_[1]);
    default:
        break;
    }
    if (!sub.empty()) {
        std::string text = slot + sub + std::to_string(sub_[0]);
        // A known carrier goes in front as its kind number, the form parseName reads back; without
        // one the text is just "IO4/C3V1".
        return carrier_ != COMP_NONE ? std::to_string(carrier_) + " " + text : text;
    }
    // Only slot 1 needs the kind number in front, because its unit word does not tell the board
    // type.
    if (location_ == LOC_SLOT1 && type_ != COMP_NONE) {
        return std::to_string(type_) + " " + slot;
    }
    return slot;
}

const char* HUXComponent::getText() const {
    // The value is set from the initializer again on each call, so a name stored by a later
    // initComponent shows up here.
    text_.set(text_.getInitializer());
    return text_.get().c_str();
}

void HUXComponent::marshal(unsigned char out[WIRE_SIZE]) const {
    putLE32(out, location_);
    putLE32(out + 4, type_);
    putLE32(out + 8, number_);
    out[12] = static_cast<unsigned char>(sub_[0]);
    out[13] = static_cast<unsigned char>(sub_[1]);
    out[14] = static_cast<unsigned char>(sub_[2]);
    // Must stay zero, as unmarshal refuses a record with anything else in this byte.
    out[15] = 0;
    putLE32(out + 16, carrier_);
}

// Reads the wide fields into locals first, so a refused record leaves the object unchanged. text_
// is not part of the record and keeps its content.
int HUXComponent::unmarshal(const unsigned char in[WIRE_SIZE]) {
    std::int32_t location = getLE32(in);
    std::int32_t type = getLE32(in + 4);
    std::int32_t number = getLE32(in + 8);
    std::int32_t carrier = getLE32(in + 16);
    // Only what no descriptor can hold is refused; whether the fields make
    // sense for their location is validate()'s question.
    if ((location != -1 && !knownLocation(location)) || type < 0 || type > COMP_NONE ||
        number < -1 || number > 255 || carrier < 0 || carrier > COMP_NONE || in[15] != 0) {
        return -1;
    }
    location_ = location;
    type_ = type;
    number_ = number;
    sub_[0] = static_cast<std::int8_t>(in[12]);
    sub_[1] = static_cast<std::int8_t>(in[13]);
    sub_[2] = static_cast<std::int8_t>(in[14]);
    carrier_ = carrier;
    return 0;
}

// text_ is left out, so components read from "sb3" and " SB3 " are equal.
bool HUXComponent::operator==(const HUXComponent& o) const {
    return location_ == o.location_ && type_ == o.type_ && number_ == o.number_ &&
           sub_[0] == o.sub_[0] && sub_[1] == o.sub_[1] && sub_[2] == o.sub_[2] &&
           carrier_ == o.carrier_;
}
