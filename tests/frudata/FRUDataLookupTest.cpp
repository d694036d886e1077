// The packet lookup, the manufacturing-record copy and the per-kind methods
// of FRUData, called in process over an in-memory container store.
#include <gtest/gtest.h>

#include <functional>

#include "FRUData.h"
#include "FakeContainerReader.h"
#include "MsgLib.h"

namespace {

// The installed hook holds the address of this object, so the destructor sets an empty hook before
// `seen` is destroyed; a message logged later would otherwise write into a dead vector. A copy
// would not be hooked itself, and its destructor would drop the original's hook, so use it only as
// a local in the scope to be watched.
class Capture {
public:
    Capture() { setMsgCaptureHook([this](const MsgCapture& m) { seen.push_back(m); }); }
    ~Capture() { setMsgCaptureHook({}); }
    std::vector<int> ids() const {
        std::vector<int> v;
        for (auto& m : seen) v.push_back(m.id);
        return v;
    }
    std::vector<MsgCapture> seen;
};

// Type from bit 24, instance 3 from bit 16, sub-number 0: the same value as word(CT_EXPANDER, 3,
// 0) below. The GetManRec tests store under this word and ask for (CT_EXPANDER, 3, 0), so the two
// must stay in step.
constexpr unsigned kWord = (CT_EXPANDER << 24) | (3 << 16);
// The tag is left-justified in the 64-bit value: with tagBytes 4 the significant bytes are F8 00
// 10 B7, and the four below them must be zero for a lookup to match.
constexpr unsigned long long kManRecTag = 0xF80010B700000000ULL;

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
    std::vector<unsigned char> out;
    for (int b : v) out.push_back(static_cast<unsigned char>(b));
    return out;
}

// The rows are filled by position, so a new field changes every row in lookupCases(). A failing
// row may still have loggedId 0, which demands that the lookup stays silent.
struct LookupCase {
    const char* what;
    FakeContainer container;
    unsigned sectionKind;
    const char* segment;
    unsigned long long tag;
    unsigned tagBytes;
    unsigned bufferLen;
    int expectedRc;
    std::vector<unsigned char> expectedPayload;  // when expectedRc is 0
    int loggedId;                                // 0: nothing logged
    int loggedSeverity;
};

