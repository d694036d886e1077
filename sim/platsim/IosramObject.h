// The domains' IOSRAM, served by the simulated hardware access daemon as
// objects 545 to 562 (545 + domain) of NOKD_DOOR. Each domain holds entries
// named by a 32-bit key; a read gives exactly the range asked for, or a
// failure. Every request is journalled (service "nokd") and may be faulted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DoorService.h"
#include "PlatsimService.h"

namespace platsim {

class IosramObject : public DoorService {
public:
    explicit IosramObject(ServiceContext& context) : context_(context) {}

    void methodDispatch() override;

    // Commands (through the nokd service):
    //   iosram DOMAIN KEY FILE   the entry KEY (four characters such as GDCD,
    //                            or a number) of DOMAIN holds FILE's bytes
    //   iosram-clear DOMAIN      removes every entry of DOMAIN
    // True when the command was one of these (reply and rc set).
    bool control(const std::string& verb, std::istringstream& args, std::string& reply, int& rc);

private:
    ServiceContext& context_;
    std::mutex mutex_;
    std::map<std::pair<unsigned, std::uint32_t>, std::vector<std::uint8_t>> entries_;
};

}  // namespace platsim
