// The environmental data client against the simulated data service: the
// CSB records follow the platform's power state, refusals and broken
// replies leave the caller's record alone, and the service's control
// commands are checked.
#include <gtest/gtest.h>

#include <string>

#include "DoorStatus.h"
#include "HuxDoors.h"
#include "PlatsimControl.h"
#include "QvadDataServiceProxy.h"
#include "SimProcess.h"
#include "hux.h"

namespace {

// Runs the data client against a simulator process and compares the records it returns with the
// state the test has set up. A test changes that state through the control connection, by text
// commands to the service, by unit power or by injected faults, and then queries through a proxy
// on the service's door. The fixture starts the simulator before it binds the control connection
// and drops the connection before it stops the simulator. The presence test at the end needs a
// different platform description, so it starts a simulator of its own.
class QvadClient : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so the tests can use ctl
    // without checking it for null.
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error();
        ctl = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl->bound());
    }
    void TearDown() override {
        ctl.reset();
        sim.stop();
    }
    // Returns the service's result code, 0 when the command was accepted, and drops the reply
    // text. A test that needs the text calls serviceControl itself.
    int command(const std::string& text) {
        std::string reply;
        return ctl->serviceControl("qvad", text, reply);
    }
    // A record that no answer of the service can produce.
    static CSBoardState marked() {
        CSBoardState r;
        r.setPowerBits(0xA5A5A5A5u);
        r.setPowerCnSBits(0x5A5A5A5Au);
        r.setCBUSOK(true);
        return r;
    }
    // Compares the same three fields that marked() sets; a change to one of the two functions
    // needs the same change in the other.
    static bool isMarked(const CSBoardState& r) {
        return r.getPowerBits() == 0xA5A5A5A5u && r.getPowerCnSBits() == 0x5A5A5A5Au && r.getCBUSOK();
    }

    // Object 594 is CSB 1, so each test of this fixture starts with CSB 1 off, while CSB 0 is not
    // mentioned and comes up on. Being declared before ctl, the simulator is also destroyed after
    // it.
    SimProcess sim{nlohmann::json{{"power", {{"594", "off"}}}}};
    std::unique_ptr<platsim::PlatsimControl> ctl;
};

TEST_F(QvadClient, RecordsFollowThePlatformPower) {
    QvadDataServiceProxy q(0, QVAD_DOOR);
    CSBoardState r0 = marked(), r1 = marked();
    ASSERT_EQ(q.getCSBStateData(0, r0), 0);
    EXPECT_TRUE(r0.isOn());
    EXPECT_TRUE(r0.isPowerOn(0));
    EXPECT_TRUE(r0.getPowerCnS(2) && r0.getPowerCnS(3));
    ASSERT_EQ(q.getCSBStateData(1, r1), 0);   // off in the description
    EXPECT_FALSE(r1.isOn());
    // The marked record had this flag set, so false must have come from the reply.
    EXPECT_FALSE(r1.getCBUSOK());

    // The two boards swap states by different routes, CSB 0 by a service command and CSB 1 by unit
    // power, and the query must reflect both.
    ASSERT_EQ(command("csb 0 power off"), 0);
    ASSERT_EQ(ctl->setPower(594, hux::ON), 0);   // the same state through the hardware side
    ASSERT_EQ(q.getCSBStateData(0, r0), 0);
    ASSERT_EQ(q.getCSBStateData(1, r1), 0);
    EXPECT_FALSE(r0.isOn());
    EXPECT_TRUE(r1.isOn());

    auto journal = ctl->journal();
    int queries = 0;
    for (const auto& e : journal) {
        if (e.service != "qvad") continue;
        ++queries;
        EXPECT_EQ(e.method, static_cast<unsigned>(QVAD_GET_CSB_STATE));
        EXPECT_EQ(e.types, "u");
    }
    // Two rounds of two boards make four queries. The power command sent to the service in between
    // must not show up as a call of its own.
    EXPECT_EQ(queries, 4);
}

