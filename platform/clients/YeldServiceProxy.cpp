// The domain status daemon's client.
#include "YeldServiceProxy.h"

#include "MsgIds.h"

YeldServiceProxy::YeldServiceProxy(hux::DomainID_t domain, const char* door)
    : PlatformQueryClient(door, 0), domain_(domain) {
    // Domains 0 to 17 pass; 18 throws a bare negated code, which a std::exception handler would
    // miss.
    if (domain < 0 || domain > 17) throw -PASSED_WRONG_PARAM;
}

int YeldServiceProxy::getHostname(std::string& name) const {
    if (int st = begin(GET_HOSTNAME); st != 0) return st;
    client().setParam(static_cast<int>(domain_));
    // On failure the status goes back and name stays untouched.
    if (int st = finish(); st != 0) return st;
    return take(name);
}
