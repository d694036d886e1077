// The simulator's control door: faults that match, count down or last,
// refused control requests, and service commands by name; the resource
// locks' end by time-out and by the holder's death.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "DoorClient.h"
#include "ExpCSRProxy.h"
#include "FanTrayCSRProxy.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "ResourceProxy.h"
#include "SimProcess.h"

namespace {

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
    DoorClient raw;
    ASSERT_EQ(raw.doorClientInit(NOKD_DOOR, 600), 0);
    raw.setMethodID(153);  // the expander's temperature
    raw.setParam(1);
    raw.setParam(5u);
    ASSERT_EQ(raw.MakeDoorCall(), 0);
    unsigned char temperature = 0;
    int result = -1;
    ASSERT_EQ(raw.getReturn(temperature), 0);
    ASSERT_EQ(raw.getReturn(result), 0);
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
