// The control door of the simulator (PLATSIM_CTL_DOOR, object 0); its
// methods are listed in PlatsimProtocol.h.
#pragma once

#include <map>
#include <string>

#include "DoorService.h"
#include "PlatsimService.h"

namespace platsim {

class ControlService : public DoorService {
public:
    // `services` maps each running service's name to it.
    ControlService(ServiceContext& context, const std::map<std::string, PlatsimService*>& services);

    void methodDispatch() override;
    // Only the simulator's own user may steer it.
    bool admitCaller(const door_cred_t& cred, unsigned methodId) const override;

private:
    int getJournal();
    int injectFault();
    int setPower();
    int setSCNum();
    int serviceControl();

    ServiceContext& context_;
    std::map<std::string, PlatsimService*> services_;
};

}  // namespace platsim
