// kipd end to end, insert and power handling: the environmental monitor's
// events reach the daemon (a separate process) through platsim's event
// senders; what the daemon does shows in platsim's FRU tree journal and in
// the frames its platform configuration daemon received.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "PlatsimImages.h"
#include "SimProcess.h"
#include "TextLines.h"

namespace {

using testtext::Lines;
using testtext::lines;
using nlohmann::json;

constexpr int kMonitorSource = 3;
enum { INSERT = 0, REMOVE = 1, POWER_ON = 2, POWER_OFF = 3 };

class KipdHotplugE2E : public KipdControlFixture {
protected:
    void SetUp() override {
        // Expander 3 with its boards, CSB 1 and SC 1 start out of the
        // machine, so that the events below bring them in.
        ASSERT_NO_FATAL_FAILURE(startSimWithControl({{"absent", {"EX3", "SB3", "IO3", "CS1", "SC1", "SCPER1"}}}));
        // The centerplane's record, in its copies behind both CSBs.
        std::vector<unsigned char> payload = frutest::pattern(183, 9);
        const std::string part = "5015593", serial = "B77001";
        for (unsigned i = 0; i < 7; ++i) payload[148 + i] = static_cast<unsigned char>(part[i]);
        for (unsigned i = 0; i < 6; ++i) payload[155 + i] = static_cast<unsigned char>(serial[i]);
        const auto image =
            frutest::image(json::array({frutest::segment("ZQ", json::array({frutest::manRecPacket(payload)}))}));
        frutest::writeImage(*ctl_, {593, "cp", -1}, image);
        frutest::writeImage(*ctl_, {594, "cp", -1}, image);

        ASSERT_NO_FATAL_FAILURE(startKipd());
        control("fru_tree", "clear");
        control("zuvd", "clear");
    }

    // Sends a monitor event; the daemon's result as the sender saw it.
    std::string send(int code, const std::string& text) {
        return control("events", sendEventCommand(kMonitorSource, code, text));
    }
};

TEST_F(KipdHotplugE2E, ChildrenWaitForTheirParentsInsert) {
    EXPECT_EQ(send(INSERT, "2 IO3"), "result 0");
    EXPECT_EQ(send(INSERT, "0 SB3"), "result 0");
    EXPECT_TRUE(takeTree().empty()) << "both boards wait for expander 3";
    EXPECT_EQ(send(INSERT, "EX3"), "result 0");
    EXPECT_EQ(takeTree(), (Lines{"insertExpander(3) = 0", "poweronExpander(3) = 0", "insertCPU(3) = 0",
                             "poweronCPU(3,0xff,0xffffffff) = 0", "insertHPCI(3) = 0", "poweronHPCI(3) = 0"}));
    // A second insert of a FRU the table holds is pitched.
    EXPECT_EQ(send(INSERT, "EX3"), "result 0");
    EXPECT_TRUE(takeTree().empty());
}

TEST_F(KipdHotplugE2E, RemoveTakesTheExpandersBoardsWithIt) {
    ASSERT_EQ(send(INSERT, "EX3"), "result 0");
    ASSERT_EQ(send(INSERT, "2 IO3"), "result 0");
    takeTree();
    EXPECT_EQ(send(POWER_OFF, "2 IO3"), "result 0");
    EXPECT_EQ(send(REMOVE, "EX3"), "result 0");
    EXPECT_EQ(takeTree(), (Lines{"poweroffHPCI(3) = 0", "removeHPCI(3) = 0", "removeExpander(3) = 0"}));
    // Gone: a remove is pitched, an insert works again.
    EXPECT_EQ(send(REMOVE, "2 IO3"), "result 0");
    EXPECT_TRUE(takeTree().empty());
    EXPECT_EQ(send(INSERT, "EX3"), "result 0");
    EXPECT_EQ(takeTree(), (Lines{"insertExpander(3) = 0", "poweronExpander(3) = 0"}));
}

TEST_F(KipdHotplugE2E, CSBInsertSendsTheChassisHostIdAndInsertsItsPendingSC) {
    ASSERT_EQ(send(INSERT, "SC1"), "result 0");
    ASSERT_EQ(send(INSERT, "CS1"), "result 0");
    EXPECT_EQ(takeTree(), (Lines{"insertCSB(1) = 0", "poweronCSB(1) = 0", "insertSC(1) = 0", "poweronSC(1) = 0"}));
    Lines frames = lines(control("zuvd", "frames"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 7), "23 18 3");
    EXPECT_EQ(frames[0].substr(frames[0].size() - 18), " 1 \"5015593B77001\"");
    // A power-on of the powered CSB is pitched but sends the id again.
    EXPECT_EQ(send(POWER_ON, "CS1"), "result 0");
    EXPECT_TRUE(takeTree().empty());
    EXPECT_EQ(lines(control("zuvd", "frames")).size(), 2u);
}

TEST_F(KipdHotplugE2E, EventsNamingNoFRUAreRefused) {
    for (const char* text : {"EX18", "FT8", "io3", "2 IO3/C3V7", "99999999999 IO3"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(send(INSERT, text), "result 0");
        EXPECT_NE(send(REMOVE, text), "result 0");
    }
    EXPECT_TRUE(takeTree().empty());
}

}  // namespace
