// Updates whose target is not what it should be, against platsim as a
// process.
//
// Segments whose descriptors name bytes that are not theirs to write: a
// length that ends inside the segment's trailer (sound, since a reader takes
// the trailer's bytes past the length as 0), a segment of section 2 whose
// bytes lie in section 1, and a segment over its section's header. Every
// update kind is refused with the reason logged and writes nothing, unless
// all its writes stay inside; the bytes outside the segment never change.
//
// A segment deleted behind the cache: its deletion finds no descriptor of
// its name on the device.
#include <mutex>

#include "UpdateTestSupport.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// Section 1: "SA", the neighbour past the cut lengths; "SZ", one empty
// packet and a length of 2 (the trailer byte; its check of one zero byte
// is 0); "SY", a packet whose checksum 0x03616200 ends in a zero byte that
// lies past its length of 8; "SO", opaque, over the section's header.
// Section 2: "ZX", whose bytes lie in section 1's free space.
const char* kBounds = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SZ", "offset": 5886, "length": 2, "cutAtLength": true, "packets": [{"tag": "00"}]},
    {"name": "SY", "offset": 5878, "length": 8, "cutAtLength": true, "packets": [{"tag": "03", "payload": "61 62 00"}]},
    {"name": "SO", "offset": 20, "length": 40, "opaque": true}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]},
    {"name": "ZX", "offset": 5000, "length": 100, "packets": [{"tag": "03", "text": "xyz"}]}]}
]})";

class Bounds : public Updates {
public:
    void SetUp() override {
        Updates::SetUp();
        settings.update.payloadPause = std::chrono::milliseconds(5);
        settings.update.payloadLimit = std::chrono::milliseconds(2000);
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> guard(logMutex_);
            logged_ += m.text + "\n";
        });
    }
    void TearDown() override {
        setMsgCaptureHook({});
        Updates::TearDown();
    }
    std::string takeLog() {
        std::lock_guard<std::mutex> guard(logMutex_);
        return std::exchange(logged_, {});
    }
    // A segment's record, its packets listed.
    segment_t segment(int section, const char* name) {
        const segment_t* s = find(section, name);
        EXPECT_NE(s, nullptr) << name;
        if (s == nullptr) return {};
        int n = 0;
        if ((s->descriptor & seeprom::DESC_NO_PACKETS) == 0) {
            EXPECT_EQ(info->getNumPackets(s->handle, n), 0) << name;
        }
        return *s;
    }
    packet_t firstPacket(const segment_t& s) {
        packet_t p[4]{};
        int n = 0;
        EXPECT_EQ(info->getPackets(s.handle, p, 4, sizeof p, n), 0);
        EXPECT_GE(n, 1);
        return p[0];
    }

private:
    std::mutex logMutex_;
    std::string logged_;
};

enum class Kind { APPEND, DELETE_PACKET, UPDATE_PAYLOAD, WRITE_SEGMENT };

