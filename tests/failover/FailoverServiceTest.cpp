// The failover role and the checkpoint sessions of updates, against the
// checkpoint service served in process. The role waits run on a shortened
// second (the service's test hook); every wait of a test is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "DoorClient.h"
#include "FailoverTestSupport.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"

namespace {

using failtest::ChkptServer;
using failtest::LogCapture;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto BOUND = 20s;   // longest any step of a test may take

// A one-item record (an appended packet) and its stored form.
void appendRecord(KIPDChkptInfo& info) {
    // ASSERT macros need a function returning void, which is why the record is filled through a
    // reference. A failure here leaves only this helper, not the calling test.
    ASSERT_TRUE(info.allocate(1));
    info.chkptType = 5;
    info.chkptData[0].containerInfo = 0x04030000;
    info.chkptData[0].offset = 0x0123;
    const std::uint8_t bytes[4] = {0xF0, 0x0C, 0x11, 0x22};
    ASSERT_TRUE(info.chkptData[0].setData(bytes, 4));
}
// Stored words are 32 bits, high byte first: type 5, item count 1, then for the item its
// containerInfo 0x04030000, offset 0x123 and length 4, followed by the data. That is 8 + 12 + 4 =
// 24 bytes.
const Bytes APPEND_STORED = {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00,
                             0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x04, 0xF0, 0x0C, 0x11, 0x22};

class FailoverService : public ::testing::Test {
protected:
    // Time limits passed to setRole count in these units, so a limit of 4 means about 40 ms.
    FailoverService() : service(TISD_DOOR) { service.setTimeUnitForTest(10ms); }