std::vector<LookupCase> lookupCases() {
    std::vector<LookupCase> cases;
    // The two segments share name and tag and differ only in payload, so the bytes returned tell
    // which section the lookup took them from.
    FakeSegment zq{"ZQ", {FakePacket{kManRecTag, bytes({1, 2, 3})}}};
    FakeSegment zqOther{"ZQ", {FakePacket{kManRecTag, bytes({9, 9})}}};

    cases.push_back({"found in the protected section", FakeContainer{{{0, {}}, {1, {zq}}}}, 1, "ZQ", kManRecTag, 4,
                     183, 0, bytes({1, 2, 3}), 0, 0});
    cases.push_back({"the section kind chooses the section", FakeContainer{{{0, {zqOther}}, {1, {zq}}}}, 0, "ZQ",
                     kManRecTag, 4, 183, 0, bytes({9, 9}), 0, 0});
    cases.push_back({"first section of the kind wins", FakeContainer{{{1, {zqOther}}, {1, {zq}}}}, 1, "ZQ",
                     kManRecTag, 4, 183, 0, bytes({9, 9}), 0, 0});
    // The wanted record is present, but in section 0. Asking for kind 1 must fail at the section
    // rather than fall back to another one.
    cases.push_back({"no protected section", FakeContainer{{{0, {zq}}}}, 1, "ZQ", kManRecTag, 4, 183,
                     KIPD_SECT_NOT_FOUND, {}, KIPD_SECT_NOT_FOUND, MSG_ERROR});
    // "ZR" shares its first character with "ZQ", so comparing only that one would wrongly find the
    // record. The "QQ" row that follows does the same for the second character.
    cases.push_back({"no segment of the name", FakeContainer{{{0, {}}, {1, {FakeSegment{"ZR", zq.packets}}}}}, 1,
                     "ZQ", kManRecTag, 4, 183, KIPD_SEG_NOT_FOUND, {}, KIPD_SEG_NOT_FOUND, MSG_ERROR});
    cases.push_back({"both name characters compared",
                     FakeContainer{{{1, {FakeSegment{"QQ", {FakePacket{kManRecTag, bytes({7})}}}, zq}}}}, 1, "ZQ",
                     kManRecTag, 4, 183, 0, bytes({1, 2, 3}), 0, 0});
    // Only the top four bytes of the stored tag count: 0xF80010B712345678 masked to them is
    // 0xF80010B700000000, which equals the lookup tag.
    cases.push_back({"later tag bytes of the packet do not matter",
                     FakeContainer{{{1, {FakeSegment{"ZQ", {FakePacket{0xF80010B712345678ULL, bytes({5})}}}}}}}, 1,
                     "ZQ", kManRecTag, 4, 183, 0, bytes({5}), 0, 0});
    // The mask is applied to the stored tag and not to the one asked for. The stored side ends in
    // 00000000 after masking, the lookup tag in 00000001, so no packet can be equal. A missing
    // packet is a notice, while a missing section or segment is an error.
    cases.push_back({"a lookup tag with bytes past its size never matches", FakeContainer{{{1, {zq}}}}, 1, "ZQ",
                     0xF80010B700000001ULL, 4, 183, KIPD_PACK_NOT_FOUND, {}, KIPD_PACK_NOT_FOUND, MSG_NOTICE});
    // B6 against B7 in the fourth byte: a lookup that compared only three bytes would accept this
    // packet.
    cases.push_back({"a tag differing in its last significant byte",
                     FakeContainer{{{1, {FakeSegment{"ZQ", {FakePacket{0xF80010B600000000ULL, bytes({5})}}}}}}}, 1,
                     "ZQ", kManRecTag, 4, 183, KIPD_PACK_NOT_FOUND, {}, KIPD_PACK_NOT_FOUND, MSG_NOTICE});
    // Both tags mask to 0xF80010B700000000, so the order in the segment decides and the payload 1
    // must come back, not 2.
    cases.push_back({"the first of two packets with the same masked tag",
                     FakeContainer{{{1, {FakeSegment{"ZQ", {FakePacket{0xF80010B7AA000000ULL, bytes({1})},
                                                            FakePacket{0xF80010B7BB000000ULL, bytes({2})}}}}}}},
                     1, "ZQ", kManRecTag, 4, 183, 0, bytes({1}), 0, 0});
    // With tagBytes 1 only the top byte is compared: 0x0A is passed over and 0x09 matches. The
    // buffer length of 1 equals the payload length, so an exact fit must be accepted.
    cases.push_back({"a one-byte tag",
                     FakeContainer{{{1, {FakeSegment{"ZQ", {FakePacket{0x0A12345678000000ULL, bytes({4})},
                                                            FakePacket{0x0912345678000000ULL, bytes({3})}}}}}}},
                     1, "ZQ", 0x0900000000000000ULL, 1, 1, 0, bytes({3}), 0, 0});
    // All 64 bits are significant here. This is the edge for the mask arithmetic: 64 - 8 * 8 gives
    // a shift of 0, whereas shifting a 64-bit value by 8 * 8 = 64 is undefined in C++.
    cases.push_back({"an eight-byte tag",
                     FakeContainer{{{1, {FakeSegment{"ZQ", {FakePacket{0x0102030405060708ULL, bytes({4})}}}}}}}, 1,
                     "ZQ", 0x0102030405060708ULL, 8, 1, 0, bytes({4}), 0, 0});
    // Three payload bytes against a buffer of two. The lookup returns its result without logging,
    // unlike the not-found results, hence loggedId 0 beside a nonzero result.
    cases.push_back({"a payload longer than the buffer", FakeContainer{{{1, {zq}}}}, 1, "ZQ", kManRecTag, 4, 2,
                     KIPD_BUFFER_TOO_SMALL, {}, 0, 0});
    // The segment itself exists, so the result must name the packet as missing and not the
    // segment.
    cases.push_back({"an empty segment", FakeContainer{{{1, {FakeSegment{"ZQ", {}}}}}}, 1, "ZQ", kManRecTag, 4, 183,
                     KIPD_PACK_NOT_FOUND, {}, KIPD_PACK_NOT_FOUND, MSG_NOTICE});
    return cases;
}