// Every answer that is not a record leaves the caller's record as it was.
TEST_F(QvadClient, FailuresLeaveTheRecordAlone) {
    struct Case {
        const char* name;
        int csb;
        platsim::FaultKind fault;   // 0: none
        const char* commandText;    // or nullptr
        int expected;               // 0: any non-zero result
    };
    const Case cases[] = {
        {"no such CSB", 2, platsim::FaultKind(0), nullptr, QVAD_NO_SUCH_UNIT},
        {"negative CSB", -1, platsim::FaultKind(0), nullptr, QVAD_NO_SUCH_UNIT},
        {"query failure", 0, platsim::FaultKind(0), "csb 0 fail 77", 77},
        {"short reply", 0, platsim::FAULT_SHORT, nullptr, 0},
        {"mistyped reply", 0, platsim::FAULT_MISTYPE, nullptr, 0},
        {"dropped call", 0, platsim::FAULT_DROP, nullptr, 0},
    };
    QvadDataServiceProxy q(0, QVAD_DOOR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ctl->clearFaults(), 0);
        // Injected faults and a failure set by command are separate states, so both are cleared
        // before each case. Otherwise the 77 of the third case could decide the result of the
        // short reply that follows it.
        ASSERT_EQ(command("csb 0 fail 0"), 0);
        if (c.commandText) {
            ASSERT_EQ(command(c.commandText), 0);
        }
        if (c.fault != platsim::FaultKind(0)) {
            platsim::FaultSpec f;
            f.service = "qvad";
            f.kind = c.fault;
            ASSERT_EQ(ctl->injectFault(f), 0);
        }
        CSBoardState r = marked();
        int rc = q.getCSBStateData(c.csb, r);
        // A refusal by the service must arrive with its exact code, such as 77, while for a
        // damaged or lost reply it is enough that the result is not 0.
        if (c.expected != 0) {
            EXPECT_EQ(rc, c.expected);
        } else {
            EXPECT_NE(rc, 0);
        }
        EXPECT_TRUE(isMarked(r));
    }
    // And the client is still usable afterwards.
    ASSERT_EQ(ctl->clearFaults(), 0);
    ASSERT_EQ(command("csb 0 fail 0"), 0);
    CSBoardState r;
    EXPECT_EQ(q.getCSBStateData(0, r), 0);
}

TEST_F(QvadClient, NoServiceIsAFailureNotAnException) {
    // Building a proxy on a path that does not exist must not throw; the failure shows up as the
    // result of the first query.
    QvadDataServiceProxy nowhere(0, "/nonexistent-dir/qvad");
    CSBoardState r = marked();
    EXPECT_EQ(nowhere.getCSBStateData(0, r), DOORERR_NOT_BOUND);
    EXPECT_TRUE(isMarked(r));

    // A client survives a restart of the service.
    QvadDataServiceProxy q(0, QVAD_DOOR);
    ASSERT_EQ(q.getCSBStateData(0, r), 0);
    sim.stop();
    // The successful query above overwrote the record, so it is marked again before the failing
    // one.
    r = marked();
    EXPECT_NE(q.getCSBStateData(0, r), 0);
    EXPECT_TRUE(isMarked(r));
    ASSERT_TRUE(sim.start()) << sim.error();
    // The old control connection belonged to the stopped simulator and is replaced, whereas the
    // proxy q is kept on purpose: it has to find the restarted service by itself.
    ctl = std::make_unique<platsim::PlatsimControl>();
    EXPECT_EQ(q.getCSBStateData(0, r), 0);
    EXPECT_TRUE(r.isOn());
}

