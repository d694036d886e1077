// kipd's FRU state under events that race each other, the power poller and
// the start-up rebuild: the daemon and platsim as processes, platsim's fault
// table slowing the calls the races need. Each case looks at the state
// table (kipd's dump lines, the last one of a FRU being its state), at the
// FRU tree service's journal and at the tree it built, which refuses (in
// strict mode, on here) a remove of a node it lacks and a second insert.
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

// The hardware objects whose power platsim keeps, by the FRU.
constexpr unsigned kFirstSC = 591;
constexpr unsigned kFirstCSB = 593;
constexpr unsigned kFirstExpander = 595;
constexpr unsigned kFirstSlot1 = 631;

// A cassette or card of a slot-1 board: the text that names it, its
// SEEPROM and the short name its record gives it there.
struct SubUnit {
    std::string text;
    frutest::Device seeprom;
    const char* shortName;
};

// The cassettes and cards of every kind, each on an expander of its own
// (5 to 12) whose board carries it.
std::vector<SubUnit> everySubUnitKind() {
    return {
        {"2 IO5/C3V1", {kFirstSlot1 + 5, "hpci", 2}, "C3V"},   {"2 IO6/C5V0", {kFirstSlot1 + 6, "hpci", 3}, "C5V"},
        {"7 IO7/C3V2", {kFirstSlot1 + 7, "hpci", 5}, "C3V"},   {"7 IO8/C3V0", {kFirstSlot1 + 8, "hpci", 1}, "C3VX"},
        {"7 IO9/C5V", {kFirstSlot1 + 9, "hpci", 3}, "C5V"},    {"5 IO10/C3V", {kFirstSlot1 + 10, "zpci", 1}, "C3V"},
        {"5 IO11/C5V", {kFirstSlot1 + 11, "zpci", 3}, "C5V"},  {"5 IO12/PARS1", {kFirstSlot1 + 12, "zpci", 9}, "PARS"},
    };
}

// The expander a cassette's text names, and its board's kind and event text.
int expanderOf(const std::string& text) { return std::stoi(text.substr(text.find("IO") + 2)); }
std::string boardOf(const std::string& text) { return text.substr(0, text.find('/')); }

