// A centerplane support board (objects 593, 594), with the centerplane
// SEEPROM copy reached through it.
#pragma once

#include "L3CSRProxy.h"

class CSBCSRProxy : public L3CSRProxy {
public:
    CSBCSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~CSBCSRProxy() override;

    int setBoardPowerState(hux::BoardPowerSupply_t supply, const hux::OnOff state) override;
    int getASICVoltage(hux::CSBAsic asic, int& voltage) const override;
    // Not a CSB ASIC: METHOD_NOTDEFINED without a call.
    int getASICVoltage(hux::EXPAsic asic, int& voltage) const override;

    int getBoardEngage(hux::YesNo& engaged);
    int readLocalSeeprom(unsigned offset, unsigned char* buffer, int length) const;
    int writeLocalSeeprom(unsigned offset, const unsigned char* buffer, int length) const;
    int getTempData(hux::Location location, unsigned char& temperature) const;
};
