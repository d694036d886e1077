// The simulator's control door: faults that match, count down or last,
// refused control requests, and service commands by name; the resource
// locks' end by time-out and by the holder's death.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "DoorClient.h"
#include "CSBCSRProxy.h"
#include "DoorIPC.h"
#include "ExpCSRProxy.h"
#include "FailoverMgrProxy.h"
#include "FanTrayCSRProxy.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "ResourceProxy.h"
#include "SimProcess.h"

namespace {

// Expander 600's temperature asked by a bare door call (method 153): the
// temperature and the result the reply carries.
void expanderTemperature(unsigned char& temperature, int& result) {
    DoorClient raw;
    ASSERT_EQ(raw.doorClientInit(NOKD_DOOR, 600), 0);
    raw.setMethodID(153);
    raw.setParam(1);
    raw.setParam(5u);
    ASSERT_EQ(raw.MakeDoorCall(), 0);
    ASSERT_EQ(raw.getReturn(temperature), 0);
    ASSERT_EQ(raw.getReturn(result), 0);
}

class PlatsimCtl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error();
        control = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl().bound());
    }
    int writeFanTray(unsigned id) {
        unsigned char b = 1;
        return FanTrayCSRProxy(id).boardSeepromWrite(0, &b, 1);
    }
    platsim::PlatsimControl& ctl() { return *control; }
    SimProcess sim;
    std::unique_ptr<platsim::PlatsimControl> control;
};

TEST_F(PlatsimCtl, FaultsMatchTheirObjectAndMethodAndCountDown) {
    platsim::FaultSpec f;
    f.object = 704;
    f.method = 1;
    f.code = 82;
    f.count = 2;
    ASSERT_EQ(ctl().injectFault(f), 0);
    EXPECT_EQ(writeFanTray(705), 0);  // another object
    unsigned char b = 0;
    EXPECT_EQ(FanTrayCSRProxy(704).boardSeepromRead(0, &b, 1), 0);  // another method
    EXPECT_EQ(writeFanTray(704), 82);
    EXPECT_EQ(writeFanTray(704), 82);
    EXPECT_EQ(writeFanTray(704), 0);
}

TEST_F(PlatsimCtl, AlwaysFaultLastsUntilCleared) {
    platsim::FaultSpec f;
    f.method = 1;  // any object
    f.code = 2;
    f.count = platsim::ALWAYS;
    ASSERT_EQ(ctl().injectFault(f), 0);
    for (unsigned id : {703u, 706u, 710u, 703u}) EXPECT_EQ(writeFanTray(id), 2) << id;
    ASSERT_EQ(ctl().clearFaults(), 0);
    EXPECT_EQ(writeFanTray(703), 0);
}

TEST_F(PlatsimCtl, BadControlRequestsAreRefused) {
    platsim::FaultSpec unknownService;
    unknownService.service = "nosuch";
    EXPECT_EQ(ctl().injectFault(unknownService), platsim::CTL_ERR_NO_SERVICE);
    const std::vector<platsim::FaultSpec> bad = [] {
        std::vector<platsim::FaultSpec> v(4);
        v[0].kind = static_cast<platsim::FaultKind>(99);
        v[1].count = 0;
        v[2].kind = platsim::FAULT_DELAY;
        v[2].delayMs = -1;
        v[3].kind = platsim::FAULT_DELAY;
        v[3].delayMs = 10 * 60 * 1000;
        return v;
    }();
    for (const auto& f : bad) EXPECT_EQ(ctl().injectFault(f), platsim::CTL_ERR_ARGS);
    EXPECT_EQ(ctl().setPower(600, 7), platsim::CTL_ERR_ARGS);
    EXPECT_EQ(ctl().setSCNum(591, 300), platsim::CTL_ERR_ARGS);
    std::string reply;
    EXPECT_EQ(ctl().serviceControl("nosuch", "x", reply), platsim::CTL_ERR_NO_SERVICE);
    EXPECT_EQ(ctl().serviceControl("nokd", "frobnicate", reply), platsim::CTL_ERR_COMMAND);
    // A method the control door does not have.
    DoorClient raw;
    ASSERT_EQ(raw.doorClientInit(PLATSIM_CTL_DOOR, platsim::CTL_OBJECT), 0);
    raw.setMethodID(77);
    ASSERT_EQ(raw.MakeDoorCall(), 0);
    int result = 0;
    ASSERT_EQ(raw.getReturn(result), 0);
    EXPECT_EQ(result, platsim::CTL_ERR_ARGS);
}

