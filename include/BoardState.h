// Board state records of the environmental data service: what the
// environmental monitor last saw of a board's power. A record is filled by a
// QvadDataServiceProxy query and read by its getters; a service fills one with
// the setters and sends it with its wire form.
#pragma once

#include <cstdint>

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

// The state record of a centerplane support board.
class CSBoardState : public BoardState {};