    RoleType role() {
        RoleType r = hux::UNKNOWN_ROLE;
        EXPECT_EQ(service.getRole(r), 0);
        return r;
    }
    // On success the session stays open and counts as pending until removeChkpt(id). A test that
    // leaves it so makes a later change away from main wait for its full limit.
    int create(int& id) {
        KIPDChkptInfo info;
        appendRecord(info);
        return service.createChkpt(info, id);
    }
    // Reads the store directly and not through the service, so tests compare what was really kept
    // with what the service reports.
    std::vector<ChkptStore::Session> sessions() { return server.store().allSessions("KIPD"); }
    // Waits (bounded) until the role reads `r`.
    bool waitForRole(RoleType r) {
        // Polling can miss a role that lasts only briefly. Tests that wait for BECOMING_MAIN
        // therefore keep a checkpoint pending, which holds the role there until they close it.
        const auto end = std::chrono::steady_clock::now() + BOUND;
        while (std::chrono::steady_clock::now() < end) {
            if (role() == r)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // The server is declared before the service, so it is up first and destroyed last, and the
    // service has its peer for its whole life.
    ChkptServer server;
    KIPDFailoverService service;
};

TEST_F(FailoverService, StartsUnknownAndRefusesCheckpoints) {
    EXPECT_EQ(role(), hux::UNKNOWN_ROLE);
    // The preset 99 shows that a refused create sets the id to 0 and does not just leave it alone.
    int id = 99;
    EXPECT_EQ(create(id), KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(sessions().empty());
}

TEST_F(FailoverService, RoleQueryOnTheDoor) {
    // The door is given the address of the fixture's service. As a local of the test it is
    // destroyed before that service.
    DoorServer door(KIPD_DOOR);
    ASSERT_EQ(door.registerObj(3, &service), 0);
    ASSERT_EQ(door.doorCreate(), 0);

    auto query = [](unsigned method, int& values, unsigned& role, int& rc) {
        DoorClient client;
        ASSERT_EQ(client.doorClientInit(KIPD_DOOR, 3), 0);
        client.setMethodID(method);
        ASSERT_EQ(client.MakeDoorCall(), 0);
        values = client.getNumReturns();
        // The reply is read in the order it was packed, role first and then the return code. With
        // an empty reply both variables keep their old values.
        if (values == 2) {
            ASSERT_EQ(client.getReturn(role), 0);
            ASSERT_EQ(client.getReturn(rc), 0);
        }
    };
    int values = 0, rc = -1;
    unsigned r = 99;
    query(0, values, r, rc);
    EXPECT_EQ(values, 2);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(rc, 0);

    query(1, values, r, rc);
    EXPECT_EQ(values, 0) << "other methods get an empty reply";

    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    // The door serves the same object that setRole changed, so the new role shows at once, as the
    // number 2 for MAIN.
    query(0, values, r, rc);
    EXPECT_EQ(r, 2u);
}

// Role changes from each starting role. `path` leads there; `drains` says
// whether leaving needed the wait for updates, `recovers` whether the
// recovery of open checkpoints ran.
TEST_F(FailoverService, RoleTransitions) {
    struct Case {
        std::vector<RoleType> path;
        RoleType next;
        RoleType expected;
        bool recovers;
        bool drains;
    };
    // The expectations follow one pattern: recovery runs when main is entered from another role,
    // and the drain runs when main is left. Going from main to main does neither.
    const std::vector<Case> cases = {
        {{}, hux::MAIN, hux::MAIN, true, false},
        {{}, hux::SPARE, hux::SPARE, false, false},
        {{hux::SPARE}, hux::MAIN, hux::MAIN, true, false},
        {{hux::SPARE}, hux::UNKNOWN_ROLE, hux::UNKNOWN_ROLE, false, false},
        {{hux::MAIN}, hux::MAIN, hux::MAIN, false, false},
        {{hux::MAIN}, hux::SPARE, hux::SPARE, false, true},
        {{hux::MAIN}, hux::UNKNOWN_ROLE, hux::UNKNOWN_ROLE, false, true},
        {{hux::MAIN, hux::SPARE}, hux::MAIN, hux::MAIN, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("to " + std::to_string(c.next) + " after " + std::to_string(c.path.size()) + " changes");
        // Each case gets its own service, so every path starts from the unknown role whatever the
        // case before it did.
        KIPDFailoverService fresh(TISD_DOOR);
        fresh.setTimeUnitForTest(10ms);
        for (RoleType r : c.path)
            ASSERT_EQ(fresh.setRole(r, 4), 0);
        // Capturing starts after the path has been walked. In the last case the path itself
        // recovers and drains, and those messages must not count for the step under test.
        LogCapture log;
        EXPECT_EQ(fresh.setRole(c.next, 4), 0);
        RoleType now = hux::UNKNOWN_ROLE;
        fresh.getRole(now);
        EXPECT_EQ(now, c.expected);
        EXPECT_EQ(log.contains("recoverIfNecessary()"), c.recovers);
        // The text includes the limit given to setRole, so the 4 here and the 4 in the call have
        // to change together.
        EXPECT_EQ(log.contains("waitForNoUpdate(4)"), c.drains);
    }
}

TEST_F(FailoverService, LeavingAnUnknownRoleNeverWaits) {
    service.setTimeUnitForTest(1000ms);   // the real second
    LogCapture log;
    EXPECT_EQ(service.setRole(hux::SPARE, KIPDFailoverService::TERMINATION_TIMEOUT), 0);
    EXPECT_EQ(role(), hux::SPARE);
    // The number in this text has to be the value of TERMINATION_TIMEOUT. With any other number
    // the check could never fail.
    EXPECT_FALSE(log.contains("waitForNoUpdate(12)"));
}

TEST_F(FailoverService, CheckpointStoredByteForByteAndClosed) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);
    EXPECT_GT(id, 0);
    auto open = sessions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_EQ(open[0].key, chkptshare::KEY_DYNAMIC);
    EXPECT_EQ(open[0].record, APPEND_STORED);
    EXPECT_EQ(service.getPendingCount(), 1);

    // Removing does two things that are checked separately: it closes the session in the store and
    // takes the update off the pending count.
    EXPECT_EQ(service.removeChkpt(id), 0);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(service.getPendingCount(), 0);
}

TEST_F(FailoverService, FailuresAfterTheOpenCloseTheSessionAndLeaveTheCount) {
    struct Case {
        const char* name;
        ChkptStore::Op op;
        // Both failures return -1 from createChkpt, so the logged message id is what tells them
        // apart.
        int logged;
    };
    const std::vector<Case> cases = {
        {"open fails", ChkptStore::OP_OPEN, KIPD_CHKPT_OPEN_FAILED},
        {"write fails", ChkptStore::OP_WRITE, KIPD_CHKPT_WRITE_FAILED},
    };
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault answers one call only, so the first create of the round fails and the second
        // goes through. When the write fails the session is already open, and the service has to
        // close it itself.
        server.store().setFault(c.op, HUXERR_IO, 1);
        LogCapture log;
        int id = 99;
        EXPECT_EQ(create(id), -1);
        EXPECT_EQ(id, 0);
        EXPECT_TRUE(log.containsId(c.logged));
        EXPECT_EQ(service.getPendingCount(), 0);
        EXPECT_TRUE(sessions().empty()) << "no session is left behind";
        ASSERT_EQ(create(id), 0) << "the next update goes on";
        EXPECT_EQ(service.removeChkpt(id), 0);
    }
}

TEST_F(FailoverService, FailedRegistrationIsTriedAgain) {
    // The fault stays until it is cleared, so it meets both the registration tried by setRole and
    // the one tried by create.
    server.store().setFault(ChkptStore::OP_INIT, HUXERR_IO, -1);
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0) << "main even when recovery cannot register";
    EXPECT_EQ(role(), hux::MAIN);
    // Capturing begins after setRole, so the message checked below belongs to create and not to
    // the recovery.
    LogCapture log;
    int id = 99;
    EXPECT_EQ(create(id), KIPD_CHKPT_PROXY_INIT_FAILED);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(log.containsId(KIPD_CHKPT_PROXY_INIT_FAILED));
    EXPECT_EQ(service.getPendingCount(), 0);

