#include "ImgBuild.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "ImageFormat.h"

using nlohmann::json;

namespace imgbuild {

namespace {

[[noreturn]] void fail(const std::string& text) { throw Error(text); }

void putBe16(unsigned char* p, std::uint32_t v) { simfmt::putBe(p, 2, v); }
void putBe32(unsigned char* p, std::uint32_t v) { simfmt::putBe(p, 4, v); }

// A number given as a JSON integer or as a string ("0x20000000", "17").
std::uint64_t number(const json& value, const std::string& what) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) {
            fail(what + ": negative number");
        }
        return static_cast<std::uint64_t>(v);
    }
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        try {
            std::size_t used = 0;
            const auto v = std::stoull(s, &used, 0);
            if (used != s.size()) {
                fail(what + ": not a number: " + s);
            }
            return v;
        } catch (const std::logic_error&) {
            fail(what + ": not a number: " + s);
        }
    }
    fail(what + ": a number is needed");
}

std::uint64_t numberIn(const json& value, const std::string& what, std::uint64_t max) {
    const std::uint64_t v = number(value, what);
    if (v > max) {
        fail(what + ": " + std::to_string(v) + " is above " + std::to_string(max));
    }
    return v;
}

std::uint64_t optNumber(const json& obj, const char* key, std::uint64_t fallback, std::uint64_t max,
                        const std::string& where) {
    if (!obj.contains(key) || obj[key].is_null()) {
        return fallback;
    }
    return numberIn(obj[key], where + "." + key, max);
}

bool optBool(const json& obj, const char* key, bool fallback, const std::string& where) {
    if (!obj.contains(key) || obj[key].is_null()) {
        return fallback;
    }
    if (!obj[key].is_boolean()) {
        fail(where + "." + key + ": true or false is needed");
    }
    return obj[key].get<bool>();
}

// A value that is either a number or the word "wrong" (the right value
// with every bit flipped). Returns whether the field is present.
bool checkOverride(const json& obj, const char* key, std::uint32_t right, std::uint32_t mask, std::uint32_t& out,
                   const std::string& where) {
    if (!obj.contains(key) || obj[key].is_null()) {
        return false;
    }
    const json& v = obj[key];
    if (v.is_string() && v.get<std::string>() == "wrong") {
        out = (right ^ 0xFFFFFFFFu) & mask;
    } else {
        out = static_cast<std::uint32_t>(numberIn(v, where + "." + key, mask));
    }
    return true;
}

void requireObject(const json& value, const std::string& where, std::initializer_list<const char*> keys) {
    if (!value.is_object()) {
        fail(where + ": an object is needed");
    }
    for (const auto& item : value.items()) {
        if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; }) == keys.end()) {
            fail(where + ": unknown field \"" + item.key() + "\"");
        }
    }
}