TEST_F(Bounds, UpdatesThatWouldWritePastTheirSegmentOrSectionWriteNothing) {
    struct Case {
        const char* what;
        Kind kind;
        int section;
        const char* segment;
        unsigned payloadLength;  // of the segment's first packet
        int expected;
    };
    const Case cases[] = {
        {"payload update: the check value past a length that ends at the trailer byte", Kind::UPDATE_PAYLOAD, 0,
         "SZ", 0, -1},
        {"packet deletion: the empty trailer past that length", Kind::DELETE_PACKET, 0, "SZ", 0, -1},
        {"payload update: the check value's last byte past the length", Kind::UPDATE_PAYLOAD, 0, "SY", 3, -1},
        {"packet deletion whose empty trailer fits the cut length", Kind::DELETE_PACKET, 0, "SY", 3, 0},
        {"append to a section-2 segment in section 1", Kind::APPEND, 1, "ZX", 3, -1},
        {"packet deletion in a section-2 segment in section 1", Kind::DELETE_PACKET, 1, "ZX", 3, -1},
        {"payload update in a section-2 segment in section 1", Kind::UPDATE_PAYLOAD, 1, "ZX", 3, -1},
        {"raw write of a section-2 segment in section 1", Kind::WRITE_SEGMENT, 1, "ZX", 0, -1},
        {"raw write of a segment over its section's header", Kind::WRITE_SEGMENT, 0, "SO", 0, -1},
        {"raw write of a segment inside its section", Kind::WRITE_SEGMENT, 0, "SA", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(std::string(kBounds));
        const segment_t seg = segment(c.section, c.segment);
        const Bytes before = deviceImage();
        takeLog();
        unsigned long long out = 0;
        int rc = 0;
        switch (c.kind) {
            case Kind::APPEND: {
                packet_t request{};
                request.tag = tagField({0x01});
                const Bytes one{0x55};
                rc = info->appendPacket(seg.handle, &request, one.data(), 1, out);
                break;
            }
            case Kind::DELETE_PACKET:
                rc = info->deletePacket(firstPacket(seg).handle, out);
                break;
            case Kind::UPDATE_PAYLOAD: {
                // The packet's own length (a payload buffer is never null).
                const packet_t p = firstPacket(seg);
                const Bytes payload(c.payloadLength + 1, 0x63);
                rc = info->updatePayload(p.handle, payload.data(), c.payloadLength, out);
                break;
            }
            case Kind::WRITE_SEGMENT: {
                const Bytes data(seg.length, 0x5A);
                rc = info->writeSegment(seg.handle, data.data(), seg.length, out);
                break;
            }
        }
        EXPECT_EQ(rc, c.expected);
        const Bytes after = deviceImage();
        ASSERT_EQ(after.size(), before.size());
        for (unsigned i = 0; i < after.size(); ++i) {
            if (i >= seg.offset && i < seg.offset + seg.length) continue;
            ASSERT_EQ(after[i], before[i]) << "byte " << i << " outside " << c.segment << " changed";
        }
        EXPECT_TRUE(openSessions().empty());
        if (c.expected == -1) {
            EXPECT_TRUE(deviceWrites().empty());
            EXPECT_NE(takeLog().find("would leave segment"), std::string::npos) << "the reason is logged";
        } else {
            EXPECT_FALSE(deviceWrites().empty());
        }
    }
}

// The device's section 1 as another writer left it, behind the cache
// listed from kTwo.
const char* kTwo = R"({"sections": [{"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SB", "offset": 5632, "length": 256, "packets": []}]}, {"number": 2}]})";

TEST_F(Updates, DeletingASegmentThatNoDescriptorOnTheDeviceNamesAnswersNotFound) {
    struct Case {
        const char* what;
        const char* section1;  // the device's section 1 segments
        int expected;
    };
    const Case cases[] = {
        {"deleted behind the cache", R"([{"name": "SB", "offset": 5632, "length": 256, "packets": []}])",
         KIPD_SEG_NOT_FOUND},
        {"renamed behind the cache",
         R"([{"name": "SC", "offset": 5888, "length": 256, "packets": []},
             {"name": "SB", "offset": 5632, "length": 256, "packets": []}])",
         KIPD_SEG_NOT_FOUND},
        // Still named, elsewhere: the cache is stale, not the segment gone.
        {"moved behind the cache",
         R"([{"name": "SA", "offset": 5000, "length": 256, "packets": []},
             {"name": "SB", "offset": 5632, "length": 256, "packets": []}])",
         KIPD_INVAL_CACHE_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(std::string(kTwo));
        const unsigned long long sa = listed[0][0].handle;
        json device = json::parse(kTwo);
        device["sections"][0]["segments"] = json::parse(c.section1);
        const Bytes changed = imgbuild::buildImage(device);
        setDeviceImage(changed);
        unsigned long long out = 0;
        EXPECT_EQ(info->deleteSegment(sa, out), c.expected);
        EXPECT_TRUE(deviceWrites().empty());
        EXPECT_EQ(deviceImage(), changed);
        EXPECT_TRUE(openSessions().empty());
        // The stale tree is gone: the handle names nothing now, and a new
        // listing shows the device's segments.
        EXPECT_EQ(info->deleteSegment(sa, out), KIPD_INVAL_CACHE_HANDLE);
        unsigned long long h = 0;
        int n = 0;
        ASSERT_EQ(info->openContainer(kWord, h), 0);
        ASSERT_EQ(info->getSections(h, sections, 2, sizeof sections, n), 0);
        const std::vector<segment_t> now = segments(0);
        EXPECT_EQ(now.size(), device["sections"][0]["segments"].size());
    }
}

}  // namespace
