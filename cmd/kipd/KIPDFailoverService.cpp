#include "KIPDFailoverService.h"

#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "Application.h"
#include "Config.h"
#include "DoorServer.h"
#include "DoorStatus.h"
#include "HUXComponent.h"
#include "QvadDataServiceProxy.h"
#include "MsgLib.h"

namespace {
constexpr const char* SRC = "KIPDFailoverService";
// The container type of the centerplane (top byte of a container-info word).
constexpr unsigned CT_CENTERPLANE_TYPE = 0;
// A CSB as a component: location code 3, component type code 10.
constexpr int CSB_LOCATION = 3;
constexpr int CSB_COMPONENT_TYPE = 10;
}

KIPDFailoverService* KIPDFailoverService::create() {
    auto* service = new (std::nothrow) KIPDFailoverService(TISD_DOOR);
    if (!service) {
        MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, "KIPDFailoverService::Instance");
        throw static_cast<int>(MEM_ALLOC_FAILED);
    }
    return service;
}

KIPDFailoverService* KIPDFailoverService::Instance() {
    // Lives until the process ends: door threads may still use it while
    // static objects are destroyed.
    static KIPDFailoverService* const instance = create();
    return instance;
}

KIPDFailoverService::KIPDFailoverService(const char* chkptDoor, std::string appName)
    : appName_(std::move(appName)) {
    try {
        chkptProxy_.reset(new (std::nothrow) ChkptProxy(chkptDoor));
    } catch (...) {
        chkptProxy_.reset();
    }
    if (!chkptProxy_) {
        MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, "chkptProxy");
        std::exit(KIPD_MEM_ALLOC_FAILED);
    }
}

KIPDFailoverService::~KIPDFailoverService() = default;

void KIPDFailoverService::methodDispatch() {
    if (getMethodID() != 0)
        return;   // answered with no values
    RoleType role = hux::UNKNOWN_ROLE;
    const int rc = getRole(role);
    setReturn(static_cast<unsigned>(role));
    setReturn(rc);
}

RoleType KIPDFailoverService::roleValue() {
    std::lock_guard lock(roleMutex_);
    return role_;
}

void KIPDFailoverService::setRoleValue(RoleType role) {
    std::lock_guard lock(roleMutex_);
    role_ = role;
}

int KIPDFailoverService::getRole(RoleType& role) {
    MSG_LOG(SRC, MSG_TRACE, 0, "getRole()");
    role = roleValue();
    return 0;
}

int KIPDFailoverService::setRole(RoleType newRole, const int timeout) {
    MSG_LOG(SRC, MSG_TRACE, 0, "setRole(%d)", static_cast<int>(newRole));
    // A role change that arrives while another runs (a become-main during
    // the drain of a leave-main) waits for it, so the later request is the
    // one that holds at the end.
    std::lock_guard change(roleChangeMutex_);

    if (newRole == hux::MAIN) {
        if (roleValue() == hux::MAIN)
            return 0;
        // The old role holds during recovery, so no update starts meanwhile.
        recoverIfNecessary();
        setRoleValue(hux::MAIN);
        return 0;
    }

    {
        std::lock_guard lock(roleMutex_);
        if (role_ != hux::MAIN && role_ != hux::BECOMING_MAIN) {
            role_ = newRole;
            return 0;
        }
        // New updates are refused from here on; those already counted may
        // still close their checkpoints.
        role_ = hux::BECOMING_MAIN;
    }
    const int rc = waitForNoUpdate(timeout);
    setRoleValue(newRole);
    return rc;
}

int KIPDFailoverService::waitForNoUpdate(const int timeout) {
    MSG_LOG(SRC, MSG_TRACE, 0, "waitForNoUpdate(%d)", timeout);
    std::unique_lock lock(pendingMutex_);
    if (pending_ > 0)
        MSG_LOG(SRC, MSG_NOTICE, 0, "Number of pending checkpoints %d", pending_);
    const auto limit = std::chrono::milliseconds(unitMs_.load()) * (timeout > 0 ? timeout : 0);
    pendingCond_.wait_for(lock, limit, [this] { return pending_ <= 0; });
    if (pending_ > 0)
        MSG_LOG(SRC, MSG_NOTICE, 0, "Number of unresolved checkpoints %d", pending_);
    return 0;
}

