// The daemon's records as a peer of the first versions meets them, and the
// reverse. Each update kind the daemon stores a record for is run against
// platsim with its record kept open (the close made to fail once); a model
// of such a peer (FirstVersionsPeer.h) reads the record through the checkpoint
// service and replays it over the image from before the update. It must
// either write the same container the daemon wrote, or report an unknown
// type and leave the container alone; never call a record invalid or fail
// to read it. Then records of the first versions' layout, built from the
// image after an update, are replayed by the daemon's recovery.
#include <cstdio>

#include "ImageCheck.h"
#include "FirstVersionsPeer.h"
#include "UpdateTestSupport.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// Where the new segment of the one-move addition goes (kOneMove's "LO"
// moves to 6044).
constexpr unsigned kOneMovePlace = 5994;

class PeerModel : public Updates {
public:
    void SetUp() override {
        Updates::SetUp();
        control("nokd", "failwrite-clear");
        ASSERT_EQ(peer_.chkptInit("KIPD", "", 0), HUXERR_OK);
    }
    void TearDown() override {
        control("nokd", "failwrite-clear");
        control("tisd", "fault close 0 0");
        Updates::TearDown();
    }
    unsigned long long segment(int section, const char* name) { return listedSegment(section, name); }
    unsigned long long packet(int section, const char* name, int index) { return listedPacket(section, name, index); }

    ChkptProxy peer_{TISD_DOOR};
};

using Call = std::function<int(PeerModel&)>;

int addSegment(PeerModel& t, const char* name, unsigned length) {
    segment_t r = request(name, length);
    unsigned long long out = 0;
    return t.info->addSegment(t.sections[0].handle, &r, out);
}

TEST_F(PeerModel, EveryRecordTheDaemonStoresIsReplayedOrLeftAloneByAPeerOfTheFirstVersions) {
    struct Case {
        const char* kind;
        const char* image;
        Call update;
        int result;             // the update's answer
        unsigned failAt;        // a write that fails once (0: none)
        std::uint32_t type;     // of the stored record
        std::size_t items;      // its item count
        peer::Outcome outcome;  // what the peer does with it
    };
    const Case cases[] = {
        {"addition, no move", kImage, [](PeerModel& t) { return addSegment(t, "SN", 100); }, 0, 0, 2, 2,
         peer::Outcome::REPLAYED},
        {"addition, one move", kOneMove, [](PeerModel& t) { return addSegment(t, "NW", 50); }, 0, 0, 8, 8,
         peer::Outcome::UNKNOWN_TYPE},
        {"addition, packing", kPacking, [](PeerModel& t) { return addSegment(t, "NW", 40); }, 0, 0, 8, 10,
         peer::Outcome::UNKNOWN_TYPE},
        {"segment deletion", kImage,
         [](PeerModel& t) {
             unsigned long long o = 0;
             return t.info->deleteSegment(t.segment(0, "SF"), o);
         },
         0, 0, 3, 1, peer::Outcome::REPLAYED},
        {"packet append", kImage,
         [](PeerModel& t) {
             packet_t r{};
             r.tag = tagField({0xC4, 0x04});
             const Bytes p{1, 2, 3, 4};
             unsigned long long o = 0;
             return t.info->appendPacket(t.segment(0, "SA"), &r, p.data(), 4, o);
         },
         0, 0, 5, 1, peer::Outcome::REPLAYED},
        {"packet deletion", kImage,
         [](PeerModel& t) {
             unsigned long long o = 0;
             return t.info->deletePacket(t.packet(0, "SA", 0), o);
         },
         0, 0, 6, 1, peer::Outcome::REPLAYED},
        {"payload, section 1", kImage,
         [](PeerModel& t) {
             const Bytes p{9, 8, 7, 6};
             unsigned long long o = 0;
             return t.info->updatePayload(t.packet(0, "SA", 1), p.data(), 4, o);
         },
         0, 0, 4, 2, peer::Outcome::REPLAYED},
        // The first versions never replay the protected section: its
        // updates are stored guarded, so that a later replay here cannot
        // write over what such a peer accepted after them.
        {"payload, section 2", kImage,
         [](PeerModel& t) {
             const Bytes p(183, 0x5A);
             unsigned long long o = 0;
             return t.info->updatePayload(t.packet(1, "ZQ", 0), p.data(), 183, o);
         },
         0, 0, 8, 4, peer::Outcome::UNKNOWN_TYPE},
        {"packet deletion, section 2", kImage,
         [](PeerModel& t) {
             unsigned long long o = 0;
             return t.info->deletePacket(t.packet(1, "ZQ", 0), o);
         },
         0, 0, 8, 2, peer::Outcome::UNKNOWN_TYPE},
        {"segment deletion, section 2", kImage,
         [](PeerModel& t) {
             unsigned long long o = 0;
             return t.info->deleteSegment(t.segment(1, "ZQ"), o);
         },
         0, 0, 8, 2, peer::Outcome::UNKNOWN_TYPE},
        {"whole-segment write", kImage,
         [](PeerModel& t) {
             const Bytes d(256, 0x55);
             unsigned long long o = 0;
             return t.info->writeSegment(t.segment(0, "SB"), d.data(), 256, o);
         },
         0, 0, 8, 2, peer::Outcome::UNKNOWN_TYPE},
        // The block test of the new segment fails after the move: the
        // record is cut to the move and the header naming it.
        {"cut record (addition stopped at its block test)", kOneMove,
         [](PeerModel& t) { return addSegment(t, "NW", 50); }, KIPD_NOKD_CALL_FAILED, kOneMovePlace, 8, 4,
         peer::Outcome::UNKNOWN_TYPE},
    };
    std::string table = "update kind | stored type | items | the peer\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        load(c.image);
        const Bytes before = deviceImage();
        control("tisd", "fault close 5 1");
        if (c.failAt != 0) control("nokd", "failwrite 705 " + std::to_string(c.failAt) + " 77 1");
        EXPECT_EQ(c.update(*this), c.result);
        control("nokd", "failwrite-clear");
        const Bytes after = deviceImage();
        const auto open = openSessions();
        ASSERT_EQ(open.size(), 1u);
        ASSERT_GE(open[0].record.size(), 8u);
        const std::uint32_t type = peer::be32(open[0].record.data());
        const std::uint32_t items = peer::be32(open[0].record.data() + 4);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(items, c.items);

        Bytes replayed = before;
        const peer::Outcome o = peer::replay(peer_, open[0].id, replayed);
        EXPECT_EQ(o, c.outcome) << peer::outcomeText(o);
        if (o == peer::Outcome::REPLAYED) {
            EXPECT_TRUE(simfmt::sameHeldBytes(replayed, after)) << "the peer's replay writes the daemon's container";
        } else {
            EXPECT_EQ(replayed, before) << "the peer leaves the container alone";
        }
        char row[160];
        std::snprintf(row, sizeof row, "%s | %u | %u | %s\n", c.kind, type, items, peer::outcomeText(o));
        table += row;
        removeSessions();
    }
    std::printf("%s", table.c_str());
}