    server.store().setFault(ChkptStore::OP_INIT, 0, 0);
    // Success here shows that an earlier failed registration is not remembered as final.
    ASSERT_EQ(create(id), 0);
    EXPECT_EQ(service.removeChkpt(id), 0);
}

TEST_F(FailoverService, IncompleteRecordOpensNoSession) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    KIPDChkptInfo info;
    info.chkptType = 5;
    info.num_of_data = 1;   // no items behind the count
    int id = 0;
    EXPECT_EQ(service.createChkpt(info, id), -1);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(service.getPendingCount(), 0);
}

TEST_F(FailoverService, DrainHoldsBecomingMainUntilTheCheckpointCloses) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);
    LogCapture log;
    // setRole blocks until the drain ends, so it runs on its own thread. Its limit of 1500 units
    // of 10 ms is 15 s, which is below BOUND, so even a drain that ran to its limit would return
    // before the wait below gives up.
    auto leaving = std::async(std::launch::async, [&] { return service.setRole(hux::SPARE, 1500); });
    ASSERT_TRUE(waitForRole(hux::BECOMING_MAIN));

    int refused = 7;
    EXPECT_EQ(create(refused), KIPD_ROLE_NOT_MAIN) << "no new update while main is left";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(service.removeChkpt(id), 0) << "an open update may still close";
    EXPECT_TRUE(sessions().empty());

    ASSERT_EQ(leaving.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(leaving.get(), 0);
    EXPECT_EQ(role(), hux::SPARE);
    EXPECT_TRUE(log.contains("Number of pending checkpoints 1"));
    // This message belongs to a drain that reached its limit. Its absence shows that closing the
    // checkpoint ended the wait.
    EXPECT_FALSE(log.contains("Number of unresolved checkpoints 1"));
}

TEST_F(FailoverService, DrainWithoutPendingCheckpointsEndsAtOnce) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    service.setTimeUnitForTest(1000ms);   // a wait would take minutes
    // The limit is 600 real seconds, far above BOUND, so a drain that slept through it would show
    // up as a timeout below.
    auto leaving = std::async(std::launch::async, [&] { return service.setRole(hux::SPARE, 600); });
    ASSERT_EQ(leaving.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(role(), hux::SPARE);
}

TEST_F(FailoverService, DrainGivesUpAtItsLimit) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);
    LogCapture log;
    // Nothing will close the checkpoint, so the call must come back by itself after about 30 ms.
    // Giving up still counts as a successful role change.
    EXPECT_EQ(service.setRole(hux::SPARE, 3), 0);
    EXPECT_EQ(role(), hux::SPARE);
    EXPECT_TRUE(log.contains("Number of unresolved checkpoints 1"));
    ASSERT_EQ(sessions().size(), 1u);

    // The late update finds the role gone: its session stays open for the
    // next main, and it no longer holds up a later drain.
    EXPECT_EQ(service.removeChkpt(id), KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(service.getPendingCount(), 0);
}

