// The device-presence object of the hardware access daemon (object 719):
// component presence, slot board kinds, the daemon's role and a few actions
// on all boards at once.
#pragma once

#include "DoorClient.h"
#include "HUXComponent.h"
#include "NokdTypes.h"

class DevPresentProxy : public DoorClient {
public:
    DevPresentProxy(unsigned id, const char* door = NOKD_DOOR, char* unused = nullptr);
    ~DevPresentProxy() override;

    int setNOKDRole(NOKDRoleType role);
    int getBoardType(qmzbrdtype_t slot, unsigned expander, qmzl1bt_t& kind);
    int insertBoard(hux::HUXComponentLocation_t location, unsigned number, hux::HUXComponentType_t& type);
    int removeBoard(hux::HUXComponentLocation_t location, unsigned number);
    int setAllManOverRide(hux::YesNo value);
    int setAllAlarmReset();
    int setAllClockSrc(hux::ClockSrc source);
    int getRole(hux::RoleType& role);
    int getDevPresence(HUXComponent& component, bool& present);
    int enableSCSCIntr();
};