TEST_F(PeerModel, RecordsOfTheFirstVersionsLayoutAreReplayedByTheDaemon) {
    // Each record is built from the image after the update, item by item as
    // the first versions store them, over the image before it.
    struct Case {
        const char* what;
        const char* after;  // the image the update leaves
        std::uint32_t type;
        std::vector<peer::Range> ranges;
    };
    const char* sa = R"({"name": "SA", "offset": 5888, "length": 256, "packets": [%s]})";
    auto image = [&](const std::string& saPackets, const std::string& more) {
        char head[256];
        std::snprintf(head, sizeof head, sa, saPackets.c_str());
        return std::string(R"({"sections": [{"number": 1, "segments": [)") + head + more + "]}, {\"number\": 2}]}";
    };
    const std::string sb = R"(, {"name": "SB", "offset": 5632, "length": 256, "opaque": true, "data": "aa bb"})";
    const std::string sn = R"(, {"name": "SN", "offset": 5532, "length": 100, "packets": []})";
    const std::string abcXy = R"({"tag": "03", "text": "abc"}, {"tag": "c2", "text": "xy"})";
    const std::string beforeImage = image(abcXy, sb);
    const std::vector<Case> records = {
        // The new header (3 descriptors), then the empty trailer.
        {"addition", nullptr, 2, {{0, 36}, {5532, 5}}},
        // The header without SB.
        {"segment deletion", nullptr, 3, {{0, 16}}},
        // The new payload of "abc", then the check value after the trailer byte.
        {"payload", nullptr, 4, {{5889, 3}, {5888 + 4 + 4 + 1, 4}}},
        // The new packet and trailer at the old trailer.
        {"packet append", nullptr, 5, {{5888 + 8, 2 + 4 + 5}}},
        // The remaining packet and the trailer at the segment.
        {"packet deletion", nullptr, 6, {{5888, 4 + 5}}},
    };
    const std::string afters[] = {
        image(abcXy, sb + sn),
        image(abcXy, ""),
        image(R"({"tag": "03", "text": "pqr"}, {"tag": "c2", "text": "xy"})", sb),
        image(abcXy + R"(, {"tag": "c4", "payload": "01 02 03 04"})", sb),
        image(R"({"tag": "c2", "text": "xy"})", sb),
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Case& c = records[i];
        SCOPED_TRACE(c.what);
        removeSessions();
        load(beforeImage);
        const Bytes after = imgbuild::buildImage(json::parse(afters[i]));
        injectStored(peer::store(peer::fromImage(c.type, kWord, after, c.ranges)));
        recoverInto(*info);
        EXPECT_TRUE(openSessions().empty());
        const Bytes dev = deviceImage();
        EXPECT_TRUE(soundImage(dev));
        EXPECT_TRUE(simfmt::sameHeldBytes(dev, after));
    }
}

