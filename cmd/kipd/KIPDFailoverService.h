// The daemon's failover role and its checkpoint sessions (door object 3 of
// KIPD_DOOR). Only a main system controller changes containers: every
// checkpointed update first stores a record of the bytes it is about to
// write (createChkpt) and closes the session when its writes are done
// (removeChkpt); a session left open after a failover is replayed by the
// daemon that becomes main.
//
// Roles: UNKNOWN_ROLE at start, so updates are refused until the first
// become-main; BECOMING_MAIN while main is being left (new updates are
// refused, open ones may still close their checkpoints); MAIN; SPARE.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ChkptProxy.h"
#include "DoorService.h"
#include "KIPDChkptInfo.h"
#include "OpenRecords.h"
#include "hux.h"

using RoleType = hux::RoleType;

class KIPDFailoverService : public DoorService {
public:
    // The process-wide service, created on first use on TISD_DOOR; throws
    // the int MEM_ALLOC_FAILED when it cannot be allocated.
    static KIPDFailoverService* Instance();

    // A service of its own on `chkptDoor`. Its checkpoints are registered
    // under the application's name, or under `appName` in a program without
    // an application object. Instance() makes the daemon's one; tests make
    // their own.
    explicit KIPDFailoverService(const char* chkptDoor, std::string appName = "KIPD");
    ~KIPDFailoverService() override;

    // Door object 3: method 0 replies the role (unsigned) and the result of
    // getRole (int); any other method gets an empty reply.
    void methodDispatch() override;

    // Copies the role; always 0.
    int getRole(RoleType& role);
    // Changes the role (failover events, termination). Becoming MAIN runs
    // the recovery of open checkpoints first, while the old role holds.
    // Leaving MAIN holds BECOMING_MAIN while waiting up to `timeout`
    // seconds for the updates in progress, then sets `newRole`. Role
    // changes run one at a time, in the order they are asked for.
    int setRole(RoleType newRole, const int timeout);
    // Waits up to `timeout` seconds until no checkpointed update is in
    // progress; always 0 (what is still open is left to the next main).
    int waitForNoUpdate(const int timeout);
    // Registers the checkpoint client once: 0, or the client's result.
    int initializeChkpt();
    // Stores `record` in a new session; 0 and the session id, or
    // KIPD_ROLE_NOT_MAIN, KIPD_CHKPT_PROXY_INIT_FAILED, KIPD_MEM_ALLOC_FAILED
    // or -1. The update counts as in progress from a successful call until
    // its removeChkpt.
    int createChkpt(const KIPDChkptInfo& record, int& sessionId);
    // Closes the session of a finished update: 0, -1 when the close failed,
    // KIPD_ROLE_NOT_MAIN (session left open for the next main) when the
    // role was lost meanwhile. Either way the update no longer counts as in
    // progress.
    int removeChkpt(int sessionId);
    // Ends the count of an update whose writes failed part way and leaves
    // its session open: the device may hold the recorded bytes only in
    // part, and the next main finishes them from the record.
    void abandonChkpt(int sessionId);
    // Ends the record of an open session after its first `items` items,
    // which are on the device (an update that stopped at a failed check):
    // no replay may write the rest. The cut holds in this daemon from the
    // call on (readChkptInfo reads the record so), and `record`, the stored
    // one, is cut in place and stored over it, so that another daemon reads
    // it so too. `items` is never 0: an update with nothing to keep before
    // its check runs the check before it stores a record. 0 when stored;
    // otherwise not 0 (logged), and the cut holds in this daemon only.
    int cutChkpt(int sessionId, KIPDChkptInfo& record, std::uint32_t items);

    // The containers whose open records must be completed before they are
    // read or changed, and the cuts of open records (OpenRecords.h).
    OpenRecords& openRecords() { return openRecords_; }
    // The oldest open session whose record names the container, or 0.
    // Off main the records the other controller's daemon left open (or
    // holds open mid-update) are not all known here: the service's
    // sessions are listed and read, and the open set learns each record
    // naming a container (and forgets the sessions no longer listed).
    // When the service cannot be reached, the records known here only; -1
    // when a listed record cannot be read back (it may name any container).
    int openRecordOf(std::uint32_t containerInfo);