// The pending count decides when a drain may end. If failed removes lowered it, a drain could
// finish while a real update was still open.
TEST_F(FailoverService, StrayRemovesDoNotUpsetTheCount) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);
    EXPECT_EQ(service.removeChkpt(id + 1000), -1);   // no such session
    EXPECT_EQ(service.getPendingCount(), 1);
    EXPECT_EQ(service.removeChkpt(id), 0);
    EXPECT_EQ(service.removeChkpt(id), -1);           // closed already
    EXPECT_EQ(service.getPendingCount(), 0);
}

// Door threads run updates of different containers at once through the
// one checkpoint client.
TEST_F(FailoverService, ConcurrentUpdatesKeepTheirOwnSessions) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    constexpr int THREADS = 8, ROUNDS = 10;
    std::vector<std::future<std::vector<int>>> workers;
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    for (int t = 0; t < THREADS; ++t)
        workers.push_back(std::async(std::launch::async, [&, t] {
            std::vector<int> ids;
            for (int r = 0; r < ROUNDS; ++r) {
                KIPDChkptInfo info;
                appendRecord(info);
                // Each thread marks its records, for example 0x00030000 for thread 3, so reading
                // back shows whether a session got another thread's data.
                info.chkptData[0].containerInfo = static_cast<std::uint32_t>(t) << 16;
                int id = 0;
                // ASSERT cannot be used in a lambda that returns a value. An empty list reports
                // the failure instead, and the size check below turns it into one: 0 is not 10.
                if (service.createChkpt(info, id) != 0)
                    return std::vector<int>{};
                KIPDChkptInfo back;
                if (service.readChkptInfo(id, back) != 0 || back.chkptData[0].containerInfo != info.chkptData[0].containerInfo)
                    return std::vector<int>{};
                if (service.removeChkpt(id) != 0)
                    return std::vector<int>{};
                ids.push_back(id);
            }
            return ids;
        }));
    // The set drops duplicates, so it reaches 8 * 10 = 80 entries only if all the ids differ.
    std::set<int> all;
    for (auto& w : workers) {
        ASSERT_EQ(w.wait_for(BOUND), std::future_status::ready);
        const auto ids = w.get();
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(ROUNDS)) << "every update of the thread went through";
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * ROUNDS)) << "no session id was handed out twice";
    EXPECT_EQ(service.getPendingCount(), 0);
    EXPECT_TRUE(sessions().empty());
}

// An update between its role test and its stored record is already one the
// drain must wait for.
TEST_F(FailoverService, DrainWaitsForAnUpdateStillWritingItsRecord) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> held{false};
    server.store().setCallHook([&](ChkptStore::Op op, int) {
        // exchange lets only the first write in. A later one must not stop here, since setting the
        // promise a second time would throw.
        if (op == ChkptStore::OP_WRITE && !held.exchange(true)) {
            entered.set_value();
            // The wait is bounded, so a test that fails before the release does not hold the call
            // forever.
            released.wait_for(BOUND);
        }
    });
    auto update = std::async(std::launch::async, [&] {
        int id = 0;
        const int rc = create(id);
        return std::make_pair(rc, id);
    });
    // The role change may start only once the update has passed its role test and is inside the
    // write. Started earlier, it could make the update be refused instead.
    ASSERT_EQ(entered.get_future().wait_for(BOUND), std::future_status::ready);

    LogCapture log;
    auto leaving = std::async(std::launch::async, [&] { return service.setRole(hux::SPARE, 1000); });
    // The write is released only after the drain has begun, so the drain meets an update that has
    // not stored its record yet.
    ASSERT_TRUE(log.waitFor("waitForNoUpdate(1000)"));
    release.set_value();
    ASSERT_EQ(update.wait_for(BOUND), std::future_status::ready);
    const auto [rc, id] = update.get();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(role(), hux::BECOMING_MAIN) << "the drain must still wait for this update";
    // Waiting 0 ms only asks whether setRole has returned. It must not have, because the finished
    // write leaves its checkpoint pending.
    EXPECT_EQ(leaving.wait_for(0ms), std::future_status::timeout);

    EXPECT_EQ(service.removeChkpt(id), 0);
    ASSERT_EQ(leaving.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(role(), hux::SPARE);
    // The hook refers to locals of this test, while the server belongs to the fixture and outlives
    // them.
    server.store().setCallHook({});
}

