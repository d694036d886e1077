// The client of one system board's configuration (object BOARD_OBJECT of
// ZUVD_DOOR; every request carries the board's two numbers first).
#pragma once

#include <bitset>

#include "HuxDoors.h"
#include "PlatformConfig.h"
#include "PlatformQueryClient.h"

class SystemBoardProxy : public PlatformQueryClient {
public:
    static constexpr unsigned BOARD_OBJECT = 2;
    enum Method : unsigned {
        GET_BRD_STATE = 0, GET_DOMAIN_ASSIGNED = 1, GET_ABL_STATE = 2, GET_TEST_STATUS = 3, GET_TEST_LEVEL = 4,
    };

    SystemBoardProxy(unsigned first, unsigned second, const char* door = ZUVD_DOOR);

    int getBrdState(hux::BoardState_t& state) const;
    int getDomainAssigned(int& domain) const;
    int getABLState(std::bitset<18>& abl) const;
    int getTestStatus(hux::BoardTestStatus_t& status) const;
    int getTestLevel(int& level) const;

private:
    int start(unsigned method) const;
    int number(unsigned method, int& out) const;

    unsigned first_, second_;
};
