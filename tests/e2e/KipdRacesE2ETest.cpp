// kipd's FRU state under events that race each other, the power poller and
// the start-up rebuild: the daemon and platsim as processes, platsim's fault
// table slowing the calls the races need. Each case looks at the state
// table (kipd's dump lines, the last one of a FRU being its state) and at
// the FRU tree service's journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FRUTreeProxy.h"
#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "PlatsimImages.h"
#include "QvadDataServiceProxy.h"
#include "SimProcess.h"
#include "TextLines.h"

namespace {

using nlohmann::json;
using testtext::Lines;

constexpr int kMonitor = 3;
constexpr int kRefresh = 21;
enum { INSERT = 0, REMOVE = 1, POWER_ON = 2, POWER_OFF = 3 };

class KipdRacesE2E : public KipdControlFixture {
protected:
    // platsim on `platform`, `prepare` run on its control door, then kipd,
    // started and done with its start-up; the FRU tree journal starts empty.
    void startCleared(json platform, const Commands& prepare = {}) {
        ASSERT_NO_FATAL_FAILURE(startBoth(std::move(platform), prepare));
        control("fru_tree", "clear");
    }
    // Sends an event from its own control client (events may be sent from
    // several threads at once): the daemon's result as the sender saw it.
    static std::string send(int source, int code, const std::string& text) {
        platsim::PlatsimControl ctl;
        std::string reply;
        if (ctl.serviceControl("events", sendEventCommand(source, code, text), reply) != 0)
            return "control failed: " + reply;
        return reply;
    }
    // Sends an environmental monitor event straight to kipd's event door,
    // from this thread's own sender: the daemon's result.
    static int sendDirect(int code, const std::string& text) {
        HUXSendEvent sender(KIPD_DOOR, 2, 0);
        HUXEventFrame frame(kMonitor, code, text.c_str());
        return sender.sendIt(&frame);
    }
    static std::string join(const Lines& l) {
        std::string out;
        for (const auto& line : l) out += line + "\n";
        return out;
    }
    static long count(const Lines& journal, const std::string& line) {
        return std::count(journal.begin(), journal.end(), line);
    }
    // The state the last dump line `head` + state shows ("Fan Tray 3 is in
    // state: "), or -1 when none was logged.
    int lastState(const std::string& head) const {
        const std::string log = kipd_->logText();
        const auto at = log.rfind(head);
        if (at == std::string::npos) return -1;
        return std::stoi(log.substr(at + head.size()));
    }
    // A cassette's or card's SEEPROM at `seeprom` holding a manufacturing
    // record with `shortName`, from which its kind is read.
    void writeSubUnitRecord(const frutest::Device& seeprom, const char* shortName) {
        frutest::writeImage(*ctl_, seeprom,
                            frutest::image(json::array({frutest::segment(
                                "ZQ", json::array({frutest::manRecPacket(frutest::manRecPayload(shortName, "5016789"))}))})));
    }
    // The monitor's record of fan tray n says it is off, and started.
    static std::pair<std::string, std::string> fanTrayOff(int n) {
        return {"qvad", "slot " + std::to_string(QVAD_GET_FT_STATE) + " " + std::to_string(n) + " 1 1"};
    }

};

// A fan tray removed while the poller's query of it is in flight: the
// poller's answer is not recorded, and the fan tray's next insert reaches
// the tree. About 6 s: the poller's first sweep comes 3 s after start-up.
TEST_F(KipdRacesE2E, RemoveDuringThePollersQueryLeavesTheFanTrayInsertable) {
    startCleared(json::object(), {fanTrayOff(3)});
    ASSERT_EQ(lastState("Fan Tray 3 is in state: "), 2);
    const std::size_t asked = ctl_->journalFor("qvad", 0, QVAD_GET_FT_STATE).size();
    delay("qvad", 0, QVAD_GET_FT_STATE, 1500);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ctl_->journalFor("qvad", 0, QVAD_GET_FT_STATE).size() == asked &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(ctl_->journalFor("qvad", 0, QVAD_GET_FT_STATE).size(), asked) << "the poller did not ask";

    EXPECT_EQ(send(kMonitor, REMOVE, "FT3"), "result 0");
    ASSERT_TRUE(kipd_->waitForLog("Fan Tray is not present, pitching power off event, slot: 3", 10000))
        << kipd_->logText();
    EXPECT_EQ(lastState("Fan Tray 3 is in state: "), 0);
    EXPECT_EQ(send(kMonitor, INSERT, "FT3"), "result 0");
    EXPECT_EQ(lastState("Fan Tray 3 is in state: "), 2);
    EXPECT_EQ(tree(), (Lines{"removeFanTray(3) = 0", "insertFanTray(3) = 0"}));
}

// A power event for a FRU the table holds as absent changes nothing, and
// the FRU's insert afterwards reaches the tree and is powered on there.
TEST_F(KipdRacesE2E, PowerEventsForAbsentFRUsChangeNothing) {
    struct Case {
        const char* name;   // platsim's name of the FRU
        int power;          // the power event
        const char* text;
        const char* dump;   // its dump line up to the state
        Lines inserted;     // the tree calls of its insert afterwards
    };
    const Case cases[] = {
        {"FT6", POWER_ON, "FT6", "Fan Tray 6 is in state: ", {"insertFanTray(6) = 0", "poweronFanTray(6) = 0"}},
        {"FT6", POWER_OFF, "FT6", "Fan Tray 6 is in state: ", {"insertFanTray(6) = 0", "poweronFanTray(6) = 0"}},
        {"EX9", POWER_OFF, "EX9", "Expander 9 is in state: ", {"insertExpander(9) = 0", "poweronExpander(9) = 0"}},
        {"PS5", POWER_ON, "PS5", "Power Supply 5 is in state: ",
         {"insertPowerSupply(5) = 0", "poweronPowerSupply(5) = 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.power == POWER_ON ? " on" : " off"));
        startCleared({{"absent", {c.name}}});
        ASSERT_EQ(lastState(c.dump), 0);
        EXPECT_EQ(send(kMonitor, c.power, c.text), "result 0");
        EXPECT_EQ(lastState(c.dump), 0);
        EXPECT_TRUE(tree().empty());
        EXPECT_EQ(send(kMonitor, INSERT, c.text), "result 0");
        EXPECT_EQ(lastState(c.dump), 3);
        EXPECT_EQ(tree(), c.inserted);
        TearDown();
    }
}

// A power event for a FRU that waits insert pending for its parent leaves
// it waiting: its parent's insert brings it into the tree once, and the
// insert's own query of the monitor gives it the power state the event
// told. A PCI board's pending cassette is not inserted before its board.
TEST_F(KipdRacesE2E, PowerEventsForPendingFRUsLeaveThemToTheirParentsInsert) {
    struct Case {
        const char* what;
        std::vector<std::string> absent;   // the parent and its children
        std::vector<std::string> pending;  // inserts while the parent is absent
        unsigned object;                   // the hardware object of the FRU's power
        int power;                         // the power event
        const char* text;
        const char* pitched;               // the line of the pitched event
        const char* parent;                // the parent's insert
        Lines journal;                     // the tree calls of the parent's insert
        std::vector<std::pair<std::string, int>> states;
        frutest::Device seeprom{};         // where a pending cassette's record is
        const char* shortName = nullptr;   // its short name (none: no cassette)
    };
    const Case cases[] = {
        {"SC powered on", {"CS1", "SC1", "SCPER1"}, {"SC1"}, 591 + 1, POWER_ON, "SC1",
         "SC is insert pending, pitching power on event, slot: 1", "CS1",
         {"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0", "poweronSC(1) = 0"},
         {{"SC 1 is in state: ", 3}}},
        {"SC powered off", {"CS1", "SC1", "SCPER1"}, {"SC1"}, 591 + 1, POWER_OFF, "SC1",
         "SC is insert pending, pitching power off event, slot: 1", "CS1",
         {"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0"}, {{"SC 1 is in state: ", 2}}},
        {"CPU board powered off", {"EX5", "SB5", "IO5"}, {"0 SB5"}, 613 + 5, POWER_OFF, "0 SB5",
         "CPU is insert pending, pitching power off event, slot: 5", "EX5",
         {"insertExpander(5) = 0", "poweronExpander(5) = 0", "insertCPU(5) = 0"}, {{"Slot0 5 is in state: ", 2}}},
        {"HPCI board with a pending cassette powered on", {"EX3", "SB3", "IO3"}, {"2 IO3/C3V0", "2 IO3"}, 631 + 3,
         POWER_ON, "2 IO3", "HPCI is insert pending, pitching power on event, slot: 3", "EX3",
         {"insertExpander(3) = 0", "poweronExpander(3) = 0", "insertHPCI(3) = 0", "poweronHPCI(3) = 0",
          "insert3VCassHPCI(3,0) = 0"},
         {{"Slot1 3 is in state: ", 3}, {"IO3, sub-FRU 0 of type 25 is in state: ", 3}},
         {631 + 3, "hpci", 1},
         "C3V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startCleared({{"absent", c.absent}});
        if (c.shortName) writeSubUnitRecord(c.seeprom, c.shortName);
        ASSERT_EQ(ctl_->setPower(c.object, c.power == POWER_ON ? hux::ON : hux::OFF), 0);
        for (const std::string& text : c.pending) EXPECT_EQ(send(kMonitor, INSERT, text), "result 0");
        for (const auto& [dump, state] : c.states) EXPECT_EQ(lastState(dump), 1) << dump;
        EXPECT_EQ(send(kMonitor, c.power, c.text), "result 0");
        EXPECT_TRUE(kipd_->waitForLog(c.pitched, 5000)) << kipd_->logText();
        for (const auto& [dump, state] : c.states) EXPECT_EQ(lastState(dump), 1) << dump;
        EXPECT_TRUE(tree().empty()) << join(tree());
        EXPECT_EQ(send(kMonitor, INSERT, c.parent), "result 0");
        EXPECT_EQ(tree(), c.journal);
        for (const auto& [dump, state] : c.states) EXPECT_EQ(lastState(dump), state) << dump;
        TearDown();
    }
}

// A cassette that waits for a slot-1 board while the slot is empty is
// never inserted in the places of a board of another kind that comes.
TEST_F(KipdRacesE2E, CassetteWaitingForAnotherBoardKindIsNeverInsertedUnderThisOne) {
    struct Case {
        const char* what;
        int expander;
        const char* cassette;      // its insert event
        frutest::Device seeprom;   // where its record is
        const char* shortName;
        int boardKind;             // the board that comes
        const char* board;         // its insert event
        Lines boardTree;           // the tree calls of the board's insert
    };
    const Case cases[] = {
        {"HPCI 3V cassette, then a ZPCI board", 5, "2 IO5/C3V0", {631 + 5, "hpci", 1}, "C3V", 5, "5 IO5",
         {"insertZPCI(5) = 0", "poweronZPCI(5) = 0"}},
        {"ZPCI Optlink card, then an HPCI board", 6, "5 IO6/PARS0", {631 + 6, "zpci", 8}, "PARS", 2, "2 IO6",
         {"insertHPCI(6) = 0", "poweronHPCI(6) = 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string io = "IO" + std::to_string(c.expander);
        startCleared({{"absent", {io}},
                   {"board_types", {{{"slot", 1}, {"expander", c.expander}, {"kind", c.boardKind}}}}});
        writeSubUnitRecord(c.seeprom, c.shortName);
        const std::string sub0 = io + ", sub-FRU 0 of type ";
        EXPECT_EQ(send(kMonitor, INSERT, c.cassette), "result 0");
        EXPECT_EQ(lastState(io + ", sub-FRU 0 of type " + (c.boardKind == 5 ? "25" : "28") + " is in state: "), 1);
        EXPECT_EQ(send(kMonitor, INSERT, c.board), "result 0");
        EXPECT_EQ(tree(), c.boardTree);
        EXPECT_EQ(lastState(sub0), 41);
        EXPECT_EQ(lastState(sub0 + "41 is in state: "), 0);
        EXPECT_EQ(lastState("Slot1 " + std::to_string(c.expander) + " is in state: "), 3);
        TearDown();
    }
}

// Identical inserts sent at once, the FRU tree slow to answer the first:
// the FRU reaches the tree once and is powered on once.
TEST_F(KipdRacesE2E, ConcurrentIdenticalInsertsReachTheTreeOnce) {
    struct Case {
        const char* text;
        FRUTreeOp insert;
        const char* inserted;
        const char* poweredOn;
        const char* dump;
    };
    const Case cases[] = {
        {"FT2", FRUTreeOp::insertFanTray, "insertFanTray(2) = 0", "poweronFanTray(2) = 0", "Fan Tray 2 is in state: "},
        {"PS4", FRUTreeOp::insertPowerSupply, "insertPowerSupply(4) = 0", "poweronPowerSupply(4) = 0",
         "Power Supply 4 is in state: "},
        {"CS1", FRUTreeOp::insertCSB, "insertCSB(1) = 0", "poweronCSB(1) = 0", "CSB 1 is in state: "},
        {"EX3", FRUTreeOp::insertExpander, "insertExpander(3) = 0", "poweronExpander(3) = 0",
         "Expander 3 is in state: "},
    };
    constexpr int kSenders = 8;
    startCleared({{"absent", {"FT2", "PS4", "CS1", "SC1", "SCPER1", "EX3", "SB3", "IO3"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        control("fru_tree", "clear");
        delay("fru_tree", platsim::ANY_OBJECT, static_cast<int>(c.insert), 300);
        std::vector<std::future<int>> senders;
        for (int i = 0; i < kSenders; ++i)
            senders.push_back(std::async(std::launch::async, [&c] { return sendDirect(INSERT, c.text); }));
        for (auto& s : senders) EXPECT_EQ(s.get(), 0);
        const Lines journal = tree();
        EXPECT_EQ(count(journal, c.inserted), 1) << join(journal);
        EXPECT_EQ(count(journal, c.poweredOn), 1) << join(journal);
        EXPECT_EQ(lastState(c.dump), 3);
    }
}

// A refresh of a CSB or an expander takes its present children out of the
// tree with it and brings them back with it.
TEST_F(KipdRacesE2E, RefreshOfAParentBringsBackItsChildren) {
    struct Case {
        const char* text;
        Lines journal;
        std::vector<std::pair<std::string, int>> states;
    };
    const Case cases[] = {
        {"CS1",
         {"removeSC(1) = 0", "removeSCPer(1) = 0", "removeCSB(1) = 0", "insertCSB(1) = 0", "poweronCSB(1) = 0",
          "insertSC(1) = 0", "poweronSC(1) = 0", "insertSCPer(1) = 0", "poweronSCPer(1) = 0"},
         {{"CSB 1 is in state: ", 3}, {"SC 1 is in state: ", 3}, {"SC Per 1 is in state: ", 3}}},
        {"EX3",
         {"removeCPU(3) = 0", "removeHPCI(3) = 0", "removeExpander(3) = 0", "insertExpander(3) = 0",
          "poweronExpander(3) = 0", "insertCPU(3) = 0", "poweronCPU(3,0xff,0xffffffff) = 0", "insertHPCI(3) = 0",
          "poweronHPCI(3) = 0", "insert3VCassHPCI(3,0) = 0", "insert3VCassHPCI(3,1) = 0", "insert5VCassHPCI(3,0) = 0",
          "insert5VCassHPCI(3,1) = 0"},
         {{"Expander 3 is in state: ", 3},
          {"Slot0 3 is in state: ", 3},
          {"Slot1 3 is in state: ", 3},
          {"IO3, sub-FRU 0 of type 41 is in state: ", 3},
          {"IO3, sub-FRU 3 of type 41 is in state: ", 3}}},
    };
    startCleared(json::object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        control("fru_tree", "clear");
        EXPECT_EQ(send(kRefresh, 0, c.text), "result 0");
        EXPECT_EQ(tree(), c.journal);
        for (const auto& [dump, state] : c.states) EXPECT_EQ(lastState(dump), state) << dump;
    }
}

}  // namespace
