// Power control of the other system controller, through the SC power
// control service (SCPOWER_DOOR, object 0).
//
// The power-state query first takes the service's system lock and finds the
// other SC's presence; it answers 0 with `powered` set, or
// FAILED_TO_GET_SYSTEM_LOCK, POWER_FAILED_DETERMINING_PRESENCE,
// COMPONENT_NOT_PRESENT, another result code of the service, or a door
// status when the service cannot be reached. Outputs are written only on
// success. Construction never throws and needs no running service: the door
// is bound on the first call that finds it.
#pragma once

#include <mutex>

#include "DoorClient.h"

enum SCPowerMethodId : unsigned {
    SCPOWER_GET_OTHER_SC_POWER_STATE = 0,  // -> int result, uchar powered (0/1)
    SCPOWER_POWER_ON_OTHER_SC = 1,         // int flags -> int result
};

class OtherSCPowerControl {
public:
    OtherSCPowerControl();
    virtual ~OtherSCPowerControl();
    OtherSCPowerControl(const OtherSCPowerControl&) = delete;
    OtherSCPowerControl& operator=(const OtherSCPowerControl&) = delete;

    // Whether the other SC is powered: 0 with `powered` set, else a result.
    virtual int getOtherSCPowerState(bool& powered);
    // Powers the other SC on (`flags` 0 for a plain power-on): 0 when done.
    virtual int powerOnOtherSC(int flags);

private:
    int ensureBound();

    std::mutex mutex_;  // one call at a time on the client
    DoorClient client_;
};