class KipdRacesE2E : public KipdControlFixture {
protected:
    // platsim on `platform` with a strict FRU tree, `prepare` run on its
    // control door, then kipd, started and done with its start-up; the FRU
    // tree journal starts empty.
    void startCleared(json platform, const Commands& prepare = {}) {
        ASSERT_NO_FATAL_FAILURE(startStrictSim(std::move(platform), prepare));
        ASSERT_NO_FATAL_FAILURE(startKipd());
        control("fru_tree", "clear");
    }
    void startStrictSim(json platform, const Commands& prepare = {}) {
        platform["fru_tree"]["strict"] = true;
        ASSERT_NO_FATAL_FAILURE(startSimWithControl(std::move(platform), prepare));
    }
    // The nodes of the FRU tree (FruTreeRecorder::tree), and whether one
    // starts with `name` ("CPU 5 ").
    Lines nodes() { return testtext::lines(control("fru_tree", "tree")); }
    bool hasNode(const std::string& name) {
        const Lines all = nodes();
        return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(name + " ", 0) == 0; });
    }
    static Lines orphans(const Lines& tree) {
        Lines out;
        for (const auto& l : tree)
            if (l.find(" orphan") != std::string::npos) out.push_back(l);
        return out;
    }
    // Waits until `service` has journalled one more call of `method` on
    // object 0 than `before`.
    bool waitForCall(const std::string& service, int method, std::size_t before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ctl_->journalFor(service, 0, method).size() <= before) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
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
    void writeRecords(const std::vector<SubUnit>& subs) {
        for (const SubUnit& u : subs) writeSubUnitRecord(u.seeprom, u.shortName);
    }
    // The board kinds of the expanders of `subs`.
    static json boardTypes(const std::vector<SubUnit>& subs) {
        json out = json::array();
        for (const SubUnit& u : subs)
            out.push_back({{"slot", 1}, {"expander", expanderOf(u.text)}, {"kind", std::stoi(u.text)}});
        return out;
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

// Events sent through platsim at once reach kipd at once: an insert whose
// FRU tree call is slow does not hold up an insert of another kind sent
// after it, through the control door, platsim's events service and kipd's
// event door alike.
TEST_F(KipdRacesE2E, EventsSentThroughPlatsimAtOnceAreHandledAtOnce) {
    startCleared({{"absent", {"FT1", "PS1"}}});
    delay("fru_tree", platsim::ANY_OBJECT, static_cast<int>(FRUTreeOp::insertFanTray), 2000);
    auto slow = std::async(std::launch::async, [] { return send(kMonitor, INSERT, "FT1"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count(tree(), "insertFanTray(1) = 0") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(count(tree(), "insertFanTray(1) = 0"), 1);
    EXPECT_EQ(send(kMonitor, INSERT, "PS1"), "result 0");
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the second event waited for the first";
    EXPECT_EQ(slow.get(), "result 0");
    EXPECT_EQ(lastState("Fan Tray 1 is in state: "), 3);
    EXPECT_EQ(lastState("Power Supply 1 is in state: "), 3);
}

// A pending child whose parent is inserted and removed again while the
// parent's insert waits for the monitor's answer: the parent's sweep finds
// it gone and the child stays out of the tree (pending for an SC or a slot
// board; a PCI board's removal drops its cassettes and cards).
TEST_F(KipdRacesE2E, ChildOfAParentRemovedDuringItsInsertStaysOutOfTheTree) {
    struct Case {
        std::string child;
        std::string parent;
        std::string node;      // the parent's node in the tree
        int query;             // the parent insert's query of the monitor
        std::string dump;      // the child's dump line up to its state
        int after;             // its state afterwards
        Lines journal;
    };
    std::vector<Case> cases = {
        {"SC1", "CS1", "CSB 1", QVAD_GET_CSB_STATE, "SC 1 is in state: ", 1, {"insertCSB(1) = 0", "removeCSB(1) = 0"}},
        {"0 SB3", "EX3", "Expander 3", QVAD_GET_EXB_STATE, "Slot0 3 is in state: ", 1,
         {"insertExpander(3) = 0", "removeExpander(3) = 0"}},
        {"2 IO4", "EX4", "Expander 4", QVAD_GET_EXB_STATE, "Slot1 4 is in state: ", 1,
         {"insertExpander(4) = 0", "removeExpander(4) = 0"}},
    };
    const std::vector<SubUnit> subs = everySubUnitKind();
    for (const SubUnit& u : subs) {
        const int n = expanderOf(u.text);
        const std::string op = u.text[0] == '2' ? "HPCI" : u.text[0] == '7' ? "HPCIX" : "ZPCI";
        const std::string name = std::to_string(n);
        cases.push_back({u.text, boardOf(u.text), op + " " + name, QVAD_GET_SLOT1_STATE,
                         "Slot1 " + name + " is in state: ", 0,
                         {"insert" + op + "(" + name + ") = 0", "remove" + op + "(" + name + ") = 0"}});
    }
    ASSERT_NO_FATAL_FAILURE(startStrictSim({{"board_types", boardTypes(subs)}}));
    writeRecords(subs);
    ASSERT_NO_FATAL_FAILURE(startKipd());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        // The parent goes, and everything under it: the child comes first.
        EXPECT_EQ(send(kMonitor, REMOVE, c.parent), "result 0");
        EXPECT_EQ(send(kMonitor, INSERT, c.child), "result 0");
        control("fru_tree", "clear");
        const std::size_t asked = ctl_->journalFor("qvad", 0, c.query).size();
        // The remove must be handled while the insert waits on its query:
        // a margin that holds on a loaded machine and under the sanitizers.
        delay("qvad", 0, c.query, 1000);
        auto parent = std::async(std::launch::async, [&c] { return send(kMonitor, INSERT, c.parent); });
        ASSERT_TRUE(waitForCall("qvad", c.query, asked));
        EXPECT_EQ(send(kMonitor, REMOVE, c.parent), "result 0");
        EXPECT_EQ(parent.get(), "result 0");
        EXPECT_EQ(tree(), c.journal);
        EXPECT_EQ(lastState(c.dump), c.after);
        const Lines all = nodes();
        EXPECT_TRUE(orphans(all).empty()) << join(all);
        EXPECT_FALSE(hasNode(c.node)) << join(all);
        // The parent's insert brings the waiting child back.
        EXPECT_EQ(send(kMonitor, INSERT, c.parent), "result 0");
    }
}

// A child's insert and its parent's remove sent at once, again and again,
// for every carrier kind: the child never stays in the tree without its
// parent, and the parent's insert afterwards brings back a child left
// pending, so that the tree is as before the round.
TEST_F(KipdRacesE2E, ChildInsertRacingItsParentsRemoveNeverLeavesAnOrphan) {
    constexpr int kRounds = 100;
    std::vector<std::pair<std::string, std::string>> pairs = {{"CS1", "SC1"}, {"EX3", "0 SB3"}, {"EX4", "2 IO4"}};
    const std::vector<SubUnit> subs = everySubUnitKind();
    for (const SubUnit& u : subs) pairs.emplace_back(boardOf(u.text), u.text);
    ASSERT_NO_FATAL_FAILURE(startStrictSim({{"board_types", boardTypes(subs)}}));
    writeRecords(subs);
    ASSERT_NO_FATAL_FAILURE(startKipd());
    for (const auto& [parent, child] : pairs) {
        SCOPED_TRACE(child);
        // From here the parent is present and the child absent.
        EXPECT_EQ(sendDirect(REMOVE, parent), 0);
        EXPECT_EQ(sendDirect(INSERT, parent), 0);
        const Lines before = nodes();
        for (int round = 0; round < kRounds; ++round) {
            auto inserted = std::async(std::launch::async, [&] { return sendDirect(INSERT, child); });
            auto removed = std::async(std::launch::async, [&] { return sendDirect(REMOVE, parent); });
            EXPECT_EQ(inserted.get(), 0);
            EXPECT_EQ(removed.get(), 0);
            const Lines raced = nodes();
            ASSERT_TRUE(orphans(raced).empty()) << "round " << round << "\n" << join(raced);
            EXPECT_EQ(sendDirect(INSERT, parent), 0);
            EXPECT_EQ(sendDirect(REMOVE, child), 0);
            ASSERT_EQ(nodes(), before) << "round " << round;
        }
    }
}

// A refresh and a power cycle of each PCI board kind with its cassettes and
// cards present: the board's re-insert and its power-on bring them back,
// in the tree and the table, with the kinds read at start-up (an HPCI+
// 3VX cassette stays a 3VX cassette).
TEST_F(KipdRacesE2E, RefreshAndPowerCycleOfAPCIBoardBringBackItsCassettes) {
    struct Case {
        const char* board;       // its event text
        const char* op;          // its tree operations' kind
        int n;
        Lines subs;              // its cassettes' and cards' operations, in place order
        std::vector<int> kinds;  // their kinds, by place
    };
    const Case cases[] = {
        {"2 IO5", "HPCI", 5, {"3VCassHPCI(5,0)", "3VCassHPCI(5,1)", "5VCassHPCI(5,0)", "5VCassHPCI(5,1)"},
         {41, 41, 41, 41}},
        {"7 IO7", "HPCIX", 7, {"3VXCassHPCIX(7,0)", "3VCassHPCIX(7,1)", "3VCassHPCIX(7,2)", "5VCassHPCIX(7,0)"},
         {27, 41, 41, 41}},
        {"5 IO10", "ZPCI", 10, {"OptlinkS(10,0)", "OptlinkS(10,1)", "3VCassZPCI(10)", "5VCassZPCI(10)"},
         {41, 41, 41, 41}},
    };
    const std::vector<SubUnit> subs = everySubUnitKind();
    ASSERT_NO_FATAL_FAILURE(startStrictSim({{"board_types", boardTypes(subs)}}));
    writeSubUnitRecord({kFirstSlot1 + 7, "hpci", 1}, "C3VX");
    ASSERT_NO_FATAL_FAILURE(startKipd());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const std::string n = std::to_string(c.n);
        const std::string board = std::string(c.op) + "(" + n + ") = 0";
        auto subCalls = [&](const std::string& verb) {
            Lines out;
            for (const auto& s : c.subs) out.push_back(verb + s + " = 0");
            return out;
        };
        // The nodes of the board and of its cassettes, as the tree lists
        // them ("3VCassHPCI(5,0)" is "3VCassHPCI 5 0").
        auto subtree = [&](const char* power, bool withSubs) {
            Lines out{std::string(c.op) + " " + n + " " + power};
            for (std::string s : withSubs ? c.subs : Lines{}) {
                for (char& ch : s)
                    if (ch == '(' || ch == ',') ch = ' ';
                out.push_back(s.substr(0, s.size() - 1) + " -");
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        auto treeUnder = [&] {
            Lines out;
            for (const auto& l : nodes()) {
                const std::string name = l.substr(0, l.find(' '));
                const bool kind = name == c.op || std::any_of(c.subs.begin(), c.subs.end(), [&](const std::string& op) {
                                      return op.rfind(name + "(", 0) == 0;
                                  });
                if (kind && l.compare(name.size(), n.size() + 2, " " + n + " ") == 0) out.push_back(l);
            }
            return out;
        };
        auto expectSubs = [&](int state) {
            for (int k = 0; k < 4; ++k) {
                const std::string line = "IO" + n + ", sub-FRU " + std::to_string(k) + " of type " +
                                         std::to_string(c.kinds[static_cast<std::size_t>(k)]) + " is in state: ";
                EXPECT_EQ(lastState(line), state) << line;
            }
        };
        expectSubs(3);
        control("fru_tree", "clear");

        EXPECT_EQ(send(kRefresh, 0, c.board), "result 0");
        Lines refreshed{"remove" + board, "insert" + board, "poweron" + board};
        for (const auto& l : subCalls("insert")) refreshed.push_back(l);
        EXPECT_EQ(takeTree(), refreshed);
        EXPECT_EQ(lastState("Slot1 " + n + " is in state: "), 3);
        expectSubs(3);
        EXPECT_EQ(treeUnder(), subtree("on", true));

        ASSERT_EQ(ctl_->setPower(kFirstSlot1 + static_cast<unsigned>(c.n), hux::OFF), 0);
        EXPECT_EQ(send(kMonitor, POWER_OFF, c.board), "result 0");
        Lines off{"poweroff" + board};
        for (const auto& l : subCalls("remove")) off.push_back(l);
        EXPECT_EQ(takeTree(), off);
        EXPECT_EQ(lastState("Slot1 " + n + " is in state: "), 4);
        expectSubs(1);
        EXPECT_EQ(treeUnder(), subtree("off", false));

        ASSERT_EQ(ctl_->setPower(kFirstSlot1 + static_cast<unsigned>(c.n), hux::ON), 0);
        EXPECT_EQ(send(kMonitor, POWER_ON, c.board), "result 0");
        Lines on{"poweron" + board};
        for (const auto& l : subCalls("insert")) on.push_back(l);
        EXPECT_EQ(takeTree(), on);
        EXPECT_EQ(lastState("Slot1 " + n + " is in state: "), 3);
        expectSubs(3);
        EXPECT_EQ(treeUnder(), subtree("on", true));
    }
}

// A cassette announced while its board is powered off cannot be read: it
// waits pending with no kind, and the board's power-on reads its kind and
// inserts it as what its SEEPROM says.
TEST_F(KipdRacesE2E, CassetteInsertedWhileItsBoardIsOffWaitsForItsPowerOn) {
    const unsigned board = kFirstSlot1 + 8;
    ASSERT_NO_FATAL_FAILURE(startStrictSim({{"absent", {"IO8/C3V2"}},
                                            {"board_types", {{{"slot", 1}, {"expander", 8}, {"kind", 7}}}}}));
    writeSubUnitRecord({board, "hpci", 5}, "C3VX");
    ASSERT_NO_FATAL_FAILURE(startKipd());
    ASSERT_EQ(ctl_->setPower(board, hux::OFF), 0);
    EXPECT_EQ(send(kMonitor, POWER_OFF, "7 IO8"), "result 0");
    control("fru_tree", "clear");
    EXPECT_EQ(send(kMonitor, INSERT, "7 IO8/C3V2"), "result 0");
    EXPECT_EQ(lastState("IO8, sub-FRU 2 of type 41 is in state: "), 1);
    EXPECT_TRUE(takeTree().empty());
    ASSERT_EQ(ctl_->setPower(board, hux::ON), 0);
    EXPECT_EQ(send(kMonitor, POWER_ON, "7 IO8"), "result 0");
    EXPECT_EQ(takeTree(), (Lines{"poweronHPCIX(8) = 0", "insert3VCassHPCIX(8,0) = 0", "insert3VCassHPCIX(8,1) = 0",
                                 "insert3VXCassHPCIX(8,2) = 0", "insert5VCassHPCIX(8,0) = 0"}));
    EXPECT_EQ(lastState("IO8, sub-FRU 2 of type 27 is in state: "), 3);
    EXPECT_TRUE(hasNode("3VXCassHPCIX 8 2"));
}

// A board comes in before it is powered, its cassettes and cards after it:
// announced while the board is in the tree but still dark, each cannot be
// read and waits pending with no kind; the board's power-on reads its kind
// and inserts it as what its SEEPROM says. Every kind, each on its own
// expander.
TEST_F(KipdRacesE2E, CassetteAnnouncedBeforeItsBoardsPowerOnWaitsForIt) {
    struct Case {
        std::size_t sub;    // its row in everySubUnitKind()
        std::string op;     // its tree operation's kind and numbers
        std::string node;   // its node in the tree
        int place;          // its sub-unit entry
        int kind;           // the kind its SEEPROM gives
    };
    const Case cases[] = {
        {0, "3VCassHPCI(5,1)", "3VCassHPCI 5 1", 1, 25},   {1, "5VCassHPCI(6,0)", "5VCassHPCI 6 0", 2, 26},
        {2, "3VCassHPCIX(7,2)", "3VCassHPCIX 7 2", 2, 25}, {3, "3VXCassHPCIX(8,0)", "3VXCassHPCIX 8 0", 0, 27},
        {4, "5VCassHPCIX(9,0)", "5VCassHPCIX 9 0", 3, 26}, {5, "3VCassZPCI(10)", "3VCassZPCI 10", 2, 25},
        {6, "5VCassZPCI(11)", "5VCassZPCI 11", 3, 26},     {7, "OptlinkS(12,1)", "OptlinkS 12 1", 1, 28},
    };
    const std::vector<SubUnit> subs = everySubUnitKind();
    json absent = json::array();
    for (const SubUnit& u : subs) absent.push_back(boardOf(u.text).substr(2));
    ASSERT_NO_FATAL_FAILURE(startCleared({{"absent", absent}, {"board_types", boardTypes(subs)}}));
    writeRecords(subs);
    for (const Case& c : cases) {
        const SubUnit& u = subs[c.sub];
        SCOPED_TRACE(u.text);
        const int n = expanderOf(u.text);
        const unsigned object = kFirstSlot1 + static_cast<unsigned>(n);
        const std::string board = u.text[0] == '2' ? "HPCI" : u.text[0] == '7' ? "HPCIX" : "ZPCI";
        const std::string io = "IO" + std::to_string(n) + ", sub-FRU " + std::to_string(c.place) + " of type ";
        ASSERT_EQ(ctl_->setPower(object, hux::OFF), 0);
        EXPECT_EQ(send(kMonitor, INSERT, boardOf(u.text)), "result 0");
        EXPECT_EQ(lastState("Slot1 " + std::to_string(n) + " is in state: "), 2);
        control("fru_tree", "clear");
        EXPECT_EQ(send(kMonitor, INSERT, u.text), "result 0");
        EXPECT_EQ(lastState(io + "41 is in state: "), 1);
        EXPECT_TRUE(takeTree().empty());
        ASSERT_EQ(ctl_->setPower(object, hux::ON), 0);
        EXPECT_EQ(send(kMonitor, POWER_ON, boardOf(u.text)), "result 0");
        const std::string numbered = "(" + std::to_string(n) + ") = 0";
        EXPECT_EQ(takeTree(), (Lines{"poweron" + board + numbered, "insert" + c.op + " = 0"}));
        EXPECT_EQ(lastState(io + std::to_string(c.kind) + " is in state: "), 3);
        EXPECT_TRUE(hasNode(c.node)) << join(nodes());
    }
}

// The power event the monitor sent for a FRU while it waited insert pending
// is applied when the monitor cannot answer at the FRU's insert by its
// parent; the parent's insert succeeds.
TEST_F(KipdRacesE2E, PendingFRUsPowerEventIsAppliedWhenItsQueryFails) {
    struct Case {
        int power;
        Lines journal;
        int state;
    };
    const Case cases[] = {
        {POWER_ON, {"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0", "poweronSC(1) = 0"}, 3},
        {POWER_OFF, {"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0", "poweroffSC(1) = 0"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power == POWER_ON ? "on" : "off");
        startCleared({{"absent", {"CS1", "SC1", "SCPER1"}}});
        EXPECT_EQ(send(kMonitor, INSERT, "SC1"), "result 0");
        EXPECT_EQ(send(kMonitor, c.power, "SC1"), "result 0");
        ASSERT_NO_FATAL_FAILURE(failNext("qvad", QVAD_GET_SCB_STATE, 9));
        EXPECT_EQ(send(kMonitor, INSERT, "CS1"), "result 0");
        EXPECT_EQ(tree(), c.journal);
        EXPECT_EQ(lastState("SC 1 is in state: "), c.state);
        TearDown();
    }
}

// A tree that lost a node, or holds one already, refuses the remove or the
// insert; kipd takes the refusal for done: the table follows the event.
TEST_F(KipdRacesE2E, RefusalsOfAStrictTreeCountAsDone) {
    startCleared({{"absent", {"FT4"}}});
    FRUTreeProxy direct(0, FRU_EVENT_DOOR);
    ASSERT_EQ(direct.removeFanTray(3), 0);
    ASSERT_EQ(direct.insertFanTray(4), 0);
    control("fru_tree", "clear");
    EXPECT_EQ(send(kMonitor, REMOVE, "FT3"), "result 0");
    EXPECT_EQ(lastState("Fan Tray 3 is in state: "), 0);
    EXPECT_EQ(send(kMonitor, INSERT, "FT4"), "result 0");
    EXPECT_EQ(lastState("Fan Tray 4 is in state: "), 3);
    EXPECT_EQ(tree(), (Lines{"removeFanTray(3) = " + std::to_string(FRU_TREE_NO_SUCH_NODE),
                             "insertFanTray(4) = " + std::to_string(FRU_TREE_NODE_EXISTS), "poweronFanTray(4) = 0"}));
    EXPECT_FALSE(hasNode("FanTray 3"));
    EXPECT_TRUE(hasNode("FanTray 4"));
    // The refused remove was observed as a remove.
    EXPECT_TRUE(kipd_->waitForLog("FRU tree already does not hold Fan Tray, slot: 3", 1000));
}

// A parent whose power state the monitor cannot tell at its insert, or
// whose power-on the tree refuses, is in the tree all the same: the
// children that waited for it follow it there, each with the power state
// its own query gives, and the parent's failure is still its event's
// result. A PCI board's cassettes wait for its power-on, so its row sends
// that, the board present but not yet powered.
TEST_F(KipdRacesE2E, PendingChildFollowsAParentWhosePowerQueryFails) {
    struct Case {
        const char* what;
        std::vector<std::string> absent;   // the parent and its children
        std::vector<std::string> pending;  // inserts before the parent's event
        const char* darkInsert;            // then one with `dark` powered off (none: nullptr)
        unsigned dark;
        int query;                         // the monitor's query that fails (-1: none)
        const char* treeOp;                // the tree operation that fails (none: nullptr)
        int code;                          // the parent's event
        const char* text;
        std::string parent;                // its node
        std::vector<std::string> children; // the nodes of the children
        Lines journal;                     // the tree calls of the parent's event
        std::vector<std::pair<std::string, int>> states;
        frutest::Device seeprom{};         // where a pending cassette's record is
        const char* shortName = nullptr;   // its short name (none: no cassette)
    };
    const Case cases[] = {
        {"CSB power query", {"CS1", "SC1", "SCPER1"}, {"SC1"}, nullptr, 0, QVAD_GET_CSB_STATE, nullptr, INSERT, "CS1",
         "CSB 1", {"SC 1"}, {"insertCSB(1) = 0", "insertSC(1) = 0", "poweronSC(1) = 0"}, {{"SC 1 is in state: ", 3}}},
        {"expander power query", {"EX4", "SB4", "IO4"}, {"0 SB4", "2 IO4"}, nullptr, 0, QVAD_GET_EXB_STATE, nullptr,
         INSERT, "EX4", "Expander 4", {"CPU 4", "HPCI 4"},
         {"insertExpander(4) = 0", "insertCPU(4) = 0", "poweronCPU(4,0xff,0xffffffff) = 0", "insertHPCI(4) = 0",
          "poweronHPCI(4) = 0"},
         {{"Slot0 4 is in state: ", 3}, {"Slot1 4 is in state: ", 3}}},
        {"CSB power-on in the tree", {"CS1", "SC1", "SCPER1"}, {"SC1"}, nullptr, 0, -1, "poweronCSB", INSERT, "CS1",
         "CSB 1", {"SC 1"}, {"insertCSB(1) = 0", "poweronCSB(1) = 9", "insertSC(1) = 0", "poweronSC(1) = 0"},
         {{"SC 1 is in state: ", 3}, {"CSB 1 is in state: ", 2}}},
        {"HPCI board power-on in the tree", {"IO3"}, {"2 IO3/C3V0"}, "2 IO3", kFirstSlot1 + 3, -1, "poweronHPCI",
         POWER_ON, "2 IO3", "HPCI 3", {"3VCassHPCI 3 0"}, {"poweronHPCI(3) = 9", "insert3VCassHPCI(3,0) = 0"},
         {{"IO3, sub-FRU 0 of type 25 is in state: ", 3}, {"Slot1 3 is in state: ", 2}},
         {kFirstSlot1 + 3, "hpci", 1},
         "C3V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startCleared({{"absent", c.absent}});
        if (c.shortName) writeSubUnitRecord(c.seeprom, c.shortName);
        for (const std::string& text : c.pending) EXPECT_EQ(send(kMonitor, INSERT, text), "result 0");
        if (c.darkInsert) {
            ASSERT_EQ(ctl_->setPower(c.dark, hux::OFF), 0);
            EXPECT_EQ(send(kMonitor, INSERT, c.darkInsert), "result 0");
            ASSERT_EQ(ctl_->setPower(c.dark, hux::ON), 0);
        }
        for (const std::string& child : c.children) EXPECT_FALSE(hasNode(child)) << join(nodes());
        if (c.query >= 0) {
            ASSERT_NO_FATAL_FAILURE(failNext("qvad", c.query, 9));
        }
        if (c.treeOp) control("fru_tree", std::string("fail ") + c.treeOp + " 9 1");
        control("fru_tree", "clear");
        EXPECT_EQ(send(kMonitor, c.code, c.text), "result 9");
        EXPECT_EQ(tree(), c.journal);
        const Lines all = nodes();
        EXPECT_TRUE(hasNode(c.parent)) << join(all);
        for (const std::string& child : c.children)
            EXPECT_TRUE(hasNode(child)) << child << " stays insert pending under a parent in the tree\n" << join(all);
        EXPECT_TRUE(orphans(all).empty()) << join(all);
        for (const auto& [dump, state] : c.states) EXPECT_EQ(lastState(dump), state) << dump;
        TearDown();
    }
}

}  // namespace
