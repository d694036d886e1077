// Every door method of the proxies against platsim running as a process:
// each is accepted by the daemon's own method table as the proxy sends it,
// the raw bus objects' log records reach this process's log, and device
// presence follows the platform description and the boards inserted and
// removed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DevPresentProxy.h"
#include "HUXComponent.h"
#include "CapturedLog.h"
#include "MsgLib.h"
#include "PlatsimControl.h"
#include "ProxyMethodTable.h"
#include "RegBusProxy.h"
#include "SCCSRProxy.h"
#include "SimProcess.h"
#include "Slot0CSRProxy.h"
#include "Slot1CSRProxy.h"

namespace {

using namespace proxytest;

class ProxyMethodsSim : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // Starts the simulator with the platform as it stands and binds the
    // control client to it.
    void restart() {
        sim.stop();
        ASSERT_TRUE(sim.start()) << sim.error();
        ctlp = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctlp->bound());
    }

    // The one call `call` makes reaches `object` as `method` and is accepted.
    void expectAccepted(const char* name, unsigned object, unsigned method, const std::function<int()>& call) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ctl().clearJournal(), 0);
        EXPECT_EQ(call(), 0);
        auto seen = ctl().journal();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].object, object);
        EXPECT_EQ(seen[0].method, method);
        EXPECT_TRUE(seen[0].accepted) << seen[0].note;
    }

    std::string command(const std::string& cmd) {
        std::string reply;
        EXPECT_EQ(ctl().serviceControl("nokd", cmd, reply), 0) << reply;
        return reply;
    }

    SimProcess sim;
    std::unique_ptr<platsim::PlatsimControl> ctlp;
    platsim::PlatsimControl& ctl() { return *ctlp; }
};

TEST_F(ProxyMethodsSim, DaemonAcceptsEveryPlainMethodAsTheProxiesSendIt) {
    for (const auto& row : plainRows()) {
        expectAccepted(row.name, row.object, row.method, [&row] {
            Outs o;
            return row.call(o);
        });
    }
}

// The methods with a reply order or a request of their own, and those that
// call on another object.
TEST_F(ProxyMethodsSim, DaemonAcceptsTheMethodsOfTheirOwnForm) {
    hux::YesNo yn = hux::NO;
    hux::OkBadUnknown status = hux::UNKNOWN;
    hux::OnOff state = hux::OFF;
    unsigned char byte = 0;
    unsigned char bytes[8] = {};
    long long timeout = 0;
    bool present = false;
    hux::RoleType role = hux::UNKNOWN_ROLE;
    const long now = 1700000000L;
    HUXComponent comp(LOC_FAN_TRAY, COMP_FAN_TRAY, 3);
    struct Call {
        const char* name;
        unsigned object;
        unsigned method;
        std::function<int()> call;
    };
    const std::vector<Call> calls = {
        {"isClockPhaseLocked", 591, 86, [&] { return SCCSRProxy(591).isClockPhaseLocked(yn); }},
        {"nokdstime", 592, 85, [&] { return SCCSRProxy(592).nokdstime(&now); }},
        {"getPSStatus", 640, 158, [&] { return Slot1CSRProxy(640).getPSStatus(hux::BPS_2, status); }},
        {"getPSTemp", 641, 159, [&] { return Slot1CSRProxy(641).getPSTemp(hux::BPS_1, 3, byte); }},
        {"setAllManOverRide", 719, 4, [&] { return DevPresentProxy(719).setAllManOverRide(hux::YES); }},
        {"setAllAlarmReset", 719, 5, [&] { return DevPresentProxy(719).setAllAlarmReset(); }},
        {"setAllClockSrc", 719, 6, [&] { return DevPresentProxy(719).setAllClockSrc(hux::CLOCK_SRC_1); }},
        {"getRole", 719, 7, [&] { return DevPresentProxy(719).getRole(role); }},
        {"getDevPresence", 719, 8, [&] { return DevPresentProxy(719).getDevPresence(comp, present); }},
        {"enableSCSCIntr", 719, 9, [&] { return DevPresentProxy(719).enableSCSCIntr(); }},
        {"getByte", 587, 0, [&] { return RegBusProxy(587).getByte(1, 2, 3, 'x', 4, JTNM_1, byte, 5); }},
        {"setByte", 588, 1, [&] { return RegBusProxy(588).setByte(1, 2, 3, 'x', 4, JTNM_2, 0x7f, 5); }},
        {"getBytes", 587, 2, [&] { return RegBusProxy(587).getBytes(1, 2, 3, 'x', 4, JTNM_3, bytes, 8, 5); }},
        {"setBytes", 588, 3, [&] { return RegBusProxy(588).setBytes(1, 2, 3, 'x', 4, JTNM_0, bytes, 8, 5); }},
        {"setTimeout", 587, 4, [&] { return RegBusProxy(587).setTimeout(250); }},
        {"getTimeout", 588, 5, [&] { return RegBusProxy(588).getTimeout(timeout); }},
        {"Slot0 resetSlot0 on its expander", 597, 158, [&] { return Slot0CSRProxy(615).resetSlot0(); }},
        {"Slot0 getHKState on its expander", 600, 159, [&] { return Slot0CSRProxy(618).getHKState(state); }},
        {"Slot1 getHKState on its expander", 612, 160, [&] { return Slot1CSRProxy(648).getHKState(state); }},
    };
    for (const auto& c : calls) expectAccepted(c.name, c.object, c.method, c.call);
    // What the setter stored, the raw bus's getter answers.
    ASSERT_EQ(RegBusProxy(587).getTimeout(timeout), 0);
    EXPECT_EQ(timeout, 250);
}

