// Parse and check of the container format over images from the builder:
// section headers, the packet walk, the segment check, the two switches and
// the DIMM rule.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ContainerTestSupport.h"
#include "crcutils.h"

namespace {

using nlohmann::json;
using testsupport::MemSource;
using testsupport::MsgRecorder;
using testsupport::TestSeepromInfo;

// A fan tray, so that the DIMM rule cannot forgive a wrong check value in the general cases.
constexpr unsigned kCI = container_info::make(CT_FAN_TRAY, 3, 0);

// A message a case expects: its id, severity and leading arguments ("$FRU"
// stands for the container's FRU text).
struct Expect {
    int id;
    int severity;
    std::vector<std::string> args;
};

// noCRC lets data with a wrong check value through; opsInfo decides whether the mismatch is
// logged. With both set, a mismatch gives a warning and result 0. Cases fill the two by position,
// so {false, true} means refused and reported.
struct Switches {
    bool noCRC = false;
    bool opsInfo = false;
};

class ContainerFormat : public ::testing::Test {
protected:
    // Must run before anything uses info, which is null until then. A later call replaces the
    // object, and pointers to containers, sections or segments taken from the old one must not be
    // used afterwards. The source and the recorder live on, so loops reset or clear them
    // separately.
    void make(Switches sw) {
        info = std::make_unique<TestSeepromInfo>(SeepromInfo::Settings{sw.noCRC, sw.opsInfo, &src});
    }
    // Changes only what the source holds. Objects that info has already parsed stay as they are,
    // which lets a test swap the bytes after a walk.
    void load(const json& description, unsigned ci = kCI) { src.setImage(ci, imgbuild::buildImage(description)); }

    // Every expected message was logged, with those leading arguments, and
    // no other message than traces and those named in `alsoAllowed`.
    void expectMessages(const std::vector<Expect>& expected, unsigned ci = kCI,
                        std::vector<int> alsoAllowed = {}) {
        // The FRU text depends on the container, so a test that uses another container must pass
        // its ci here as well.
        const std::string fru = info->fruText(ci);
        const auto logged = rec.ids();
        for (const Expect& e : expected) {
            bool found = false;
            for (const MsgCapture& m : logged) {
                if (m.id != e.id || m.severity != e.severity) continue;
                const auto args = testsupport::argTexts(m);
                // Arguments beyond those listed are ignored, so a case can leave out values it
                // does not want to fix, such as a calculated CRC. Fewer arguments than listed is a
                // mismatch.
                bool same = args.size() >= e.args.size();
                for (std::size_t i = 0; same && i < e.args.size(); ++i) {
                    same = args[i] == (e.args[i] == "$FRU" ? fru : e.args[i]);
                }
                // One match is enough: repeated messages are not counted, and one logged message
                // can satisfy two equal expectations.
                found = found || same;
            }
            EXPECT_TRUE(found) << "message " << msgIdName(e.id) << " not logged as expected";
        }
        // The reverse direction compares ids alone. A message with an expected id but other
        // arguments passes here and is caught above only if no other message matched. The recorder
        // collects across cases, so a loop has to clear it first.
        for (const MsgCapture& m : logged) {
            bool known = std::find(alsoAllowed.begin(), alsoAllowed.end(), m.id) != alsoAllowed.end();
            for (const Expect& e : expected) known = known || e.id == m.id;
            EXPECT_TRUE(known) << "unexpected message " << msgIdName(m.id) << ": " << m.text;
        }
    }

