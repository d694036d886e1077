// The failover service and its checkpoint sessions against the simulated
// platform running as a process: role changes, refusals while not main, the
// drain, records stored and read back, and sessions that outlive both the
// daemon and the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "DoorClient.h"
#include "DoorServer.h"
#include "HuxDoors.h"
#include "KIPDFailoverService.h"
#include "MsgLib.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
// Upper limit for the waits in the drain test. They end as soon as their condition holds, so the
// full time is spent only when something is stuck.
constexpr auto BOUND = 20s;

// One line of the simulator's "sessions" reply: five fields separated by blanks, read in this
// order, the last being the stored record as hex digits.
struct SessionLine {
    std::string app;
    int id = 0;
    int key = 0;
    int priority = 0;
    std::string hex;
};

// Two lowercase digits per byte, so 0x0C becomes "0c"; the third char of buf holds the terminator.
std::string toHex(const Bytes& b) {
    std::string s;
    char buf[3];
    for (auto v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

// A type-2 record (a segment added: header image and empty trailer) and its
// stored form.
void addSegmentRecord(KIPDChkptInfo& info) {
    // Must come first, as it makes the two chkptData entries filled below. A failing ASSERT leaves
    // only this helper, so the caller still goes on with the incomplete record.
    ASSERT_TRUE(info.allocate(2));
    info.chkptType = 2;
    const std::uint8_t header[16] = {0x08, 0x00, 0x01, 0x10, 0x5A, 0x01, 'Z', 'Q', 0x10, 0, 0, 0, 0x17, 0x00, 0x01, 0x00};
    const std::uint8_t trailer[5] = {0x0C, 0, 0, 0, 0};
    info.chkptData[0].containerInfo = 0x09050000;
    info.chkptData[0].offset = 0;
    ASSERT_TRUE(info.chkptData[0].setData(header, sizeof header));
    info.chkptData[1].containerInfo = 0x09050000;
    info.chkptData[1].offset = 0x1700;
    ASSERT_TRUE(info.chkptData[1].setData(trailer, sizeof trailer));
}
// Numbers are 32 bits, high byte first, so offset 0x1700 is stored as 00 00 17 00. Each item is a
// container, an offset and a length, and the data of all items follows the last one: 8 + 2 * 12 +
// 16 + 5 = 53 bytes.
const Bytes ADD_SEGMENT_STORED = {
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,                                      // type, count
    0x09, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,              // item 0
    0x09, 0x05, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x05,              // item 1
    0x08, 0x00, 0x01, 0x10, 0x5A, 0x01, 'Z', 'Q', 0x10, 0, 0, 0, 0x17, 0x00, 0x01, 0x00,  // data 0
    0x0C, 0x00, 0x00, 0x00, 0x00};                                                     // data 1

// Each test runs against its own simulator process and plays the daemon itself: calling
// makeService again stands for a daemon that starts anew.
class FailoverE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error();
        makeService();
    }
    // The new service is built before the assignment destroys the old one, so the two overlap
    // briefly unless the test resets the pointer first.
    void makeService() {
        service = std::make_unique<KIPDFailoverService>(TISD_DOOR);
        // Shortens the service's second so that drains end quickly: a limit of 5 lasts 100 ms, one
        // of 1000 lasts 20 s.
        service->setTimeUnitForTest(20ms);
    }

    // Asks the simulator and not the service under test, so it shows what is really stored, even
    // while no service exists. An empty reply gives an empty vector.
    std::vector<SessionLine> sessions(const std::string& app = "KIPD") {
        platsim::PlatsimControl ctl;
        std::string reply;
        EXPECT_EQ(ctl.serviceControl("tisd", "sessions " + app, reply), 0) << reply;
        std::vector<SessionLine> out;
        std::istringstream in(reply);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            SessionLine s;
            ls >> s.app >> s.id >> s.key >> s.priority >> s.hex;
            out.push_back(s);
        }
        return out;
    }
    // Returns only the status of the command; the reply text is dropped.
    int control(const std::string& command) {
        platsim::PlatsimControl ctl;
        std::string reply;
        return ctl.serviceControl("tisd", command, reply);
    }
    RoleType role() {
        // If getRole writes nothing, the caller sees UNKNOWN_ROLE.
        RoleType r = hux::UNKNOWN_ROLE;
        service->getRole(r);
        return r;
    }
    // Passes on createChkpt's status unchanged, so callers can tell a refusal (KIPD_ROLE_NOT_MAIN)
    // from a failure (-1).
    int create(int& id) {
        KIPDChkptInfo info;
        addSegmentRecord(info);
        return service->createChkpt(info, id);
    }

    // Declared before the service so that it is destroyed after it: the simulator outlives its
    // client.
    SimProcess sim;
    std::unique_ptr<KIPDFailoverService> service;
};

