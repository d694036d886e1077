// The state of the simulated platform that several services share: the power
// state of each hardware object and the physical SC number of the two SC
// objects.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platsim {

class PlatformState {
public:
    // Takes "power" ({"613": "off", ...}) and "sc_numbers" ({"591": 0, ...})
    // from the description. False, with `error` set, when they do not parse.
    bool load(const nlohmann::json& description, std::string& error);

    // Objects are on unless set off.
    bool isOn(unsigned object) const;
    void setPower(unsigned object, bool on);

    // The physical SC number of 591 or 592 (0 and 1 unless set); -1 for any
    // other object.
    int scNumber(unsigned object) const;
    bool setSCNumber(unsigned object, int number);

private:
    mutable std::mutex mutex_;
    std::map<unsigned, bool> off_;
    std::map<unsigned, int> scNum_{{591, 0}, {592, 1}};
};

}  // namespace platsim
