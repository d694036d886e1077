// The container cache under the FRU data service's lookups: board kinds,
// cassette kinds and manufacturing records read again and again, as the
// start-up rebuild of the FRU tree and later events do, must find the
// objects cached by the first lookup and add none, whether the lookup
// succeeds or fails; a purge gives every object back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ContainerNum.h"
#include "FRUData.h"
#include "FRUDataPlatform.h"
#include "HUXComponent.h"
#include "ImgBuild.h"
#include "PlatsimControl.h"
#include "PlatsimImages.h"
#include "SeepromInfo.h"

namespace {

using namespace frutest;

platsim::PlatsimControl* ctl = nullptr;
FRUData* service = nullptr;

class Platform : public FRUDataPlatform {
    void started() override {
        ctl = control();
        FRUDataPlatform::started();
        service = fruData();
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

unsigned word(int type, int inst, int sub) { return ContainerNum::getContainerNumInfo(type, inst, sub); }

HUXComponent cassette(int type, int carrier, int exp, int b0) {
    HUXComponent c(LOC_SLOT1, type, exp);
    c.setCarrier(carrier);
    c.setSub(0, b0);
    return c;
}

json manRecSegment(const std::string& shortName, const std::string& partNumber) {
    return segment("ZQ", json::array({packet("f0 01 04", {0, 8, 0, 0}),
                                      manRecPacket(manRecPayload(shortName, partNumber))}));
}

// One lookup of the service over one container, and the result it gives
// every time (the image does not change between rounds).
struct Lookup {
    const char* what;
    Device device;
    unsigned word;
    imgbuild::Image image;
    std::function<int()> call;
    int expectedRc;
    bool unreadable = false;  // every read of the device fails
};

std::vector<Lookup> lookups() {
    using namespace hux;
    auto slot0 = [] {
        qmzl1bt_t kind{};
        return service->getSlot0Type(ExpNum(10), kind);
    };
    auto slot1 = [] {
        qmzl1bt_t kind{};
        return service->getSlot1Type(ExpNum(10), kind);
    };
    auto sub = [](HUXComponent c) {
        return [c] {
            HUXComponentType_t kind = COMP_EXPANDER;
            return service->getSubFRUType(c, kind);
        };
    };
    auto manRec = [](ContainerType_t type, unsigned char inst, unsigned char subUnit) {
        return [=] {
            man_rec rec{};
            return service->GetManRec(type, inst, subUnit, rec);
        };
    };
    auto component = [](HUXComponent c) {
        return [c] {
            man_rec rec{};
            return service->getManRec(c, rec);
        };
    };
    const imgbuild::Image blank(8192, 0);
    return {
        {"slot-0 board kind", {623, "board", -1}, word(CT_CPU_BOARD, 10, 0),
         image(json::array({manRecSegment("CPU", "0000000")})), slot0, 0},
        {"slot-1 board kind", {641, "board", -1}, word(CT_HPCI_BOARD, 10, 0),
         image(json::array({segment("XX", json::array({packet("01", {9})})), manRecSegment("hpci", "0000000")})),
         slot1, 0},
        {"3V cassette on HPCI", {643, "hpci", 1}, word(CT_HPCI_C3V, 12, 0),
         image(json::array({manRecSegment("C3VX", "1234567")})), sub(cassette(COMP_C3V_CASSETTE, COMP_HPCI_BOARD, 12, 0)),
         0},
        {"optical link card on ZPCI", {644, "zpci", 9}, word(CT_ZPCI_OPTLINK, 13, 1),
         image(json::array({manRecSegment("PARS", "1234567")})), sub(cassette(COMP_OPTLINK, COMP_ZPCI_BOARD, 13, 1)), 0},
        {"cassette naming no known kind", {644, "zpci", 3}, word(CT_ZPCI_C5V, 13, 0),
         image(json::array({manRecSegment("", "1234567")})), sub(cassette(COMP_C5V_CASSETTE, COMP_ZPCI_BOARD, 13, 0)), 0},
        {"expander record", {612, "board", -1}, word(CT_EXPANDER, 17, 0),
         image(json::array({manRecSegment("EXB", "1234567")})), manRec(CT_EXPANDER, 17, 0), 0},
        {"HPCIX board record by component", {645, "board", -1}, word(CT_HPCIX_BOARD, 14, 0),
         image(json::array({manRecSegment("HPCIX", "1234567")})), component(HUXComponent(LOC_SLOT1, COMP_HPCIX_BOARD, 14)),
         0},
        // Failures at every level of the walk.
        {"no record packet", {624, "board", -1}, word(CT_CPU_BOARD, 11, 0),
         image(json::array({segment("ZQ", json::array({packet("f0 01", {1, 2, 3, 4})}))})),
         manRec(CT_CPU_BOARD, 11, 0), KIPD_PACK_NOT_FOUND},
        {"no record segment", {614, "ecache", 7}, word(CT_CPU_ECACHE, 1, 7),
         image(json::array({segment("YY", json::array({packet("01", {1})}))})), manRec(CT_CPU_ECACHE, 1, 7),
         KIPD_SEG_NOT_FOUND},
        {"record segment with a wrong check", {643, "hpci", 4}, word(CT_HPCI_C5V, 12, 1),
         image(json::array({segment("ZQ", json::array({manRecPacket(manRecPayload("C5V", "1234567"))}), "wrong")})),
         sub(cassette(COMP_C5V_CASSETTE, COMP_HPCI_BOARD, 12, 1)), -1},
        {"blank container", {617, "board", -1}, word(CT_CPU_BOARD, 4, 0), blank, manRec(CT_CPU_BOARD, 4, 0), -1},
        {"device that does not answer", {619, "board", -1}, word(CT_CPU_BOARD, 6, 0), blank,
         manRec(CT_CPU_BOARD, 6, 0), -1, true},
    };
}

// The counters as one comparable, readable text.
std::string show(const SeepromInfo::CacheStats& s) {
    return "containers " + std::to_string(s.numOpenContainerObj) + ", sections " +
           std::to_string(s.numOpenSectionObjs) + ", segments " + std::to_string(s.numOpenSegmentObjs) +
           ", packets " + std::to_string(s.numOpenPacketObjs) + ", bytes " + std::to_string(s.allocatedSpace);
}

SeepromInfo::CacheStats stats() { return SeepromInfo::Instance()->getCacheStats(); }

// The bytes charged always match the objects counted.
void expectChargedAsCounted(const SeepromInfo::CacheStats& s) {
    EXPECT_EQ(s.allocatedSpace, s.numOpenContainerObj * SeepromInfo::CONTAINER_OBJ_SIZE +
                                    s.numOpenSectionObjs * SeepromInfo::SECTION_OBJ_SIZE +
                                    s.numOpenSegmentObjs * SeepromInfo::SEGMENT_OBJ_SIZE +
                                    s.numOpenPacketObjs * SeepromInfo::PACKET_OBJ_SIZE)
        << show(s);
}

class FRUDataCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ctl->clearFaults(), 0);
        cases_ = lookups();
        for (const auto& c : cases_) {
            writeImage(*ctl, c.device, c.image);
            if (!c.unreadable) continue;
            platsim::FaultSpec f;
            f.object = c.device.object;
            f.method = 0;
            f.code = NOKDERR;
            f.count = platsim::ALWAYS;
            ASSERT_EQ(ctl->injectFault(f), 0);
        }
        purgeAll();
    }
    void TearDown() override {
        purgeAll();
        ASSERT_EQ(ctl->clearFaults(), 0);
    }