// Checks one record by three routes: the simulator's own listing, a raw read through the proxy and
// the parsed form from readChkptInfo. An error in writing thus cannot be hidden by a matching
// error in parsing.
TEST_F(FailoverE2E, RecordWrittenReadBackAndRemoved) {
    ASSERT_EQ(service->setRole(hux::MAIN, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT), 0);
    int id = 0;
    ASSERT_EQ(create(id), 0);

    auto open = sessions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, id);
    EXPECT_EQ(open[0].key, 1);
    EXPECT_EQ(open[0].priority, 0);
    EXPECT_EQ(open[0].hex, toHex(ADD_SEGMENT_STORED)) << "the stored record, byte for byte";

    Bytes raw(ADD_SEGMENT_STORED.size());
    // Reads the bytes without the parsing in KIPDChkptInfo, so they can be compared with the
    // stored form directly.
    ASSERT_EQ(service->getChkptProxy()->chkptRead(id, raw.data(), static_cast<std::uint32_t>(raw.size())), HUXERR_OK);
    EXPECT_EQ(raw, ADD_SEGMENT_STORED);

    KIPDChkptInfo back;
    ASSERT_EQ(service->readChkptInfo(id, back), 0);
    EXPECT_EQ(back.chkptType, 2u);
    ASSERT_EQ(back.num_of_data, 2u);
    EXPECT_EQ(back.chkptData[1].offset, 0x1700u);
    ASSERT_EQ(back.chkptData[1].datalen, 5u);
    EXPECT_EQ(back.chkptData[1].data[0], 0x0C);

    EXPECT_EQ(service->removeChkpt(id), 0);
    EXPECT_TRUE(sessions().empty());
}

TEST_F(FailoverE2E, RoleQueriesAndRefusalsWhileNotMain) {
    DoorServer door(KIPD_DOOR);
    // Puts the service on kipd's door inside the test process, so the role is queried as another
    // process would do it.
    ASSERT_EQ(door.registerObj(3, service.get()), 0);
    ASSERT_EQ(door.doorCreate(), 0);
    // Gives -1 for any failure, which matches none of the expected roles 0, 2 and 3. The reply
    // carries the role first and the result code after it, and both start at values that a good
    // reply replaces.
    auto queried = [] {
        DoorClient client;
        unsigned r = 99;
        int rc = -1;
        if (client.doorClientInit(KIPD_DOOR, 3) != 0)
            return -1;
        client.setMethodID(0);
        if (client.MakeDoorCall() != 0 || client.getReturn(r) != 0 || client.getReturn(rc) != 0 || rc != 0)
            return -1;
        return static_cast<int>(r);
    };

    // Each step: the role change, then what the door says and whether a
    // checkpoint may be made.
    struct Step {
        RoleType change;
        int timeout;
        int expectedRole;
        int createResult;
    };
    // The order matters, since each row starts from the role the row before left. The numbers are
    // what the door answers: 0 for unknown, 2 for main, 3 for spare.
    const std::vector<Step> steps = {
        {hux::UNKNOWN_ROLE, 0, 0, KIPD_ROLE_NOT_MAIN},   // as started
        {hux::SPARE, KIPDFailoverService::TERMINATION_TIMEOUT, 3, KIPD_ROLE_NOT_MAIN},
        {hux::MAIN, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT, 2, 0},
        {hux::SPARE, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT, 3, KIPD_ROLE_NOT_MAIN},
        {hux::MAIN, KIPDFailoverService::FAILOVER_EVENT_TIMEOUT, 2, 0},
    };
    // The first row checks the service as it was built, so its role change is not carried out.
    bool first = true;
    for (const auto& s : steps) {
        SCOPED_TRACE("role " + std::to_string(s.expectedRole));
        if (!first) {
            ASSERT_EQ(service->setRole(s.change, s.timeout), 0);
        }
        first = false;
        EXPECT_EQ(queried(), s.expectedRole);
        int id = -1;
        EXPECT_EQ(create(id), s.createResult);
        if (s.createResult == 0) {
            EXPECT_EQ(service->removeChkpt(id), 0);
        } else {
            // id went in as -1, so 0 shows that a refused create clears it.
            EXPECT_EQ(id, 0);
        }
    }
    EXPECT_TRUE(sessions().empty());
}

