// The request a server thread is serving. The server sets it for the time of
// a methodDispatch(); the DoorService accessors and door_cred() act on it.
#pragma once

#include <functional>

#include "DoorIPC.h"
#include "DoorWire.h"

struct DoorServerCall {
    unsigned objectId = 0;
    unsigned methodId = 0;
    door_cred_t cred{};
    doorwire::ValueReader* request = nullptr;
    doorwire::ValueWriter* reply = nullptr;
    bool returned = false;
    // Sends the reply built so far (or the error status it was spoiled by):
    // 0, or a door status.
    std::function<int()> send;
};

// The call this thread serves, or nullptr.
DoorServerCall* currentDoorCall();
// Sets (or, with nullptr, clears) the call this thread serves.
void setCurrentDoorCall(DoorServerCall* call);
