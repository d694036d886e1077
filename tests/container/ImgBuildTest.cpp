// The image builder against a hand-checked image, and its refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ImageCheck.h"
#include "ImgBuild.h"
#include "WorkedExampleImage.h"

namespace {

using nlohmann::json;
using testsupport::kWorkedExample;

std::vector<unsigned char> hex(const char* s) { return imgbuild::parseBytes(s, "test"); }

// Nothing here checks the range: offset + n must stay within image.size(), or the copy reads
// outside the vector.
std::vector<unsigned char> slice(const imgbuild::Image& image, std::size_t offset, std::size_t n) {
    return {image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

TEST(ImgBuild, WritesTheHandCheckedImage) {
    const imgbuild::Image image = imgbuild::buildImage(json::parse(kWorkedExample));
    // ASSERT rather than EXPECT, because the checks below index up to byte 8191 and a shorter
    // image has to end the test here.
    ASSERT_EQ(image.size(), 8192u);
    // The header takes 6 bytes and a segment entry 10, so two segments give 26, the 0x1a in the
    // fourth byte. An entry ends with offset and length, high byte first: 17 00 is 5888 and 01 00
    // is 256, as described for SA.
    EXPECT_EQ(slice(image, 0, 26), hex("08 00 01 1a af 02 53 41 00 00 00 00 17 00 01 00 53 42 20 00 00 00 16 00 01 00"));
    // The two packets take 4 + 6 = 10 bytes, which puts the trailer byte 0c at 5898 and the four
    // check bytes at 5899 to 5902. The last 00 is fill.
    EXPECT_EQ(slice(image, 5888, 16), hex("03 61 62 63 c5 04 01 02 03 04 0c c8 65 66 69 00"));
    EXPECT_EQ(slice(image, 6144, 16), hex("08 00 01 10 e5 01 5a 51 00 00 00 00 1f 00 01 00"));
    EXPECT_EQ(slice(image, 7936, 4), hex("f8 00 10 b7"));
    EXPECT_EQ(image[7936 + 187], 0x0C);
    // Bytes no structure names keep the fill value.
    EXPECT_EQ(image[100], 0x00);
    EXPECT_EQ(image[8191], 0x00);
}

// The value "wrong" stores the complement of the right one (af becomes 50, c8 65 66 69 becomes 37
// 9a 99 96), while a number is stored as given.
TEST(ImgBuild, DeliberateFaultsChangeOnlyTheirField) {
    json good = json::parse(kWorkedExample);
    const imgbuild::Image base = imgbuild::buildImage(good);
    struct Case {
        const char* name;
        json::json_pointer field;
        json value;
        std::size_t offset;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"wrong CRC-8", json::json_pointer("/sections/0/crc8"), "wrong", 4, {0x50}},
        {"given CRC-8", json::json_pointer("/sections/0/crc8"), 0x12, 4, {0x12}},
        {"wrong check value", json::json_pointer("/sections/0/segments/0/check"), "wrong", 5899,
         hex("37 9a 99 96")},
        {"given check value", json::json_pointer("/sections/0/segments/0/check"), 0, 5899, hex("00 00 00 00")},
        {"trailer byte", json::json_pointer("/sections/0/segments/0/trailerTag"), 0x0D, 5898, {0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json d = good;
        // The good description has none of these members; operator[] with a JSON pointer creates
        // the missing one in the copy before the assignment.
        d[c.field] = c.value;
        const imgbuild::Image image = imgbuild::buildImage(d);
        EXPECT_EQ(slice(image, c.offset, c.bytes.size()), c.bytes);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < image.size(); ++i) differ += image[i] != base[i];
        // In these cases every byte of the field differs from the good image, so the field alone
        // uses up the limit and one stray change elsewhere exceeds it. A new trailer byte must
        // therefore leave the check value as it was.
        EXPECT_LE(differ, c.bytes.size());
    }
}

// The builder adds the payload size to the tag: 00 with two payload bytes is stored as 02, and e1
// 22 30 with one byte as e1 22 31. An explicit length replaces the real size, and rawTag keeps the
// tag untouched.
TEST(ImgBuild, TagLengthFieldsFollowThePayloadUnlessOverridden) {
    struct Case {
        const char* name;
        json packet;
        std::vector<unsigned char> stored;
    } cases[] = {
        {"1-byte tag", {{"tag", "00"}, {"payload", "aabb"}}, hex("02 aa bb")},
        {"2-byte 0x80 tag", {{"tag", "81"}, {"payload", "aa"}}, hex("81 01 aa")},
        {"2-byte 0xC0 tag", {{"tag", "c0 e0"}, {"payloadSize", 31}}, {}},
        {"3-byte 0xE0 tag", {{"tag", "e1 22 30"}, {"payload", "aa"}}, hex("e1 22 31 aa")},
        {"3-byte 0xF0 tag", {{"tag", "f0"}, {"payloadSize", 127}}, {}},
        {"6-byte 0xFC tag", {{"tag", "fc 01"}, {"payload", "aa"}}, hex("fc 01 00 00 00 01 aa")},
        {"announced length differs", {{"tag", "00"}, {"payload", "aa"}, {"length", 5}}, hex("05 aa")},
        {"raw tag kept as given", {{"tag", "fe 00"}, {"payload", "aa"}, {"rawTag", true}}, hex("fe 00 aa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json d = {{"sections",
                   {{{"number", 1}, {"segments", {{{"name", "AA"}, {"offset", 1000}, {"length", 200},
                                                   {"packets", {c.packet}}}}}}}}};
        const imgbuild::Image image = imgbuild::buildImage(d);
        // The cases with 31 and 127 payload bytes name no stored bytes: they pass when buildImage
        // accepts them, since a throw fails the test.
        if (!c.stored.empty()) {
            EXPECT_EQ(slice(image, 1000, c.stored.size()), c.stored);
        }
    }
}

// Some cases sit close to a limit: an empty segment needs 5 bytes for its trailer byte and check
// value, so a length of 4 is one short, and 8191 + 2 passes the image end at 8192.
TEST(ImgBuild, RefusesDescriptionsItCannotBuild) {
    struct Case {
        const char* name;
        const char* json;
    } cases[] = {
        {"unknown field", R"({"sections":[{"number":1,"colour":1}]})"},
        {"section number", R"({"sections":[{"number":3}]})"},
        {"name of three characters", R"({"sections":[{"number":1,"segments":[{"name":"ABC","offset":100}]}]})"},
        {"payload too long for the tag",
         R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":100,"packets":[{"tag":"00","payload":"0102030405060708"}]}]}]})"},
        {"invalid tag without rawTag",
         R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":100,"packets":[{"tag":"ff"}]}]}]})"},
        {"trailer byte as a tag",
         R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":100,"packets":[{"tag":"0c"}]}]}]})"},
        {"tag longer than its type",
         R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":100,"packets":[{"tag":"00 00"}]}]}]})"},
        {"segment past the image", R"({"sections":[{"number":2,"segments":[{"name":"AB","offset":8190,"length":10}]}]})"},
        {"body longer than the length",
         R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":100,"length":4}]}]})"},
        {"odd hex digits", R"({"patches":[{"offset":0,"bytes":"abc"}]})"},
        {"not hex", R"({"patches":[{"offset":0,"bytes":"zz"}]})"},
        {"patch past the image", R"({"patches":[{"offset":8191,"bytes":"0102"}]})"},
        {"negative offset", R"({"sections":[{"number":1,"segments":[{"name":"AB","offset":-1}]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception type matters: malformed JSON makes json::parse throw an exception of its
        // own library, so a typo in a case fails the test instead of counting as a refusal.
        EXPECT_THROW(imgbuild::buildImage(json::parse(c.json)), imgbuild::Error);
    }
}

TEST(ImgBuild, ALengthCutInsideTheTrailerLeavesTheBytesPastItToTheNextSegment) {
    // "SZ" holds one empty packet, whose checksum is 0: a reader takes the
    // check value bytes past its length of 2 as 0, so the segment is sound.
    const imgbuild::Image image = imgbuild::buildImage(json::parse(R"({"sections":[{"number":1,"segments":[
        {"name":"SA","offset":5888,"length":256,"packets":[{"tag":"03","text":"abc"}]},
        {"name":"SZ","offset":5886,"length":2,"cutAtLength":true,"packets":[{"tag":"00"}]}]},{"number":2}]})"));
    // SZ keeps 00 and the trailer byte 0c at 5886 and 5887. Uncut it would take 1 + 1 + 4 = 6
    // bytes, and its check value would overwrite the first four bytes of SA at 5888.
    EXPECT_EQ(slice(image, 5886, 6), hex("00 0c 03 61 62 63"));
    const simfmt::ImageView view = simfmt::checkImage(image);
    EXPECT_TRUE(view.valid()) << simfmt::faultText(view);
    // Without the switch the body must fit.
    EXPECT_THROW(imgbuild::buildImage(json::parse(R"({"sections":[{"number":1,"segments":[
        {"name":"SZ","offset":5886,"length":2,"packets":[{"tag":"00"}]}]}]})")),
                 imgbuild::Error);
}

