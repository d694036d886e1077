// Whether the platform's daemons are up, told by their doors.
#include "DoorIPC.h"
#include "kavex.h"
#include "kvx_internal.h"

namespace {

const kvx::DoorRow* findRow(int id) {
    for (const auto& row : kvx::door_list)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

extern "C" {

int kvx_huxDaemonStr(int id, const char** path) {
    const kvx::QueryLimit limit;
    if (path == nullptr) return 0;
    *path = kvx::emptyString();
    // Every id of the table is answered, 0 (the domain status daemon)
    // included.
    const kvx::DoorRow* row = findRow(id);
    if (row == nullptr || row->path == nullptr) return 0;
    *path = row->path;
    return 1;
}

int kvx_huxDaemonAvail(int id) {
    const kvx::QueryLimit limit;
    return kvx::guarded([&] {
        const kvx::DoorRow* row = findRow(id);
        if (row == nullptr || row->path == nullptr) return false;
        // door_info opens and closes its own descriptor on every path.
        door_info_t info{};
        return door_info(row->path, &info) == 0 && info.di_target >= 0;
    });
}

int kvx_huxAvailability(void) {
    const kvx::QueryLimit limit;
    // The core daemons, in this order; the first that is down ends the test.
    for (int id : {KVX_DAEMON_NOKD, KVX_DAEMON_QVAD, KVX_DAEMON_ZUVD, KVX_DAEMON_IKOX, KVX_DAEMON_TISD})
        if (kvx_huxDaemonAvail(id) == 0) return 0;
    return 1;
}

}  // extern "C"