    // Recovery of the sessions left open by the previous main (runs inside
    // setRole(MAIN)): lists them (what is kept of sessions no longer listed
    // is forgotten; an open entry of one listed stays until its replay and
    // close succeed) and reads each record back; each record
    // that reads back whole is handed to the replay handler, and its
    // session is closed when the replay succeeds (when that close fails,
    // the container waits for it as for a failed replay). The centerplane's records
    // are replayed after all others, each after waitForCSBReady.
    int recoverIfNecessary();
    // Reads the record of a session back. Its item count and lengths are
    // checked against fixed bounds before anything is allocated: 0; the
    // checkpoint client's result; KIPD_MEM_ALLOC_FAILED;
    // KIPD_CHKPT_INVALID_DATA for a record out of bounds. A record cut here
    // (cutChkpt) is read cut. A session found gone is forgotten
    // (OpenRecords::forget).
    int readChkptInfo(int sessionId, KIPDChkptInfo& record);

    // Waits until the environmental monitor answers for a present CSB, for
    // at most `timeout` seconds (plus one pause): the centerplane's copies
    // are reached through the CSBs. The result of the last query (not
    // needed by the recovery, which goes on either way).
    int waitForCSBReady(const int timeout);
    // How long a centerplane record waits for a CSB before its replay.
    static constexpr int CSB_READY_TIMEOUT = 180;

    // How the container store replays one record (0 = replayed). Without a
    // handler the sessions stay open.
    using ReplayHandler = std::function<int(const KIPDChkptInfo&)>;
    void setReplayHandler(ReplayHandler handler);

    ChkptProxy* getChkptProxy() { return chkptProxy_.get(); }

    // Updates in progress (between createChkpt and removeChkpt).
    int getPendingCount();

    // Test hooks. The role waits count in seconds; a test makes a second
    // last `unit` instead. `hook` runs at the start of every recovery.
    void setTimeUnitForTest(std::chrono::milliseconds unit);
    void setRecoveryHookForTest(std::function<void()> hook);

    // The time-outs (seconds) the application passes to setRole: on the
    // failover manager's events, and on termination.
    static constexpr int FAILOVER_EVENT_TIMEOUT = 4;
    static constexpr int TERMINATION_TIMEOUT = 12;

private:
    static KIPDFailoverService* create();
    // Whether an addition record (type 2) of the same container was stored
    // after the segment move record `moveId`: the move is then complete.
    bool laterAddition(const int* ids, int count, int moveId, std::uint32_t containerInfo);
    void setRoleValue(RoleType role);
    RoleType roleValue();
    // Ends the count of one update in progress; `sessionId` 0 ends a
    // reservation made by createChkpt before its session existed.
    void endPending(int sessionId);
    // Stores `record` as the whole record of session `id`: 0, or the
    // failing result (logged).
    int storeRecord(int id, const KIPDChkptInfo& record);
    // Closes a session and forgets its cut: the client's result (logged).
    HUXCLIErrCode closeSession(int id);

    // Guards the flag and the chkptInit call.
    bool chkptInitialized_ = false;
    std::mutex initMutex_;
    std::unique_ptr<ChkptProxy> chkptProxy_;

    // Updates in progress: the count, and per session id how many updates
    // hold it, so that only a session counted by createChkpt is uncounted.
    std::mutex pendingMutex_;
    std::condition_variable pendingCond_;   // notified when the count reaches 0
    int pending_ = 0;
    std::unordered_map<int, int> pendingSessions_;

    OpenRecords openRecords_;

    std::mutex roleMutex_;
    RoleType role_ = hux::UNKNOWN_ROLE;

    // Held for a whole role change, so that role changes never overlap. It
    // is taken before any other lock and never by an update.
    std::mutex roleChangeMutex_;

    std::string appName_;
    std::atomic<long long> unitMs_{1000};
    std::mutex hookMutex_;
    std::function<void()> recoveryHook_;
    ReplayHandler replayHandler_;
};
