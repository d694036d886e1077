// The client of the platform's own configuration (object PLATFORM_OBJECT of
// ZUVD_DOOR, as the door path is at the first query): identity, rack, SC
// address and the system clock. Binds lazily; construction never fails.
#pragma once

#include <string>

#include "HuxDoors.h"
#include "PlatformConfig.h"
#include "PlatformQueryClient.h"
#include "hux.h"

class PlatformProxy : public PlatformQueryClient {
public:
    static constexpr unsigned PLATFORM_OBJECT = 0;
    enum Method : unsigned {
        GET_PLATFORM_TYPE = 0, GET_PLATFORM_NAME = 1, GET_RACK_ID = 2, GET_SC_IP_ADDRESS = 3,
        GET_CLOCK_FREQ = 4, GET_CLOCK_TYPE = 5,
    };

    PlatformProxy();

    int getPlatformType(std::string& type) const;
    int getPlatformName(std::string& name) const;
    int getRackID(std::string& rack) const;
    int getSCIPAddress(std::string& address) const;
    int getClockFreq(double& frequency) const;
    int getClockType(hux::ClockDevice& device) const;

private:
    template <class T>
    int query(unsigned method, T& out) const {
        if (int st = begin(method); st != 0) return st;
        if (int st = finish(); st != 0) return st;
        return take(out);
    }
};
