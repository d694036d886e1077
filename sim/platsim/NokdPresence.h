// What the simulated hardware access daemon's device-presence object knows:
// which components are present, the board kind in each slot of each
// expander, and the boards inserted and removed through it. Everything is
// present unless the description lists it as absent or a board was removed.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platsim {

class NokdPresence {
public:
    // A cassette or card of a slot-1 board that the description lists as
    // absent ("IO1/C3V0").
    struct SubUnit {
        int expander;
        int type;    // COMP_C3V_CASSETTE, COMP_C5V_CASSETTE or COMP_OPTLINK
        int number;
    };

    // Takes "absent" (["EX3", "SB5", "IO1/C5V0", ...], component names) and
    // "board_types" ([{"slot": 1, "expander": 5, "kind": 5}, ...]) from the
    // description. False, with `error` set, when they do not parse.
    bool load(const nlohmann::json& description, std::string& error);

    bool isPresent(int location, int number) const;
    // The sub-units listed as absent (their boards are not made absent).
    std::vector<SubUnit> absentSubUnits() const;
    void setPresent(int location, int number, bool present);
    // The board kind in slot 0 or 1 of an expander as a component type code:
    // the kind set for it (slot 0 a CPU board, slot 1 an HPCI board unless
    // set), or no board when the slot board is absent.
    int boardType(int slot, unsigned expander) const;
    void setBoardType(int slot, unsigned expander, int kind);

    // A board inserted: present from now on, and its component type; false
    // for a location that holds no board.
    bool insert(int location, int number, int& type);
    // A board removed: absent from now on; false for a location that holds
    // no board.
    bool remove(int location, int number);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<int, int>, bool> present_;
    std::map<std::pair<int, unsigned>, int> kinds_;
    std::vector<SubUnit> absentSubUnits_;
};

}  // namespace platsim
