/*
 * Keeps the power flags and SC numbers in two maps behind one mutex, which each accessor takes for
 * its own call only. Loading goes through the same setters as later changes, so both obey the same
 * range checks.
 */
#include "PlatformState.h"

#include <nlohmann/json.hpp>

namespace platsim {

namespace {
// Accepts a key only when the whole text is a number of at most 32 bits: "613" passes, while
// "613x" stops after three characters and is refused. Empty text makes stoul throw, which also
// counts as a refusal.
bool objectKey(const std::string& key, unsigned& object) {
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(key, &used);
        if (used != key.size() || v > 0xffffffffUL) return false;
        object = static_cast<unsigned>(v);
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

bool PlatformState::load(const nlohmann::json& d, std::string& error) {
    if (d.contains("power")) {
        if (!d["power"].is_object()) {
            error = "\"power\" must be an object";
            return false;
        }
        // Entries take effect one by one, so those before a bad one stay applied when load()
        // fails.
        for (const auto& [key, v] : d["power"].items()) {
            unsigned object = 0;
            if (!objectKey(key, object) || !v.is_string() || (v != "on" && v != "off")) {
                error = "bad power entry " + key;
                return false;
            }
            setPower(object, v == "on");
        }
    }
    if (d.contains("sc_numbers")) {
        if (!d["sc_numbers"].is_object()) {
            error = "\"sc_numbers\" must be an object";
            return false;
        }
        for (const auto& [key, v] : d["sc_numbers"].items()) {
            unsigned object = 0;
            if (!objectKey(key, object) || !v.is_number_integer() || !setSCNumber(object, v.get<int>())) {
                error = "bad SC number entry " + key;
                return false;
            }
        }
    }
    return true;
}

bool PlatformState::isOn(unsigned object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = off_.find(object);
    return it == off_.end() || !it->second;
}

void PlatformState::setPower(unsigned object, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is stored inverted, which lets an object without an entry count as on.
    off_[object] = !on;
}

int PlatformState::scNumber(unsigned object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scNum_.find(object);
    return it == scNum_.end() ? -1 : it->second;
}

bool PlatformState::setSCNumber(unsigned object, int number) {
    if ((object != 591 && object != 592) || number < 0 || number > 255) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    scNum_[object] = number;
    return true;
}

}  // namespace platsim
