// Presence of FRUs from the cached snapshot, and the slot board kinds.
#include <pthread.h>

#include <mutex>

#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {
namespace {

// The snapshot, its flag and the count of resets are shared by the calling
// program's threads. The lock is held only to read or publish them, never
// over the fetch, and a fork waits for it (handlers below), so a child never
// finds it taken.
std::mutex snapshotMutex;
unsigned snapshotResets = 0;

const int snapshotForkHandlers = pthread_atfork([] { snapshotMutex.lock(); }, [] { snapshotMutex.unlock(); },
                                                [] { snapshotMutex.unlock(); });

// 1 when the snapshot is at hand and its getter says present (0). A fetched
// snapshot is published unless one was meanwhile, or a reset came after the
// fetch began.
template <class Getter>
int present(Getter&& getter) {
    return guarded([&] {
        unsigned resets = 0;
        {
            std::lock_guard<std::mutex> lock(snapshotMutex);
            if (got_deviceconfig == 1) return getter(devPres) == 0;
            resets = snapshotResets;
        }
        Config fresh;
        if (!kvx_getDeviceConfigData(fresh)) return false;
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (got_deviceconfig != 1 && resets == snapshotResets) {
            devPres = fresh;
            got_deviceconfig = 1;
        }
        return getter(fresh) == 0;
    });
}

}  // namespace
}  // namespace kvx

extern "C" {

int kvx_setDevicePresence(void) {
    const kvx::QueryLimit limit;
    std::lock_guard<std::mutex> lock(kvx::snapshotMutex);
    ++kvx::snapshotResets;
    return kvx::kvx_resetDeviceConfigData() ? 1 : 0;
}

int kvx_isSCBPresent(int sc) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getSCBPresence(sc); });
}
int kvx_isSCPBPresent(int scpb) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getSCPBPresence(scpb); });
}
// Index 3 of the CSB presence stands for the centerplane.
int kvx_isCPPresent(void) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getCSBPresence(Config::CENTERPLANE); });
}
int kvx_isCSBPresent(int csb) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getCSBPresence(csb); });
}
int kvx_isEXBPresent(int exp) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getEXBPresence(exp); });
}
int kvx_isHPCassettePresent(int exp, int cassette) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getHPCassettePresence(exp, cassette); });
}
int kvx_isOptlinkCardPresent(int exp, int card) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getOptlinkCardPresence(exp, card); });
}
int kvx_isFTPresent(int ft) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getFTPresence(ft); });
}
int kvx_isBPSPresent(int ps) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getBPSPresence(ps); });
}
int kvx_isS0Present(int exp) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getS0Presence(exp); });
}
int kvx_isS1Present(int exp) {
    const kvx::QueryLimit limit;
    return kvx::present([&](const Config& c) { return c.getS1Presence(exp); });
}

// The kind of an empty slot is not asked for; the output is written only
// when the service answered.
int kvx_getS0Type(int exp, int* type) {
    const kvx::QueryLimit limit;
    if (type == nullptr) return 0;
    if (kvx_isS0Present(exp) != 1) return 0;
    return kvx::guarded([&] {
        qmzl1bt_t kind{};
        if (!kvx::kvx_getSlot0DevType(static_cast<unsigned>(exp), kind)) return false;
        *type = static_cast<int>(kind);
        return true;
    });
}

int kvx_getS1Type(int exp, int* type) {
    const kvx::QueryLimit limit;
    if (type == nullptr) return 0;
    if (kvx_isS1Present(exp) != 1) return 0;
    return kvx::guarded([&] {
        qmzl1bt_t kind{};
        if (!kvx::kvx_getSlot1DevType(static_cast<unsigned>(exp), kind)) return false;
        *type = static_cast<int>(kind);
        return true;
    });
}

}  // extern "C"
