// The shared frame of the configuration service clients.
#include "PlatformQueryClient.h"

#include "DoorStatus.h"

PlatformQueryClient::PlatformQueryClient(const char* door, unsigned object)
    : door_(door != nullptr ? door : ""), object_(object) {}

int PlatformQueryClient::begin(unsigned method) const {
    {
        std::lock_guard<std::mutex> lock(bindMutex_);
        if (!client_.isBound() &&
            client_.doorClientInit(door_.c_str(), object_, DoorClient::HEARTBEAT, 0, DoorClient::SERVER_MONITOR) != 0)
            return DOORERR_NOT_BOUND;
    }
    return client_.setMethodID(method);
}

int PlatformQueryClient::finish() const {
    if (int st = client_.MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client_.getReturn(result); st != 0) return st;
    return result;
}