int KIPDFailoverService::initializeChkpt() {
    MSG_LOG(SRC, MSG_TRACE, 0, "initializeChkpt(d)");
    std::lock_guard lock(initMutex_);
    if (chkptInitialized_)
        return 0;
    // Sessions belong to the application's name, which the daemon on the
    // other system controller registers under as well.
    const char* name = theApplication ? theApplication->getAppName() : appName_.c_str();
    const int rc = chkptProxy_->chkptInit(name, "", 0);
    if (rc != 0) {
        // The flag stays false: the next caller tries again.
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_PROXY_INIT_FAILED, "kipd", rc);
        return rc;
    }
    chkptInitialized_ = true;
    return 0;
}

void KIPDFailoverService::endPending(int sessionId) {
    std::lock_guard lock(pendingMutex_);
    if (sessionId != 0) {
        // Only a session that createChkpt counted is uncounted, so a stray
        // or repeated remove cannot make the count drift.
        auto it = pendingSessions_.find(sessionId);
        if (it == pendingSessions_.end())
            return;
        if (--it->second == 0)
            pendingSessions_.erase(it);
    }
    if (--pending_ <= 0)
        pendingCond_.notify_all();
}

int KIPDFailoverService::createChkpt(const KIPDChkptInfo& record, int& sessionId) {
    sessionId = 0;
    MSG_LOG(SRC, MSG_TRACE, 0, "Entering %s", "createChkpt");
    {
        // The role test and the count are one step: a drain that starts
        // after this point waits for this update, and one that started
        // before it has already made the role refuse it.
        std::lock_guard lock(roleMutex_);
        if (role_ != hux::MAIN)
            return KIPD_ROLE_NOT_MAIN;
        std::lock_guard pending(pendingMutex_);
        ++pending_;
    }
    int id = -1;
    auto fail = [&](int rc) {
        endPending(0);
        return rc;
    };

    if (int rc = initializeChkpt(); rc != 0) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_PROXY_INIT_FAILED, "kipd", rc);
        return fail(KIPD_CHKPT_PROXY_INIT_FAILED);
    }
    if (!record.isComplete()) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "createChkpt");
        return fail(-1);
    }
    const HUXCLIErrCode openRc = chkptProxy_->chkptOpenDyn(id, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL);
    if (openRc != HUXERR_OK || id == -1) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_OPEN_FAILED);
        return fail(-1);
    }
    // A new session: nothing kept of an earlier one of the same id holds.
    openRecords_.forget(id);

    if (int rc = storeRecord(id, record); rc != 0) {
        chkptProxy_->chkptClose(id);
        return fail(rc);
    }
    {
        std::lock_guard lock(pendingMutex_);
        ++pendingSessions_[id];
    }
    sessionId = id;
    return 0;
}

int KIPDFailoverService::storeRecord(int id, const KIPDChkptInfo& record) {
    const std::uint64_t length = record.storedLength();
    if (length > ChkptProxy::MAX_RECORD) {
        // More than a session keeps: fails as the write would.
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_WRITE_FAILED, id, static_cast<int>(HUXERR_TOOBIG));
        return -1;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length]);
    if (!buffer) {
        MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, "buffer");
        return KIPD_MEM_ALLOC_FAILED;
    }
    record.serialize(buffer.get());
    if (const HUXCLIErrCode rc = chkptProxy_->chkptWrite(id, buffer.get(), static_cast<std::uint32_t>(length));
        rc != HUXERR_OK) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_WRITE_FAILED, id, static_cast<int>(rc));
        return -1;
    }
    return 0;
}

int KIPDFailoverService::cutChkpt(int sessionId, KIPDChkptInfo& record, std::uint32_t items) {
    MSG_LOG(SRC, MSG_TRACE, 0, "Entering %s, sessionId: %d, items: %d", "cutChkpt", sessionId, static_cast<int>(items));
    // First in memory: from here on no replay of this daemon writes the rest.
    const std::uint32_t containerInfo = record.num_of_data > 0 && record.chkptData ? record.chkptData[0].containerInfo : 0;
    const std::uint64_t whole = record.fingerprint();
    if (items < record.num_of_data) record.num_of_data = items;
    openRecords_.cut(sessionId, containerInfo, items, whole, record.fingerprint());
    // A record of no items would be unreadable to every recovery: the
    // stored record stays whole, and the cut holds here only.
    if (record.num_of_data == 0) return -1;
    return storeRecord(sessionId, record);
}

