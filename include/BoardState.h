// Board state records of the environmental data service: what the
// environmental monitor last saw of a board's power. A record is filled by a
// QvadDataServiceProxy query and read by its getters; a service fills one with
// the setters and sends it with its wire form.
#pragma once

#include <cstdint>

#include "hux.h"

class BoardState {
public:
    virtual ~BoardState() = default;

    // Power control bit i of the board (bit 0: the board's main power).
    bool isPowerOn(int i) const { return bit(power_, i); }
    // Whether the board's control bus answers.
    bool getCBUSOK() const { return cbusOK_; }
    // Power converter-and-switch status bit i.
    bool getPowerCnS(int i) const { return bit(powerCnS_, i); }
    // Powered and usable: main power on and the control bus answering.
    bool isOn() const { return isPowerOn(0) && getCBUSOK(); }

    std::uint32_t getPowerBits() const { return power_; }
    std::uint32_t getPowerCnSBits() const { return powerCnS_; }
    void setPowerBits(std::uint32_t v) { power_ = v; }
    void setPowerCnSBits(std::uint32_t v) { powerCnS_ = v; }
    void setCBUSOK(bool v) { cbusOK_ = v; }
    // Sets the usual record of a board that is on (main power, both
    // converter-and-switch bits 2 and 3, bus answering) or off (all clear).
    void setOn(bool on) {
        power_ = on ? 1u : 0u;
        powerCnS_ = on ? 0xCu : 0u;
        cbusOK_ = on;
    }

private:
    static bool bit(std::uint32_t v, int i) { return i >= 0 && i < 32 && ((v >> i) & 1u) != 0; }

    std::uint32_t power_ = 0;
    std::uint32_t powerCnS_ = 0;
    bool cbusOK_ = false;
};

// The state records of the boards: each kind has its own class so that a
// query can only fill the record of the kind it asks about.
class CSBoardState : public BoardState {};   // centerplane support board
class EXBoardState : public BoardState {};   // expander
class SCBoardState : public BoardState {};   // system controller
class SCIOBoardState : public BoardState {}; // SC peripheral board
class CPUBoardState : public BoardState {};  // slot-0 CPU board
// Slot-1 boards, by kind: KCPU, SPCI and HPCI, ZPCI, HPCI+.
class DunlinBoardState : public BoardState {};
class IOBoardState : public BoardState {};
class ZPCIBoardState : public BoardState {};
class hPCIXBoardState : public BoardState {};

// A fan tray's record: its power state (hux::ON = 0, hux::OFF = 1).
class FanTrayState {
public:
    int getPowerState(hux::OnOff& state) const {
        state = power_;
        return 0;
    }
    void setPowerState(hux::OnOff state) { power_ = state; }

private:
    hux::OnOff power_ = hux::OFF;
};

// A bulk power supply's record: whether the unit passes (hux::PASS = 0).
class BulkPowerSupplyState {
public:
    int getUnitState(hux::PassFail& state) const {
        state = unit_;
        return 0;
    }
    void setUnitState(hux::PassFail state) { unit_ = state; }

private:
    hux::PassFail unit_ = hux::FAIL;
};