void put(Image& image, std::size_t offset, const std::vector<unsigned char>& bytes, const std::string& where) {
    if (offset > image.size() || bytes.size() > image.size() - offset) {
        fail(where + ": bytes at " + std::to_string(offset) + " (" + std::to_string(bytes.size()) +
             ") run past the image");
    }
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The stored bytes of one packet: its tag, with the length field set from
// the payload unless the tag is to be taken as given, then the payload.
std::vector<unsigned char> buildPacket(const json& pkt, const std::string& where) {
    requireObject(pkt, where, {"tag", "payload", "text", "payloadSize", "payloadFill", "length", "rawTag"});
    if (!pkt.contains("tag")) {
        fail(where + ": a tag is needed");
    }
    std::vector<unsigned char> tag = parseBytes(pkt["tag"], where + ".tag");
    if (tag.empty()) {
        fail(where + ".tag: at least one byte is needed");
    }

    std::vector<unsigned char> payload;
    if (pkt.contains("payload")) {
        payload = parseBytes(pkt["payload"], where + ".payload");
    } else if (pkt.contains("text")) {
        if (!pkt["text"].is_string()) {
            fail(where + ".text: a string is needed");
        }
        const std::string text = pkt["text"].get<std::string>();
        payload.assign(text.begin(), text.end());
    }
    if (pkt.contains("payloadSize")) {
        const auto size = numberIn(pkt["payloadSize"], where + ".payloadSize", 0xFFFF);
        const auto fill = static_cast<unsigned char>(optNumber(pkt, "payloadFill", 0, 0xFF, where));
        payload.resize(static_cast<std::size_t>(size), fill);
    }

    if (optBool(pkt, "rawTag", false, where)) {
        tag.insert(tag.end(), payload.begin(), payload.end());
        return tag;
    }

    const simfmt::TagShape shape = simfmt::tagShape(tag[0]);
    if (shape.size == 0) {
        fail(where + ".tag: first byte " + std::to_string(tag[0]) + " is not a valid tag (use rawTag)");
    }
    if (tag[0] == simfmt::TRAILER_TAG) {
        fail(where + ".tag: 0x0C is the trailer, not a packet (use rawTag)");
    }
    if (tag.size() < shape.size) {
        tag.resize(shape.size, 0);
    } else if (tag.size() > shape.size) {
        fail(where + ".tag: " + std::to_string(tag.size()) + " bytes for a tag of " + std::to_string(shape.size));
    }
    std::uint64_t announced = payload.size();
    if (pkt.contains("length") && !pkt["length"].is_null()) {
        announced = number(pkt["length"], where + ".length");
    }
    if (!simfmt::setTagLength(shape, tag.data(), announced)) {
        fail(where + ": payload length " + std::to_string(announced) + " does not fit the tag (at most " +
             std::to_string(simfmt::tagMaxLength(shape)) + ")");
    }
    tag.insert(tag.end(), payload.begin(), payload.end());
    return tag;
}

struct SegmentPlan {
    std::string where;
    const json* desc;
    std::uint32_t descriptor;
    unsigned offset;
    unsigned length;
    std::vector<unsigned char> body;  // what is written at the segment's offset
};

// The segment's bytes from its first byte: packets, trailer (unless left
// out) or, for an opaque segment, the data given.
std::vector<unsigned char> buildSegmentBody(const json& seg, std::uint32_t descriptor, simfmt::CheckKind sectionCheck,
                                            const std::string& where) {
    std::vector<unsigned char> body;
    if (seg.contains("data")) {
        body = parseBytes(seg["data"], where + ".data");
    }
    const bool opaque = (descriptor & simfmt::WORD_OPAQUE) != 0;
    if (opaque && !seg.contains("packets")) {
        return body;
    }
    if (seg.contains("packets")) {
        if (!seg["packets"].is_array()) {
            fail(where + ".packets: an array is needed");
        }
        for (std::size_t i = 0; i < seg["packets"].size(); ++i) {
            const auto pkt = buildPacket(seg["packets"][i], where + ".packets[" + std::to_string(i) + "]");
            body.insert(body.end(), pkt.begin(), pkt.end());
        }
    }
    if (!optBool(seg, "trailer", true, where)) {
        return body;
    }
    std::string kind = sectionCheck == simfmt::CheckKind::CRC32 ? "crc32" : "checksum";
    if (seg.contains("checkKind")) {
        if (!seg["checkKind"].is_string()) {
            fail(where + ".checkKind: \"crc32\" or \"checksum\" is needed");
        }
        kind = seg["checkKind"].get<std::string>();
        if (kind != "crc32" && kind != "checksum") {
            fail(where + ".checkKind: \"crc32\" or \"checksum\" is needed");
        }
    }
    const std::uint32_t right = simfmt::segmentCheck(kind == "crc32" ? simfmt::CheckKind::CRC32 : simfmt::CheckKind::CHECKSUM,
                                                     body.data(), body.size());
    std::uint32_t check = right;
    checkOverride(seg, "check", right, 0xFFFFFFFFu, check, where);
    const auto trailerTag =
        static_cast<unsigned char>(optNumber(seg, "trailerTag", simfmt::TRAILER_TAG, 0xFF, where));
    unsigned char trailer[simfmt::TRAILER_SIZE] = {trailerTag};
    putBe32(trailer + 1, check);
    body.insert(body.end(), trailer, trailer + simfmt::TRAILER_SIZE);
    return body;
}

std::uint32_t descriptorWord(const json& seg, const std::string& where) {
    auto word = static_cast<std::uint32_t>(optNumber(seg, "descriptor", 0, 0xFFFFFFFFu, where));
    if (optBool(seg, "fixed", false, where)) word |= simfmt::WORD_FIXED;
    if (optBool(seg, "opaque", false, where)) word |= simfmt::WORD_OPAQUE;
    if (optBool(seg, "noCheck", false, where)) word |= simfmt::WORD_NO_CHECK;
    return word;
}

void buildSection(Image& image, const json& sec, const std::string& where) {
    requireObject(sec, where,
                  {"number", "tag", "version", "length", "numSegments", "crc8", "segments", "present"});
    const auto number = optNumber(sec, "number", 0, 2, where);
    if (number != 1 && number != 2) {
        fail(where + ".number: 1 or 2 is needed");
    }
    const simfmt::SectionPlace& layout = simfmt::SECTION_PLACES[number - 1];
    if (!optBool(sec, "present", true, where)) {
        return;
    }
    const json segments = sec.contains("segments") ? sec["segments"] : json::array();
    if (!segments.is_array()) {
        fail(where + ".segments: an array is needed");
    }
    if (segments.size() > 255) {
        fail(where + ".segments: more than 255 descriptors");
    }

    // Segments without an offset are placed from the section's end downwards.
    std::vector<SegmentPlan> plans;
    auto top = static_cast<unsigned>(layout.offset + layout.length);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const json& seg = segments[i];
        const std::string at = where + ".segments[" + std::to_string(i) + "]";
        requireObject(seg, at,
                      {"name", "descriptor", "fixed", "opaque", "noCheck", "offset", "length", "packets", "data",
                       "trailer", "check", "checkKind", "trailerTag", "cutAtLength"});
        SegmentPlan plan{at, &seg, descriptorWord(seg, at), 0, 0, {}};
        plan.body = buildSegmentBody(seg, plan.descriptor, layout.check, at);
        plan.length = static_cast<unsigned>(optNumber(seg, "length", plan.body.size(), 0xFFFF, at));
        if (optBool(seg, "cutAtLength", false, at) && plan.body.size() > plan.length) {
            // A length that ends inside the body (a trailer whose last bytes
            // a reader takes as 0): what lies past it is not the segment's.
            plan.body.resize(plan.length);
        }
        if (plan.body.size() > plan.length) {
            fail(at + ": " + std::to_string(plan.body.size()) + " bytes do not fit the segment length " +
                 std::to_string(plan.length));
        }
        if (seg.contains("offset") && !seg["offset"].is_null()) {
            plan.offset = static_cast<unsigned>(numberIn(seg["offset"], at + ".offset", 0xFFFF));
        } else {
            if (plan.length > top - layout.offset) {
                fail(at + ": no room to place the segment");
            }
            top -= plan.length;
            plan.offset = top;
        }
        plans.push_back(std::move(plan));
    }

    // Segment bodies first: descriptor bytes a count byte names beyond the
    // written descriptors are whatever the image holds there.
    for (const SegmentPlan& plan : plans) {
        if (plan.offset + std::size_t{plan.length} > image.size()) {
            fail(plan.where + ": the segment runs past the image");
        }
        put(image, plan.offset, plan.body, plan.where);
    }

    const unsigned n = static_cast<unsigned>(plans.size());
    const unsigned count = static_cast<unsigned>(optNumber(sec, "numSegments", n, 0xFF, where));
    const unsigned covered = simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * std::max(n, count);
    std::vector<unsigned char> header(covered, 0);
    header[0] = static_cast<unsigned char>(optNumber(sec, "tag", simfmt::HEADER_TAG, 0xFF, where));
    putBe16(header.data() + 1,
                     static_cast<std::uint16_t>(optNumber(sec, "version", simfmt::HEADER_VERSION, 0xFFFF, where)));
    header[3] = static_cast<unsigned char>(
        optNumber(sec, "length", (simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * n) & 0xFFu, 0xFF, where));
    header[5] = static_cast<unsigned char>(count);
    for (unsigned i = 0; i < n; ++i) {
        unsigned char* d = header.data() + simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * i;
        const json& seg = *plans[i].desc;
        std::vector<unsigned char> name;
        if (seg.contains("name") && seg["name"].is_string()) {
            const std::string s = seg["name"].get<std::string>();
            name.assign(s.begin(), s.end());
        } else if (seg.contains("name")) {
            name = parseBytes(seg["name"], plans[i].where + ".name");
        }
        if (name.size() != 2) {
            fail(plans[i].where + ".name: two characters are needed");
        }
        d[0] = name[0];
        d[1] = name[1];
        putBe32(d + 2, plans[i].descriptor);
        putBe16(d + 6, static_cast<std::uint16_t>(plans[i].offset));
        putBe16(d + 8, static_cast<std::uint16_t>(plans[i].length));
    }
    // The CRC-8 covers what a reader checks: the header and as many
    // descriptors as the count byte names.
    const unsigned checked = simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * count;
    // Bytes past the descriptors written are what the image holds there.
    for (unsigned i = simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * n; i < covered; ++i) {
        const std::size_t at = layout.offset + i;
        header[i] = at < image.size() ? image[at] : 0;
    }
    header[simfmt::HEADER_CRC_AT] = 0;
    const std::uint32_t right = simfmt::crc8(header.data(), std::min<std::size_t>(checked, covered));
    std::uint32_t crc = right;
    checkOverride(sec, "crc8", right, 0xFFu, crc, where);
    header[simfmt::HEADER_CRC_AT] = static_cast<unsigned char>(crc);

    header.resize(simfmt::HEADER_SIZE + simfmt::DESCRIPTOR_SIZE * n);
    put(image, layout.offset, header, where);
}

}  // namespace

