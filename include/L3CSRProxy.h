// Level 3 of the board proxies: board power and supply state, voltages,
// resets, the temperature buffer and ADC control bits. Abstract; the CSB and
// expander proxies implement the power switch and their ASIC voltages.
#pragma once

#include "L2CSRProxy.h"

class L3CSRProxy : public L2CSRProxy {
public:
    ~L3CSRProxy() override = 0;

    // Pass supplies 0, 1 and 2 to level 1; any other gets NOSUCHPWRSUPPLY.
    int getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const override;
    int setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const override;
    virtual int setBoardPowerState(hux::BoardPowerSupply_t supply, const hux::OnOff state) = 0;
    virtual int getASICVoltage(hux::CSBAsic asic, int& voltage) const = 0;
    virtual int getASICVoltage(hux::EXPAsic asic, int& voltage) const = 0;

    int getBoardPowerState(hux::BoardPowerSupply_t supply, hux::OnOff& state);
    int getPowerSupplyState(hux::BoardPowerSupply_t supply, hux::OkBadUnknown& status) const;
    int getBoardVoltage(hux::Power supply, int& voltage) const;
    int resetBoard(hux::ResetType kind) const;
    int getResetState(hux::ResetType kind, hux::ResetState& state) const;
    int getTempBufferEnable(hux::YesNo& value);
    int setTempBufferEnable(hux::YesNo value) const;
    int getADCChipSelect(hux::YesNo& value);
    int setADCChipSelect(hux::YesNo value) const;
    int getADCReadEnable(hux::YesNo& value);
    int setADCReadEnable(hux::YesNo value) const;
    int getADCWriteEnable(hux::YesNo& value);
    int setADCWriteEnable(hux::YesNo value) const;
    int getHighByteEnable(hux::YesNo& value);
    int setHighByteEnable(hux::YesNo value) const;
    int preInit();

protected:
    L3CSRProxy() = default;
};