    // Declared before info, which keeps a pointer to it. Members are destroyed in reverse order,
    // so the source outlives its user.
    MemSource src;
    MsgRecorder rec;
    std::unique_ptr<TestSeepromInfo> info;
};

json section(unsigned number, json extra = json::object()) {
    json s = {{"number", number}};
    // Keys in extra replace those already set, which is how a case overrides a header field.
    s.update(extra);
    return s;
}
json image(std::vector<json> sections) { return {{"sections", sections}}; }

// ---------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------

TEST_F(ContainerFormat, TagTableGivesTypeSizeAndPayloadLength) {
    // The leading bits of the first byte choose the type and with it the tag size, and the lowest
    // bits of the tag hold the payload length. The rows show 3 bits for types 0x00, 0x80 and 0xE0,
    // 5 for 0xC0, 7 for 0xF0, 12 for 0xF8 and a full 32 for 0xFC. For example, "f8 00 10 b7" has
    // 0x0B7 in its low 12 bits, so 183.
    make({});
    struct Case {
        const char* bytes;
        int result;
        unsigned type;
        unsigned size;
        unsigned length;
    } cases[] = {
        {"05", 0, 0x00, 1, 5},       {"7f", 0, 0x00, 1, 7},
        {"80 07", 0, 0x80, 2, 7},    {"bf f8", 0, 0x80, 2, 0},
        {"c0 1f", 0, 0xC0, 2, 31},   {"df e1", 0, 0xC0, 2, 1},
        {"e0 00 07", 0, 0xE0, 3, 7}, {"ef ff f8", 0, 0xE0, 3, 0},
        {"f0 00 7f", 0, 0xF0, 3, 127}, {"f7 00 80", 0, 0xF0, 3, 0},
        {"f8 00 10 b7", 0, 0xF8, 4, 183}, {"f8 00 1f ff", 0, 0xF8, 4, 4095}, {"fb 00 f0 00", 0, 0xF8, 4, 0},
        {"fc 00 00 00 13 88", 0, 0xFC, 6, 5000}, {"fd 00 ff ff ff ff", 0, 0xFC, 6, 0xFFFFFFFF},
        {"fe", KIPD_BAD_TAG, 0, 0, 0}, {"ff 00 00 00 00 00 00 01", KIPD_BAD_TAG, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = imgbuild::parseBytes(c.bytes, "tag");
        // A row may give fewer than the eight bytes a tag value holds, so the byte count goes
        // along.
        const FRUTag_t tag = seeprom::tagAt(bytes.data(), bytes.size(), 0);
        FRUTagType_t type{};
        // Size and length are looked up by the type found here, so a wrong result has to stop the
        // test.
        ASSERT_EQ(info->getTagType(tag, type, kCI), c.result);
        // A tag of unknown type has neither size nor length to ask for.
        if (c.result != 0) continue;
        unsigned size = 0, length = 0;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(info->getTagSize(type, size, kCI), 0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(info->getPayloadLength(type, tag, length, kCI), 0);
        EXPECT_EQ(length, c.length);
    }
    // The last two rows logged KIPD_BAD_TAG themselves; without this the search below would also
    // look through their messages.
    rec.clear();
    FRUTagType_t type{};
    EXPECT_EQ(info->getTagType(0xFE01020304050607ull, type, kCI), KIPD_BAD_TAG);
    // The message carries the tag as two decimal halves: 0xFE010203 is 4261478915 and 0x04050607
    // is 67438087.
    expectMessages({{KIPD_BAD_TAG, MSG_ERROR, {"$FRU", "unknown type", "4261478915", "67438087"}}});
}

// ---------------------------------------------------------------------------
// Section headers
// ---------------------------------------------------------------------------

json segmentsAt(std::initializer_list<std::pair<const char*, int>> namesAndOffsets) {
    // These offsets and lengths only fill descriptors. The header tests never walk the segments,
    // so no packets are needed there.
    json list = json::array();
    for (const auto& [name, offset] : namesAndOffsets) {
        list.push_back({{"name", name}, {"offset", offset}, {"length", 20}});
    }
    return list;
}

json manySegments(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) {
        // Gives distinct two-character names, SA, SB and so on. With 25 segments the last one is
        // SY, still a letter.
        list.push_back({{"name", std::string{"S"} + static_cast<char>('A' + i)}});
    }
    return list;
}

TEST_F(ContainerFormat, SectionHeaderParse) {
    struct Case {
        const char* name;
        unsigned number;
        json header;
        Switches sw;
        int result;
        // -1 stands for a section that has not been parsed successfully, which keeps it apart from
        // a parsed section with 0 segments.
        int numSegments;  // after the parse
        std::vector<Expect> messages;
        // Six lines are expected for a wrong tag or version and none for a wrong length byte or
        // CRC-8.
        int headerTraces;  // "Bad Section Header" lines
    };
    // A header takes 6 bytes plus 10 for each descriptor, so two segments make 26; the row that
    // stores 25 expects "25" and "26" in its message. The CRC-8 byte is the fifth of the header,
    // hence offset 4 in section 1 and 6148 in section 2, whose header starts at 6144. The 86
    // expected for an empty section is 0x56, the CRC-8 of 08 00 01 06 00 00, where the CRC byte
    // itself counts as 0.
    const json two = segmentsAt({{"AA", 5000}, {"BB", 5100}});
    const std::vector<Case> cases = {
        {"two segments", 1, {{"segments", two}}, {}, 0, 2, {}, 0},
        {"section 2, one segment", 2, {{"segments", segmentsAt({{"ZQ", 7000}})}}, {}, 0, 1, {}, 0},
        {"empty section", 1, json::object(), {}, 0, 0, {}, 0},
        {"no segments, length byte not compared", 1, {{"length", 16}}, {}, 0, 0, {}, 0},
        {"24 segments", 1, {{"segments", manySegments(24)}}, {}, 0, 24, {}, 0},
        {"wrong tag", 1, {{"tag", 9}, {"segments", two}}, {}, KIPD_BAD_SECTION_HDR, -1,
         {{KIPD_BAD_SECTION_HDR, MSG_ERROR, {"$FRU", "tag", "8", "9"}}}, 6},
        {"wrong version", 2, {{"version", 2}}, {}, KIPD_BAD_SECTION_HDR, -1,
         {{KIPD_BAD_SECTION_HDR, MSG_ERROR, {"$FRU", "version", "1", "2"}}}, 6},
        {"length byte wrong", 1, {{"length", 25}, {"segments", two}}, {}, KIPD_BAD_SECTION_HDR, -1,
         {{KIPD_BAD_SECTION_HDR, MSG_ERROR, {"$FRU", "length", "25", "26"}}}, 0},
        // 6 + 10 * 25 = 256 wraps to 0 in the length byte; it must not pass.
        {"25 segments", 1, {{"segments", manySegments(25)}}, {}, KIPD_BAD_SECTION_HDR, -1,
         {{KIPD_BAD_SECTION_HDR, MSG_ERROR, {"$FRU", "length", "0", "256"}}}, 0},
        {"wrong CRC-8, silent", 1, {{"crc8", "wrong"}, {"segments", two}}, {}, KIPD_BAD_CRC, -1, {}, 0},
        {"wrong CRC-8 of an empty section", 2, {{"crc8", 0}}, {}, KIPD_BAD_CRC, -1, {}, 0},
        {"wrong CRC-8, reported", 1, {{"crc8", 0x12}, {"segments", two}}, {false, true}, KIPD_BAD_CRC, -1,
         {{KIPD_BAD_CRC, MSG_ERROR, {"Header", "$FRU", "4", "18"}}}, 0},
        {"wrong CRC-8 in section 2, reported", 2, {{"crc8", 0x12}}, {false, true}, KIPD_BAD_CRC, -1,
         {{KIPD_BAD_CRC, MSG_ERROR, {"Header", "$FRU", "6148", "18", "86"}}}, 0},
        {"wrong CRC-8 accepted, silent", 1, {{"crc8", "wrong"}, {"segments", two}}, {true, false}, 0, 2, {}, 0},
        {"wrong CRC-8 accepted, reported", 2, {{"crc8", 0x12}}, {true, true}, 0, 0,
         {{KIPD_BAD_CRC_NO_ERR, MSG_WARNING, {"Header", "$FRU", "18", "86"}}}, 0},
        {"wrong tag is not forgiven by the switches", 1, {{"tag", 0}}, {true, true}, KIPD_BAD_SECTION_HDR, -1,
         {{KIPD_BAD_SECTION_HDR, MSG_ERROR, {"$FRU", "tag", "8", "0"}}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and spans the whole loop, so messages of the
        // previous case would otherwise count as unexpected.
        rec.clear();
        make(c.sw);
        load(image({section(c.number, c.header)}));
        Container* container = info->open(kCI);
        ASSERT_NE(container, nullptr);
        Section* s = info->section(container, c.number);
        EXPECT_EQ(info->populateSegmentObjects(kCI, s), c.result);
        EXPECT_EQ(s->numSegments, c.numSegments);
        int listed = 0;
        for (Segment* g = s->segments.get(); g != nullptr; g = g->next.get()) ++listed;
        // A failed parse leaves the count at -1 and must leave the list empty, so -1 is compared
        // as 0. This catches descriptors linked in before the failure.
        EXPECT_EQ(listed, std::max(c.numSegments, 0));
        expectMessages(c.messages);
        EXPECT_EQ(rec.traces("Bad Section Header"), c.headerTraces);
        if (c.result == 0) {
            // With noCRC set no CRC-8 trace lines are expected, not even when the stored value is
            // wrong.
            EXPECT_EQ(rec.traces("Original CRC8") + rec.traces("Calculated CRC8"), c.sw.noCRC ? 0 : 2);
        }
    }
}

TEST_F(ContainerFormat, SegmentsTakeTheirDescriptorFieldsAndHandles) {
    make({});
    // SB lies below SA on the device, 5632 against 5888, so the test shows that the list follows
    // the order of the descriptors and not that of the offsets.
    load(image({section(1, {{"segments",
                             {{{"name", "SA"}, {"offset", 5888}, {"length", 256}, {"descriptor", "0x0300000f"}},
                              {{"name", "SB"}, {"offset", 5632}, {"length", 256}, {"opaque", true}}}}})}));
    Container* c = info->open(kCI);
    Section* s = info->section(c, 1);
    ASSERT_EQ(info->populateSegmentObjects(kCI, s), 0);
    Segment* a = s->segments.get();
    ASSERT_NE(a, nullptr);
    Segment* b = a->next.get();
    ASSERT_NE(b, nullptr);
    // The two handles differ in one byte, 01 against 02, which numbers the segments from 1 in
    // descriptor order.
    EXPECT_EQ(a->handle, 0x0004010001010000ull);
    EXPECT_EQ(b->handle, 0x0004010002010000ull);
    // The name is read as exactly two characters, without relying on a terminator.
    EXPECT_EQ(std::string(a->segment.name, 2), "SA");
    EXPECT_EQ(a->segment.descriptor, 0x0300000fu);
    EXPECT_EQ(a->segment.offset, 5888u);
    EXPECT_EQ(a->segment.length, 256u);
    // The builder's "opaque" flag becomes the descriptor bit that tells the walk to leave the
    // segment alone.
    EXPECT_EQ(b->segment.descriptor, seeprom::DESC_NO_PACKETS);
    EXPECT_EQ(b->segment.handle, b->handle);
}

TEST_F(ContainerFormat, FailedHeaderIsParsedAgainByTheNextRequest) {
    make({});
    load(image({section(1, {{"crc8", "wrong"}, {"segments", segmentsAt({{"AA", 5000}})}})}));
    Container* c = info->open(kCI);
    Section* s = info->section(c, 1);
    EXPECT_EQ(info->populateSegmentObjects(kCI, s), KIPD_BAD_CRC);
    // The count is taken after the first failure. A higher one after the second call proves that
    // the failure was not cached and the device was asked again.
    const int reads = src.reads();
    EXPECT_EQ(info->populateSegmentObjects(kCI, s), KIPD_BAD_CRC);
    EXPECT_GT(src.reads(), reads);
    EXPECT_EQ(s->numSegments, -1);
}

TEST_F(ContainerFormat, FailedHeaderReadReturnsTheReadResult) {
    struct Case {
        // The header and its descriptors are read separately: the fixed part at offset 0, then the
        // descriptors at offset 6. Failing each in turn covers both returns.
        const char* name;
        unsigned failAt;
    } cases[] = {{"header", 0}, {"descriptors", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make({});
        src.reset();
        load(image({section(1, {{"segments", segmentsAt({{"AA", 5000}})}})}));
        src.failReadsAt(c.failAt);
        Container* container = info->open(kCI);
        Section* s = info->section(container, 1);
        // The read's own code has to come through. Reporting a bad header instead would blame the
        // contents for a failed access.
        EXPECT_EQ(info->populateSegmentObjects(kCI, s), KIPD_NOKD_CALL_FAILED);
        EXPECT_EQ(s->numSegments, -1);
    }
}

// ---------------------------------------------------------------------------
// Packet walk and segment check
// ---------------------------------------------------------------------------

struct WalkCase {
    const char* name;
    unsigned section;
    json segment;  // name "SA" and the section's test offset unless given
    Switches sw;
    // Result of the packet walk alone; each case needs a header that parses.
    int result;
    int packets;  // cached afterwards
    std::vector<Expect> messages;
};

json zeroPackets(int n) {
    json list = json::array();
    // A tag byte of 00 is a complete packet with no payload, so n packets take n bytes. Zero
    // filling therefore reads as packets too, which is why the "300 zero bytes" row ends in too
    // many packets.
    for (int i = 0; i < n; ++i) list.push_back({{"tag", "00"}});
    return list;
}

// Stored as 03 61 62 63 and c5 04 01 02 03 04: 4 + 6 = 10 bytes before the trailer. Later tests
// rely on that 10 for the trailer offset and the used length.
const json kPacketsABC = json::array({{{"tag", "03"}, {"text", "abc"}}, {{"tag", "c5"}, {"payload", "01020304"}}});
// 01 aa: one 1-byte packet; its checksum is 0x000001AA (426).
const json kOnePacket = json::array({{{"tag", "01"}, {"payload", "aa"}}});

// Packets are followed by the trailer byte 0x0C and a four-byte check value, a checksum in section
// 1 and a CRC-32 in section 2. "incorrect length" messages give the segment length and the length
// needed: tag f0 00 14 needs 3 + 20 = 23 bytes where 10 exist. For fc 00 ff ff ff fc the need is 6
// + 4294967292 = 4294967298, which 32-bit arithmetic would turn into 2 and let pass. The limit of
// 255 packets is tested on both sides.
std::vector<WalkCase> walkCases() {
    // A check of "wrong" is stored as the right value with all bits inverted, here 4294967295 -
    // 426 = 4294966869.
    const std::string wrongSum = std::to_string(0x1AAu ^ 0xFFFFFFFFu);
    return {
        {"two packets", 1, {{"packets", kPacketsABC}, {"length", 64}}, {}, 0, 2, {}},
        {"two packets, section 2", 2, {{"packets", kPacketsABC}, {"length", 64}}, {}, 0, 2, {}},
        {"no packets", 1, {{"length", 30}}, {}, 0, 0, {}},
        {"no packets, section 2", 2, json::object(), {}, 0, 0, {}},
        {"no packets, check not 0", 1, {{"check", 1}}, {false, true}, KIPD_BAD_CRC, 0,
         {{KIPD_BAD_CRC, MSG_ERROR, {"SA Segment", "$FRU", "1001", "1", "0"}}}},
        {"tag 0xFE", 1, {{"packets", {{{"tag", "fe 01 02 03 04 05 06 07"}, {"rawTag", true}}}}}, {}, KIPD_BAD_TAG, 0,
         {{KIPD_BAD_TAG, MSG_ERROR, {"$FRU", "unknown type", "4261478915", "67438087"}}}},
        {"tag 0xFF after a packet", 1,
         {{"packets", {{{"tag", "00"}}, {{"tag", "ff ff ff ff 00 00 00 01"}, {"rawTag", true}}}}}, {}, KIPD_BAD_TAG, 0,
         {{KIPD_BAD_TAG, MSG_ERROR, {"$FRU", "unknown type", "4294967295", "1"}}}},
        {"payload past the end", 1,
         {{"packets", {{{"tag", "f0 00 14"}, {"rawTag", true}}}}, {"trailer", false}, {"length", 10}}, {},
         KIPD_BAD_SEGMENT, 0, {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length", "10", "23"}}}},
        {"tag past the end", 1, {{"packets", {{{"tag", "f8 00"}, {"rawTag", true}}}}, {"trailer", false}, {"length", 2}},
         {}, KIPD_BAD_SEGMENT, 0, {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length", "2", "4"}}}},
        {"payload ends at the segment end, no trailer", 1,
         {{"packets", {{{"tag", "03"}, {"text", "abc"}}}}, {"trailer", false}, {"length", 4}}, {}, KIPD_BAD_SEGMENT,
         0, {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length", "4", "5"}}}},
        {"missing trailer", 1, {{"packets", {{{"tag", "03"}, {"text", "abc"}}}}, {"trailer", false}, {"length", 20}},
         {}, KIPD_BAD_SEGMENT, 0, {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length", "20", "21"}}}},
        {"32-bit payload length does not wrap", 1,
         {{"packets", {{{"tag", "fc 00 ff ff ff fc"}, {"rawTag", true}}}}, {"trailer", false}, {"length", 50}}, {},
         KIPD_BAD_SEGMENT, 0, {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length", "50", "4294967298"}}}},
        {"5000-byte payload", 1, {{"offset", 500}, {"packets", {{{"tag", "fc 00"}, {"payloadSize", 5000}}}}}, {}, 0, 1,
         {}},
        {"255 packets", 1, {{"packets", zeroPackets(255)}}, {}, 0, 255, {}},
        {"256 packets", 1, {{"packets", zeroPackets(256)}}, {}, KIPD_BAD_SEGMENT, 0,
         {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "too many packets", "255", "256"}}}},
        {"300 zero bytes", 1, {{"trailer", false}, {"length", 300}}, {}, KIPD_BAD_SEGMENT, 0,
         {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "too many packets"}}}},
        {"wrong checksum, silent", 1, {{"packets", kOnePacket}, {"check", "wrong"}}, {}, KIPD_BAD_CRC, 0, {}},
        {"wrong checksum, reported", 1, {{"packets", kOnePacket}, {"check", "wrong"}}, {false, true}, KIPD_BAD_CRC, 0,
         {{KIPD_BAD_CRC, MSG_ERROR, {"SA Segment", "$FRU", "1003", wrongSum, "426"}}}},
        {"wrong CRC-32, reported", 2, {{"packets", kOnePacket}, {"check", 5}}, {false, true}, KIPD_BAD_CRC, 0,
         {{KIPD_BAD_CRC, MSG_ERROR, {"SA Segment", "$FRU", "7003", "5"}}}},
        {"CRC-32 in section 1", 1, {{"packets", kPacketsABC}, {"checkKind", "crc32"}}, {}, KIPD_BAD_CRC, 0, {}},
        {"checksum in section 2", 2, {{"packets", kPacketsABC}, {"checkKind", "checksum"}}, {}, KIPD_BAD_CRC, 0, {}},
        {"wrong check accepted, silent", 2, {{"packets", kPacketsABC}, {"check", "wrong"}}, {true, false}, 0, 2, {}},
        {"wrong check accepted, reported", 1, {{"packets", kOnePacket}, {"check", "wrong"}}, {true, true}, 0, 1,
         {{KIPD_BAD_CRC_NO_ERR, MSG_WARNING, {"SA Segment", "$FRU", wrongSum, "426"}}}},
        {"no check value: wrong check passes", 1,
         {{"packets", kPacketsABC}, {"check", "wrong"}, {"noCheck", true}}, {}, 0, 2, {}},
        {"no check value: the trailer is still needed", 1,
         {{"packets", kPacketsABC}, {"trailer", false}, {"noCheck", true}, {"length", 20}}, {}, KIPD_BAD_SEGMENT, 0,
         {{KIPD_BAD_SEGMENT, MSG_ERROR, {"$FRU", "incorrect length"}}}},
        {"no packet structure", 1, {{"opaque", true}, {"data", "03 61 62 63 0c 00 00 00 00"}}, {}, 0, 0, {}},
        {"no packet structure, bytes that are no packets", 2, {{"opaque", true}, {"data", "ff ff ff"}}, {}, 0, 0, {}},
    };
}

// Runs the rows of walkCases() against a segment whose header is good, then checks what the walk
// leaves in the cache. The message offsets follow from the start offset: with one two-byte packet
// at 1000 the trailer is at 1002 and the check value at 1003.
TEST_F(ContainerFormat, PacketWalkAndSegmentCheck) {
    for (const WalkCase& c : walkCases()) {
        SCOPED_TRACE(c.name);
        rec.clear();
        make(c.sw);
        src.reset();
        json seg = {{"name", "SA"}, {"offset", c.section == 1 ? 1000 : 7000}};
        // Applied after the defaults, so a row can move the segment, as the 5000-byte payload does
        // with offset 500.
        seg.update(c.segment);
        load(image({section(c.section, {{"segments", {seg}}})}));
        Container* container = info->open(kCI);
        Section* s = info->section(container, c.section);
        // Stops here if the header fails, since the results below are meant to come from the walk.
        ASSERT_EQ(info->populateSegmentObjects(kCI, s), 0);
        Segment* g = s->segments.get();
        ASSERT_NE(g, nullptr);

        // Taken after the header has been read, so the difference shows the reads of the walk
        // alone.
        const int readsBefore = src.reads();
        EXPECT_EQ(info->populatePacketObjects(kCI, g), c.result);
        // Counts the linked packets themselves, apart from numPackets, so a list and a counter
        // that disagree are noticed.
        EXPECT_EQ(testsupport::countPackets(g), c.packets);
        expectMessages(c.messages);
        const bool opaque = (g->segment.descriptor & seeprom::DESC_NO_PACKETS) != 0;
        if (opaque) {
            EXPECT_EQ(src.reads(), readsBefore) << "a segment without packet structure is not read";
        }
        if (c.result == 0) {
            EXPECT_EQ(g->numPackets, c.packets);
            if (!opaque) {
                // A nonzero offset marks the trailer as known, and readVerifiedSegment() depends
                // on that. An opaque segment has no trailer, so nothing is required of it.
                EXPECT_NE(g->trailerOffset, 0u);
            }
        } else {
            // Nothing of a failed segment stays: no packets, no trailer, and
            // the next request walks again.
            EXPECT_EQ(g->numPackets, 0);
            EXPECT_EQ(g->trailerOffset, 0u);
            const int reads = src.reads();
            EXPECT_EQ(info->populatePacketObjects(kCI, g), c.result);
            EXPECT_GT(src.reads(), reads);
        }
    }
}

TEST_F(ContainerFormat, WalkRecordsPacketFacts) {
    make({});
    load(image({section(1, {{"segments", {{{"name", "SA"}, {"offset", 5888}, {"length", 256}, {"packets", kPacketsABC}}}}})}));
    Container* c = info->open(kCI);
    Section* s = info->section(c, 1);
    ASSERT_EQ(info->populateSegmentObjects(kCI, s), 0);
    Segment* g = s->segments.get();
    ASSERT_EQ(info->populatePacketObjects(kCI, g), 0);
    // A device offset: the segment start 5888 plus 10 bytes of packets. The payload offsets below
    // count from the start of the segment instead, so the two must not be mixed.
    EXPECT_EQ(g->trailerOffset, 5898u);
    EXPECT_EQ(g->numPackets, 2);
    const Packet* p1 = g->packets.get();
    ASSERT_NE(p1, nullptr);
    const Packet* p2 = p1->next.get();
    ASSERT_NE(p2, nullptr);
    // Packets are numbered from 1 in the order of the walk.
    EXPECT_EQ(p1->handle, handle::ofPacket(g->handle, 1));
    EXPECT_EQ(p2->handle, handle::ofPacket(g->handle, 2));
    EXPECT_EQ(p1->packet.handle, p1->handle);
    // The tag field holds the first eight stored bytes, unmasked.
    EXPECT_EQ(p1->packet.tag, 0x03616263c5040102ull);
    // The second packet is only six bytes long, so its tag field runs on into the trailer 0x0C and
    // the first byte of the check value, 0xC8. Code that wants the tag alone has to use tagSize.
    EXPECT_EQ(p2->packet.tag, 0xc504010203040cc8ull);
    EXPECT_EQ(p1->tagSize, 1u);
    EXPECT_EQ(p1->payloadLength, 3u);
    EXPECT_EQ(p1->payloadOffset, 1u);
    EXPECT_EQ(p2->tagSize, 2u);
    EXPECT_EQ(p2->payloadLength, 4u);
    // Four bytes of the first packet plus the two-byte tag of the second.
    EXPECT_EQ(p2->payloadOffset, 6u);
    // Walked once: a second request reads nothing.
    const int reads = src.reads();
    EXPECT_EQ(info->populatePacketObjects(kCI, g), 0);
    EXPECT_EQ(src.reads(), reads);
}

TEST_F(ContainerFormat, PayloadReadsNeedAKnownTrailerAndRepeatTheCheck) {
    // Builds the same three segments each time and varies only the check value of SA. A null check
    // leaves the key out, so the builder stores the right value.
    auto describe = [](json check) {
        json seg = {{"name", "SA"}, {"offset", 5888}, {"length", 64}, {"packets", kPacketsABC}};
        if (!check.is_null()) seg["check"] = check;
        // No trailer: its walk fails.
        json bad = {{"name", "SB"}, {"offset", 5000}, {"length", 8}, {"trailer", false},
                    {"packets", json::array({kPacketsABC.at(0)})}};
        // The trailer byte is the segment's last: its check value lies past
        // the end, where other bytes follow on the device.
        json edge = {{"name", "SC"}, {"offset", 4000}, {"length", 1}, {"trailer", false}};
        // The order of the segments stays fixed between calls, so the descriptors parsed from one
        // image still fit the other.
        json d = image({section(1, {{"segments", {seg, bad, edge}}})});
        // Writes the trailer of SC at its single byte and ff ff ff ff right behind it. The
        // checksum of no packets is 0, so those bytes do not match it, yet the SC case expects
        // success: bytes beyond the end must not fail the segment.
        d["patches"] = {{{"offset", 4000}, {"bytes", "0c ff ff ff ff"}}};
        return d;
    };
    struct Case {
        const char* name;
        Switches sw;
        bool damage;  // the check value changes on the device after the walk
        const char* segment;
        bool walk;
        int result;
    } cases[] = {
        {"good", {}, false, "SA", true, 0},
        {"damaged after the walk", {}, true, "SA", true, KIPD_BAD_CRC},
        {"damaged, accepted by the switch", {true, false}, true, "SA", true, 0},
        {"never walked", {}, false, "SA", false, KIPD_BAD_SEGMENT},
        {"walk failed", {}, false, "SB", true, KIPD_BAD_SEGMENT},
        {"check value past the segment end", {}, false, "SC", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.sw);
        src.reset();
        load(describe(nullptr));
        Section* s = info->section(info->open(kCI), 1);
        ASSERT_EQ(info->populateSegmentObjects(kCI, s), 0);
        Segment* g = info->segmentNamed(s, c.segment);
        // The result is deliberately not checked: for SB the walk is meant to fail, and the case
        // judges the read that follows.
        if (c.walk) info->populatePacketObjects(kCI, g);
        // Swaps the bytes under a segment already walked. Its trailer is still known from the
        // cache, so the wrong value can only be found if the payload read repeats the check.
        if (c.damage) load(describe("wrong"));
        const int reads = src.reads();
        // On success the buffer passes to the caller; on failure the pointer has to stay null, so
        // no unverified bytes get out.
        std::unique_ptr<unsigned char[]> data;
        unsigned used = 0;
        EXPECT_EQ(info->readVerifiedSegment(kCI, g, "test", data, used), c.result);
        if (c.result == 0) {
            ASSERT_NE(data, nullptr);
            const bool edge = std::string(c.segment) == "SC";
            // Counts the packet bytes without the trailer, which makes data[used] the trailer byte
            // itself: index 10 for SA, and index 0 for SC, which has no packets.
            EXPECT_EQ(used, edge ? 0u : 10u);
            EXPECT_EQ(data[0], edge ? 0x0C : 0x03);
            EXPECT_EQ(data[used], 0x0C);
        } else {
            EXPECT_EQ(data, nullptr);
        }
        if (c.result == KIPD_BAD_SEGMENT) {
            EXPECT_EQ(src.reads(), reads) << "nothing is read without a known trailer";
        }
    }
}

// The check looks up the container through the segment's handle. No container is opened in this
// test, so both numbers must end in the cache error, and so must a null segment.
TEST_F(ContainerFormat, SegmentCheckNeedsTheCachedContainer) {
    make({});
    Segment orphan;
    orphan.handle = handle::ofSegment(handle::ofSection(handle::ofContainer(9), 1), 1);
    // A trailer with check value 0, which is right for an empty segment under checksum and CRC-32
    // alike. The error can thus only come from the lookup.
    const unsigned char data[5] = {0x0C, 0, 0, 0, 0};
    EXPECT_EQ(info->verifyChecksumCRC32(&orphan, data, 0), KIPD_INVAL_CACHE_HANDLE);
    orphan.handle = handle::ofSegment(handle::ofSection(handle::ofContainer(0xFFFF), 1), 1);
    EXPECT_EQ(info->verifyChecksumCRC32(&orphan, data, 0), KIPD_INVAL_CACHE_HANDLE);
    EXPECT_EQ(info->verifyChecksumCRC32(nullptr, data, 0), KIPD_INVAL_CACHE_HANDLE);
}

// ---------------------------------------------------------------------------
// DIMM rule
// ---------------------------------------------------------------------------

struct Dimm {
    // The defaults describe a DIMM that the rule just forgives, and a case changes one or a few
    // fields to cross a limit. Changing a default here therefore shifts the meaning of every row.
    unsigned type = CT_DIMM;
    unsigned section = 2;
    const char* zqName = "ZQ";
    // Check value stored for the ZQ segment. The rule is considered only for a stored 0; a 1 is
    // refused without its checks being traced.
    unsigned stored = 0;
    // At 0x10D the edition and the timestamp decide; at 0x10C neither matters, and 0x10E is
    // refused.
    unsigned spdVersion = 0x10D;
    unsigned spdDataEd = 0x31;
    // Last value that is forgiven; 989823600 is refused.
    unsigned timestamp = 989823599;
    // Has to agree with size. The forgiven pairs are 0x0B02 with 0x0100, 0x0B03 with 0x0200 and
    // 0x0B04 with 0x0400.
    unsigned fruType = 0x0B03;
    unsigned speed = 0x4B;
    unsigned size = 0x0200;
    bool withSP = true;
    // Long enough for the edition at byte 69. With 69 bytes that field is just missing, with 6 the
    // version at byte 2 and the type at byte 4 still fit, and with 3 the version is cut in half.
    unsigned spLength = 80;
    // Leaves out the second packet, which carries speed and size.
    bool shortZQ = false;
    bool failSPRead = false;
    unsigned zqLength = 0;  // 0: as long as its packets need
};

// Start of SP in section 2, well behind ZQ at 7000. It is also the offset where a read is made to
// fail, so the image and the failure have to share it.
constexpr unsigned kSPOffset = 7800;

// Builds one section with the ZQ segment, holding timestamp, speed and size, and beside it the
// opaque SP segment with version, type and edition. ZQ starts with a 4-byte tag and 183 bytes of
// payload, 187 in all; the second packet adds 2 + 8, so the trailer is at 197 and the check value
// at 7198. Without that packet the check value is at 7188.
json dimmImage(const Dimm& d) {
    std::vector<unsigned char> sp(d.spLength, 0);
    // Stores a value high byte first, working back from its last byte: 0x10D at 2 puts 0x0D at 3
    // and 0x01 at 2. Bytes beyond the end of SP are dropped, which is how a short spLength loses
    // fields.
    auto set = [&](std::size_t at, unsigned v, int width) {
        for (int i = width - 1; i >= 0; --i, v >>= 8) {
            if (at + i < sp.size()) sp[at + i] = static_cast<unsigned char>(v);
        }
    };
    set(2, d.spdVersion, 2);
    set(4, d.fruType, 2);
    set(69, d.spdDataEd, 1);
    std::vector<unsigned char> rec(183, 0x20);
    // The timestamp fills the first four payload bytes, so it lies at bytes 4 to 7 of the segment,
    // behind the tag.
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<unsigned char>(d.timestamp >> (24 - 8 * i));
    // The payload starts at byte 187 + 2 = 189 of the segment. After four zero bytes the speed is
    // at 193 and the size at 195.
    const std::vector<unsigned char> extra = {0, 0, 0, 0, static_cast<unsigned char>(d.speed >> 8),
                                              static_cast<unsigned char>(d.speed),
                                              static_cast<unsigned char>(d.size >> 8),
                                              static_cast<unsigned char>(d.size)};
    json packets = json::array({{{"tag", "f8 00 10"}, {"payload", rec}}});
    if (!d.shortZQ) packets.push_back({{"tag", "c0"}, {"payload", extra}});
    json segments = json::array();
    segments.push_back({{"name", d.zqName}, {"offset", d.section == 2 ? 7000 : 1000}, {"packets", packets},
                        {"check", d.stored}});
    // Has to come before SP is added, while back() is still the ZQ segment.
    if (d.zqLength != 0) segments.back()["length"] = d.zqLength;
    if (d.withSP) {
        segments.push_back(
            {{"name", "SP"}, {"offset", d.section == 2 ? kSPOffset : 2000}, {"opaque", true}, {"data", sp}});
    }
    return image({section(d.section, {{"segments", segments}})});
}

// The calculated CRC-32 does not match the stored value, so the result shows whether the rule
// forgave it. A forgiven DIMM gives result 0 and a warning; a refused one gives the ordinary CRC
// error.
TEST_F(ContainerFormat, DimmRule) {
    struct Case {
        const char* name;
        Dimm dimm;
        int result;
        std::vector<Expect> messages;
        // Expected when the speed is wrong or type and size do not match. Such a case also expects
        // the "Check #4 failed" lines, while a wrong version, edition or time gives those alone.
        int sanityTraces;
        int check4Traces;
    };
    // Starts from the forgiven defaults and applies one change, so a row shows only what sets it
    // apart.
    auto dimm = [](auto change) {
        Dimm d;
        change(d);
        return d;
    };
    const Expect forgiven{KIPD_IGNORE_BAD_DIMM, MSG_WARNING, {"$FRU"}};
    // Fits a full-length ZQ in section 2 with a stored 0. Rows that change the section, name,
    // stored value or length write their own message.
    const Expect refused{KIPD_BAD_CRC, MSG_ERROR, {"ZQ Segment", "$FRU", "7198", "0"}};
    const std::vector<Case> cases = {
        {"forgiven: one second before the limit", Dimm{}, 0, {forgiven}, 0, 0},
        {"refused: at the limit", dimm([](Dimm& d) { d.timestamp = 989823600; }), KIPD_BAD_CRC, {refused}, 0, 3},
        {"forgiven: older SPD version, any edition and time",
         dimm([](Dimm& d) { d.spdVersion = 0x10C; d.spdDataEd = 0x78; d.timestamp = 0xFFFFFFFF; d.fruType = 0x0B02; d.size = 0x0100; }),
         0, {forgiven}, 0, 0},
        {"forgiven: third kind", dimm([](Dimm& d) { d.fruType = 0x0B04; d.size = 0x0400; }), 0, {forgiven}, 0, 0},
        {"refused: other edition", dimm([](Dimm& d) { d.spdDataEd = 0x32; }), KIPD_BAD_CRC, {refused}, 0, 3},
        {"refused: newer SPD version", dimm([](Dimm& d) { d.spdVersion = 0x10E; }), KIPD_BAD_CRC, {refused}, 0, 3},
        {"refused: kind and size do not match", dimm([](Dimm& d) { d.fruType = 0x0B02; }), KIPD_BAD_CRC,
         {refused}, 3, 3},
        {"refused: other speed", dimm([](Dimm& d) { d.speed = 0x4C; }), KIPD_BAD_CRC, {refused}, 3, 3},
        {"refused: stored value not 0", dimm([](Dimm& d) { d.stored = 1; }), KIPD_BAD_CRC,
         {{KIPD_BAD_CRC, MSG_ERROR, {"ZQ Segment", "$FRU", "7198", "1"}}}, 0, 0},
        {"refused: not a DIMM", dimm([](Dimm& d) { d.type = CT_CPU_BOARD; }), KIPD_BAD_CRC, {refused}, 0, 0},
        {"refused: section 1", dimm([](Dimm& d) { d.section = 1; }), KIPD_BAD_CRC,
         {{KIPD_BAD_CRC, MSG_ERROR, {"ZQ Segment", "$FRU", "1198", "0"}}}, 0, 0},
        {"refused: other segment", dimm([](Dimm& d) { d.zqName = "ZR"; }), KIPD_BAD_CRC,
         {{KIPD_BAD_CRC, MSG_ERROR, {"ZR Segment"}}}, 0, 0},
        {"refused: no SP segment", dimm([](Dimm& d) { d.withSP = false; }), KIPD_BAD_CRC,
         {refused, {KIPD_SEG_NOT_FOUND, MSG_ERROR, {"SP", "$FRU"}}}, 0, 0},
        {"refused: SP too short for the edition its version needs", dimm([](Dimm& d) { d.spLength = 69; }),
         KIPD_BAD_CRC, {refused}, 0, 3},
        {"forgiven: SP of six bytes with an older version, which needs no edition",
         dimm([](Dimm& d) { d.spLength = 6; d.spdVersion = 0x10C; d.fruType = 0x0B02; d.size = 0x0100; }), 0,
         {forgiven}, 0, 0},
        {"refused: SP shorter than its version", dimm([](Dimm& d) { d.spLength = 3; }), KIPD_BAD_CRC, {refused}, 0,
         0},
        {"refused: ZQ too short", dimm([](Dimm& d) { d.shortZQ = true; }), KIPD_BAD_CRC,
         {{KIPD_BAD_CRC, MSG_ERROR, {"ZQ Segment", "$FRU", "7188", "0"}}}, 0, 0},
        {"refused: SP cannot be read", dimm([](Dimm& d) { d.failSPRead = true; }), KIPD_BAD_CRC, {refused}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reporting is on and noCRC is off, so that only the DIMM rule can turn the mismatch into
        // success.
        make({false, true});
        src.reset();
        rec.clear();
        const unsigned ci = container_info::make(c.dimm.type, 4, c.dimm.type == CT_DIMM ? 17 : 0);
        load(dimmImage(c.dimm), ci);
        // Set after the image is loaded. Header and descriptors lie elsewhere, so they still
        // parse, and the failure first shows when the rule reads SP.
        if (c.dimm.failSPRead) src.failReadsAt(kSPOffset);
        Container* container = info->open(ci);
        Section* s = info->section(container, c.dimm.section);
        ASSERT_EQ(info->populateSegmentObjects(ci, s), 0);
        Segment* zq = info->segmentNamed(s, c.dimm.zqName);
        ASSERT_NE(zq, nullptr);
        // The rule is applied inside the walk, when the check value of the segment does not match.
        EXPECT_EQ(info->populatePacketObjects(ci, zq), c.result);
        expectMessages(c.messages, ci);
        EXPECT_EQ(rec.traces("Sanity Check failed"), c.sanityTraces);
        EXPECT_EQ(rec.traces("Check #4 failed"), c.check4Traces);
    }
}

TEST_F(ContainerFormat, TheDimmRuleJudgesAPayloadReadAsTheListing) {
    // The speed and size lie past the segment's packets: a payload read,
    // which holds only the packets and the trailer, must forgive alike.
    Dimm d;
    // The segment has only the 187-byte packet but is 256 bytes long, so bytes 193 to 196 belong
    // to it without being part of a packet.
    d.shortZQ = true;
    d.zqLength = 256;
    auto bytes = imgbuild::buildImage(dimmImage(d));
    const unsigned char extra[] = {0x00, 0x4B, 0x02, 0x00};
    // Patched in after the build, at the same segment offsets the second packet would use. They
    // lie behind the trailer and check value, bytes 187 to 191, and leave both unchanged.
    std::copy(std::begin(extra), std::end(extra), bytes.begin() + 7000 + 193);
    make({false, true});
    const unsigned ci = container_info::make(CT_DIMM, 4, 17);
    src.setImage(ci, bytes);
    Container* container = info->open(ci);
    Section* s = info->section(container, 2);
    ASSERT_EQ(info->populateSegmentObjects(ci, s), 0);
    Segment* zq = info->segmentNamed(s, "ZQ");
    ASSERT_NE(zq, nullptr);
    // The rule needs the bytes up to 196, so the descriptor must claim at least 197; otherwise the
    // case would test a segment that is too short.
    ASSERT_GE(zq->segment.length, 197u);
    EXPECT_EQ(info->populatePacketObjects(ci, zq), 0);
    std::unique_ptr<unsigned char[]> data;
    unsigned used = 0;
    // Repeats the check on a buffer that ends before the speed and size. If the rule judged only
    // that buffer, a segment that was just listed would be refused here.
    EXPECT_EQ(info->readVerifiedSegment(ci, zq, "test", data, used), 0);
    EXPECT_EQ(used, 187u) << "less than the rule reads";
}

}  // namespace
