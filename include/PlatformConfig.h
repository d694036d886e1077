// Types of the platform's configuration services: domains, system boards,
// the platform's clock, and the domain display records.
#pragma once

#include <string>

namespace hux {
// The two numbers that name a system board.
struct SystemBoard_t {
    int first = 0;
    int second = 0;
};
enum KeyswitchPosition_t : int { KEYSWITCH_OFF = 0, KEYSWITCH_STANDBY = 1, KEYSWITCH_ON = 2, KEYSWITCH_DIAG = 3,
                                 KEYSWITCH_SECURE = 4, KEYSWITCH_UNKNOWN = 5 };
enum BoardState_t : int { BOARD_STATE_UNKNOWN = 0 };
enum BoardTestStatus_t : int { BOARD_TEST_UNKNOWN = 0 };
typedef int DomainID_t;
}  // namespace hux

// The states of a domain as the display functions name them.
enum ShowDomainsState : int {
    DOMAIN_STATE_UNKNOWN = 0,
    DOMAIN_STATE_POWERED_OFF = 1,
    DOMAIN_STATE_KEYSWITCH_STANDBY = 2,
    DOMAIN_STATE_RUNNING_POST = 3,
    DOMAIN_STATE_LOADING_OS = 4,
    DOMAIN_STATE_RUNNING_OS = 5,
    DOMAIN_STATE_PAUSED = 6,
    DOMAIN_STATE_PANIC = 7,
    DOMAIN_STATE_EXITED = 8,
};
constexpr int SHOW_DOMAINS_STATES = 9;

// A domain's signature as the domain writes it: byte 0 its state.
struct sig_state_t {
    unsigned char bytes[4];
};
static_assert(sizeof(sig_state_t) == 4);

struct ShowDomainInfo {
    int domain = 0;
    std::string tag;
    std::string hostName;
    std::string osType;
    int state = 0;
};

struct ShowDomainError {
    int code = 0;
    int detail = 0;
};