std::vector<unsigned char> parseBytes(const json& value, const std::string& what) {
    std::vector<unsigned char> out;
    if (value.is_array()) {
        for (const json& b : value) {
            out.push_back(static_cast<unsigned char>(numberIn(b, what, 0xFF)));
        }
        return out;
    }
    if (!value.is_string()) {
        fail(what + ": a hex string or an array of bytes is needed");
    }
    std::string digits;
    for (char c : value.get<std::string>()) {
        if (c == ' ' || c == ':' || c == '\t' || c == '\n') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            fail(what + ": not a hex digit: '" + std::string(1, c) + "'");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        fail(what + ": an odd number of hex digits");
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Image buildImage(const json& description) {
    requireObject(description, "image", {"size", "fill", "sections", "patches", "comment"});
    const auto size = static_cast<std::size_t>(optNumber(description, "size", simfmt::IMAGE_SIZE, 1u << 20, "image"));
    const auto fill = static_cast<unsigned char>(optNumber(description, "fill", 0, 0xFF, "image"));
    Image image(size, fill);

    if (description.contains("sections")) {
        const json& sections = description["sections"];
        if (!sections.is_array()) {
            fail("image.sections: an array is needed");
        }
        for (std::size_t i = 0; i < sections.size(); ++i) {
            buildSection(image, sections[i], "sections[" + std::to_string(i) + "]");
        }
    }
    if (description.contains("patches")) {
        const json& patches = description["patches"];
        if (!patches.is_array()) {
            fail("image.patches: an array is needed");
        }
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const std::string where = "patches[" + std::to_string(i) + "]";
            requireObject(patches[i], where, {"offset", "bytes"});
            if (!patches[i].contains("offset") || !patches[i].contains("bytes")) {
                fail(where + ": offset and bytes are needed");
            }
            const auto offset = static_cast<std::size_t>(numberIn(patches[i]["offset"], where + ".offset", size));
            put(image, offset, parseBytes(patches[i]["bytes"], where + ".bytes"), where);
        }
    }
    return image;
}

Image buildImageFromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail("cannot open " + path);
    }
    json description;
    try {
        description = json::parse(in, nullptr, true, true);
    } catch (const json::parse_error& e) {
        fail(path + ": " + e.what());
    }
    return buildImage(description);
}

void writeImageFile(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        fail("cannot create " + path);
    }
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) {
        fail("cannot write " + path);
    }
}

}  // namespace imgbuild