TEST(GetSeepromPacket, LookupRules) {
    for (auto& c : lookupCases()) {
        SCOPED_TRACE(c.what);
        FakeContainerReader store;
        store.add(kWord, c.container);
        FRUData data(store);
        std::vector<unsigned char> buf(c.bufferLen + 8, 0xEE);
        // Created after the store and the service, so that only messages from the lookup itself
        // are counted.
        Capture cap;
        int rc = data.GetSeepromPacket(kWord, c.sectionKind, c.segment, c.tag, c.tagBytes, c.bufferLen, buf.data());
        EXPECT_EQ(rc, c.expectedRc);
        if (c.expectedRc == 0) {
            EXPECT_TRUE(std::equal(c.expectedPayload.begin(), c.expectedPayload.end(), buf.begin()));
        }
        if (c.loggedId != 0) {
            // An assertion rather than an expectation, because seen[0] is read next. When it fails
            // it ends the whole test, so the remaining rows do not run.
            ASSERT_EQ(cap.seen.size(), 1u);
            EXPECT_EQ(cap.seen[0].id, c.loggedId);
            EXPECT_EQ(cap.seen[0].severity, c.loggedSeverity);
            // The message has to name the unit, and kWord stands for expander 3.
            EXPECT_NE(cap.seen[0].text.find("EX3"), std::string::npos) << cap.seen[0].text;
        } else {
            EXPECT_TRUE(cap.seen.empty());
        }
    }
}

// The container holds a good record, so the injected result is the only failure the lookup can
// meet. KIPD_BAD_CRC is none of the lookup's own not-found results, which makes a translated
// result visible for each of the eight operations.
TEST(GetSeepromPacket, PassesOnEveryReadFailureUnchanged) {
    const char* ops[] = {FakeContainerReader::OPEN,         FakeContainerReader::NUM_SECTIONS,
                         FakeContainerReader::SECTIONS,     FakeContainerReader::NUM_SEGMENTS,
                         FakeContainerReader::SEGMENTS,     FakeContainerReader::NUM_PACKETS,
                         FakeContainerReader::PACKETS,      FakeContainerReader::PAYLOAD};
    for (const char* op : ops) {
        SCOPED_TRACE(op);
        FakeContainerReader store;
        store.add(kWord, manRecContainer(patternPayload()));
        store.fail(op, KIPD_BAD_CRC);
        FRUData data(store);
        unsigned char buf[183];
        EXPECT_EQ(data.GetSeepromPacket(kWord, 1, "ZQ", kManRecTag, 4, sizeof buf, buf), KIPD_BAD_CRC);
    }
}

// The stored payload is 183 packed bytes, while man_rec has one more byte at offset 161. Payload
// bytes 0 to 160 keep their offset and bytes 161 to 182 move up by one, so code_word starts at the
// even offset 162.
TEST(GetManRec, CopiesEveryFieldAndSkipsThePadByte) {
    FakeContainerReader store;
    const auto payload = patternPayload(1);
    store.add(kWord, manRecContainer(payload));
    FRUData data(store);
    man_rec rec;
    // A known fill makes the untouched pad byte distinguishable from one that was cleared or
    // copied over.
    std::memset(&rec, 0xAA, sizeof rec);
    ASSERT_EQ(data.GetManRec(CT_EXPANDER, 3, 0, rec), 0);
    const auto* r = reinterpret_cast<const unsigned char*>(&rec);
    for (unsigned i = 0; i < 161; ++i) EXPECT_EQ(r[i], payload[i]) << "record byte " << i;
    EXPECT_EQ(r[161], 0xAA) << "the pad byte keeps what the caller's record held";
    for (unsigned i = 161; i < 183; ++i) EXPECT_EQ(r[i + 1], payload[i]) << "payload byte " << i;
    // Fields land where their names say, numbers in stored byte order.
    EXPECT_EQ(std::memcmp(&rec.timestamp, payload.data(), 4), 0);
    // Spot checks on both sides of the pad byte: the part number starts at payload byte 148, the
    // serial number ends at 160, the code word starts at 161 and the short name ends at 182, the
    // last byte.
    EXPECT_EQ(rec.part_number[0], static_cast<char>(payload[148]));
    EXPECT_EQ(rec.serial_number[5], static_cast<char>(payload[160]));
    EXPECT_EQ(std::memcmp(&rec.code_word, payload.data() + 161, 2), 0);
    EXPECT_EQ(rec.short_name[15], static_cast<char>(payload[182]));
}