HUXCLIErrCode KIPDFailoverService::closeSession(int id) {
    const HUXCLIErrCode rc = chkptProxy_->chkptClose(id);
    if (rc != HUXERR_OK) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_CLOSE_FAILED, id, static_cast<int>(rc));
        return rc;
    }
    openRecords_.forget(id);
    return rc;
}

void KIPDFailoverService::abandonChkpt(int sessionId) {
    MSG_LOG(SRC, MSG_TRACE, 0, "Entering %s, sessionId: %d", "abandonChkpt", sessionId);
    endPending(sessionId);
}

int KIPDFailoverService::removeChkpt(int sessionId) {
    MSG_LOG(SRC, MSG_TRACE, 0, "Entering %s, sessionId: %d", "removeChkpt", sessionId);
    const RoleType role = roleValue();
    if (role != hux::MAIN && role != hux::BECOMING_MAIN) {
        // The session stays open for the next main; the update itself is
        // over, so a later drain does not wait for it.
        endPending(sessionId);
        return KIPD_ROLE_NOT_MAIN;
    }
    const HUXCLIErrCode rc = closeSession(sessionId);
    endPending(sessionId);
    return rc == HUXERR_OK ? 0 : -1;
}

int KIPDFailoverService::getPendingCount() {
    std::lock_guard lock(pendingMutex_);
    return pending_;
}

void KIPDFailoverService::setTimeUnitForTest(std::chrono::milliseconds unit) { unitMs_ = unit.count(); }

void KIPDFailoverService::setRecoveryHookForTest(std::function<void()> hook) {
    std::lock_guard lock(hookMutex_);
    recoveryHook_ = std::move(hook);
}

void KIPDFailoverService::setReplayHandler(ReplayHandler handler) {
    std::lock_guard lock(hookMutex_);
    replayHandler_ = std::move(handler);
}

int KIPDFailoverService::recoverIfNecessary() {
    MSG_LOG(SRC, MSG_TRACE, 0, "recoverIfNecessary()");
    std::function<void()> hook;
    ReplayHandler replay;
    {
        std::lock_guard lock(hookMutex_);
        hook = recoveryHook_;
        replay = replayHandler_;
    }
    if (hook)
        hook();
    if (int rc = initializeChkpt(); rc != 0)
        return rc;

    std::unique_ptr<int[]> ids;
    int count = 0;
    const HUXCLIErrCode listRc =
        chkptProxy_->getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL);
    if (listRc == HUXERR_NOEXIST) {
        MSG_LOG(SRC, MSG_TRACE, 0, "getDynamicSession returned HUXERR_NOEXIST");
        return HUXERR_NOEXIST;
    }
    if (listRc != HUXERR_OK) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_GET_SESSION_FAILED, static_cast<int>(listRc));
        return -1;
    }
    if (count > 0 && !ids)
        return -1;
    // Sessions no longer listed are gone; those listed stay fenced until
    // their replay and close below succeed, so a record that cannot be
    // read back now keeps its container waiting for it.
    openRecords_.listed(ids.get(), count);

    // Centerplane records are moved behind all others: each is swapped with
    // the last position not yet taken by one, and the record now at its
    // place is read next. The walk therefore ends with them.
    int result = 0;
    int boundary = count - 1;
    for (int i = 0; i < count;) {
        const int id = ids[i];
        KIPDChkptInfo record;
        int rc = readChkptInfo(id, record);
        if (rc == HUXERR_SHORT && record.chkptType == 0) {
            // Opened but never written: the update it was opened for wrote
            // nothing, so there is nothing to replay.
            MSG_LOG(SRC, MSG_NOTICE, 0, "Checkpoint session %d holds no record: closed", id);
            closeSession(id);
            ++i;
            continue;
        }
        if (rc != 0) {
            MSG_LOG(SRC, rc == HUXERR_NOEXIST ? MSG_NOTICE : MSG_ERROR, KIPD_CHKPT_READ_FAILED, id, rc);
            result = rc;
            ++i;
            continue;
        }
        // Whatever its type: every record of the centerplane is written
        // through the CSBs.
        const bool centerplane = record.num_of_data >= 1 && record.chkptData &&
                                 (record.chkptData[0].containerInfo >> 24) == CT_CENTERPLANE_TYPE;
        if (centerplane && i < boundary) {
            MSG_LOG(SRC, MSG_NOTICE, 0, "Swap chkpt id %d with %d", i, boundary);
            std::swap(ids[i], ids[boundary]);
            --boundary;
            continue;
        }
        ++i;
        if (record.chkptType == 1 && record.num_of_data >= 1 && record.chkptData &&
            laterAddition(ids.get(), count, id, record.chkptData[0].containerInfo)) {
            // The addition's own record was stored after all its moves were
            // done, so the moves are not redone: their source bytes may
            // already lie under the grown header or the new segment.
            MSG_LOG(SRC, MSG_NOTICE, 0, "Segment move record %d is completed by a later addition record", id);
            closeSession(id);
            result = 0;
            continue;
        }
        if (centerplane)
            waitForCSBReady(CSB_READY_TIMEOUT);
        rc = replay ? replay(record) : -1;
        if (rc != 0) {
            // Left open: the container refuses updates until a replay
            // completes it, on this main or the next.
            MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_RECOVER_FAILED, id, rc);
            if (record.num_of_data >= 1 && record.chkptData)
                openRecords_.leaveOpen(record.chkptData[0].containerInfo, id);
            result = rc;
            continue;
        }
        if (closeSession(id) != HUXERR_OK) {
            // Still open: a later replay of it would write over the updates
            // that follow, so the container waits until it is closed.
            openRecords_.leaveOpen(record.chkptData[0].containerInfo, id, false, true);
        }
        result = 0;
    }
    return result;
}

