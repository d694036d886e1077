// Client of the SC power control service.
#include "OtherSCPowerControl.h"

#include "HuxDoors.h"

OtherSCPowerControl::OtherSCPowerControl() = default;

OtherSCPowerControl::~OtherSCPowerControl() = default;

int OtherSCPowerControl::ensureBound() {
    // Binding waits until the first call, and a failed attempt is made again on the next one.
    // Callers hold mutex_, so two threads cannot both initialise the client.
    if (client_.isBound()) return 0;
    if (client_.doorClientInit(SCPOWER_DOOR, 0) != 0) return DOORERR_NOT_BOUND;
    return 0;
}

int OtherSCPowerControl::getOtherSCPowerState(bool& powered) {
    // Held from the request to the last read, because one client carries both and a second caller
    // would mix into them.
    std::lock_guard<std::mutex> lock(mutex_);
    if (int st = ensureBound(); st != 0) return st;
    client_.setMethodID(SCPOWER_GET_OTHER_SC_POWER_STATE);
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    // On an error result the power byte is not read and powered stays unchanged.
    if (result != 0) return result;
    unsigned char on = 0;
    if (int st = client_.getReturn(on); st != 0) return st;
    powered = on != 0;
    return 0;
}

int OtherSCPowerControl::powerOnOtherSC(int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (int st = ensureBound(); st != 0) return st;
    client_.setMethodID(SCPOWER_POWER_ON_OTHER_SC);
    client_.setParam(flags);
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    return result;
}
