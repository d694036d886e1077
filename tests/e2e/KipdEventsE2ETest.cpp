// kipd's event entry, start-up rebuild and power poller end to end: the
// daemon and platsim as separate processes; events are sent by platsim's
// event sender, the FRU tree service's journal and kipd's log show what
// the daemon did, the failover role is asked on object 3.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoorCall.h"
#include "DoorClient.h"
#include "DoorStatus.h"
#include "ContainerNum.h"
#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "QvadDataServiceProxy.h"
#include "SeepromRecords.h"
#include "SimProcess.h"

namespace {

constexpr unsigned OBJ_FAILOVER = 3;

// The role through object 3: the call's result, the role in `role`.
int queryRole(unsigned& role) {
    DoorClient client;
    if (int r = client.doorClientInit(KIPD_DOOR, OBJ_FAILOVER); r != 0) return r;
    client.setMethodID(0);
    if (int r = client.MakeDoorCall(); r != 0) return r;
    int rc = -1;
    if (client.getReturn(role) != 0 || client.getReturn(rc) != 0) return DOORERR_BAD_REPLY;
    return rc;
}

// Sends one frame through platsim's event sender: kipd's result, or a
// text that is not a number when the command failed.
std::string sendEvent(platsim::PlatsimControl& ctl, int source, int code, const char* text) {
    std::string command = text ? sendEventCommand(source, code, text)
                               : "send-event-notext " + std::to_string(source) + " " + std::to_string(code);
    std::string reply;
    if (ctl.serviceControl("events", command, reply) != 0) return "control failed: " + reply;
    return reply.rfind("result ", 0) == 0 ? reply.substr(7) : reply;
}

// Where `needle` first occurs in `text` from `from` on (npos if nowhere).
std::size_t findFrom(const std::string& text, const std::string& needle, std::size_t from) {
    return from == std::string::npos ? std::string::npos : text.find(needle, from);
}

class KipdEventsE2E : public KipdControlFixture {};

// With both services up, start-up destroys the FRU tree, fills the state
// table from presence and the monitor's records, and offers the FRU tree
// every present FRU kind by kind.
TEST_F(KipdEventsE2E, StartUpRebuildsTheTableFromPresenceAndStateData) {
    const std::string ftState = std::to_string(QVAD_GET_FT_STATE);
    startBoth({{"absent", {"FT7", "PS5", "EX9"}},
               {"power", {{"594", "off"}}},
               {"board_types", {{{"slot", 0}, {"expander", 2}, {"kind", 2}}}}},
              {{"qvad", "slot " + ftState + " 0 1 0"},   // fan tray 0 on
               {"qvad", "slot " + ftState + " 1 1 1"},   // fan tray 1 off
               {"qvad", "present hpc 4 2 0"}});          // expander 4: no cassette in slot 2

    const std::string journal = treeJournal();
    EXPECT_EQ(journal.rfind("destroyFRUTree() = 0", 0), 0u) << journal;
    // The tree is offered every present FRU, kind by kind: fan trays, power
    // supplies, expanders, CSBs, SCs, SC peripheral boards, slot-0 and
    // slot-1 boards, then the cassettes; those on are powered on as well.
    const char* inTree[] = {
        "destroyFRUTree() = 0\n", "insertFanTray(0) = 0\n", "poweronFanTray(0) = 0\n", "insertFanTray(1) = 0\n",
        "insertPowerSupply(0) = 0\n", "insertExpander(0) = 0\n", "insertExpander(10) = 0\n", "insertCSB(0) = 0\n",
        "poweronCSB(0) = 0\n", "insertCSB(1) = 0\n", "insertSC(0) = 0\n", "insertSCPer(1) = 0\n",
        "insertCPU(0) = 0\n", "insertCPU(3) = 0\n", "insertHPCI(0) = 0\n", "insertHPCI(17) = 0\n",
        "insert3VCassHPCI(4,0) = 0\n", "insert5VCassHPCI(4,0) = 0\n", "insert5VCassHPCI(4,1) = 0\n",
    };
    std::size_t pos = 0;
    for (const char* line : inTree) {
        pos = findFrom(journal, line, pos);
        EXPECT_NE(pos, std::string::npos) << "missing or out of order: " << line << journal;
        if (pos == std::string::npos) break;
    }
    // Absent FRUs, a board of the wrong kind and a unit that is off are not.
    for (const char* line : {"insertFanTray(7)", "poweronFanTray(1)", "insertPowerSupply(5)", "insertExpander(9)",
                             "poweronCSB(1)", "insertCPU(2)", "insert3VCassHPCI(4,1)"}) {
        EXPECT_EQ(journal.find(line), std::string::npos) << line;
    }

    const std::string log = kipd_->logText();
    // In this order.
    const char* ordered[] = {
        "Doing Rebuild FRU State Machine processing",
        "Fan Tray 0 is in state: 3",
        "Fan Tray 1 is in state: 2",
        "Fan Tray 7 is in state: 0",
        "Power Supply 5 is in state: 0",
        "CSB 0 is in state: 3",
        "CSB 1 is in state: 2",
        "Expander 9 is in state: 0",
        "Slot0 2 is in state: 2",
        "Slot0 2 is type:     41",
        "Slot0 3 is type:     0",
        "Slot1 3 is type:     2",
        "IO4, sub-FRU 0 of type 41 is in state: 3",
        "IO4, sub-FRU 1 of type 41 is in state: 0",
        "Doing Rebuild FRU Tree processing",
        "Finished rebuilding fan tray portion of fru tree",
        "Finished rebuilding power supply portion of fru tree",
        "Finished rebuilding expander portion of fru tree",
        "Finished rebuilding csb portion of fru tree",
        "Finished rebuilding sc portion of fru tree",
        "Finished rebuilding scper portion of fru tree",
        "KIPD_BAD_BRD_TYPE",
        "Finished rebuilding slot0 portion of fru tree",
        "Finished rebuilding slot1 portion of fru tree",
        "Finished rebuilding cassette portion of fru tree",
        "In KIPDApp :: doorStart().",
    };
    std::size_t at = 0;
    for (const char* line : ordered) {
        at = findFrom(log, line, at);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (at == std::string::npos) break;
    }
}

// Only the environmental monitor up: the table is rebuilt, the FRU tree is
// left alone until its service announces a restart.
TEST_F(KipdEventsE2E, StartUpWithoutTheTreeServiceRebuildsOnlyTheTable) {
    startBoth({{"fru_tree", {{"served", false}}}});
    const std::string log = kipd_->logText();
    EXPECT_NE(log.find("vormd down, qvad up, rebuilding FRU State Machine"), std::string::npos) << log;
    EXPECT_NE(log.find("Fan Tray 0 is in state:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Doing Rebuild FRU Tree processing"), std::string::npos) << log;
}

// The poller asks only about the fan trays and power supplies that are
// present and neither on nor off, settles those the monitor has started
// and leaves the others alone.
TEST_F(KipdEventsE2E, PollerSettlesStartedFanTraysAndPowerSupplies) {
    const std::string ft = "slot " + std::to_string(QVAD_GET_FT_STATE) + " ";
    const std::string ps = "slot " + std::to_string(QVAD_GET_BPS_STATE) + " ";
    startBoth({{"absent", {"FT7"}}}, {{"qvad", ft + "0 1 0"},     // fan tray 0 on
                                      {"qvad", ft + "1 1 1"},     // fan tray 1 off, started
                                      {"qvad", ft + "2 1 1"},     // fan tray 2 off and not started
                                      {"qvad", ft + "2 10 0"},
                                      {"qvad", ft + "3 1 1"},     // fan tray 3 off and not started yet
                                      {"qvad", ft + "3 10 0"},
                                      {"qvad", ps + "1 4 1"},     // power supply 1 fails
                                      {"qvad", ps + "2 4 0"}});   // power supply 2 passes
    // Fan tray 3 comes up: on and started.
    std::string reply;
    ASSERT_EQ(ctl_->serviceControl("qvad", ft + "3 1 0", reply), 0);
    ASSERT_EQ(ctl_->serviceControl("qvad", ft + "3 10 77", reply), 0);
    ASSERT_EQ(ctl_->clearJournal(), 0);

    auto asked = [&](unsigned method, const std::string& unit) {
        for (const auto& e : ctl_->journalFor("qvad", 0, static_cast<int>(method)))
            if (!e.values.empty() && e.values[0] == unit) return true;
        return false;
    };
    const char* settled[] = {"poweroffFanTray(1) = 0", "poweronFanTray(3) = 0", "poweroffPowerSupply(1) = 0"};
    auto allSettled = [&] {
        const std::string journal = treeJournal();
        for (const char* line : settled)
            if (journal.find(line) == std::string::npos) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allSettled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string journal = treeJournal();
    for (const char* line : settled) EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
    for (const char* line : {"poweronFanTray(2)", "poweroffFanTray(2)", "poweroffFanTray(0)", "poweroffPowerSupply(2)"})
        EXPECT_EQ(journal.find(line), std::string::npos) << line << "\n" << journal;
    EXPECT_TRUE(asked(QVAD_GET_FT_STATE, "2")) << "fan tray 2 is asked again";
    EXPECT_FALSE(asked(QVAD_GET_FT_STATE, "0")) << "fan tray 0 is on";
    EXPECT_FALSE(asked(QVAD_GET_FT_STATE, "7")) << "fan tray 7 is absent";
    EXPECT_FALSE(asked(QVAD_GET_BPS_STATE, "2")) << "power supply 2 is on";
    EXPECT_TRUE(kipd_->waitForLog("Fan Tray 1 is in state: 4", 1000));
    EXPECT_TRUE(kipd_->waitForLog("Fan Tray 3 is in state: 3", 1000));
}

// Failover manager events change the role that object 3 reports.
TEST_F(KipdEventsE2E, FailoverEventsMakeThisSCMainOrSpare) {
    startBoth(nlohmann::json::object());
    struct Step {
        int code;
        const char* result;
        unsigned role;
    };
    const Step steps[] = {
        {3, "0", hux::MAIN}, {6, "0", hux::MAIN}, {5, "0", hux::SPARE},
        {0, "0", hux::SPARE}, {4, "0", hux::MAIN}, {5, "0", hux::SPARE},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("code " + std::to_string(s.code));
        EXPECT_EQ(sendEvent(*ctl_, 13, s.code, "fo"), s.result);
        unsigned role = 99;
        ASSERT_EQ(queryRole(role), 0);
        EXPECT_EQ(role, s.role);
    }
}

// Frames of unknown senders, unknown codes and missing texts are refused
// with their own results; the daemon goes on serving.
TEST_F(KipdEventsE2E, UnknownSourcesCodesAndMissingTextsAreRefused) {
    startBoth(nlohmann::json::object());
    struct Case {
        int source;
        int code;
        const char* text;
        int result;
    };
    const Case cases[] = {
        {99, 0, "EX3", KIPD_UNKNOWN_EVENT_SOURCE},
        {23, 18, "x", KIPD_UNKNOWN_EVENT_SOURCE},
        {3, 4, "EX3", KIPD_UNKNOWN_EVENT_CODE},
        {3, 0, nullptr, KIPD_NO_EVENT_TEXT},
        {3, 3, nullptr, KIPD_NO_EVENT_TEXT},
        {21, 0, nullptr, KIPD_NO_EVENT_TEXT},
        {22, 1, "FT0", 0},
        {13, 9, nullptr, 0},
        {3, 0, "9 IO3", KIPD_INVALID_FRU_TYPE},
        {3, 0, "EX18", KIPD_INVALID_FRU_TYPE},
        {3, 1, "FT8", KIPD_INVALID_FRU_TYPE},
        {3, 2, "io3", KIPD_INVALID_FRU_TYPE},
        {3, 3, "99999999999 IO3", KIPD_INVALID_FRU_TYPE},
        {3, 0, "2 IO3/C3V2", KIPD_INVALID_FRU_TYPE},
        {3, 0, "%s%s%n", KIPD_INVALID_FRU_TYPE},
        {21, 0, "7 IO3/C5V1", KIPD_INVALID_FRU_TYPE},
    };
    std::string reply;
    ASSERT_EQ(ctl_->serviceControl("fru_tree", "clear", reply), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " code " + std::to_string(c.code));
        EXPECT_EQ(sendEvent(*ctl_, c.source, c.code, c.text), std::to_string(c.result));
    }
    // None of them reached the FRU tree.
    EXPECT_EQ(treeJournal(), "");
    const std::string log = kipd_->logText();
    EXPECT_NE(log.find("KIPD_UNKNOWN_EVENT_SOURCE"), std::string::npos) << log;
    EXPECT_NE(log.find("received QVAD_EVENT_COMPONENT_INSERT event((none))"), std::string::npos) << log;
    unsigned role = 99;
    EXPECT_EQ(queryRole(role), 0);
    EXPECT_TRUE(kipd_->running());
}

// A termination while a checkpointed update is open: the daemon stops
// taking updates, lets the open one finish within its limit, and ends.
TEST_F(KipdEventsE2E, SigtermLetsAnOpenUpdateFinishThenEnds) {
    constexpr unsigned kFanTray2 = 705;
    constexpr unsigned kContainerObject = 1;
    constexpr unsigned kChkptObject = 1;
    constexpr int kWriteDelayMs = 3000;
    SimProcess probe;  // only to learn a directory for the image
    const nlohmann::json image = nlohmann::json::parse(R"({"sections": [
      {"number": 1, "segments": [{"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "03", "text": "abc"}]}]},
      {"number": 2}]})");
    const std::string file = probe.dir() + "/ft2.img";
    imgbuild::writeImageFile(file, imgbuild::buildImage(image));
    startBoth({{"seeproms", {{{"object", kFanTray2}, {"device", "board"}, {"file", file}}}}});
    ASSERT_EQ(sendEvent(*ctl_, 13, 3, "main"), "0");

    DoorClient client;
    ASSERT_EQ(client.doorClientInit(KIPD_DOOR, kContainerObject), 0);
    auto call = [&](unsigned method, auto request, auto reply) { return doorCall(client, method, request, reply); };
    unsigned long long container = 0;
    const unsigned word = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);
    ASSERT_EQ(call(2, [&] { client.setParam(word); }, [&] { return client.getReturn(container); }), 0);
    section_t sections[2];
    int n = 0;
    ASSERT_EQ(call(7, [&] { client.setParam(container); client.setParam(2); client.setParam(48u); },
                   [&] { int r = client.getVoidReturn(sections, 48); return r != 0 ? r : client.getReturn(n); }),
              0);
    segment_t segs[1];
    ASSERT_EQ(call(9, [&] { client.setParam(static_cast<unsigned long long>(sections[0].handle)); client.setParam(1); client.setParam(24u); },
                   [&] { int r = client.getVoidReturn(segs, 24); return r != 0 ? r : client.getReturn(n); }),
              0);

    // The update's checkpoint session is slow to open, so the update stays
    // open (counted by the failover service) for a while.
    ASSERT_NO_FATAL_FAILURE(delay("tisd", kChkptObject, platsim::ANY_METHOD, kWriteDelayMs));
    ASSERT_EQ(ctl_->clearJournal(), 0);

    auto update = std::async(std::launch::async, [&] {
        segment_t req{};
        std::memcpy(req.name, "SC", 2);
        req.length = 100;
        segment_t back{};
        unsigned long long out = 0;
        return call(10, [&] { client.setParam(static_cast<unsigned long long>(sections[0].handle)); client.setVoidParam(&req, sizeof req); },
                    [&] { int r = client.getVoidReturn(&back, sizeof back); return r != 0 ? r : client.getReturn(out); });
    });
    // Wait (bounded) until the update has asked for its session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ctl_->journalFor("tisd", kChkptObject).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(ctl_->journalFor("tisd", kChkptObject).empty()) << kipd_->logText();

    ASSERT_EQ(kill(kipd_->pid(), SIGTERM), 0);
    ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(update.get(), 0) << kipd_->logText();
    int status = 0;
    ASSERT_TRUE(kipd_->waitExit(40000, status)) << kipd_->logText();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = kipd_->logText();
    EXPECT_NE(log.find("handleSIGTERM()"), std::string::npos) << log;
    EXPECT_EQ(log.find("Number of unresolved checkpoints"), std::string::npos) << log;
}

// Events that arrive while the start-up rebuild still holds the FRU-kind
// mutexes wait for it and for the FRU tree rebuild, and are then handled:
// an insert of a FRU the rebuild found absent, and a remove of one it found
// present (not pitched against the half-built table).
TEST_F(KipdEventsE2E, AnEventDuringTheStartUpRebuildIsHandledAfterIt) {
    constexpr unsigned kDevPresent = 719;
    constexpr int kGetDevPresence = 8;
    ASSERT_NO_FATAL_FAILURE(startSimWithControl({{"absent", {"FT7"}}}));
    // The first presence query of the rebuild is slow.
    ASSERT_NO_FATAL_FAILURE(delay("nokd", kDevPresent, kGetDevPresence, 2000));

    kipd_ = std::make_unique<KipdProcess>(sim_->dir(), sim_->runtimeDir());
    ASSERT_TRUE(kipd_->launch());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ctl_->journalFor("nokd", kDevPresent, kGetDevPresence).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(ctl_->journalFor("nokd", kDevPresent, kGetDevPresence).empty()) << kipd_->logText();

    // The remove straight to kipd's event door, at the same time.
    auto remove = std::async(std::launch::async, [] {
        HUXSendEvent sender(KIPD_DOOR, 2, 0);
        HUXEventFrame frame(3, 1, "PS2");
        return sender.sendIt(&frame);
    });
    EXPECT_EQ(sendEvent(*ctl_, 3, 0, "FT7"), "0");
    EXPECT_EQ(remove.get(), 0);
    ASSERT_TRUE(kipd_->waitForLog("In KIPDApp :: doorStart().", 20000)) << kipd_->logText();
    const std::string log = kipd_->logText();
    const auto rebuilt = log.find("Doing Rebuild FRU Tree processing");
    const auto received = log.find("received QVAD_EVENT_COMPONENT_INSERT event(FT7)");
    const auto rebuiltAbsent = log.find("Fan Tray 7 is in state: 0");
    const auto inserted = log.find("Fan Tray 7 is in state: 2");
    ASSERT_NE(rebuilt, std::string::npos) << log;
    ASSERT_NE(received, std::string::npos) << log;
    ASSERT_NE(rebuiltAbsent, std::string::npos) << log;
    ASSERT_NE(inserted, std::string::npos) << log;
    // The event was received while the table was being rebuilt and changed
    // the table only after the rebuild had dumped it.
    EXPECT_LT(received, rebuiltAbsent) << log;
    EXPECT_GT(inserted, rebuiltAbsent) << log;
    const std::string journal = treeJournal();
    EXPECT_EQ(journal.rfind("destroyFRUTree() = 0", 0), 0u) << journal;
    EXPECT_NE(journal.find("insertFanTray(7) = 0"), std::string::npos) << journal;
    EXPECT_EQ(log.find("Power Supply is already removed, pitching remove event, slot: 2"), std::string::npos) << log;
    const std::string psLine = "Power Supply 2 is in state: ";
    ASSERT_NE(log.rfind(psLine), std::string::npos) << log;
    EXPECT_LT(log.find("received QVAD_EVENT_COMPONENT_REMOVE event (PS2)"), log.find(psLine)) << log;
    EXPECT_EQ(log.substr(log.rfind(psLine) + psLine.size(), 1), "0") << log;
    const auto psInserted = journal.find("insertPowerSupply(2) = 0");
    ASSERT_NE(psInserted, std::string::npos) << journal;
    EXPECT_NE(journal.find("removePowerSupply(2) = 0", psInserted), std::string::npos) << journal;
}

}  // namespace