bool KIPDFailoverService::laterAddition(const int* ids, int count, int moveId, std::uint32_t containerInfo) {
    for (int j = 0; j < count; ++j) {
        // Session ids grow with creation: only a record made after the move
        // can describe the addition that the move made room for.
        if (ids[j] <= moveId)
            continue;
        KIPDChkptInfo other;
        if (readChkptInfo(ids[j], other) == 0 && other.chkptType == 2 && other.num_of_data >= 1 &&
            other.chkptData && other.chkptData[0].containerInfo == containerInfo)
            return true;
    }
    return false;
}

int KIPDFailoverService::waitForCSBReady(const int timeout) {
    MSG_LOG(SRC, MSG_TRACE, 0, "waitForCSBReady(%d)", timeout);
    const std::chrono::milliseconds unit(unitMs_.load());
    const auto deadline = std::chrono::steady_clock::now() + unit * (timeout > 0 ? timeout : 0);
    auto expired = [&] { return std::chrono::steady_clock::now() >= deadline; };

    // First the environmental monitor's door, checked every second.
    while (DoorServer::doorStatus(QVAD_DOOR) != DOOR_SERVED && !expired())
        std::this_thread::sleep_for(unit);

    // Then, every 3 seconds: the CSBs seen present in the monitor's presence
    // snapshot (once seen, a CSB stays seen), and for each of them the
    // power state the monitor reports. The first CSB whose power state is
    // reported ends the wait.
    QvadDataServiceProxy qvad(0, QVAD_DOOR);
    bool seen[2] = {false, false};
    int last = -1;
    while (!expired()) {
        std::this_thread::sleep_for(unit * 3);
        if (!seen[0] || !seen[1]) {
            Config snapshot;
            if (qvad.getDevicePresData(snapshot) != 0)
                continue;
            for (int csb = 0; csb < 2; ++csb)
                seen[csb] = seen[csb] || snapshot.getCSBPresence(csb) == 0;
        }
        for (int csb = 0; csb < 2; ++csb) {
            if (!seen[csb])
                continue;
            HUXComponent component(CSB_LOCATION, CSB_COMPONENT_TYPE, csb);
            hux::OnOff state = hux::OFF;
            last = qvad.getPowerState(component, state);
            if (last == 0) {
                MSG_LOG(SRC, MSG_NOTICE, 0, "power state of %s is ready", component.msgString());
                return 0;
            }
        }
    }
    return last;
}

