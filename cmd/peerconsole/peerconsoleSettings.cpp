// The settings of the program, or of its test build.
#include "peerconsoleSettings.h"

#include <cstdlib>

#include "GroupName.h"

#include "peerconsoleApp.h"

namespace {

peerconsoleSettings readSettings() {
    peerconsoleSettings s{peerconsoleApp::tipPath, peerconsoleApp::lockPath, std::chrono::seconds(10)};
#ifdef PEERCONSOLE_TEST_SETTINGS
    // secure_getenv gives null in a set-user-ID process, so there the fixed values stay, as they
    // do for an empty variable.
    if (const char* tip = secure_getenv("PEERCONSOLE_TIP"); tip != nullptr && tip[0] != '\0') s.tipPath = tip;
    if (const char* lock = secure_getenv("PEERCONSOLE_LOCK"); lock != nullptr && lock[0] != '\0') s.lockPath = lock;
    // The platform group file decides the operator's rights.
    if (const char* groups = secure_getenv("PEERCONSOLE_GROUP_FILE"); groups != nullptr && groups[0] != '\0') {
        setPlatformGroupFile(groups);
    }
    if (const char* ms = secure_getenv("PEERCONSOLE_POLL_MS"); ms != nullptr && ms[0] != '\0') {
        char* end = nullptr;
        const long v = std::strtol(ms, &end, 10);
        // Only a whole number in range counts: "250" gives 250 ms, while "250ms" stops at the m
        // and keeps ten seconds.
        if (end != ms && *end == '\0' && v >= 0 && v <= 60000) s.pollInterval = std::chrono::milliseconds(v);
    }
#endif
    return s;
}

}  // namespace

const peerconsoleSettings& getPeerconsoleSettings() {
    // Initialised once, on the first call, even with several threads; a test build's group file
    // too is set only then.
    static const peerconsoleSettings settings = readSettings();
    return settings;
}
