// The space manager's table routines in process: the offset table, its
// order, the hole search, placement in an empty section, and the cache
// adjustments after moves. No device is reached: every case here is decided
// before a move or a range test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ContainerNum.h"
#include "SeepromInfo.h"

namespace {

// Re-declares the space manager's routines and table entry type as public, so a test can run one
// step on a hand-built section image without going through the calls that normally lead to it.
class Space : public SeepromInfo {
public:
    // No test here opens a container through this object, so default settings are enough; images
    // and cached sections are handed in as arguments.
    Space() : SeepromInfo(Settings{}) {}
    using SeepromInfo::adjustPackets;
    using SeepromInfo::adjustSegments;
    using SeepromInfo::buildOffsetTbl;
    using SeepromInfo::findOffset;
    using SeepromInfo::holeDiscovery;
    using SeepromInfo::placementEnd;
    using SeepromInfo::seg_info_t;
    using SeepromInfo::sortOffsetTbl;
};
using Entry = Space::seg_info_t;

// One segment as a test row. Only the first two characters of the name reach the image, so a name
// needs at least two.
struct Desc {
    const char* name;
    // Counted from the start of the container, not of the section: segments of section 2 begin
    // above 6144.
    unsigned offset;
    unsigned length;
    bool fixed;
};

// A section image: header, descriptors, and room for one more.
std::vector<unsigned char> sectionImage(const std::vector<Desc>& descs) {
    // Six header bytes plus ten per descriptor. The extra zeroed slot is what the header grows
    // into when a segment is added, so code that writes a new descriptor stays inside the buffer.
    std::vector<unsigned char> img(6 + 10 * (descs.size() + 1), 0);
    img[0] = 0x08;
    img[2] = 1;
    // The header's length with its current descriptors, without the spare slot. It is stored in
    // one byte here, so an image can describe at most 24 segments (246); 25 would wrap to 0.
    img[3] = static_cast<unsigned char>(6 + 10 * descs.size());
    img[5] = static_cast<unsigned char>(descs.size());
    for (std::size_t i = 0; i < descs.size(); ++i) {
        unsigned char* d = img.data() + 6 + 10 * i;
        d[0] = static_cast<unsigned char>(descs[i].name[0]);
        d[1] = static_cast<unsigned char>(descs[i].name[1]);
        // The ten bytes are name (2), descriptor word (4), offset (2) and length (2), big-endian.
        // The fixed flag is the only bit a row can set.
        seeprom::putBe32(d + 2, descs[i].fixed ? seeprom::DESC_FIXED : 0);
        seeprom::putBe16(d + 6, static_cast<std::uint16_t>(descs[i].offset));
        seeprom::putBe16(d + 8, static_cast<std::uint16_t>(descs[i].length));
    }
    return img;
}

// Builds the cached view of a section. The number counts from 1 while the layout table counts from
// 0. The segment list stays empty even when numSegments is not 0; a test that needs cached
// segments links them itself.
Section section(int number, int numSegments) {
    Section s;
    const auto& layout = seeprom::SECTIONS[number - 1];
    s.section.offset = layout.offset;
    s.section.length = layout.length;
    s.numSegments = numSegments;
    return s;
}

// A container whose section 1 is usable right up to 6144, which the gap arithmetic below relies
// on; some other container types keep the top for themselves.
const unsigned kFanTray = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 0, 0);

TEST(SpaceManager, TableHasTheHeaderAndSectionBoundariesAndSortsBoundariesFirstOnTies) {
    Space s;
    // Section 2, one segment exactly at the enlarged header's end.
    auto img = sectionImage({{"XA", 6170, 100, false}});
    // One entry per segment plus two boundaries, so n + 2 in all. Before sorting, the segments
    // come first and the boundaries take the last two places.
    Entry t[3];
    s.buildOffsetTbl(img.data() + 6, 1, 2048, t);
    // The header must be counted as it will be after the insertion: 6 + 10 for the present
    // descriptor, and 10 for the new one, giving 6144 + 26 = 6170.
    EXPECT_EQ(t[1].offset, 6144 + 10 + 16);
    EXPECT_EQ(t[2].offset, 8192);
    // Index -1 marks an entry with no descriptor behind it, and fixed keeps the boundaries from
    // being treated as movable segments.
    EXPECT_TRUE(t[1].fixed && t[2].fixed && t[1].index == -1 && t[2].index == -1);
    s.sortOffsetTbl(1, t);
    EXPECT_EQ(t[0].index, -1) << "the boundary sorts before a segment at the same offset";
    EXPECT_EQ(t[1].index, 0);
}

