// The cache on the device path: no byte source, so every read goes through
// the device layer and the board proxies to the simulated hardware access
// daemon (platsim as a process), whose SEEPROM images the builder made.
#include <gtest/gtest.h>

#include <memory>

#include "ContainerTestSupport.h"
#include "SeepromHWAccess.h"
#include "SimProcess.h"

namespace {

using nlohmann::json;
using testsupport::MsgRecorder;
using testsupport::TestSeepromInfo;

// Slot-0 board 2 is hardware object 615; its DIMM 5 is that board's DIMM
// device with selector 5.
constexpr unsigned kBoard = container_info::make(CT_CPU_BOARD, 2, 0);
constexpr unsigned kDimm = container_info::make(CT_DIMM, 2, 5);
constexpr unsigned kOtherBoard = container_info::make(CT_CPU_BOARD, 3, 0);

json boardImage() {
    return {{"sections",
             {{{"number", 1},
               {"segments", {{{"name", "SA"}, {"offset", 5888}, {"length", 256},
                              {"packets", {{{"tag", "03"}, {"text", "abc"}}, {{"tag", "c5"}, {"payload", "01020304"}}}}}}}},
              {{"number", 2},
               {"segments", {{{"name", "ZQ"}, {"packets", {{{"tag", "f8 00 10"}, {"payloadSize", 183}}}}}}}}}}};
}

// A DIMM whose "ZQ" check value is 0 but whose data the DIMM rule forgives.
json dimmImage() {
    std::vector<int> sp(80, 0);
    sp[2] = 0x01, sp[3] = 0x0D, sp[4] = 0x0B, sp[5] = 0x03, sp[69] = 0x31;
    std::vector<int> rec(183, 0);
    rec[0] = 0x3A, rec[1] = 0xFF, rec[2] = 0x82, rec[3] = 0x6F;  // 989823599
    return {{"sections",
             {{{"number", 1}},
              {{"number", 2},
               {"segments",
                {{{"name", "ZQ"}, {"offset", 7000}, {"check", 0},
                  {"packets", {{{"tag", "f8 00 10"}, {"payload", rec}}, {{"tag", "c0"}, {"payload", "00 00 00 00 00 4b 02 00"}}}}},
                 {{"name", "SP"}, {"offset", 7800}, {"opaque", true}, {"data", sp}}}}}}}};
}

SimProcess* sim = nullptr;

class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>();
        const std::string board = sim_->dir() + "/board.bin";
        const std::string dimm = sim_->dir() + "/dimm.bin";
        imgbuild::writeImageFile(board, imgbuild::buildImage(boardImage()));
        imgbuild::writeImageFile(dimm, imgbuild::buildImage(dimmImage()));
        sim_->platform()["seeproms"] = {{{"object", 615}, {"device", "board"}, {"file", board}},
                                        {{"object", 615}, {"device", "dimm"}, {"selector", 5}, {"file", dimm}}};
        ASSERT_TRUE(sim_->start()) << sim_->error();
        sim = sim_.get();
        ASSERT_NE(SeepromHWAccess::Instance(), nullptr);
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        sim_.reset();
    }

private:
    std::unique_ptr<SimProcess> sim_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

TEST(CacheOnDevices, ContainersArePopulatedThroughTheDeviceLayer) {
    ASSERT_NE(sim, nullptr);
    TestSeepromInfo info{SeepromInfo::Settings{false, true, nullptr}};
    MsgRecorder rec;

    ASSERT_EQ(info.populateAll(kBoard), 0) << sim->logText();
    Container* c = info.containerInSlot(TestSeepromInfo::slotOf(kBoard));
    ASSERT_NE(c, nullptr);
    Segment* sa = info.segmentNamed(info.section(c, 1), "SA");
    Segment* zq = info.segmentNamed(info.section(c, 2), "ZQ");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(zq, nullptr);
    EXPECT_EQ(sa->numPackets, 2);
    EXPECT_EQ(sa->trailerOffset, 5898u);
    EXPECT_EQ(zq->numPackets, 1);
    EXPECT_EQ(zq->packets->payloadLength, 183u);

    // A payload read goes back to the device and checks again.
    std::unique_ptr<unsigned char[]> data;
    unsigned used = 0;
    EXPECT_EQ(info.readVerifiedSegment(kBoard, zq, "test", data, used), 0);
    EXPECT_EQ(used, 187u);

    // The DIMM's zero check value is forgiven by its SP and ZQ data.
    ASSERT_EQ(info.populateAll(kDimm), 0);
    bool forgiven = false;
    for (const MsgCapture& m : rec.ids()) forgiven = forgiven || m.id == KIPD_IGNORE_BAD_DIMM;
    EXPECT_TRUE(forgiven);
}

TEST(CacheOnDevices, AnErasedDeviceHasNoSections) {
    ASSERT_NE(sim, nullptr);
    TestSeepromInfo info{SeepromInfo::Settings{}};
    // The simulated device of a board without an image holds 0xff bytes.
    Container* c = info.open(kOtherBoard);
    ASSERT_NE(c, nullptr);
    for (unsigned n : {1u, 2u}) {
        Section* s = info.section(c, n);
        EXPECT_EQ(info.populateSegmentObjects(kOtherBoard, s), KIPD_BAD_SECTION_HDR);
        EXPECT_EQ(s->numSegments, -1);
    }
}

}  // namespace