TEST_F(ProxyMethodsSim, RawBusRecordsReachTheClientsLog) {
    command("logrecord 587 2 77 nokd_bus.c bus 2 did not answer");
    command("logrecord 587 4 78 nokd_bus.c bus 3 reset");
    Captured cap;
    unsigned char byte = 0;
    // Each reply carries the next record queued for its object.
    ASSERT_EQ(RegBusProxy(588).getByte(0, 0, 0, 0, 0, JTNM_0, byte, 0), 0);
    EXPECT_TRUE(cap.msgs.empty());
    ASSERT_EQ(RegBusProxy(587).getByte(0, 0, 0, 0, 0, JTNM_0, byte, 0), 0);
    ASSERT_EQ(cap.msgs.size(), 1u);
    EXPECT_EQ(cap.msgs[0].source, "nokd_bus.c");
    EXPECT_EQ(cap.msgs[0].severity, MSG_WARNING);
    EXPECT_EQ(cap.msgs[0].line, 77);
    EXPECT_EQ(cap.msgs[0].text, "bus 2 did not answer");
    long long timeout = 0;
    ASSERT_EQ(RegBusProxy(587).getTimeout(timeout), 0);
    ASSERT_EQ(cap.msgs.size(), 2u);
    EXPECT_EQ(cap.msgs[1].severity, MSG_ERROR);
    EXPECT_EQ(cap.msgs[1].text, "bus 3 reset");
    // The queue is empty again: the next reply carries no record.
    ASSERT_EQ(RegBusProxy(587).setTimeout(5), 0);
    EXPECT_EQ(cap.msgs.size(), 2u);
    // A daemon error still brings its record, and the error is returned.
    platsim::FaultSpec f;
    f.object = 588;
    f.method = 1;
    f.code = NOKDERR;
    ASSERT_EQ(ctl().injectFault(f), 0);
    command("logrecord 588 4 12 nokd_bus.c write refused");
    EXPECT_EQ(RegBusProxy(588).setByte(0, 0, 0, 0, 0, JTNM_0, 1, 0), NOKDERR);
    ASSERT_EQ(cap.msgs.size(), 3u);
    EXPECT_EQ(cap.msgs[2].text, "write refused");
}