TEST_F(PeerModel, AGuardedRecordOvertakenByAPeersNewerUpdateIsNotReplayed) {
    // A peer of the first versions cannot replay a guarded record, leaves
    // it open without fencing the container, and accepts a newer update
    // over it. When this daemon becomes main again, its replay must find
    // the newer bytes and write nothing.
    struct Case {
        const char* kind;
        const char* image;
        Call update;
        // The device after the newer update, from the images before and
        // after the update.
        std::function<Bytes(const Bytes&, const Bytes&)> newer;
    };
    const Case cases[] = {
        {"whole-segment write", kImage,
         [](PeerModel& t) {
             const Bytes d(256, 0x55);
             unsigned long long o = 0;
             return t.info->writeSegment(t.segment(0, "SB"), d.data(), 256, o);
         },
         [](const Bytes&, const Bytes& after) {
             Bytes b = after;
             std::fill(b.begin() + 5632, b.begin() + 5632 + 5, 0x66);
             return b;
         }},
        {"addition with one move", kOneMove, [](PeerModel& t) { return addSegment(t, "NW", 50); },
         [](const Bytes&, const Bytes& after) {
             // A packet appended to the new segment.
             const Bytes appended = imgbuild::buildImage(json::parse(R"({"sections": [{"number": 1, "segments": [
                 {"name": "LO", "offset": 6044, "length": 100, "packets": [{"tag": "03", "text": "xyz"}]},
                 {"name": "NW", "offset": 5994, "length": 50, "packets": [{"tag": "03", "text": "new"}]}]},
                 {"number": 2}]})"));
             Bytes b = after;
             std::copy(appended.begin() + 5994, appended.begin() + 5994 + 50, b.begin() + 5994);
             return b;
         }},
        {"payload, section 2", kImage,
         [](PeerModel& t) {
             const Bytes p(183, 0x5A);
             unsigned long long o = 0;
             return t.info->updatePayload(t.packet(1, "ZQ", 0), p.data(), 183, o);
         },
         [](const Bytes&, const Bytes& after) {
             // The peer's own payload update of the same packet.
             std::string hex;
             for (int i = 0; i < 183; ++i) hex += "33 ";
             const Bytes theirs = imgbuild::buildImage(json::parse(R"({"sections": [{"number": 1}, {"number": 2,
                 "segments": [{"name": "ZQ", "offset": 7936, "length": 256,
                 "packets": [{"tag": "f8 00 10", "payload": ")" + hex + R"("}]}]}]})"));
             Bytes b = after;
             std::copy(theirs.begin() + 7936, theirs.end(), b.begin() + 7936);
             return b;
         }},
        // Cut off before any of its writes (the device as before it), then
        // the moved segment changed at its old place.
        {"addition with one move, none of its writes made", kOneMove,
         [](PeerModel& t) { return addSegment(t, "NW", 50); },
         [](const Bytes&, const Bytes&) {
             return imgbuild::buildImage(json::parse(R"({"sections": [{"number": 1, "segments": [{"name": "LO",
                 "offset": 20, "length": 100, "packets": [{"tag": "03", "text": "abc"}]}]}, {"number": 2}]})"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        load(c.image);
        const Bytes before = deviceImage();
        control("tisd", "fault close 5 1");
        ASSERT_EQ(c.update(*this), 0);
        ASSERT_EQ(openSessions().size(), 1u);
        const Bytes newer = c.newer(before, deviceImage());
        ASSERT_TRUE(soundImage(newer));
        setDeviceImage(newer);
        ASSERT_EQ(ctl->clearJournal(), 0);
        info = std::make_unique<testsupport::TestSeepromInfo>(settings);
        info->setFailoverService(failover);
        recoverInto(*info);
        EXPECT_TRUE(deviceWrites().empty());
        EXPECT_EQ(deviceImage(), newer);
        EXPECT_TRUE(openSessions().empty()) << "the overtaken record is closed";
        removeSessions();
    }
}

}  // namespace
