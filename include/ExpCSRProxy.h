// An expander board (objects 595 to 612), with its cache unit's SEEPROM and
// the slot power and housekeeping state of its two slot boards.
#pragma once

#include "L3CSRProxy.h"

class ExpCSRProxy : public L3CSRProxy {
public:
    ExpCSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~ExpCSRProxy() override;

    int setBoardPowerState(hux::BoardPowerSupply_t supply, const hux::OnOff state) override;
    // Not an expander ASIC: METHOD_NOTDEFINED without a call.
    int getASICVoltage(hux::CSBAsic asic, int& voltage) const override;
    int getASICVoltage(hux::EXPAsic asic, int& voltage) const override;

    int getTempData(hux::Location location, unsigned char& temperature) const;
    int slot0PowerState(hux::OnOff state);
    int slot1PowerState(hux::OnOff state);
    int resetSlot0();
    int getSlot0HK(hux::OnOff& state);
    int getSlot1HK(hux::OnOff& state);
    int getPZQState(hux::OkBadUnknown& status);
    int readPZQSeeprom(unsigned offset, unsigned char* buffer, int length) const;
    int writePZQSeeprom(unsigned offset, const unsigned char* buffer, int length) const;
};