// Presence as the description has it, and as boards come and go.
TEST_F(ProxyMethodsSim, PresenceFollowsTheDescriptionAndTheBoardsInsertedAndRemoved) {
    sim.platform()["absent"] = {"EX3", "FT2", "IO6"};
    sim.platform()["board_types"] = {{{"slot", 1}, {"expander", 5}, {"kind", COMP_ZPCI_BOARD}},
                                     {{"slot", 0}, {"expander", 5}, {"kind", COMP_KCPU_BOARD}}};
    restart();
    DevPresentProxy dev(719);
    auto presence = [&dev](const char* name) {
        HUXComponent c;
        EXPECT_EQ(c.initComponent(name), 0) << name;
        bool present = false;
        EXPECT_EQ(dev.getDevPresence(c, present), 0) << name;
        return present;
    };
    auto kind = [&dev](int slot, unsigned expander) {
        qmzl1bt_t k = QMZ_NO_BOARD;
        EXPECT_EQ(dev.getBoardType(static_cast<qmzbrdtype_t>(slot), expander, k), 0);
        return static_cast<int>(k);
    };
    const std::vector<std::pair<const char*, bool>> described = {
        {"EX3", false}, {"EX4", true}, {"FT2", false}, {"FT3", true}, {"IO6", false}, {"IO5", true}, {"SB6", true},
    };
    for (auto [name, expected] : described) EXPECT_EQ(presence(name), expected) << name;
    EXPECT_EQ(kind(1, 5), COMP_ZPCI_BOARD);
    EXPECT_EQ(kind(0, 5), COMP_KCPU_BOARD);
    EXPECT_EQ(kind(0, 6), COMP_CPU_BOARD);
    EXPECT_EQ(kind(1, 6), COMP_NONE);  // the slot-1 board of expander 6 is absent

    hux::HUXComponentType_t type = COMP_NONE;
    ASSERT_EQ(dev.insertBoard(LOC_SLOT1, 6, type), 0);
    EXPECT_EQ(type, COMP_HPCI_BOARD);
    EXPECT_TRUE(presence("IO6"));
    EXPECT_EQ(kind(1, 6), COMP_HPCI_BOARD);
    ASSERT_EQ(dev.insertBoard(LOC_EXPANDER, 3, type), 0);
    EXPECT_EQ(type, COMP_EXPANDER);
    EXPECT_TRUE(presence("EX3"));
    ASSERT_EQ(dev.removeBoard(LOC_FAN_TRAY, 3), 0);
    EXPECT_FALSE(presence("FT3"));
    ASSERT_EQ(dev.removeBoard(LOC_SLOT0, 5), 0);
    EXPECT_EQ(kind(0, 5), COMP_NONE);
    // A location that holds no board is refused.
    EXPECT_EQ(dev.insertBoard(static_cast<hux::HUXComponentLocation_t>(9), 0, type), NOKDERR);
    EXPECT_EQ(dev.removeBoard(static_cast<hux::HUXComponentLocation_t>(8), 0), NOKDERR);
    for (const auto& e : ctl().journalFor("nokd", 719)) EXPECT_TRUE(e.accepted) << e.note;
}

TEST_F(ProxyMethodsSim, MalformedPresenceDescriptionEndsStartUp) {
    const std::vector<std::pair<const char*, nlohmann::json>> bad = {
        {"absent", {"EX99"}},
        {"absent", {"not a component"}},
        {"board_types", {{{"slot", 2}, {"expander", 0}, {"kind", 0}}}},
        {"board_types", {{{"slot", 0}, {"kind", 0}}}},
    };
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(value.dump());
        sim.stop();
        sim.platform() = nlohmann::json::object();
        sim.platform()[key] = value;
        EXPECT_FALSE(sim.start(3000));
    }
}

}  // namespace