TEST(SpaceManager, HoleSearchTakesTheTopOfTheHighestGapThatFits) {
    struct Case {
        const char* what;
        int sectionNumber;
        std::vector<Desc> descs;
        int size;
        // Where the new segment would start: the gap's end less the size, as in 6084 - 50 = 6034.
        // Zero can mean "no single gap fits" because the header occupies offset 0, so no segment
        // can start there.
        int hole;
        int accumulated;  // checked when hole is 0
    };
    const Case cases[] = {
        {"a 144-byte segment at the end: directly below it", 1, {{"TA", 6000, 144, false}}, 100, 5900, 0},
        {"the highest gap wins over a lower, larger one", 1,
         {{"TA", 6084, 60, false}, {"MB", 1000, 4000, false}}, 50, 6034, 0},
        {"two 60-byte gaps across a movable segment add up", 1,
         {{"FC", 46, 5818, true}, {"MB", 5924, 100, false}, {"TA", 6084, 60, true}}, 100, 0, 120},
        {"a fixed segment parts the gaps", 1,
         {{"FC", 46, 5818, true}, {"MB", 5924, 100, true}, {"TA", 6084, 60, true}}, 100, 0, 60},
        // A segment straddling the header boundary: the space it covers is
        // not free, so a segment larger than the rest cannot be placed over it.
        {"a straddling segment's bytes are not free", 2, {{"XA", 6170, 100, false}}, 2000, 0, 0},
        // A movable segment below a fixed one that reaches into the header's
        // room: no gap below the header boundary counts.
        {"no gap below the header boundary", 2, {{"SM", 6160, 5, false}, {"FX", 6170, 2022, true}}, 5, 0, 0},
    };
    Space s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.descs.size());
        auto img = sectionImage(c.descs);
        // Room for the n segments and the two boundary entries.
        std::vector<Entry> t(static_cast<std::size_t>(n + 2));
        // The section is told to the builder only by its length, so the length must come from the
        // layout table.
        s.buildOffsetTbl(img.data() + 6, n, static_cast<int>(seeprom::SECTIONS[c.sectionNumber - 1].length), t.data());
        s.sortOffsetTbl(n, t.data());
        int accumulated = -1;
        EXPECT_EQ(s.holeDiscovery(c.size, n, accumulated, t.data()), c.hole);
        if (c.hole == 0) {
            EXPECT_LE(accumulated, c.accumulated);
            // Where moving segments could make room, the total must cover the request but not
            // exceed the real free space: for two 60-byte gaps and a size of 100, anything from
            // 100 to 120 passes.
            if (c.accumulated >= c.size) {
                EXPECT_GE(accumulated, c.size);
            }
        }
    }
}

// Each row fails on arithmetic alone. In empty section 1 the header and one descriptor take 16
// bytes, so 6129 would end at 6145, one past the section. A fixed segment at 20 blocks a second
// descriptor, which needs the header to reach 26. With 100 bytes used above 6170, section 2 has
// 1922 left, too few for 2000.
TEST(SpaceManager, RefusalsComeBeforeAnyDeviceAccess) {
    struct Case {
        const char* what;
        int sectionNumber;
        std::vector<Desc> descs;
        std::uint32_t word;
        // Set only for fixed requests; movable ones leave it 0 and have their place chosen for
        // them.
        unsigned offset;
        unsigned length;
    };
    const Case cases[] = {
        {"empty section 1: too long for the header and one descriptor", 1, {}, 0, 0, 6129},
        {"fixed request below the header", 1, {}, seeprom::DESC_FIXED, 10, 100},
        {"fixed request past the section end", 2, {}, seeprom::DESC_FIXED, 8100, 100},
        {"a fixed segment in the header's way", 1, {{"LO", 20, 100, true}}, 0, 0, 50},
        {"a straddling segment leaves no room", 2, {{"XA", 6170, 100, false}}, 0, 0, 2000},
        {"a small segment would be moved into the header", 2, {{"SM", 6160, 5, false}, {"FX", 6170, 2022, true}}, 0, 0,
         5},
        {"two gaps parted by a fixed segment", 1,
         {{"FC", 46, 5818, true}, {"MB", 5924, 100, true}, {"TA", 6084, 60, true}}, 0, 0, 100},
    };
    Space s;
    Container container;
    container.containerInfo = kFanTray;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.descs.size());
        auto img = sectionImage(c.descs);
        // Making room can rewrite descriptors in the image, so a copy is kept to show that a
        // refusal leaves every byte alone.
        const auto before = img;
        Section sec = section(c.sectionNumber, n);
        segment_t req{};
        req.descriptor = c.word;
        req.offset = c.offset;
        req.length = c.length;
        EXPECT_EQ(s.findOffset(img.data(), &sec, &container, &req), -1);
        EXPECT_EQ(img, before) << "nothing moved";
    }
}