// A become-main that arrives during the drain of a leave-main is the one
// that holds at the end.
TEST_F(FailoverService, OverlappingRoleChangesRunInTurn) {
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);
    // The recovery hook writes this on the thread of the second role change while the test reads
    // it here, hence the atomic. The start value -1 shows if the hook never ran.
    std::atomic<int> roleInRecovery{-1};
    // The hook is set after the first change to main, so it sees only the recovery of the second
    // one.
    service.setRecoveryHookForTest([&] {
        RoleType r = hux::UNKNOWN_ROLE;
        service.getRole(r);
        roleInRecovery = r;
    });
    LogCapture log;
    auto leaving = std::async(std::launch::async, [&] { return service.setRole(hux::SPARE, 1000); });
    // The second change is started only when the first is already draining, which fixes the order
    // of the two.
    ASSERT_TRUE(waitForRole(hux::BECOMING_MAIN));
    auto becoming = std::async(std::launch::async, [&] { return service.setRole(hux::MAIN, 4); });
    // The checkpoint is closed only after the second request has been logged, so both changes are
    // under way together. Had the second not waited its turn, its recovery would have seen
    // BECOMING_MAIN and not SPARE.
    ASSERT_TRUE(log.waitFor("setRole(2)"));
    EXPECT_EQ(service.removeChkpt(id), 0);

    ASSERT_EQ(leaving.wait_for(BOUND), std::future_status::ready);
    ASSERT_EQ(becoming.wait_for(BOUND), std::future_status::ready);
    EXPECT_EQ(roleInRecovery, hux::SPARE) << "the become-main waited for the drain to finish";
    EXPECT_EQ(role(), hux::MAIN);
}