// Leaving the main role waits for pending checkpoints up to the limit given to setRole. The cases
// cover no wait, a wait ended by the last removal and a wait ended by the limit; the change to
// spare goes through in all three.
TEST_F(FailoverE2E, Drain) {
    struct Case {
        const char* name;
        bool pending;
        bool closesDuringDrain;
        bool unresolved;
    };
    const std::vector<Case> cases = {
        {"nothing pending", false, false, false},
        {"the update closes in time", true, true, false},
        {"the update outlives the limit", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeService();
        ASSERT_EQ(service->setRole(hux::MAIN, 4), 0);
        int id = 0;
        if (c.pending) {
            ASSERT_EQ(create(id), 0);
        }
        // The hook can run on the thread that changes the role, so the captured texts need a lock.
        std::mutex m;
        std::vector<std::string> seen;
        setMsgCaptureHook([&](const MsgCapture& msg) {
            std::lock_guard lock(m);
            seen.push_back(msg.text);
        });
        // The limit is 5 shortened seconds when the update outlives it, and
        // long enough never to be reached otherwise.
        const int limit = c.unresolved ? 5 : 1000;
        // setRole blocks during the drain, so it needs a thread of its own while this one removes
        // the checkpoint.
        auto leaving = std::async(std::launch::async, [&] { return service->setRole(hux::SPARE, limit); });
        if (c.closesDuringDrain) {
            const auto end = std::chrono::steady_clock::now() + BOUND;
            // BECOMING_MAIN is the role reported while the drain runs. Removing the checkpoint
            // before it shows would leave nothing to drain, and the case would pass without
            // testing the wait.
            while (role() != hux::BECOMING_MAIN && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(role(), hux::BECOMING_MAIN);
            EXPECT_EQ(service->removeChkpt(id), 0);
        }
        ASSERT_EQ(leaving.wait_for(BOUND), std::future_status::ready);
        // Taken out before `seen` is read without the lock and before the locals it refers to go
        // out of scope.
        setMsgCaptureHook({});
        EXPECT_EQ(role(), hux::SPARE);
        const bool unresolvedLogged =
            std::find(seen.begin(), seen.end(), "Number of unresolved checkpoints 1") != seen.end();
        EXPECT_EQ(unresolvedLogged, c.unresolved);
        // What outlived the drain stays open for the next main.
        EXPECT_EQ(sessions().size(), c.unresolved ? 1u : 0u);
        if (c.unresolved) {
            // A spare may not remove checkpoints, so the simulator is told to drop the session
            // directly. Otherwise it would still be open after the test case.
            EXPECT_EQ(service->removeChkpt(id), KIPD_ROLE_NOT_MAIN);
            EXPECT_EQ(control("remove KIPD " + std::to_string(id)), 0);
        }
    }
}

// A checkpoint that cannot be stored is reported as a failure, never as a
// stored one, and leaves no session behind.
TEST_F(FailoverE2E, FailedCheckpointLeavesNoSession) {
    struct Case {
        const char* name;
        std::function<int()> inject;
    };
    // Builds a fault to be injected later, hence the copies of method and kind. With a count of 1
    // it hits a single call, which lets the same case go on to show that the next checkpoint
    // works.
    auto generic = [](unsigned method, platsim::FaultKind kind) {
        return [method, kind] {
            platsim::PlatsimControl ctl;
            platsim::FaultSpec f;
            f.service = "tisd";
            f.object = ChkptProxy::CHKPT_OBJECT;
            f.method = static_cast<int>(method);
            f.kind = kind;
            f.code = HUXERR_IO;
            f.count = 1;
            return ctl.injectFault(f);
        };
    };
    const std::vector<Case> cases = {
        {"the store refuses the write", [&] { return control("fault write 11 1"); }},
        {"the store refuses the open", [&] { return control("fault open 11 1"); }},
        {"the write call is dropped", generic(ChkptProxy::M_WRITE, platsim::FAULT_DROP)},
        {"the write reply is cut short", generic(ChkptProxy::M_WRITE, platsim::FAULT_SHORT)},
        {"the write reply is mistyped", generic(ChkptProxy::M_WRITE, platsim::FAULT_MISTYPE)},
        {"the open answers a failure", generic(ChkptProxy::M_OPEN_DYN, platsim::FAULT_RESULT)},
        {"the open reply is cut short", generic(ChkptProxy::M_OPEN_DYN, platsim::FAULT_SHORT)},
    };
    ASSERT_EQ(service->setRole(hux::MAIN, 4), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.inject(), 0);
        // Starts at a value other than 0, so the check below proves that the failed create cleared
        // it.
        int id = 7;
        EXPECT_EQ(create(id), -1);
        EXPECT_EQ(id, 0);
        // A count left over here would make a later drain wait for a checkpoint that does not
        // exist.
        EXPECT_EQ(service->getPendingCount(), 0);
        EXPECT_TRUE(sessions().empty());
        // The fault was used up by the first attempt, so the same service must now succeed without
        // a restart or a role change.
        ASSERT_EQ(create(id), 0) << "the next update goes on";
        EXPECT_EQ(service->removeChkpt(id), 0);
    }
}

// A session of a daemon that died before it closed it is found, read back
// whole and closed by the next daemon to become main, also after the
// simulator was stopped, or killed, in between.
TEST_F(FailoverE2E, SessionsOutliveTheDaemonAndTheSimulator) {
    enum Restart { NONE, STOP, KILL };
    for (Restart restart : {NONE, STOP, KILL}) {
        SCOPED_TRACE(restart == NONE ? "simulator kept" : restart == STOP ? "simulator stopped" : "simulator killed");
        makeService();
        ASSERT_EQ(service->setRole(hux::MAIN, 4), 0);
        int id = 0;
        ASSERT_EQ(create(id), 0);
        // No removal and no change to spare comes first, so the checkpoint is still open when the
        // service goes away.
        service.reset();   // the daemon is gone; its session is not

        if (restart == STOP)
            sim.stop();
        if (restart == KILL)
            sim.kill();
        if (restart != NONE) {
            ASSERT_TRUE(sim.start()) << sim.error();
        }

        makeService();
        EXPECT_EQ(role(), hux::UNKNOWN_ROLE);
        int refused = -1;
        EXPECT_EQ(create(refused), KIPD_ROLE_NOT_MAIN);
        // Neither the new service nor its refused create has touched the old session.
        ASSERT_EQ(sessions().size(), 1u);

        std::vector<Bytes> replayed;
        // Has to be set before the change to main, because the replay runs inside setRole. Each
        // record is turned back into its stored form, so a single comparison covers all its
        // fields; returning 0 accepts it, and its session is then closed.
        service->setReplayHandler([&](const KIPDChkptInfo& r) {
            Bytes b(static_cast<std::size_t>(r.storedLength()));
            r.serialize(b.data());
            replayed.push_back(b);
            return 0;
        });
        ASSERT_EQ(service->setRole(hux::MAIN, 4), 0);
        ASSERT_EQ(replayed.size(), 1u);
        EXPECT_EQ(replayed[0], ADD_SEGMENT_STORED);
        EXPECT_TRUE(sessions().empty()) << "replayed sessions are closed";

        int next = 0;
        ASSERT_EQ(create(next), 0);
        // The new id is higher even after the simulator was stopped or killed, so an id kept from
        // before cannot name a new session.
        EXPECT_GT(next, id) << "ids are not reused";
        EXPECT_EQ(service->removeChkpt(next), 0);
    }
}

TEST_F(FailoverE2E, DamagedRecordStaysOpen) {
    // A record claiming more items than any update writes.
    ASSERT_EQ(control("inject KIPD 1 0 0000000500ffffff"), 0);
    bool replayed = false;
    service->setReplayHandler([&](const KIPDChkptInfo&) {
        replayed = true;
        return 0;
    });
    // Becoming main still succeeds: one unreadable record must not keep the service from taking
    // over. It is neither handed to the handler nor closed.
    ASSERT_EQ(service->setRole(hux::MAIN, 4), 0);
    EXPECT_FALSE(replayed);
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(role(), hux::MAIN);
}

}  // namespace