int KIPDFailoverService::openRecordOf(std::uint32_t containerInfo) {
    if (roleValue() == hux::MAIN) return openRecords_.oldest(containerInfo);
    // Without the service the update goes on as without records at all
    // (whole-segment writes are served in every role); only the records
    // this daemon knows of hold it back.
    auto unreachable = [&] {
        MSG_LOG(SRC, MSG_NOTICE, 0,
                "container %#x: the checkpoint service cannot be asked for open records; only those known here "
                "are checked",
                static_cast<unsigned>(containerInfo));
        return openRecords_.oldest(containerInfo);
    };
    if (initializeChkpt() != 0) return unreachable();
    std::unique_ptr<int[]> ids;
    int count = 0;
    const HUXCLIErrCode listRc =
        chkptProxy_->getDynamicSession(ids, count, chkptshare::KEY_DYNAMIC, chkptshare::PRIORITY_NORMAL);
    if (listRc == HUXERR_NOEXIST) {
        count = 0;
    } else if (listRc != HUXERR_OK || (count > 0 && !ids)) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_GET_SESSION_FAILED, static_cast<int>(listRc));
        return unreachable();
    }
    openRecords_.listed(listRc == HUXERR_OK ? ids.get() : nullptr, count);
    for (int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (openRecords_.known(id)) continue;
        KIPDChkptInfo record;
        const int rc = readChkptInfo(id, record);
        if (rc == HUXERR_NOEXIST || (rc == HUXERR_SHORT && record.chkptType == 0)) continue;  // gone, or empty
        if (rc != 0) {
            MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_READ_FAILED, id, rc);
            return -1;
        }
        if (record.num_of_data >= 1 && record.chkptData)
            openRecords_.leaveOpen(record.chkptData[0].containerInfo, id);
    }
    return openRecords_.oldest(containerInfo);
}

int KIPDFailoverService::readChkptInfo(int sessionId, KIPDChkptInfo& record) {
    MSG_LOG(SRC, MSG_TRACE, 0, "readChkptInfo(%d)", sessionId);
    record.free();
    record.chkptType = 0;
    record.num_of_data = 0;

    // 1: type and item count.
    std::uint8_t head[KIPDChkptInfo::HEADER_SIZE];
    if (const HUXCLIErrCode rc = chkptProxy_->chkptRead(sessionId, head, sizeof head); rc != HUXERR_OK) {
        if (rc == HUXERR_NOEXIST) openRecords_.forget(sessionId);
        return rc;
    }
    std::uint32_t type = 0, count = 0;
    if (!KIPDChkptInfo::parseHeader(head, sizeof head, type, count)) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "readChkptInfo");
        return KIPD_CHKPT_INVALID_DATA;
    }
    record.chkptType = type;

    // 2: the item headers; each length is bounded before it is allocated.
    const std::size_t itemsLength = KIPDChkptInfo::HEADER_SIZE + KIPDChkptInfo::ITEM_HEADER_SIZE * count;
    std::unique_ptr<std::uint8_t[]> items(new (std::nothrow) std::uint8_t[itemsLength]);
    if (!items) {
        MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, "buffer");
        return KIPD_MEM_ALLOC_FAILED;
    }
    if (const HUXCLIErrCode rc = chkptProxy_->chkptRead(sessionId, items.get(), itemsLength); rc != HUXERR_OK)
        return rc;
    bool allocFailed = false;
    if (!record.parseItems(items.get(), itemsLength, count, allocFailed)) {
        if (allocFailed) {
            MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, record.chkptData ? "data" : "chkptData");
            return KIPD_MEM_ALLOC_FAILED;
        }
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "readChkptInfo");
        return KIPD_CHKPT_INVALID_DATA;
    }
    items.reset();

    // 3: the whole record, and each item's data from it.
    const std::uint64_t total = record.storedLength();
    if (total > ChkptProxy::MAX_RECORD) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "readChkptInfo");
        return KIPD_CHKPT_INVALID_DATA;
    }
    std::unique_ptr<std::uint8_t[]> whole(new (std::nothrow) std::uint8_t[total]);
    if (!whole) {
        MSG_LOG(SRC, MSG_ERROR, MEM_ALLOC_FAILED, "buffer");
        return KIPD_MEM_ALLOC_FAILED;
    }
    if (const HUXCLIErrCode rc = chkptProxy_->chkptRead(sessionId, whole.get(), static_cast<std::uint32_t>(total));
        rc != HUXERR_OK)
        return rc;
    if (!record.parseData(whole.get(), total)) {
        MSG_LOG(SRC, MSG_ERROR, KIPD_CHKPT_INVALID_DATA, "readChkptInfo");
        return KIPD_CHKPT_INVALID_DATA;
    }
    // A record cut here whose stored form could not be cut is read cut.
    const std::uint32_t keep = openRecords_.cutOf(sessionId)
                                   ? openRecords_.replayable(sessionId, record.num_of_data, record.fingerprint())
                                   : record.num_of_data;
    if (keep < record.num_of_data) {
        record.num_of_data = keep;
        if (record.num_of_data == 0) {
            // Nothing left to replay: read as the empty record it is cut to.
            record.free();
            record.chkptType = 0;
            return HUXERR_SHORT;
        }
    }
    return 0;
}