TEST_F(PlatsimCtl, ScriptedReplyValuesAndJournalPages) {
    std::string reply;
    ASSERT_EQ(ctl().serviceControl("nokd", "reply 600 153 42", reply), 0) << reply;
    unsigned char temperature = 0;
    int result = -1;
    ASSERT_NO_FATAL_FAILURE(expanderTemperature(temperature, result));
    EXPECT_EQ(temperature, 42);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ctl().serviceControl("nokd", "reply 600 999 1", reply), platsim::CTL_ERR_COMMAND);
    // A long journal comes back whole, over several replies.
    ASSERT_EQ(ctl().clearJournal(), 0);
    unsigned char b = 0;
    ExpCSRProxy exp(600);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(exp.boardSeepromRead(0, &b, 1), 0);
    auto all = ctl().journal();
    ASSERT_EQ(all.size(), 1500u);
    EXPECT_EQ(all.back().seq, all.front().seq + 1499);
    ASSERT_EQ(ctl().clearJournal(), 0);
    EXPECT_TRUE(ctl().journal().empty());
}

// An entry larger than one reply is cut, never dropped, and the entries
// after it still come.
TEST_F(PlatsimCtl, AnEntryLargerThanAReplyIsCutNotHidden) {
    ASSERT_EQ(ctl().clearJournal(), 0);
    ExpCSRProxy exp(600);
    unsigned char b = 0;
    ASSERT_EQ(exp.boardSeepromRead(0, &b, 1), 0);
    // A string of control characters: six journal characters each.
    const std::string huge(DoorClient::MAX_BLOCK / 2, '\x01');
    DoorClient raw;
    ASSERT_EQ(raw.doorClientInit(NOKD_DOOR, 600), 0);
    raw.setMethodID(153);
    raw.setParam(huge);
    ASSERT_EQ(raw.MakeDoorCall(), 0);
    ASSERT_EQ(exp.boardSeepromRead(0, &b, 1), 0);

    const auto all = ctl().journal();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].seq, all[0].seq + 2);
    EXPECT_FALSE(all[0].cut);
    EXPECT_FALSE(all[2].cut);
    const auto& big = all[1];
    EXPECT_TRUE(big.cut);
    EXPECT_FALSE(big.accepted) << "a string where the method takes none";
    EXPECT_EQ(big.types, "S");
    ASSERT_EQ(big.values.size(), 1u);
    EXPECT_LT(big.values[0].size(), huge.size());
    EXPECT_EQ(big.values[0], huge.substr(0, big.values[0].size()));
    EXPECT_EQ(ctl().journalFor("nokd", 600, 0).size(), 2u);
}

// A journal that cannot be read is never taken for an empty one.
TEST_F(PlatsimCtl, AnUnreadableJournalIsAFailureNotAnEmptyList) {
    ASSERT_EQ(ctl().clearJournal(), 0);
    EXPECT_TRUE(ctl().journal().empty());
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_THROW(ctl().journal(), std::runtime_error);
    EXPECT_THROW(ctl().journalFor("nokd", 600), std::runtime_error);
}

// An injected result keeps the values the method would have answered.
TEST_F(PlatsimCtl, InjectedResultsCarryTheScriptedValues) {
    std::string reply;
    ASSERT_EQ(ctl().serviceControl("nokd", "reply 600 153 42", reply), 0) << reply;
    ASSERT_EQ(ctl().serviceControl("tisd", "role 3 0 9", reply), 0) << reply;
    platsim::FaultSpec nokd;
    nokd.object = 600;
    nokd.method = 153;
    nokd.code = 77;
    ASSERT_EQ(ctl().injectFault(nokd), 0);
    platsim::FaultSpec tisd;
    tisd.service = "tisd";
    tisd.object = FailoverMgrProxy::FOMGR_OBJECT;
    tisd.method = FailoverMgrProxy::GET_ROLE;
    tisd.code = 10;
    ASSERT_EQ(ctl().injectFault(tisd), 0);

    unsigned char temperature = 0;
    int result = -1;
    ASSERT_NO_FATAL_FAILURE(expanderTemperature(temperature, result));
    EXPECT_EQ(temperature, 42);
    EXPECT_EQ(result, 77);

    // The failover manager answers result, secondary code, role.
    DoorClient failover;
    ASSERT_EQ(failover.doorClientInit(TISD_DOOR, FailoverMgrProxy::FOMGR_OBJECT), 0);
    failover.setMethodID(FailoverMgrProxy::GET_ROLE);
    ASSERT_EQ(failover.MakeDoorCall(), 0);
    int secondary = 0, role = 0;
    ASSERT_EQ(failover.getReturn(result), 0);
    ASSERT_EQ(failover.getReturn(secondary), 0);
    ASSERT_EQ(failover.getReturn(role), 0);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(secondary, 9);
    EXPECT_EQ(role, hux::SPARE);
}

