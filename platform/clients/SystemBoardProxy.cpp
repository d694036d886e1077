// The system board configuration client.
#include "SystemBoardProxy.h"

// The two numbers are kept and sent with each query, so one object stands for one board.
SystemBoardProxy::SystemBoardProxy(unsigned first, unsigned second, const char* door)
    : PlatformQueryClient(door, BOARD_OBJECT), first_(first), second_(second) {}

int SystemBoardProxy::start(unsigned method) const {
    if (int st = begin(method); st != 0) return st;
    // They follow the method id in this order, between begin() and finish(). After a return of 0
    // the reply stands at the value, ready for number() or takeSet().
    client().setParam(first_);
    client().setParam(second_);
    return finish();
}

int SystemBoardProxy::number(unsigned method, int& out) const {
    if (int st = start(method); st != 0) return st;
    return take(out);
}

int SystemBoardProxy::getBrdState(hux::BoardState_t& state) const {
    int v = 0;
    // Read into a local first, so state changes only when the whole query succeeded.
    if (int st = number(GET_BRD_STATE, v); st != 0) return st;
    state = static_cast<hux::BoardState_t>(v);
    return 0;
}

int SystemBoardProxy::getDomainAssigned(int& domain) const { return number(GET_DOMAIN_ASSIGNED, domain); }

int SystemBoardProxy::getABLState(std::bitset<18>& abl) const {
    // The answer is a set rather than a number, so it uses start() directly.
    if (int st = start(GET_ABL_STATE); st != 0) return st;
    return takeSet(abl);
}

int SystemBoardProxy::getTestStatus(hux::BoardTestStatus_t& status) const {
    int v = 0;
    if (int st = number(GET_TEST_STATUS, v); st != 0) return st;
    status = static_cast<hux::BoardTestStatus_t>(v);
    return 0;
}

int SystemBoardProxy::getTestLevel(int& level) const { return number(GET_TEST_LEVEL, level); }