TEST(GetManRec, FailureLogsTheLookupThenTheRecordAndLeavesTheRecord) {
    FakeContainerReader store;
    FakeContainer noZq;
    // Section 1 exists but holds only "SP", so the lookup gets past the section and fails at the
    // segment.
    noZq.sections.push_back(FakeSection{1, {FakeSegment{"SP", {}}}});
    store.add(kWord, noZq);
    FRUData data(store);
    man_rec rec;
    std::memset(&rec, 0x5C, sizeof rec);
    Capture cap;
    EXPECT_EQ(data.GetManRec(CT_EXPANDER, 3, 0, rec), KIPD_SEG_NOT_FOUND);
    // GetManRec returns the lookup's result unchanged but adds a message of its own after the
    // lookup's. The order shows the cause first and the record that was lost second.
    EXPECT_EQ(cap.ids(), (std::vector<int>{KIPD_SEG_NOT_FOUND, KIPD_GET_PACKET_FAILED}));
    ASSERT_EQ(cap.seen.size(), 2u);
    EXPECT_EQ(cap.seen[1].severity, MSG_ERROR);
    EXPECT_NE(cap.seen[1].text.find("ManR"), std::string::npos) << cap.seen[1].text;
    const auto* r = reinterpret_cast<const unsigned char*>(&rec);
    for (unsigned i = 0; i < sizeof rec; ++i) ASSERT_EQ(r[i], 0x5C) << i;
}

// The final `true` makes the fake store throw the code instead of returning it. GetManRec must let
// the int through to its caller; the check covers the type of the exception, not its value.
TEST(GetManRec, ThrownIntPassesThrough) {
    FakeContainerReader store;
    store.add(kWord, manRecContainer(patternPayload()));
    store.fail(FakeContainerReader::PAYLOAD, MEM_ALLOC_FAILED, true);
    FRUData data(store);
    man_rec rec{};
    EXPECT_THROW(data.GetManRec(CT_EXPANDER, 3, 0, rec), int);
}

// Builds the container word by hand, so the expected values do not depend on the code under test.
// DIMM 31 on expander 9 gives 0x091F00 below the type byte; the lowest byte stays zero.
unsigned word(int type, int inst, int sub) {
    return (static_cast<unsigned>(type) << 24) | (static_cast<unsigned>(inst) << 16) | (static_cast<unsigned>(sub) << 8);
}

using Call = std::function<int(const FRUData&, man_rec&)>;
// Each lambda fixes the unit arguments and leaves the service and record open, so methods with
// different parameter lists fit one table. The service is passed as const, so the per-kind methods
// have to be const as well.
struct KindCase {
    const char* what;
    Call call;
    unsigned expectedWord;
};

