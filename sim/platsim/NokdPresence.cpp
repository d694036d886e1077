/*
 * Keeps three sets of facts under one mutex: presence by location and number, board kinds by slot
 * and expander, and the sub-units listed as absent. load() fills them from the description, and
 * later inserts, removals and setters change the first two. A missing map entry means present, or
 * the slot's default kind. The mutex is not recursive, so a method that calls another locking
 * method must not hold it at that moment.
 */
#include "NokdPresence.h"

#include <nlohmann/json.hpp>

#include "HUXComponent.h"
#include "hux.h"

namespace platsim {

namespace {

// The component type of the board at a location; COMP_NONE where none is.
int typeAt(int location) {
    switch (location) {
    case LOC_EXPANDER: return COMP_EXPANDER;
    case LOC_CSB: return COMP_CSB;
    case LOC_CENTERPLANE: return COMP_CENTERPLANE;
    case LOC_SC: return COMP_SC_BOARD;
    case LOC_FAN_TRAY: return COMP_FAN_TRAY;
    case LOC_POWER_SUPPLY: return COMP_POWER_SUPPLY;
    case LOC_SC_PERIPHERAL: return COMP_SC_PERIPHERAL;
    default: return COMP_NONE;
    }
}

bool isSlot(int location) { return location == LOC_SLOT0 || location == LOC_SLOT1; }

bool isSubUnit(int type) {
    return type == COMP_C3V_CASSETTE || type == COMP_C5V_CASSETTE || type == COMP_OPTLINK;
}

}  // namespace

bool NokdPresence::load(const nlohmann::json& d, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    absentSubUnits_.clear();
    try {
        if (d.contains("absent")) {
            for (const auto& name : d.at("absent")) {
                HUXComponent c;
                std::string text = name.get<std::string>();
                if (c.initComponent(text.c_str()) != 0) {
                    error = "absent: \"" + text + "\" is not a component name";
                    return false;
                }
                // A sub-unit goes on its own list and leaves present_ alone, so its board still
                // counts as present.
                if (isSubUnit(c.getType())) {
                    absentSubUnits_.push_back({c.getNumber(), c.getType(), c.getSub(0)});
                } else {
                    present_[{c.getLocation(), c.getNumber()}] = false;
                }
            }
        }
        if (d.contains("board_types")) {
            for (const auto& b : d.at("board_types")) {
                int slot = b.at("slot").get<int>();
                unsigned expander = b.at("expander").get<unsigned>();
                // Slot 1 of expander 17 is accepted; expander 18 or slot 2 ends the load with
                // false, and entries read before it stay in effect.
                if ((slot != 0 && slot != 1) || expander > 17) {
                    error = "board_types: slot " + std::to_string(slot) + " of expander " +
                            std::to_string(expander) + " does not exist";
                    return false;
                }
                kinds_[{slot, expander}] = b.at("kind").get<int>();
            }
        }
    } catch (const nlohmann::json::exception& e) {
        error = std::string("absent or board_types: ") + e.what();
        return false;
    }
    return true;
}

bool NokdPresence::isPresent(int location, int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = present_.find({location, number});
    return it == present_.end() || it->second;
}

std::vector<NokdPresence::SubUnit> NokdPresence::absentSubUnits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return absentSubUnits_;
}

void NokdPresence::setPresent(int location, int number, bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    present_[{location, number}] = present;
}

int NokdPresence::boardType(int slot, unsigned expander) const {
    // isPresent() locks the mutex itself, so it must return before the lock below is taken. An
    // absent board yields COMP_NONE even if a kind was set for it; that kind counts again once the
    // board is back.
    if (!isPresent(slot, static_cast<int>(expander))) return COMP_NONE;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kinds_.find({slot, expander});
    if (it != kinds_.end()) return it->second;
    return slot == 0 ? COMP_CPU_BOARD : COMP_HPCI_BOARD;
}

void NokdPresence::setBoardType(int slot, unsigned expander, int kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_[{slot, expander}] = kind;
}

bool NokdPresence::insert(int location, int number, int& type) {
    // typeAt() has no case for the two slots, whose board kind varies, so they are tested apart.
    // On refusal `type` is left untouched.
    if (!isSlot(location) && typeAt(location) == COMP_NONE) return false;
    // Presence is set before the type is read, because boardType() answers COMP_NONE for an absent
    // slot board.
    setPresent(location, number, true);
    type = isSlot(location) ? boardType(location, static_cast<unsigned>(number)) : typeAt(location);
    return true;
}

bool NokdPresence::remove(int location, int number) {
    if (!isSlot(location) && typeAt(location) == COMP_NONE) return false;
    setPresent(location, number, false);
    return true;
}

}  // namespace platsim