TEST_F(FailoverService, RecoveryRunsWhileTheOldRoleHolds) {
    ASSERT_EQ(service.setRole(hux::SPARE, 4), 0);
    // Both start values differ from what is expected, so the checks below also fail if the hook is
    // never called.
    RoleType during = hux::MAIN;
    int refused = -5;
    // The hook calls back into the service from inside setRole, so getRole and createChkpt must be
    // able to answer while a role change is running.
    service.setRecoveryHookForTest([&] {
        service.getRole(during);
        int id = 0;
        refused = create(id);
    });
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    EXPECT_EQ(during, hux::SPARE);
    EXPECT_EQ(refused, KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(role(), hux::MAIN);

    LogCapture log;
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    EXPECT_FALSE(log.contains("recoverIfNecessary()")) << "already main: no second recovery";
}

// Builds a stored record from 32-bit words, high byte first, with the tail added as raw bytes. The
// word 33, for example, becomes 00 00 00 21.
Bytes be32(std::initializer_list<std::uint32_t> words, Bytes tail = {}) {
    Bytes b;
    for (std::uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<std::uint8_t>(w >> s));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A guarded record of `writes` writes of 4 bytes of `fill`, each with its guard.
void guardedRecord(KIPDChkptInfo& info, std::uint32_t writes, std::uint8_t fill) {
    ASSERT_TRUE(info.allocate(2 * writes));
    info.chkptType = 8;
    for (std::uint32_t i = 0; i < 2 * writes; ++i) {
        info.chkptData[i].containerInfo = 0x04030000;
        info.chkptData[i].offset = 0x100 + 0x10 * (i / 2);
        const std::uint8_t bytes[4] = {fill, fill, fill, static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(info.chkptData[i].setData(bytes, 4));
    }
}

TEST_F(FailoverService, ACutIsForgottenWhenItsSessionIdIsGivenOutAnew) {
    // A record cut here, whose stored form could not be cut, is read cut;
    // another daemon closes its session, the service loses its counter and
    // hands the id out again, to this daemon or to another: the new record
    // of that id, longer than the cut or not, is read whole.
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    for (const auto& [byThisDaemon, freshWrites] : {std::pair{true, 3u}, {false, 3u}, {true, 1u}, {false, 1u}}) {
        SCOPED_TRACE(std::string(byThisDaemon ? "the id given to this daemon" : "the id given to another daemon") +
                     ", a new record of " + std::to_string(freshWrites) + " writes");
        for (const auto& open : sessions()) server.store().close("KIPD", open.id);
        std::filesystem::remove(server.store().root() / "KIPD" / "next_id");
        KIPDChkptInfo cut;
        guardedRecord(cut, 3, 0x11);
        int id = 0;
        ASSERT_EQ(service.createChkpt(cut, id), 0);
        server.store().setFault(ChkptStore::OP_WRITE, HUXERR_IO, 1);
        EXPECT_NE(service.cutChkpt(id, cut, 2), 0);
        KIPDChkptInfo back;
        ASSERT_EQ(service.readChkptInfo(id, back), 0);
        EXPECT_EQ(back.num_of_data, 2u) << "read cut";

        ASSERT_EQ(server.store().close("KIPD", id), HUXERR_OK);
        std::filesystem::remove(server.store().root() / "KIPD" / "next_id");
        KIPDChkptInfo fresh;
        guardedRecord(fresh, freshWrites, 0x22);
        int again = 0;
        if (byThisDaemon) {
            ASSERT_EQ(service.createChkpt(fresh, again), 0);
        } else {
            Bytes stored(fresh.storedLength());
            fresh.serialize(stored.data());
            ASSERT_EQ(server.store().inject("KIPD", 1, 0, stored, again), HUXERR_OK);
        }
        ASSERT_EQ(again, id) << "the id is given out anew";
        KIPDChkptInfo read;
        ASSERT_EQ(service.readChkptInfo(id, read), 0);
        EXPECT_EQ(read.num_of_data, 2 * freshWrites) << "the new record is read whole";
        EXPECT_EQ(read.chkptData[0].data[0], 0x22);
        EXPECT_FALSE(service.openRecords().cutOf(id));
        service.removeChkpt(id);
    }
}

TEST_F(FailoverService, ReadsRecordsBackWithinBounds) {
    struct Case {
        const char* name;
        Bytes stored;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a whole record", APPEND_STORED, 0},
        {"an empty session (died before its write)", {}, HUXERR_SHORT},
        {"more items than any update writes", be32({5, KIPDChkptInfo::MAX_ITEMS + 1}), KIPD_CHKPT_INVALID_DATA},
        {"an item count near 2^32", be32({5, 0x40000000}), KIPD_CHKPT_INVALID_DATA},
        {"an item longer than a container", be32({5, 1, 0x04000000, 0, 9000}, Bytes(9000)),
         KIPD_CHKPT_INVALID_DATA},
        {"a length that wraps 32 bits with another", be32({2, 2, 0, 0, 0xFFFFFFFF, 0, 0, 8}, Bytes(8)),
         KIPD_CHKPT_INVALID_DATA},
        {"items described but missing", be32({2, 2, 0, 0, 4}), HUXERR_SHORT},
        {"data shorter than described", be32({5, 1, 0, 0, 10}, Bytes(9)), HUXERR_SHORT},
    };
    ASSERT_EQ(service.initializeChkpt(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int id = 0;
        ASSERT_EQ(server.store().inject("KIPD", 1, 0, c.stored, id), HUXERR_OK);
        KIPDChkptInfo info;
        EXPECT_EQ(service.readChkptInfo(id, info), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(info.chkptType, 5u);
            ASSERT_EQ(info.num_of_data, 1u);
            EXPECT_EQ(info.chkptData[0].containerInfo, 0x04030000u);
            EXPECT_EQ(info.chkptData[0].offset, 0x123u);
            ASSERT_EQ(info.chkptData[0].datalen, 4u);
            EXPECT_EQ(Bytes(info.chkptData[0].data.get(), info.chkptData[0].data.get() + 4),
                      Bytes(APPEND_STORED.end() - 4, APPEND_STORED.end()));
        }
    }
    KIPDChkptInfo none;
    EXPECT_EQ(service.readChkptInfo(424242, none), HUXERR_NOEXIST);
}

TEST_F(FailoverService, RecoveryReplaysAndClosesWhatItCan) {
    int good = 0, failing = 0, bad = 0, foreign = 0;
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, APPEND_STORED, good), HUXERR_OK);
    Bytes other = APPEND_STORED;
    // Byte 3 is the low byte of the type word, so this record has type 6 and the handler below
    // refuses it.
    other[3] = 6;
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, other, failing), HUXERR_OK);
    // The count of 99 is above the item limit, so this record cannot be read and must never reach
    // the replay handler.
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, be32({5, 99}), bad), HUXERR_OK);
    ASSERT_EQ(server.store().inject("OTHER", 1, 0, APPEND_STORED, foreign), HUXERR_OK);

    std::vector<std::uint32_t> replayed;
    // The handler has to be set before setRole, because recovery runs inside that call. Its result
    // decides the session's fate: 0 closes it, and anything reported as failed leaves it open.
    service.setReplayHandler([&](const KIPDChkptInfo& r) {
        replayed.push_back(r.chkptType);
        return r.chkptType == 5 ? 0 : -1;
    });
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    EXPECT_EQ(replayed, std::vector<std::uint32_t>({5, 6}));
    std::vector<int> left;
    for (const auto& s : sessions())
        left.push_back(s.id);
    EXPECT_EQ(left, std::vector<int>({failing, bad})) << "failed and unreadable records stay open";
    // Recovery works on the sessions of its own application name, so the one owned by OTHER is
    // left alone.
    EXPECT_EQ(server.store().allSessions("OTHER").size(), 1u);
}

