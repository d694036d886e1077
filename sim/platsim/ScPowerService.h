// The simulated SC power control service on SCPOWER_DOOR (object 0): the
// other SC's presence and power, and its power-on. Every request is
// journalled under "scpower" and goes through the fault table.
//
// Description key "other_sc": {"present": true, "powered": true,
// "power_on_result": 0}; all optional, defaults as shown.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"
#include "PlatsimService.h"
#include "WireValue.h"

namespace platsim {

class ScPowerService : public PlatsimService, public DoorService {
public:
    ScPowerService();
    ~ScPowerService() override;

    bool start(ServiceContext& context, std::string& error) override;
    void stop() override;
    // Commands:
    //   present 0|1            the other SC's presence
    //   powered 0|1            its power state
    //   poweron RESULT         what power-on requests answer (0 powers it on)
    //   script RC:P [RC:P...]  the answers of the next power-state queries,
    //                          each a result and a powered flag (0/1); the
    //                          queries after them answer from the state
    //   show                   "present P powered P poweron R script N"
    int control(const std::string& command, std::string& reply) override;

    void methodDispatch() override;

private:
    std::vector<WireValue> powerState();
    std::vector<WireValue> powerOn(const std::vector<WireValue>& request);
    std::string describe();

    ServiceContext* context_ = nullptr;
    std::unique_ptr<DoorServer> server_;
    std::mutex mutex_;
    bool present_ = true;
    bool powered_ = true;
    int powerOnResult_ = 0;
    std::deque<std::pair<int, bool>> script_;
};

}  // namespace platsim