TEST(ManRecByKind, ReadsTheContainerOfItsKind) {
    using namespace hux;
    // The device rows pin down how a prom number becomes type and sub-number. C3V proms 1 and 2
    // give subs 0 and 1, while C5V prom 3 gives 0 and prom 1 gives 1. On a ZPCI board the prom
    // also picks the type: 6 and 7 are ZRAX subs 0 and 1, 8 and 9 are OPTLINK subs 0 and 1.
    const std::vector<KindCase> cases = {
        {"CP", [](auto& d, auto& r) { return d.getCPManRec(CSB1, r); }, word(CT_CENTERPLANE, 1, 0)},
        {"CSB", [](auto& d, auto& r) { return d.getCSBManRec(CSB1, r); }, word(CT_CSB, 1, 0)},
        {"SC", [](auto& d, auto& r) { return d.getSCManRec(CSB0, r); }, word(CT_SC, 0, 0)},
        {"SCPer", [](auto& d, auto& r) { return d.getSCPerManRec(CSB1, r); }, word(CT_SC_PERIPHERAL, 1, 0)},
        {"EXB", [](auto& d, auto& r) { return d.getEXBManRec(EXP17, r); }, word(CT_EXPANDER, 17, 0)},
        {"EXB SRAM", [](auto& d, auto& r) { return d.getEXBSRAMManRec(ExpNum(4), r); }, word(CT_EXPANDER_CACHE, 4, 0)},
        {"CPU", [](auto& d, auto& r) { return d.getCPUManRec(ExpNum(5), r); }, word(CT_CPU_BOARD, 5, 0)},
        {"DCPU", [](auto& d, auto& r) { return d.getDCPUManRec(ExpNum(6), r); }, word(CT_DCPU_BOARD, 6, 0)},
        {"CPU E-cache", [](auto& d, auto& r) { return d.getCPUECacheManRec(ExpNum(2), SeeprNum(7), r); }, word(CT_CPU_ECACHE, 2, 7)},
        {"DCPU E-cache", [](auto& d, auto& r) { return d.getDCPUECacheManRec(ExpNum(2), SeeprNum(3), r); }, word(CT_DCPU_ECACHE, 2, 3)},
        {"DIMM", [](auto& d, auto& r) { return d.getDIMMManRec(ExpNum(9), HUX_Dimm(31), r); }, word(CT_DIMM, 9, 31)},
        {"HPCI", [](auto& d, auto& r) { return d.getHPCIManRec(ExpNum(1), r); }, word(CT_HPCI_BOARD, 1, 0)},
        {"HPCI mezzanine", [](auto& d, auto& r) { return d.getHPCIMezzManRec(ExpNum(1), r); }, word(CT_HPCI_MEZZANINE, 1, 0)},
        {"C3V prom 1", [](auto& d, auto& r) { return d.getC3VPCIManRec(ExpNum(1), HpciProm(1), r); }, word(CT_HPCI_C3V, 1, 0)},
        {"C3V prom 2", [](auto& d, auto& r) { return d.getC3VPCIManRec(ExpNum(1), HpciProm(2), r); }, word(CT_HPCI_C3V, 1, 1)},
        {"C5V prom 3", [](auto& d, auto& r) { return d.getC5VPCIManRec(ExpNum(1), HpciProm(3), r); }, word(CT_HPCI_C5V, 1, 0)},
        {"C5V prom 1", [](auto& d, auto& r) { return d.getC5VPCIManRec(ExpNum(1), HpciProm(1), r); }, word(CT_HPCI_C5V, 1, 1)},
        {"ZPCI", [](auto& d, auto& r) { return d.getZPCIManRec(ExpNum(8), r); }, word(CT_ZPCI_BOARD, 8, 0)},
        {"ZPCI prom 1", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(1), r); }, word(CT_ZPCI_C3V, 8, 0)},
        {"ZPCI prom 3", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(3), r); }, word(CT_ZPCI_C5V, 8, 0)},
        {"ZPCI prom 6", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(6), r); }, word(CT_ZPCI_ZRAX_DIMM, 8, 0)},
        {"ZPCI prom 7", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(7), r); }, word(CT_ZPCI_ZRAX_DIMM, 8, 1)},
        {"ZPCI prom 8", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(8), r); }, word(CT_ZPCI_OPTLINK, 8, 0)},
        {"ZPCI prom 9", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(8), HpciProm(9), r); }, word(CT_ZPCI_OPTLINK, 8, 1)},
        {"fan tray", [](auto& d, auto& r) { return d.getFanTrayManRec(FT7, r); }, word(CT_FAN_TRAY, 7, 0)},
        {"power supply", [](auto& d, auto& r) { return d.getPwrSupplyManRec(PS5, r); }, word(CT_POWER_SUPPLY, 5, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeContainerReader store;
        // The shift and the cast leave just the instance byte of the word, for example 17 for
        // EXP17.
        const auto payload = patternPayload(static_cast<unsigned char>(c.expectedWord >> 16));
        store.add(c.expectedWord, manRecContainer(payload));
        FRUData data(store);
        man_rec rec{};
        EXPECT_EQ(c.call(data, rec), 0);
        // The whole list is compared, so a method that first tried another container would fail
        // even if it ended with the right record.
        EXPECT_EQ(store.opened(), std::vector<unsigned>{c.expectedWord});
        // short_name is the last field, payload bytes 167 to 182, so a match shows that the copy
        // reached the end of the record.
        EXPECT_EQ(std::memcmp(rec.short_name, payload.data() + 167, 16), 0);
    }
}

struct RefusedCase {
    const char* what;
    Call call;
    int expectedRc;
};

