// The simulator's control door: faults that match, count down or last,
// refused control requests, and service commands by name.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DoorClient.h"
#include "DoorIPC.h"
#include "ExpCSRProxy.h"
#include "FailoverMgrProxy.h"
#include "FanTrayCSRProxy.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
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

}  // namespace