TEST_F(QvadClient, ControlCommands) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The order matters for the check after the loop: CSB 1 starts off, is switched on by the
    // second command and gets its failure code from the third. The refused commands cover an
    // unknown board, a bad state word, text that is not wholly a number, a surplus word and
    // missing words.
    const Case cases[] = {
        {"csb 0 power off", true}, {"csb 1 power on", true},   {"csb 1 fail -4", true},
        {"csb 0 show", true},      {"csb 2 power on", false},  {"csb 0 power maybe", false},
        {"csb 0 fail x", false},   {"csb 0 fail 3x", false},   {"fan 0 power on", false},
        {"csb 0 power on extra", false}, {"csb", false},       {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(command(c.text) == 0, c.accepted) << c.text;
    std::string reply;
    ASSERT_EQ(ctl->serviceControl("qvad", "csb 1 show", reply), 0);
    EXPECT_EQ(reply, "csb 1 on fail -4");
}

// A fan tray's power state and a power supply's unit state follow the
// unit's power until a test sets them.
TEST_F(QvadClient, FanTrayAndPowerSupplyRecordsFollowTheUnitsPower) {
    // Fan trays start at object 703 and power supplies at 711, so these two calls switch off fan
    // tray 1 and power supply 4. The slot commands below instead set the records of fan tray 2 and
    // power supply 3, whose units keep their power.
    ASSERT_EQ(ctl->setPower(703 + 1, hux::OFF), 0);
    ASSERT_EQ(ctl->setPower(711 + 4, hux::OFF), 0);
    ASSERT_EQ(command("slot " + std::to_string(QVAD_GET_FT_STATE) + " 2 1 1"), 0);
    ASSERT_EQ(command("slot " + std::to_string(QVAD_GET_BPS_STATE) + " 3 4 1"), 0);
    QvadDataServiceProxy q(0, QVAD_DOOR);
    const struct {
        unsigned unit;
        hux::OnOff power;
    } fanTrays[] = {{0, hux::ON}, {1, hux::OFF}, {2, hux::OFF}, {7, hux::ON}};
    for (const auto& c : fanTrays) {
        FanTrayState r;
        ASSERT_EQ(q.getFanTrayStateData(c.unit, r), 0) << c.unit;
        // Starts as the opposite of the expected value, so a getter that returned 0 without
        // storing anything would be caught.
        hux::OnOff power = c.power == hux::ON ? hux::OFF : hux::ON;
        EXPECT_EQ(r.getPowerState(power), 0);
        EXPECT_EQ(power, c.power) << "fan tray " << c.unit;
        std::uint64_t started = 0;
        r.getStartTime(started);
        // The start time has to be filled in for the trays that are off as well.
        EXPECT_NE(started, 0u) << "fan tray " << c.unit;
    }
    const struct {
        unsigned unit;
        hux::PassFail state;
    } supplies[] = {{0, hux::PASS}, {3, hux::FAIL}, {4, hux::FAIL}, {5, hux::PASS}};
    for (const auto& c : supplies) {
        BulkPowerSupplyState r;
        ASSERT_EQ(q.getBulkPowerStateData(c.unit, r), 0) << c.unit;
        hux::PassFail state = c.state == hux::PASS ? hux::FAIL : hux::PASS;
        EXPECT_EQ(r.getUnitState(state), 0);
        EXPECT_EQ(state, c.state) << "power supply " << c.unit;
    }
}

// The presence snapshot holds no cassettes or cards in an empty slot 1, and
// the cassettes and cards the description lists as absent, each in its
// place on the board's kind.
TEST(QvadPresence, AbsentSlotBoardsAndSubUnitsAreAbsentInTheSnapshot) {
    // IO3 is missing as a whole board, the other entries name single sub-units. Expanders 2 and 4
    // get another kind of board, because the kind decides which slot a name stands for: C5V1 on
    // IO1 and C3V2 on IO2 both end up in cassette slot 3.
    SimProcess sim(nlohmann::json{
        {"absent", {"IO3", "IO1/C5V1", "IO2/C3V2", "IO4/PARS1", "IO4/C5V"}},
        {"board_types", {{{"slot", 1}, {"expander", 2}, {"kind", COMP_HPCIX_BOARD}},
                         {{"slot", 1}, {"expander", 4}, {"kind", COMP_ZPCI_BOARD}}}}});
    ASSERT_TRUE(sim.start()) << sim.error();
    Config config;
    ASSERT_EQ(QvadDataServiceProxy(0, QVAD_DOOR).getDevicePresData(config), 0);
    const struct {
        int expander;
        bool card;
        int slot;
        bool present;
    } cases[] = {
        {3, false, 0, false}, {3, false, 3, false}, {3, true, 0, false}, {3, true, 1, false},  // no board
        {1, false, 3, false}, {1, false, 1, true},  {1, false, 2, true},                       // HPCI 5V cassette 1
        {2, false, 3, false}, {2, false, 2, true},                                              // HPCI+ 3V cassette 2
        {4, true, 1, false},  {4, true, 0, true},   {4, false, 1, false}, {4, false, 0, true},  // ZPCI
        {5, false, 0, true},  {5, true, 1, true},
    };
    for (const auto& c : cases) {
        // Both getters return 0 for a part that is present, so the value is compared with 0 before
        // it is matched against the expected presence.
        const int absent = c.card ? config.getOptlinkCardPresence(c.expander, c.slot)
                                  : config.getHPCassettePresence(c.expander, c.slot);
        EXPECT_EQ(absent == 0, c.present) << "expander " << c.expander << (c.card ? " card " : " cassette slot ")
                                          << c.slot;
    }
    EXPECT_NE(config.getS1Presence(3), 0);
    EXPECT_EQ(config.getS1Presence(1), 0) << "a sub-unit's absence leaves its board present";
}

}  // namespace