TEST(ManRecByKind, RefusesUnitsOutOfRangeBeforeAnyRead) {
    using namespace hux;
    // Most rows use the first number past a range, such as expander 18 or DIMM 32. The 256 rows
    // catch a check made after narrowing: 256 cut to eight bits is 0, a valid unit, and uncut it
    // would spill into the neighbouring field of the word. Negative numbers must be refused too.
    const std::vector<RefusedCase> cases = {
        {"CSB 2", [](auto& d, auto& r) { return d.getCSBManRec(CSBNum(2), r); }, INVALID_ARG_RECEIVED},
        {"CP CSB -1", [](auto& d, auto& r) { return d.getCPManRec(CSBNum(-1), r); }, INVALID_ARG_RECEIVED},
        {"SC 2", [](auto& d, auto& r) { return d.getSCManRec(CSBNum(2), r); }, INVALID_ARG_RECEIVED},
        {"SCPer 258", [](auto& d, auto& r) { return d.getSCPerManRec(CSBNum(258), r); }, INVALID_ARG_RECEIVED},
        {"expander 18", [](auto& d, auto& r) { return d.getEXBManRec(ExpNum(18), r); }, INVALID_ARG_RECEIVED},
        {"expander 256 (low bits 0)", [](auto& d, auto& r) { return d.getEXBManRec(ExpNum(256), r); }, INVALID_ARG_RECEIVED},
        {"expander -1", [](auto& d, auto& r) { return d.getCPUManRec(ExpNum(-1), r); }, INVALID_ARG_RECEIVED},
        {"CPU E-cache 8", [](auto& d, auto& r) { return d.getCPUECacheManRec(ExpNum(0), SeeprNum(8), r); }, INVALID_ARG_RECEIVED},
        {"DCPU E-cache 4", [](auto& d, auto& r) { return d.getDCPUECacheManRec(ExpNum(0), SeeprNum(4), r); }, INVALID_ARG_RECEIVED},
        {"DIMM 32", [](auto& d, auto& r) { return d.getDIMMManRec(ExpNum(0), HUX_Dimm(32), r); }, INVALID_ARG_RECEIVED},
        {"DIMM 256 (low bits 0)", [](auto& d, auto& r) { return d.getDIMMManRec(ExpNum(0), HUX_Dimm(256), r); }, INVALID_ARG_RECEIVED},
        {"DIMM on expander 18", [](auto& d, auto& r) { return d.getDIMMManRec(ExpNum(18), HUX_Dimm(0), r); }, INVALID_ARG_RECEIVED},
        {"C3V on expander 300", [](auto& d, auto& r) { return d.getC3VPCIManRec(ExpNum(300), HpciProm(1), r); }, INVALID_ARG_RECEIVED},
        {"ZPCI device on expander 18", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(18), HpciProm(1), r); }, INVALID_ARG_RECEIVED},
        {"fan tray 8", [](auto& d, auto& r) { return d.getFanTrayManRec(FanTrays(8), r); }, INVALID_ARG_RECEIVED},
        {"power supply 6", [](auto& d, auto& r) { return d.getPwrSupplyManRec(PsNum(6), r); }, INVALID_ARG_RECEIVED},
        {"ZPCI prom 2", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(0), HpciProm(2), r); }, KIPD_INVAL_ZPCI_DEV_SPEC},
        {"ZPCI prom 0", [](auto& d, auto& r) { return d.getZPCIDeviceManRec(ExpNum(0), HpciProm(0), r); }, KIPD_INVAL_ZPCI_DEV_SPEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeContainerReader store;
        // Every container a refused call could wrongly reach holds a record.
        for (int t : {CT_CENTERPLANE, CT_CSB, CT_SC, CT_SC_PERIPHERAL, CT_EXPANDER, CT_CPU_BOARD, CT_FAN_TRAY})
            store.add(word(t, 0, 0), manRecContainer(patternPayload()));
        FRUData data(store);
        man_rec rec;
        std::memset(&rec, 0x33, sizeof rec);
        Capture cap;
        EXPECT_EQ(c.call(data, rec), c.expectedRc);
        // Checking the result alone would not be enough: a call could read a container first and
        // refuse afterwards. The count must be zero for the refusal to come before any access.
        EXPECT_EQ(store.calls(), 0) << "no container was opened";
        EXPECT_EQ(rec.description[0], 0x33);
        // The two kinds of refusal differ in their logging: a unit out of range logs exactly one
        // message, while a prom number that no ZPCI device has is only returned.
        if (c.expectedRc == KIPD_INVAL_ZPCI_DEV_SPEC) {
            EXPECT_TRUE(cap.seen.empty());
        } else {
            EXPECT_EQ(cap.ids(), std::vector<int>{INVALID_ARG_RECEIVED});
        }
    }
}

}  // namespace
