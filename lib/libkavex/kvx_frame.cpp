// The library's static objects, in the order in which they are created at
// load (one source, so the order is the order of definition); those with a
// destructor go at unload in the reverse order. The clients bind lazily, so
// a daemon that is down at load makes its queries fail, never the load.
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "HuxDoors.h"
#include "MsgLib.h"
#include "RoleNames.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace kvx {

namespace {

// Generous: the slowest service answer seen takes a few seconds.
constexpr int KVX_DEFAULT_CALL_TIMEOUT_MS = 60000;
// The longest limit KAVEX_CALL_TIMEOUT_MS may set (kavex.h).
constexpr int KVX_MAX_CALL_TIMEOUT_MS = 600000;

// The limit of every query: KAVEX_CALL_TIMEOUT_MS when it holds a whole
// number of milliseconds from 1 to the maximum, else the default. A value
// that is set and refused is kept, to be logged by the first query.
struct CallLimit {
    int ms = KVX_DEFAULT_CALL_TIMEOUT_MS;
    std::string refused;  // the refused setting, shortened
    bool wasRefused = false;
};

CallLimit limitFromEnvironment() {
    CallLimit limit;
    const char* env = secure_getenv("KAVEX_CALL_TIMEOUT_MS");
    if (env == nullptr) return limit;
    std::string_view text(env);
    int ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc{} && end == text.data() + text.size() && ms > 0 && ms <= KVX_MAX_CALL_TIMEOUT_MS) {
        limit.ms = ms;
        return limit;
    }
    limit.wasRefused = true;
    limit.refused = text.substr(0, 40);
    return limit;
}

// Read once, at load, before any query can run. Loading logs nothing; the
// first query says once that the setting was refused.
const CallLimit theCallLimit = limitFromEnvironment();
std::atomic<bool> refusalLogged{false};

}  // namespace

int callLimitMs() {
    if (theCallLimit.wasRefused && !refusalLogged.exchange(true))
        MSG_LOG("libkavex", MSG_WARNING, 0,
                "KAVEX_CALL_TIMEOUT_MS=\"%s\" refused: not a whole number of milliseconds from 1 to %d; "
                "the limit is %d ms",
                theCallLimit.refused.c_str(), KVX_MAX_CALL_TIMEOUT_MS, theCallLimit.ms);
    return theCallLimit.ms;
}

QvadDataServiceProxy qvadData(0, QVAD_DOOR);
Config devPres;
int got_deviceconfig = 0;

namespace {

// The door paths as the platform's globals hold them at load.
std::array<DoorRow, DOOR_ROWS> buildDoorList() {
    std::array<DoorRow, DOOR_ROWS> rows{};
    std::size_t n = 0;
    auto add = [&](int id, const char* path) { rows[n++] = DoorRow{id, path}; };
    add(0, YELD_DOOR);
    add(1, IKOX_DOOR);
    add(2, QVAD_DOOR);
    add(3, NOKD_DOOR);
    add(4, RUKD_DOOR);
    add(5, BYDO_DOOR);
    add(6, ZUVD_DOOR);
    add(7, LYVD_DOOR);
    add(8, GUVD_DOOR);
    for (int d = 0; d < HUX_DOMAIN_DOORS; ++d) add(KVX_DAEMON_HULQ_FIRST + d, HULQ_DOORS[d]);
    for (int d = 0; d < HUX_DOMAIN_DOORS; ++d) add(KVX_DAEMON_WOBX_FIRST + d, WOBX_DOORS[d]);
    add(45, JEXD_DOOR);
    add(46, TISD_DOOR);
    add(47, VYXD_DOOR);
    add(48, KIPD_DOOR);
    add(50, FRU_EVENT_DOOR);
    return rows;
}

char theEmptyString[1] = {'\0'};

}  // namespace

const std::array<DoorRow, DOOR_ROWS> door_list = buildDoorList();
FailoverMgrProxy foMgr(TISD_DOOR);
FRUDataProxy fruData(KIPD_DOOR, 0);
PlatformProxy platform;

char* emptyString() { return theEmptyString; }

bool copyString(const std::string& text, char** out) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return true;
}

}  // namespace kvx

// The role names, the same pointers as the platform's.
const char* KVX_PLATFORM_ADMIN_NAME = PLATFORM_ADMIN_NAME;
const char* KVX_PLATFORM_OPER_NAME = PLATFORM_OPER_NAME;
const char* KVX_PLATFORM_SVC_NAME = PLATFORM_SVC_NAME;

const char* KVX_DOMAIN_ADMIN_NAMES[18] = {
    DOMAIN_ADMIN_NAMES[0],  DOMAIN_ADMIN_NAMES[1],  DOMAIN_ADMIN_NAMES[2],  DOMAIN_ADMIN_NAMES[3],
    DOMAIN_ADMIN_NAMES[4],  DOMAIN_ADMIN_NAMES[5],  DOMAIN_ADMIN_NAMES[6],  DOMAIN_ADMIN_NAMES[7],
    DOMAIN_ADMIN_NAMES[8],  DOMAIN_ADMIN_NAMES[9],  DOMAIN_ADMIN_NAMES[10], DOMAIN_ADMIN_NAMES[11],
    DOMAIN_ADMIN_NAMES[12], DOMAIN_ADMIN_NAMES[13], DOMAIN_ADMIN_NAMES[14], DOMAIN_ADMIN_NAMES[15],
    DOMAIN_ADMIN_NAMES[16], DOMAIN_ADMIN_NAMES[17]};
const char* KVX_DOMAIN_RECONFIG_NAMES[18] = {
    DOMAIN_RECONFIG_NAMES[0],  DOMAIN_RECONFIG_NAMES[1],  DOMAIN_RECONFIG_NAMES[2],  DOMAIN_RECONFIG_NAMES[3],
    DOMAIN_RECONFIG_NAMES[4],  DOMAIN_RECONFIG_NAMES[5],  DOMAIN_RECONFIG_NAMES[6],  DOMAIN_RECONFIG_NAMES[7],
    DOMAIN_RECONFIG_NAMES[8],  DOMAIN_RECONFIG_NAMES[9],  DOMAIN_RECONFIG_NAMES[10], DOMAIN_RECONFIG_NAMES[11],
    DOMAIN_RECONFIG_NAMES[12], DOMAIN_RECONFIG_NAMES[13], DOMAIN_RECONFIG_NAMES[14], DOMAIN_RECONFIG_NAMES[15],
    DOMAIN_RECONFIG_NAMES[16], DOMAIN_RECONFIG_NAMES[17]};
