// The shared frame of the configuration service clients.
#include "PlatformQueryClient.h"

#include "DoorStatus.h"

PlatformQueryClient::PlatformQueryClient(const char* door, unsigned object)
    : door_(door != nullptr ? door : ""), binding_(object) {}

// Parameters go between begin() and finish(), and only after begin() returned 0.
int PlatformQueryClient::begin(unsigned method) const {
    const DoorClient* c = binding_.bind(door_.c_str());
    return c != nullptr ? c->setMethodID(method) : DOORERR_NOT_BOUND;
}

int PlatformQueryClient::finish() const {
    // A non-zero return is a door status or the service's result; the values that follow are for
    // reading after 0.
    if (int st = client().MakeDoorCall(); st != 0) return st;
    int result = 0;
    if (int st = client().getReturn(result); st != 0) return st;
    return result;
}