TEST(ImgBuild, PlacesSegmentsWithoutOffsetFromTheSectionEnd) {
    const imgbuild::Image image = imgbuild::buildImage(json::parse(R"({"sections":[{"number":2,"segments":[
        {"name":"AA","length":100},{"name":"BB"}]}]})"));
    // AA at 8192-100; BB (an empty segment, 5 bytes) below it.
    EXPECT_EQ(slice(image, 6144 + 6 + 6, 4), hex("1f 9c 00 64"));
    // The second entry starts 6 + 10 = 16 bytes into the section, and its offset field 6 bytes
    // further. 8192 - 100 - 5 = 8087 is 0x1f97.
    EXPECT_EQ(slice(image, 6144 + 16 + 6, 4), hex("1f 97 00 05"));
    // AA has no packets, so its 100 bytes begin with the trailer byte and a check value of 0.
    EXPECT_EQ(slice(image, 8092, 5), hex("0c 00 00 00 00"));
}

}  // namespace

namespace {

std::string tempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "imgbuild-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy. The
    // caller removes the directory; an empty result means it could not be created.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The shell splits `args` at spaces, so a path containing one would fall apart. The result is -1
// when there is no exit status, as when system itself fails.
int runImgbuild(const std::string& args) {
    const int status = std::system((std::string(IMGBUILD_PATH) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImgBuildCommand, WritesTheImageOrExplainsWhy) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(dir + "/good.json") << kWorkedExample;
    std::ofstream(dir + "/bad.json") << R"({"sections":[{"number":7}]})";
    std::ofstream(dir + "/broken.json") << "{ not json";

    EXPECT_EQ(runImgbuild(dir + "/good.json " + dir + "/good.img"), 0);
    std::ifstream in(dir + "/good.img", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A missing file
    // gives an empty image, which fails the comparison below.
    const imgbuild::Image written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, imgbuild::buildImage(json::parse(kWorkedExample)));

    struct Case {
        const char* name;
        std::string args;
        int status;
    } cases[] = {
        {"description that cannot be built", dir + "/bad.json " + dir + "/bad.img", 1},
        {"not JSON", dir + "/broken.json " + dir + "/broken.img", 1},
        {"no such file", dir + "/missing.json " + dir + "/missing.img", 1},
        {"output not writable", dir + "/good.json " + dir + "/no/such/dir.img", 1},
        {"one argument", dir + "/good.json", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runImgbuild(c.args), c.status);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/bad.img"));
    // Still reached after a failed EXPECT, which does not return from the test.
    std::filesystem::remove_all(dir);
}

}  // namespace
