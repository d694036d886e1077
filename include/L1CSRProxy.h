// Level 1 of the board proxies: what every board has (its own SEEPROM, its
// LEDs and the margin of its supplies). Abstract; the board classes bind the
// object to their hardware object at construction.
#pragma once

#include "DoorClient.h"
#include "NokdTypes.h"
#include "hux.h"

class L1CSRProxy : public DoorClient {
public:
    ~L1CSRProxy() override = 0;

    virtual int getBoardMargin(hux::MarginPower supply, hux::Margin& margin, int& value) const;
    virtual int setBoardMargin(hux::MarginPower supply, const hux::Margin margin, int& value) const;

    int boardSeepromRead(unsigned offset, unsigned char* buffer, int length) const;
    int boardSeepromWrite(unsigned offset, const unsigned char* buffer, int length) const;
    int getLED(hux::LedType led, hux::OnOff& state) const;
    int setLED(hux::LedType led, hux::OnOff state) const;

protected:
    L1CSRProxy() = default;
};