// A crash armed for the k-th write lets that write reach the image not at
// all, by its first half or whole, then kills the victim; the writes before
// it are stored and every write is counted.
TEST_F(PlatsimCtl, CrashAtTheKthWriteWritesNothingHalfOrAllThenKills) {
    struct Case {
        platsim::CrashMode mode;
        std::size_t written;
        int result;
    };
    const Case cases[] = {{platsim::CrashMode::NONE, 0, NOKDERR},
                          {platsim::CrashMode::HALF, 4, NOKDERR},
                          {platsim::CrashMode::FULL, 8, 0}};
    std::string path;
    ASSERT_EQ(ctl().serviceControl("nokd", "image 706 board", path), 0);
    unsigned char before[8] = {};
    ASSERT_EQ(FanTrayCSRProxy(706).boardSeepromWrite(0, before, 8), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(platsim::crashModeName(c.mode));
        ChildProcess victim;
        std::string error;
        ASSERT_TRUE(victim.spawn("/bin/sleep", {"30"}, {}, error)) << error;
        unsigned long long start = 0;
        ASSERT_EQ(ctl().seepromWrites(start), 0);
        ASSERT_EQ(ctl().armCrash(2, c.mode, victim.pid()), 0);
        std::string state;
        ASSERT_EQ(ctl().crashState(state), 0);
        EXPECT_EQ(state, "armed 2 " + std::string(platsim::crashModeName(c.mode)) + " " + std::to_string(victim.pid()));
        const unsigned char first[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        const unsigned char second[8] = {2, 2, 2, 2, 2, 2, 2, 2};
        EXPECT_EQ(FanTrayCSRProxy(706).boardSeepromWrite(0, first, 8), 0);
        EXPECT_TRUE(victim.running());
        EXPECT_EQ(FanTrayCSRProxy(706).boardSeepromWrite(0, second, 8), c.result);
        int status = 0;
        ASSERT_TRUE(victim.waitExit(5000, status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(image.size(), 8192u);
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(image[i], i < c.written ? 2 : 1) << i;
        unsigned long long now = 0;
        ASSERT_EQ(ctl().seepromWrites(now), 0);
        EXPECT_EQ(now, start + 2);
        ASSERT_EQ(ctl().crashState(state), 0);
        EXPECT_EQ(state.substr(0, 6 + std::to_string(now).size()), "fired " + std::to_string(now));
        // Fired once: the next write is stored and kills nobody.
        EXPECT_EQ(FanTrayCSRProxy(706).boardSeepromWrite(0, before, 8), 0);
    }
    // The centerplane copy and a board's DIMM are counted too; a disarmed
    // crash fires at no write.
    unsigned long long start = 0;
    ASSERT_EQ(ctl().seepromWrites(start), 0);
    ASSERT_EQ(ctl().armCrash(1, platsim::CrashMode::FULL, 1 << 22), 0);
    ASSERT_EQ(ctl().clearCrash(), 0);
    unsigned char b = 7;
    EXPECT_EQ(CSBCSRProxy(593).writeLocalSeeprom(0, &b, 1), 0);
    EXPECT_EQ(FanTrayCSRProxy(703).boardSeepromWrite(0, &b, 1), 0);
    unsigned long long now = 0;
    ASSERT_EQ(ctl().seepromWrites(now), 0);
    EXPECT_EQ(now, start + 2);
    std::string state;
    ASSERT_EQ(ctl().crashState(state), 0);
    EXPECT_EQ(state.rfind("fired ", 0), 0u) << "the last crash that fired is still shown";

    std::string reply;
    for (const char* bad : {"crash 0 full caller", "crash 1 quarter caller", "crash 1 full 1", "crash 1 full x",
                            "crash 1 full", "crash -1 none caller"}) {
        EXPECT_EQ(ctl().serviceControl("nokd", bad, reply), platsim::CTL_ERR_COMMAND) << bad;
    }
}

}  // namespace

namespace {

// A description the simulator cannot use ends it at start-up with a reason
// in its log, never with a crash.
TEST(PlatsimStart, BadDescriptionsAreRefused) {
    const std::vector<nlohmann::json> bad = {
        {{"power", {{"613", "dim"}}}},
        {{"power", {{"x", "off"}}}},
        {{"sc_numbers", {{"591", "one"}}}},
        {{"seeprom_size", 0}},
        {{"seeproms", {{{"object", 595}, {"device", "board"}, {"selector", "two"}}}}},
        {{"seeproms", {{{"object", 595}, {"device", "../x"}}}}},
        {{"seeproms", {{{"object", 595}, {"device", "board"}, {"file", "/nonexistent/image"}}}}},
        {{"ikox", "yes"}},
        {{"only_listed_modules", 1}},
        {{"absent", {"IO2/PARS0"}}},  // an HPCI board carries no Optlink card
    };
    for (const auto& d : bad) {
        SCOPED_TRACE(d.dump());
        SimProcess sim(d);
        EXPECT_FALSE(sim.start());
        EXPECT_NE(sim.error().find("exited at start-up"), std::string::npos) << sim.error();
    }
}

}  // namespace

namespace {

// The event front end's door is served exactly when the description asks
// for it; its calls are journalled and refused.
TEST(PlatsimStart, TheEventFrontEndServesWhenTheDescriptionSaysSo) {
    for (bool serve : {false, true}) {
        SCOPED_TRACE(serve);
        SimProcess sim(serve ? nlohmann::json{{"ikox", true}} : nlohmann::json::object());
        ASSERT_TRUE(sim.start()) << sim.error();
        door_info_t info{};
        EXPECT_EQ(door_info(IKOX_DOOR, &info) == 0 && info.di_target > 0, serve);
        if (!serve) continue;
        DoorClient raw;
        ASSERT_EQ(raw.doorClientInit(IKOX_DOOR, 0), 0);
        raw.setMethodID(3);
        ASSERT_EQ(raw.MakeDoorCall(), 0);
        int result = 0;
        ASSERT_EQ(raw.getReturn(result), 0);
        EXPECT_EQ(result, INVALID_ARG_RECEIVED);
        platsim::PlatsimControl ctl;
        const auto calls = ctl.journalFor("ikox", 0, 3);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].accepted);
    }
}

// The state the control door shows of a resource lock.
struct LockState {
    long long holder = -2;
    int registrations = -1;
    int mode = -1;
    int timeout = -1;
    long long leftMs = -2;
};

LockState lockState(unsigned id) {
    platsim::PlatsimControl ctl;
    std::string reply;
    LockState s;
    if (ctl.serviceControl("nokd", "resource " + std::to_string(id), reply) != 0) return s;
    std::istringstream(reply) >> s.holder >> s.registrations >> s.mode >> s.timeout >> s.leftMs;
    return s;
}

// A registration ends when its time-out has passed; until then another
// process is refused.
TEST(PlatsimResourceLock, RegistrationEndsWhenItsTimeOutPasses) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    ResourceProxy lock(RESOURCE_CONTAINER_UPDATE);
    ASSERT_EQ(lock.registerClient(LOCK_MODE_EXCLUSIVE, 1), 0);
    LockState held = lockState(RESOURCE_CONTAINER_UPDATE);
    EXPECT_EQ(held.holder, ::getpid());
    EXPECT_EQ(held.registrations, 1);
    EXPECT_EQ(held.timeout, 1);
    EXPECT_GT(held.leftMs, 0);
    EXPECT_LE(held.leftMs, 1000);

    // setTimeout counts again from now; 0 means no time-out.
    ASSERT_EQ(lock.setTimeout(0), 0);
    EXPECT_EQ(lockState(RESOURCE_CONTAINER_UPDATE).leftMs, -1);
    ASSERT_EQ(lock.setTimeout(1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lockState(RESOURCE_CONTAINER_UPDATE).holder != -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const LockState after = lockState(RESOURCE_CONTAINER_UPDATE);
    EXPECT_EQ(after.holder, -1);
    EXPECT_EQ(after.mode, LOCK_MODE_NONE);
    int mode = 0;
    ASSERT_EQ(lock.getLockMode(mode), 0);
    EXPECT_EQ(mode, LOCK_MODE_NONE) << "the expired registration is not the caller's any more";
    EXPECT_NE(lock.unregisterClient(), 0);
}

// A process that dies holding a lock holds nothing: the next registration
// is served even before the dead process is reaped.
TEST(PlatsimResourceLock, RegistrationEndsWithItsHolder) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    // The holder is forked before this process opens any door, so the child
    // starts from a process with no other threads.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ResourceProxy lock(RESOURCE_CONTAINER_UPDATE);
        const char rc = static_cast<char>(lock.registerClient(LOCK_MODE_EXCLUSIVE, 60));
        (void)!::write(ready[1], &rc, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the child did not register in time";
    char rc = -1;
    ASSERT_EQ(::read(ready[0], &rc, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(rc, 0);

    const LockState held = lockState(RESOURCE_CONTAINER_UPDATE);
    EXPECT_EQ(held.holder, child);
    EXPECT_EQ(held.timeout, 60);
    ResourceProxy lock(RESOURCE_CONTAINER_UPDATE);
    EXPECT_EQ(lock.registerClient(LOCK_MODE_EXCLUSIVE, 60), RESOURCE_HELD);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Dead, and not yet reaped: a zombie holds nothing either.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lockState(RESOURCE_CONTAINER_UPDATE).holder == child && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(lockState(RESOURCE_CONTAINER_UPDATE).holder, -1);
    EXPECT_EQ(lock.registerClient(LOCK_MODE_EXCLUSIVE, 60), 0);
    EXPECT_EQ(lockState(RESOURCE_CONTAINER_UPDATE).holder, ::getpid());
    EXPECT_EQ(lock.unregisterClient(), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
