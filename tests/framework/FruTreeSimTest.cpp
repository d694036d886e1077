/*
 * Drives the fru_tree service of a running simulator from two sides. FRUTreeProxy makes the door
 * calls a client would make, while PlatsimControl injects faults, takes the service down or up and
 * reads its journal. The simulator has to be started before the control can bind to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoorServer.h"
#include "DoorStatus.h"
#include "FRUTreeProxy.h"
#include "HuxDoors.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

// A wrong status is recorded together with the line sent, and the reply is still returned, so the
// caller's own check on it runs too.
std::string command(platsim::PlatsimControl& ctl, const std::string& line, int expect = 0) {
    std::string reply;
    EXPECT_EQ(ctl.serviceControl("fru_tree", line, reply), expect) << line;
    return reply;
}

TEST(FruTreeSim, RecordsOperationsAndAnswersInjectedFaults) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error() << sim.logText();
    platsim::PlatsimControl ctl;
    ASSERT_TRUE(ctl.bound());

    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    EXPECT_EQ(tree.destroyFRUTree(), 0);
    EXPECT_EQ(tree.insertFanTray(3), 0);
    EXPECT_EQ(tree.poweronCPU(5, 0x3, 0xFF), 0);

    platsim::FaultSpec fault;
    fault.service = "fru_tree";
    fault.object = 0;
    fault.method = static_cast<int>(FRUTreeOp::insertCSB);
    fault.code = 6015;
    ASSERT_EQ(ctl.injectFault(fault), 0);
    EXPECT_EQ(tree.insertCSB(1), 6015);
    // The injected fault is used up by one call: the first insertCSB(1) gets 6015 and the same
    // call repeated gets 0.
    EXPECT_EQ(tree.insertCSB(1), 0);

    EXPECT_EQ(command(ctl, "journal"),
              "destroyFRUTree() = 0\n"
              "insertFanTray(3) = 0\n"
              "poweronCPU(5,0x3,0xff) = 0\n"
              "insertCSB(1) = 6015\n"
              "insertCSB(1) = 0\n");

    // The shared journal holds the same requests with their values.
    auto entries = ctl.journalFor("fru_tree", 0);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[2].method, static_cast<unsigned>(FRUTreeOp::poweronCPU));
    EXPECT_EQ(entries[2].types, "iuu");
    // The shared journal keeps values as decimal text, so 0x3 and 0xFF read "3" and "255" here but
    // 0x3 and 0xff in the service's own journal.
    EXPECT_EQ(entries[2].values, (std::vector<std::string>{"5", "3", "255"}));

    // Injected through the service's own command as well.
    EXPECT_EQ(command(ctl, "fail removeExpander 77 1"), "ok");
    EXPECT_EQ(tree.removeExpander(2), 77);
    command(ctl, "fail noSuchOp 1", platsim::CTL_ERR_COMMAND);
}

TEST(FruTreeSim, CanBeTakenDownAndBroughtBack) {
    SimProcess sim(nlohmann::json{{"fru_tree", {{"served", false}}}});
    ASSERT_TRUE(sim.start()) << sim.error() << sim.logText();
    platsim::PlatsimControl ctl;
    ASSERT_TRUE(ctl.bound());
    EXPECT_NE(DoorServer::doorStatus(FRU_EVENT_DOOR), DOOR_SERVED);
    EXPECT_EQ(command(ctl, "status"), "down");

    FRUTreeProxy tree(0, FRU_EVENT_DOOR);
    EXPECT_TRUE(isDoorStatus(tree.insertSC(0)));
    EXPECT_EQ(command(ctl, "up"), "ok");
    EXPECT_EQ(DoorServer::doorStatus(FRU_EVENT_DOOR), DOOR_SERVED);
    EXPECT_EQ(tree.insertSC(0), 0);
    EXPECT_EQ(command(ctl, "down"), "ok");
    EXPECT_NE(DoorServer::doorStatus(FRU_EVENT_DOOR), DOOR_SERVED);
    EXPECT_TRUE(isDoorStatus(tree.insertSC(1)));
    // Only the call made while the service was up is listed; the insertSC calls before and after
    // it got a door status and left no entry.
    EXPECT_EQ(command(ctl, "journal"), "insertSC(0) = 0\n");
}

}  // namespace