// A movable segment goes against the upper end of the room: 6144 - 100 = 6044. The longest, 6128,
// lands at 16, right after the header and its one descriptor. For the centerplane and the CSB the
// top 40 bytes of section 1 are kept back, hence 6104 - 100 = 6004.
TEST(SpaceManager, EmptySectionPlacesAtTheTopOfItsRoom) {
    struct Case {
        const char* what;
        unsigned word;
        int sectionNumber;
        std::uint32_t descriptor;
        unsigned offset;
        unsigned length;
        unsigned expected;
    };
    const unsigned cp = ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0);
    const unsigned csb = ContainerNum::getContainerNumInfo(CT_CSB, 1, 0);
    const Case cases[] = {
        {"section 1", kFanTray, 1, 0, 0, 100, 6044},
        {"section 1, longest that fits", kFanTray, 1, 0, 0, 6128, 16},
        {"section 2", kFanTray, 2, 0, 0, 100, 8092},
        {"a fixed request keeps its offset", kFanTray, 2, seeprom::DESC_FIXED, 6400, 100, 6400},
        {"centerplane: below its time stamp", cp, 1, 0, 0, 100, 6004},
        {"CSB: below its thermal block", csb, 1, 0, 0, 100, 6004},
        {"CSB section 2 is not reduced", csb, 2, 0, 0, 100, 8092},
    };
    Space s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Container container;
        container.containerInfo = c.word;
        Section sec = section(c.sectionNumber, 0);
        auto img = sectionImage({});
        segment_t req{};
        req.descriptor = c.descriptor;
        req.offset = c.offset;
        req.length = c.length;
        EXPECT_EQ(s.findOffset(img.data(), &sec, &container, &req), 0);
        // The chosen offset is handed back in the request itself; a fixed request must come back
        // unchanged.
        EXPECT_EQ(req.offset, c.expected);
    }
}

TEST(SpaceManager, CacheFollowsMovedDescriptorsAndRemovedPackets) {
    Space s;
    Section sec = section(1, 2);
    auto a = std::make_unique<Segment>();
    std::memcpy(a->segment.name, "SA", 2);
    a->segment.offset = 5888;
    a->trailerOffset = 5898;
    auto b = std::make_unique<Segment>();
    std::memcpy(b->segment.name, "SB", 2);
    b->segment.offset = 5632;
    b->trailerOffset = 0;  // never walked
    // Ownership moves into the section's list below, so plain pointers are kept to inspect the
    // segments afterwards.
    Segment* pa = a.get();
    Segment* pb = b.get();
    a->next = std::move(b);
    sec.segments = std::move(a);
    // By position: the i-th cached segment follows the i-th descriptor.
    auto img = sectionImage({{"SA", 5800, 256, false}, {"SB", 5700, 256, false}});
    // The trailer shifts by as much as its segment: 5888 to 5800 is 88 down, so 5898 becomes 5810.
    // A trailer offset of 0 means not yet known and must not be shifted, or SB's would turn into
    // 68 and pass for a real position.
    s.adjustSegments(img.data() + 6, &sec);
    EXPECT_EQ(pa->segment.offset, 5800u);
    EXPECT_EQ(pa->trailerOffset, 5810u);
    EXPECT_EQ(pb->segment.offset, 5700u);
    EXPECT_EQ(pb->trailerOffset, 0u) << "an unknown trailer stays unknown";

    Packet p1;
    auto p2 = std::make_unique<Packet>();
    p1.tagSize = 2;
    p1.payloadLength = 4;
    p2->payloadOffset = 10;
    p1.next = std::move(p2);
    // The packet after the given one moves from 10 to 4, a drop of 6 that equals the first
    // packet's 2-byte tag plus 4-byte payload.
    s.adjustPackets(&p1);
    EXPECT_EQ(p1.next->payloadOffset, 4u);
    // A null packet must be accepted and do nothing.
    s.adjustPackets(nullptr);
}

}  // namespace
