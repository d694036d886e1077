// A bulk power supply (objects 711 to 716). Its margin methods are level
// 1's, unfiltered.
#pragma once

#include "L1CSRProxy.h"

class BulkPowerCSRProxy : public L1CSRProxy {
public:
    // Not explicit, so a bare object number converts to a proxy on the default door.
    BulkPowerCSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~BulkPowerCSRProxy() override;

    // The state comes back through the reference, which leaves the int for the call's result.
    int getBreakerState(hux::Breaker breaker, hux::BulkPowerTripBreaker& state) const;
    // const covers the proxy object, not the breaker it sets.
    int setBreakerState(hux::Breaker breaker, const hux::BulkPowerTripBreaker state) const;
    int getFailState(hux::Unit unit, hux::PassFail& state) const;
    int getBoardPowerState(hux::DCPower output, hux::OnOff& state) const;
    int setBoardPowerState(hux::DCPower output, const hux::OnOff state) const;
    int getBoardVoltage(hux::PowerSupplyNOKD selector, int& voltage) const;
};
