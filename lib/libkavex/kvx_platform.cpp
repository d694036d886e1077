// Platform-wide queries on the library's platform client, and the SC number
// through the SC board proxy.
#include "HuxDoors.h"
#include "SCCSRProxy.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

constexpr int CLOCK_TYPE_DEFAULT = 4;
constexpr unsigned char SC_NUM_DEFAULT = 255;
constexpr unsigned SC_OBJECT = 591;

}  // namespace

extern "C" {

int kvx_getPlatformType(char** type) {
    const kvx::QueryLimit limit;
    return kvx::textQuery(type, [](std::string& t) { return kvx::platform.getPlatformType(t); });
}
int kvx_getPlatformName(char** name) {
    const kvx::QueryLimit limit;
    return kvx::textQuery(name, [](std::string& t) { return kvx::platform.getPlatformName(t); });
}
int kvx_getRackID(char** rack) {
    const kvx::QueryLimit limit;
    return kvx::textQuery(rack, [](std::string& t) { return kvx::platform.getRackID(t); });
}
int kvx_getSCIPAddress(char** address) {
    const kvx::QueryLimit limit;
    return kvx::textQuery(address, [](std::string& t) { return kvx::platform.getSCIPAddress(t); });
}

// The frequency and the SC number are read into values of the library's own
// and written only on success, so a failure leaves the defaults.
int kvx_getClockFreq(double* frequency) {
    const kvx::QueryLimit limit;
    if (frequency == nullptr) return 0;
    *frequency = 0.0;
    return kvx::guarded([&] {
        double f = 0.0;
        if (kvx::platform.getClockFreq(f) != 0) return false;
        *frequency = f;
        return true;
    });
}

int kvx_getClockType(int* type) {
    const kvx::QueryLimit limit;
    if (type == nullptr) return 0;
    *type = CLOCK_TYPE_DEFAULT;
    return kvx::guarded([&] {
        hux::ClockDevice d{};
        if (kvx::platform.getClockType(d) != 0) return false;
        *type = static_cast<int>(d);
        return true;
    });
}

int kvx_getSCNum(unsigned char* sc) {
    const kvx::QueryLimit limit;
    if (sc == nullptr) return 0;
    *sc = SC_NUM_DEFAULT;
    return kvx::guarded([&] {
        unsigned char n = SC_NUM_DEFAULT;
        {
            SCCSRProxy proxy(SC_OBJECT, NOKD_DOOR);
            if (proxy.getSCNum(n) != 0) return false;
        }
        *sc = n;
        return true;
    });
}

}  // extern "C"
