// Level 2 of the board proxies: the clock-source registers and the
// pre-power initialisation of the boards that carry a clock. Abstract.
#pragma once

#include "L1CSRProxy.h"

class L2CSRProxy : public L1CSRProxy {
public:
    ~L2CSRProxy() override = 0;

    int getInputClockStatus(hux::ClockSrc source, hux::OkBadUnknown& status);
    int getSelectedClockSrc(hux::ClockSrc& source);
    int getManOverRide(hux::YesNo& value);
    int setManOverRide(hux::YesNo value);
    int getClockSrc(hux::ClockSrc& source);
    int setClockSrc(hux::ClockSrc source);
    int getAlarmReset(hux::YesNo& value);
    int setAlarmReset(hux::YesNo value);
    int prePowerInit();

protected:
    L2CSRProxy() = default;
};