TEST_F(FailoverService, AnEmptySessionIsClosedWithoutAnError) {
    // A kill between opening a session and writing its record: the update
    // wrote nothing, so the session is closed, not offered again.
    int empty = 0, good = 0;
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, {}, empty), HUXERR_OK);
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, APPEND_STORED, good), HUXERR_OK);
    int replays = 0;
    // The comma expression counts the call and then returns 0, so each replay is reported as a
    // success.
    service.setReplayHandler([&](const KIPDChkptInfo&) { return ++replays, 0; });
    std::vector<int> errors;
    // The hook is not tied to the fixture and refers to a local list, so it is taken out again
    // right after the role change.
    setMsgCaptureHook([&](const MsgCapture& msg) {
        if (msg.id == KIPD_CHKPT_READ_FAILED || msg.id == KIPD_CHKPT_RECOVER_FAILED) errors.push_back(msg.id);
    });
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    setMsgCaptureHook({});
    // Only the session with a record reaches the handler. The empty one is closed without a
    // replay.
    EXPECT_EQ(replays, 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(sessions().empty());
}

}  // namespace

namespace {

TEST_F(FailoverService, ACenterplaneRecordWithoutTheMonitorWaitsItsTimeThenIsReplayed) {
    // No environmental monitor serves its door here: the wait runs its full
    // time and the record is replayed all the same, after the other one.
    Bytes centerplane = APPEND_STORED;
    // Byte 8 is the top byte of containerInfo, which turns 0x04030000 into 0x00030000.
    centerplane[8] = 0x00;   // container type 0
    int first = 0, second = 0;
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, centerplane, first), HUXERR_OK);
    ASSERT_EQ(server.store().inject("KIPD", 1, 0, APPEND_STORED, second), HUXERR_OK);
    // At 1 ms a unit, the full wait of 180 units takes about 0.2 s.
    service.setTimeUnitForTest(1ms);

    // The message hook and the replay handler both add to one list, so the lock keeps it whole and
    // in order whichever threads call them.
    std::mutex m;
    std::vector<std::string> events;
    setMsgCaptureHook([&](const MsgCapture& msg) {
        std::lock_guard<std::mutex> g(m);
        // Only texts that start with these words are kept. A "power state" message would therefore
        // add an entry and fail the exact comparison below.
        if (msg.text.rfind("waitForCSBReady", 0) == 0 || msg.text.rfind("power state", 0) == 0)
            events.push_back(msg.text);
    });
    service.setReplayHandler([&](const KIPDChkptInfo& r) {
        std::lock_guard<std::mutex> g(m);
        // The container type is the top byte of containerInfo: 0x04030000 >> 24 gives 4, and the
        // centerplane record gives 0.
        events.push_back("replay " + std::to_string(r.chkptData[0].containerInfo >> 24));
        return 0;
    });
    ASSERT_EQ(service.setRole(hux::MAIN, 4), 0);
    setMsgCaptureHook({});
    // The centerplane record was injected first, yet it is replayed last. The other record does
    // not have to sit through the wait.
    EXPECT_EQ(events, (std::vector<std::string>{"replay 4", "waitForCSBReady(180)", "replay 0"}));
    EXPECT_TRUE(sessions().empty());
}

}  // namespace
