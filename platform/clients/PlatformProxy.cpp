// The platform configuration client.
#include "PlatformProxy.h"

// Door and object are fixed here; the base class binds when a query begins, so construction makes
// no call.
PlatformProxy::PlatformProxy() : PlatformQueryClient(ZUVD_DOOR, PLATFORM_OBJECT) {}

int PlatformProxy::getPlatformType(std::string& type) const { return query(GET_PLATFORM_TYPE, type); }
int PlatformProxy::getPlatformName(std::string& name) const { return query(GET_PLATFORM_NAME, name); }
int PlatformProxy::getRackID(std::string& rack) const { return query(GET_RACK_ID, rack); }
int PlatformProxy::getSCIPAddress(std::string& address) const { return query(GET_SC_IP_ADDRESS, address); }
int PlatformProxy::getClockFreq(double& frequency) const { return query(GET_CLOCK_FREQ, frequency); }

int PlatformProxy::getClockType(hux::ClockDevice& device) const {
    int v = 0;
    // The kind travels as an int and is cast only after the query returned 0, so a failed call
    // leaves device as it was.
    if (int st = query(GET_CLOCK_TYPE, v); st != 0) return st;
    device = static_cast<hux::ClockDevice>(v);
    return 0;
}
