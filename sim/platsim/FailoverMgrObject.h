// The failover manager's role and state queries (object
// FailoverMgrProxy::FOMGR_OBJECT of TISD_DOOR), served beside the checkpoint
// service. Every request is journalled (service "tisd") and may be faulted.
#pragma once

#include <mutex>
#include <string>

#include "DoorService.h"
#include "PlatsimService.h"

namespace platsim {

class FailoverMgrObject : public DoorService {
public:
    // The description's "failover" object may set "role" and "state".
    explicit FailoverMgrObject(ServiceContext& context);

    void methodDispatch() override;

    // Commands (through the tisd service):
    //   role VALUE [RESULT [SECONDARY]]     what getRole answers
    //   fostate VALUE [RESULT [SECONDARY]]  what getFailoverState answers
    // True when the command was one of these (reply set either way).
    bool control(const std::string& verb, std::istringstream& args, std::string& reply, int& rc);

private:
    struct Answer {
        int value = 0;
        int result = 0;
        int secondary = 0;
    };

    ServiceContext& context_;
    std::mutex mutex_;
    Answer role_{2, 0, 0};   // main
    Answer state_{1, 0, 0};  // active
};

}  // namespace platsim