    void purgeAll() {
        for (const auto& c : cases_) ASSERT_EQ(SeepromInfo::Instance()->purgeSeepromInfo(c.word), 0) << c.what;
    }
    // Every lookup once; a failure gives its own result (a failed check or a
    // blank container any non-zero one).
    void runAll() {
        for (const auto& c : cases_) {
            SCOPED_TRACE(c.what);
            const int rc = c.call();
            if (c.expectedRc == -1) {
                EXPECT_NE(rc, 0);
            } else {
                EXPECT_EQ(rc, c.expectedRc);
            }
        }
    }

    std::vector<Lookup> cases_;
};

TEST_F(FRUDataCache, RepeatedLookupsReuseTheCachedObjectsAndAPurgeGivesThemBack) {
    const SeepromInfo::CacheStats empty = stats();
    runAll();
    const SeepromInfo::CacheStats populated = stats();
    expectChargedAsCounted(populated);
    EXPECT_EQ(populated.numOpenContainerObj - empty.numOpenContainerObj, static_cast<int>(cases_.size()));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        runAll();
        ASSERT_EQ(show(stats()), show(populated)) << "a repeated lookup of the same containers added objects";
    }
    purgeAll();
    EXPECT_EQ(show(stats()), show(empty)) << "the purge left objects counted as open";
    runAll();
    EXPECT_EQ(show(stats()), show(populated)) << "the tree built again differs from the first";
}

// What the lookup of one record caches: the container, its two sections,
// the protected section's segments and the record segment's packets, and
// nothing of the other section or of other segments.
TEST_F(FRUDataCache, ARecordLookupCachesOnlyThePathItWalks) {
    const SeepromInfo::CacheStats before = stats();
    const Lookup& c = cases_[1];  // two protected segments, the record's holding two packets
    ASSERT_EQ(c.call(), 0);
    const SeepromInfo::CacheStats after = stats();
    EXPECT_EQ(after.numOpenContainerObj - before.numOpenContainerObj, 1);
    EXPECT_EQ(after.numOpenSectionObjs - before.numOpenSectionObjs, 2);
    EXPECT_EQ(after.numOpenSegmentObjs - before.numOpenSegmentObjs, 2);
    EXPECT_EQ(after.numOpenPacketObjs - before.numOpenPacketObjs, 2);
    ASSERT_EQ(SeepromInfo::Instance()->purgeSeepromInfo(c.word), 0);
    EXPECT_EQ(show(stats()), show(before));
}

}  // namespace
