// The client of the domain status daemon (object 0 of YELD_DOOR): what it
// knows of one domain from outside, its external host name.
#pragma once

#include <string>

#include "HuxDoors.h"
#include "PlatformConfig.h"
#include "PlatformQueryClient.h"

class YeldServiceProxy : public PlatformQueryClient {
public:
    enum Method : unsigned { GET_HOSTNAME = 0 };  // int domain -> int result; string name

    // Throws the int -PASSED_WRONG_PARAM for a domain outside 0-17.
    explicit YeldServiceProxy(hux::DomainID_t domain, const char* door = YELD_DOOR);

    int getHostname(std::string& name) const;

private:
    hux::DomainID_t domain_;
};
