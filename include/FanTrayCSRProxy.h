// A fan tray (objects 703 to 710). Its margin methods are level 1's,
// unfiltered.
#pragma once

#include "L1CSRProxy.h"

class FanTrayCSRProxy : public L1CSRProxy {
public:
    FanTrayCSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~FanTrayCSRProxy() override;

    int getFanTraySpeed(hux::FanSpeed& speed);
    int setFanTraySpeed(hux::FanSpeed speed) const;
    int getFanTrayPowerState(hux::OnOff& state);
    int setFanTrayPowerState(hux::OnOff state) const;
    int getFanFailState(hux::FanNum fan, hux::PassFail& state) const;
    int toggleHeartbeat();
    int getHeartbeatEnable(hux::FanHeartBeat& value);
    int setHeartbeatEnable(hux::FanHeartBeat value);
};
