// The client of one domain's configuration (object DOMAIN_OBJECT of
// ZUVD_DOOR; every request carries the domain number first). 0 from a query
// means the output was written; any other result leaves it untouched.
#pragma once

#include <bitset>
#include <string>

#include "HuxDoors.h"
#include "PlatformConfig.h"
#include "PlatformQueryClient.h"

class DomainProxy : public PlatformQueryClient {
public:
    static constexpr unsigned DOMAIN_OBJECT = 1;
    static constexpr unsigned DOMAINS = 18;
    enum Method : unsigned {
        GET_TAG = 0, GET_HOST_NAME = 1, GET_IP_HOST_ADDRESS = 2, GET_OS_VERSION = 3, GET_OS_TYPE = 4,
        GET_GOLDEN_SRAM = 5, GET_ACTIVE_ETHERNET = 6, GET_ABL = 7, GET_ASSIGNED_BOARDS = 8,
        GET_ACTIVE_BOARDS = 9, GET_KEYSWITCH = 10, GET_CREATION_TIME = 11, GATHER_INFO = 12,
    };

    // Throws the int -PASSED_WRONG_PARAM for a domain past 17.
    explicit DomainProxy(unsigned domain, const char* door = ZUVD_DOOR);

    int getTag(std::string& tag) const;
    int getHostName(std::string& name) const;
    int getIPHostAddress(std::string& address) const;
    int getOSVersion(std::string& version) const;
    int getOSType(std::string& type) const;
    int getGoldenSRAM(hux::SystemBoard_t& board) const;
    int getActiveEthernet(hux::SystemBoard_t& board) const;
    int getABL(std::bitset<18>& first, std::bitset<18>& second) const;
    int getAssignedBoards(std::bitset<18>& first, std::bitset<18>& second) const;
    int getActiveBoards(std::bitset<18>& first, std::bitset<18>& second) const;
    int getKeyswitch(hux::KeyswitchPosition_t& position) const;
    int getCreationTime(long& created) const;
    // The display record and its error words, both written on 0.
    int gatherInfo(ShowDomainInfo& info, ShowDomainError& error) const;

private:
    int start(unsigned method) const;
    int text(unsigned method, std::string& out) const;
    int board(unsigned method, hux::SystemBoard_t& out) const;
    int sets(unsigned method, std::bitset<18>& first, std::bitset<18>& second) const;

    unsigned domain_;
};
