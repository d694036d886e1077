// The domain configuration client.
#include "DomainProxy.h"

#include "MsgIds.h"

// A domain number of DOMAINS or more ends construction with the negated code thrown, so an
// existing proxy has a number in range. Callers need a handler, as gatherDomainInfo() has.
DomainProxy::DomainProxy(unsigned domain, const char* door) : PlatformQueryClient(door, DOMAIN_OBJECT), domain_(domain) {
    if (domain >= DOMAINS) throw -PASSED_WRONG_PARAM;
}

// Common start of the queries here: the domain is the only parameter, and after a return of 0 the
// reply values can be taken in order.
int DomainProxy::start(unsigned method) const {
    if (int st = begin(method); st != 0) return st;
    client().setParam(domain_);
    return finish();
}

int DomainProxy::text(unsigned method, std::string& out) const {
    if (int st = start(method); st != 0) return st;
    return take(out);
}

// Both numbers are taken into locals first, so a reply that breaks off after one of them leaves
// the caller's pair unchanged.
int DomainProxy::board(unsigned method, hux::SystemBoard_t& out) const {
    if (int st = start(method); st != 0) return st;
    int a = 0, b = 0;
    if (int st = take(a); st != 0) return st;
    if (int st = take(b); st != 0) return st;
    out.first = a;
    out.second = b;
    return 0;
}

// Like board(), it assigns the two sets only after both were taken.
int DomainProxy::sets(unsigned method, std::bitset<18>& first, std::bitset<18>& second) const {
    if (int st = start(method); st != 0) return st;
    std::bitset<18> a, b;
    if (int st = takeSet(a); st != 0) return st;
    if (int st = takeSet(b); st != 0) return st;
    first = a;
    second = b;
    return 0;
}

// The getters that follow differ only in method number and reply shape: text() for one string,
// board() for a pair of numbers, sets() for two bit sets.
int DomainProxy::getTag(std::string& tag) const { return text(GET_TAG, tag); }
int DomainProxy::getHostName(std::string& name) const { return text(GET_HOST_NAME, name); }
int DomainProxy::getIPHostAddress(std::string& address) const { return text(GET_IP_HOST_ADDRESS, address); }
int DomainProxy::getOSVersion(std::string& version) const { return text(GET_OS_VERSION, version); }
int DomainProxy::getOSType(std::string& type) const { return text(GET_OS_TYPE, type); }
int DomainProxy::getGoldenSRAM(hux::SystemBoard_t& b) const { return board(GET_GOLDEN_SRAM, b); }
int DomainProxy::getActiveEthernet(hux::SystemBoard_t& b) const { return board(GET_ACTIVE_ETHERNET, b); }
int DomainProxy::getABL(std::bitset<18>& a, std::bitset<18>& b) const { return sets(GET_ABL, a, b); }
int DomainProxy::getAssignedBoards(std::bitset<18>& a, std::bitset<18>& b) const {
    return sets(GET_ASSIGNED_BOARDS, a, b);
}
int DomainProxy::getActiveBoards(std::bitset<18>& a, std::bitset<18>& b) const { return sets(GET_ACTIVE_BOARDS, a, b); }

// The position travels as an int and is converted only after it was taken successfully.
int DomainProxy::getKeyswitch(hux::KeyswitchPosition_t& position) const {
    if (int st = start(GET_KEYSWITCH); st != 0) return st;
    int v = 0;
    if (int st = take(v); st != 0) return st;
    position = static_cast<hux::KeyswitchPosition_t>(v);
    return 0;
}

int DomainProxy::getCreationTime(long& created) const {
    if (int st = start(GET_CREATION_TIME); st != 0) return st;
    // The reply carries a long long, whatever the width of long on this platform.
    long long v = 0;
    if (int st = take(v); st != 0) return st;
    created = static_cast<long>(v);
    return 0;
}

int DomainProxy::gatherInfo(ShowDomainInfo& info, ShowDomainError& error) const {
    if (int st = start(GATHER_INFO); st != 0) return st;
    ShowDomainInfo i;
    ShowDomainError e;
    // The order of these takes is the order of the reply. The first failure skips the rest, and
    // its code is returned.
    int st = take(i.domain);
    if (st == 0) st = take(i.tag);
    if (st == 0) st = take(i.hostName);
    if (st == 0) st = take(i.osType);
    if (st == 0) st = take(i.state);
    if (st == 0) st = take(e.code);
    if (st == 0) st = take(e.detail);
    if (st != 0) return st;
    // Reached only with a complete reply, so the caller never gets a half-filled record.
    info = std::move(i);
    error = e;
    return 0;
}
