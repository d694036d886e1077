// The simulator's image checker: built images pass, and each fault a reader
// refuses is found and named.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImageCheck.h"
#include "ImgBuild.h"
#include "WorkedExampleImage.h"

namespace {

using nlohmann::json;

// Walks the parsed view down to packet level. The ASSERT lines stop the test before an index could
// run past a vector that came back shorter than expected. Packet offsets count from the start of
// their segment: "abc" takes one tag byte and three payload bytes, so the second packet starts at
// 4.
TEST(ImageCheck, TheWorkedExampleParsesWhole) {
    const simfmt::ImageView view = simfmt::checkImage(imgbuild::buildImage(json::parse(testsupport::kWorkedExample)));
    ASSERT_TRUE(view.valid()) << simfmt::faultText(view);
    ASSERT_EQ(view.sections.size(), 2u);
    ASSERT_EQ(view.sections[0].segments.size(), 2u);
    const simfmt::SegmentView& sa = view.sections[0].segments[0];
    EXPECT_EQ(sa.name, "SA");
    EXPECT_EQ(sa.offset, 5888u);
    EXPECT_EQ(sa.length, 256u);
    ASSERT_EQ(sa.packets.size(), 2u);
    EXPECT_EQ(sa.packets[1].offset, 4u);
    EXPECT_EQ(sa.packets[1].tagSize, 2u);
    EXPECT_EQ(sa.packets[1].payloadLength, 4u);
    // The second packet starts at 4 and has 2 tag bytes and 4 payload bytes, so the trailer
    // follows at 4 + 2 + 4 = 10.
    EXPECT_EQ(sa.trailerAt, 10u);
    EXPECT_TRUE(view.sections[0].segments[1].packets.empty()) << "an opaque segment is not walked";
    EXPECT_EQ(view.sections[1].segments[0].packets[0].payloadLength, 183u);
}

// Breaks one field of the worked example per case and expects exactly one fault, so a fault that
// set off a second message elsewhere would fail the case too. The length byte, for instance,
// should be 6 + 2 * 10 = 26 for two descriptors, and the case stores 17.
TEST(ImageCheck, FindsEachFaultAReaderRefuses) {
    struct Case {
        const char* name;
        json::json_pointer field;
        json value;
        const char* fault;
    };
    const Case cases[] = {
        {"header CRC-8", json::json_pointer("/sections/0/crc8"), "wrong", "section 1: header CRC-8"},
        {"header tag", json::json_pointer("/sections/1/tag"), 9, "section 2: header tag 9"},
        {"header version", json::json_pointer("/sections/1/version"), 2, "section 2: header version 2"},
        {"length byte", json::json_pointer("/sections/0/length"), 17, "section 1: length byte 17 for 2 descriptors"},
        {"check value", json::json_pointer("/sections/0/segments/0/check"), "wrong",
         "section 1 segment 1 \"SA\": check value"},
        {"CRC-32 in section 1", json::json_pointer("/sections/0/segments/0/checkKind"), "crc32",
         "section 1 segment 1 \"SA\": check value"},
        {"no trailer", json::json_pointer("/sections/1/segments/0/trailer"), false,
         "section 2 segment 1 \"ZQ\": no trailer"},
        {"payload past the end", json::json_pointer("/sections/1/segments/0/packets/0/length"), 300,
         "section 2 segment 1 \"ZQ\": payload past the segment's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json d = json::parse(testsupport::kWorkedExample);
        // The non-const operator[] adds a member the description leaves out, such as crc8, so a
        // case can override a value the builder would otherwise work out.
        d[c.field] = c.value;
        const simfmt::ImageView view = simfmt::checkImage(imgbuild::buildImage(d));
        ASSERT_EQ(view.faults.size(), 1u) << simfmt::faultText(view);
        EXPECT_EQ(view.faults[0], c.fault);
    }
    // A segment whose word says no check passes with any check value.
    json d = json::parse(testsupport::kWorkedExample);
    d["sections"][0]["segments"][0]["check"] = "wrong";
    // The same wrong check value is reported as a fault in the table above; only this flag makes
    // the difference.
    d["sections"][0]["segments"][0]["noCheck"] = true;
    EXPECT_TRUE(simfmt::checkImage(imgbuild::buildImage(d)).valid());
}

// Every sample image the demonstration platform preloads is whole.
TEST(ImageCheck, EverySampleImageIsWhole) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HUX_SAMPLES_DIR "/images")) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        const simfmt::ImageView view = simfmt::checkImage(imgbuild::buildImageFromFile(entry.path().string()));
        EXPECT_TRUE(view.valid()) << simfmt::faultText(view);
        ++checked;
    }
    // Without this count the test would also pass on a directory holding no .json files; at least
    // 21 descriptions must have been checked.
    EXPECT_GT(checked, 20);
}

}  // namespace
