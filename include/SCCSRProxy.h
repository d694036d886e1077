// The system controller board and its SC peripheral board (objects 591,
// 592): level 1, temperatures, rails, the TTY connection switch, the
// physical SC number, the local system clock and the peripheral ID-PROM.
#pragma once

#include "L1CSRProxy.h"

// Lets a client read and drive a system controller board and its peripheral board through one
// object bound to an id and a door. Readings come back through reference parameters, which leaves
// the int return for the result of the call, such as NOSUCHPWRSUPPLY for a supply the margin calls
// do not pass on. The margin calls override level 1's, so they also run when the board is held as
// an L1CSRProxy; the LED calls only hide theirs, so through such a reference level 1's forms are
// found instead.
class SCCSRProxy : public L1CSRProxy {
public:
    // Not explicit, so a bare unsigned id converts to a temporary proxy wherever an SCCSRProxy is
    // expected.
    SCCSRProxy(unsigned id, const char* door = NOKD_DOOR);
    ~SCCSRProxy() override;

    // Pass supplies 0, 2 and 3 to level 1; any other gets NOSUCHPWRSUPPLY.
    int getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const override;
    int setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const override;
    virtual int getLocalSysClockFreq(hux::ClockDevice& device, double& frequency);
    // Const, unlike the getter: a const proxy can set the clock but not read it back. An override
    // must repeat the const, or it declares a separate function.
    virtual int setLocalSysClockFreq(hux::ClockDevice device, double frequency) const;

    // The SC's own LED methods take the device first; they hide level 1's.
    int getLED(hux::DeviceType device, const hux::LedType led, hux::OnOff& state) const;
    int setLED(hux::DeviceType device, const hux::LedType led, const hux::OnOff state) const;

    int getTempData(hux::Location location, unsigned char& temperature) const;
    int getTTYConnect(hux::OnOff& state);
    int setTTYConnect(hux::OnOff state) const;
    int getBoardVoltage(hux::Power supply, int& voltage) const;
    int getCurrent(hux::Power supply, const unsigned char unit, unsigned& current) const;
    int resetSC(hux::ResetType kind);
    int get1p5UnitVoltage(unsigned char unit, int& voltage);
    int get1p5PowerState(hux::OnOff& state);
    int set1p5PowerState(hux::OnOff state);
    int get3p3PowerState(unsigned char unit, hux::OnOff& state) const;
    int set3p3PowerState(unsigned char unit, const hux::OnOff state) const;
    int get5p0PowerState(unsigned char unit, hux::OnOff& state) const;
    int set5p0PowerState(unsigned char unit, const hux::OnOff state) const;
    int get12pPowerState(hux::OnOff& state);
    int set12pPowerState(hux::OnOff state);
    int getAM80ATempData(unsigned char unit, unsigned char& temperature) const;
    int powerOffSCBoard();
    int powerOnSCBoard();
    int getSCNum(unsigned char& number);
    int getInputClockStatus(hux::ClockSrc source, hux::OkBadUnknown& status);
    int getSelectedClockSrc(hux::ClockSrc& source);
    int getManOverRide(hux::YesNo& value);
    int setManOverRide(hux::YesNo value);
    int getClockSrc(hux::ClockSrc& source);
    int setClockSrc(hux::ClockSrc source);
    int getAlarmReset(hux::YesNo& value);
    int setAlarmReset(hux::YesNo value);
    int nokdstime(const long* time);
    // The answer is in locked; the int return must not be tested as the yes or no.
    int isClockPhaseLocked(hux::YesNo& locked);
    int getPerLEDState(hux::LedType led, hux::OnOff& state);
    int setPerLEDState(hux::LedType led, hux::OnOff state);
    int getPerBoardEngage(hux::YesNo& engaged);
    int getPerBoardVoltage(hux::PerPower supply, int& voltage) const;
    int getPerBoardPowerState(hux::PerPower supply, hux::OnOff& state) const;
    int setPerBoardPowerState(hux::PerPower supply, const hux::OnOff state) const;
    // length is unsigned, so a negative int turns into a huge count: -1 becomes 4294967295 where
    // unsigned has 32 bits.
    int scPerIDPromRead(unsigned offset, unsigned char* buffer, unsigned length) const;
    int scPerIDPromWrite(unsigned offset, const unsigned char* buffer, unsigned length) const;
};
