// Packet appends and deletions and payload updates against platsim as a
// process, and the replay of the checkpoint records they (and the segment
// updates) leave open when a write fails: a second failover service
// becoming main replays them, as the daemon on the other system controller
// would.
//
// After every operation the device image is parsed again through a fresh
// cache: headers, packet walks, and each payload read back with the
// segment's check verified (checksum in section 1, CRC-32 in section 2).
#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <mutex>
#include <tuple>

#include "AutoLock.h"
#include "UpdateTestSupport.h"
#include "crcutils.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// Section 1: "SA" with two packets, "SE" empty (300 bytes), "SF" (100
// bytes, 90 of them used by one packet). Section 2: "ZQ" with one packet,
// "ZE" empty.
const char* kPackets = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256,
     "packets": [{"tag": "03", "text": "abc"}, {"tag": "c5", "payload": "01 02 03 04"}]},
    {"name": "SE", "offset": 5588, "length": 300, "packets": []},
    {"name": "SF", "offset": 5488, "length": 100, "packets": [{"tag": "f0 00", "payloadSize": 87}]}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]},
    {"name": "ZE", "offset": 7680, "length": 256, "packets": []}]}
]})";

using Writes = std::vector<std::pair<long long, long long>>;

Bytes pattern(unsigned n, unsigned char seed) {
    Bytes b(n);
    for (unsigned i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + 7 * i);
    return b;
}


// The check value a trailer must hold over `bytes` in the given section.
std::uint32_t expectedCheck(int section, const Bytes& bytes) {
    const int n = static_cast<int>(bytes.size());
    return section == 1 ? compute_crc32(bytes.data(), n) : compute_checksum32(bytes.data(), n);
}

// The payloads of a segment as a fresh cache reads them from the device:
// every read verifies the segment's check.
::testing::AssertionResult payloadsOnDevice(int section, const char* name, const std::vector<Bytes>& expected) {
    SeepromInfo fresh(SeepromInfo::Settings{});
    unsigned long long container = 0;
    section_t secs[2];
    int n = 0;
    if (fresh.openContainer(kWord, container) != 0 || fresh.getSections(container, secs, 2, sizeof secs, n) != 0)
        return ::testing::AssertionFailure() << "container not listed";
    segment_t segs[24];
    if (int rc = fresh.getSegments(secs[section].handle, segs, 24, sizeof segs, n); rc != 0)
        return ::testing::AssertionFailure() << "segments " << rc;
    const segment_t* seg = nullptr;
    for (int i = 0; i < n; ++i)
        if (segs[i].name[0] == name[0] && segs[i].name[1] == name[1]) seg = &segs[i];
    if (seg == nullptr) return ::testing::AssertionFailure() << name << " not found";
    packet_t packets[16];
    if (int rc = fresh.getPackets(seg->handle, packets, 16, sizeof packets, n); rc != 0)
        return ::testing::AssertionFailure() << "packets " << rc;
    if (n != static_cast<int>(expected.size()))
        return ::testing::AssertionFailure() << n << " packets, expected " << expected.size();
    for (int i = 0; i < n; ++i) {
        Bytes got(4096);
        int len = 0;
        if (int rc = fresh.getPayload(packets[i].handle, got.data(), static_cast<unsigned>(got.size()), len); rc != 0)
            return ::testing::AssertionFailure() << "payload " << i << ": " << rc;
        got.resize(static_cast<std::size_t>(len));
        if (got != expected[static_cast<std::size_t>(i)])
            return ::testing::AssertionFailure() << "payload " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

class Packets : public Updates {
public:
    void SetUp() override {
        Updates::SetUp();
        control("nokd", "failwrite-clear");
        control("qvad", "csb 0 fail 0");
        control("qvad", "csb 1 fail 0");
        settings.update.payloadPause = std::chrono::milliseconds(5);
        settings.update.payloadLimit = std::chrono::milliseconds(2000);
        load(kPackets);
    }
    // The cached packets of a segment, listed through the fixture's cache.
    std::vector<packet_t> packets(int section, const char* name) {
        const segment_t* s = find(section, name);
        std::vector<packet_t> out(32);
        int n = 0;
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return {};
        EXPECT_EQ(info->getPackets(s->handle, out.data(), 32, 32 * sizeof(packet_t), n), 0);
        out.resize(static_cast<std::size_t>(std::max(n, 0)));
        return out;
    }
    // A segment's handle, its packets listed (an append needs to know
    // where its trailer lies).
    unsigned long long segmentHandle(int section, const char* name) {
        const segment_t* s = find(section, name);
        if (s == nullptr) return 0;
        int n = 0;
        EXPECT_EQ(info->getNumPackets(s->handle, n), 0);
        return s->handle;
    }
};

TEST_F(Packets, AppendWritesTagPayloadAndTheSectionsCheck) {
    struct Case {
        const char* what;
        int section;
        const char* segment;
        unsigned segOffset;
        std::vector<unsigned> tag;
        unsigned payloadLength;
        bool nullPayload;
        Writes writes;
        std::vector<Bytes> before;  // the segment's payloads before the append
    };
    const Bytes abc{'a', 'b', 'c'};
    const Bytes sa2{1, 2, 3, 4};
    const Case cases[] = {
        {"4-byte tag, 183 bytes into an empty segment", 0, "SE", 5588, {0xF8, 0x00, 0x00, 0xB7}, 183, false,
         {{5588, 192}}, {}},
        {"2-byte tag after two packets", 0, "SA", 5888, {0xC3, 0x03}, 3, false, {{5898, 10}}, {abc, sa2}},
        {"null payload puts zeros", 0, "SE", 5588, {0x02}, 2, true, {{5588, 8}}, {}},
        {"protected section: CRC-32", 1, "ZE", 7680, {0xE0, 0x00, 0x05}, 5, false, {{7680, 13}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(kPackets);
        const unsigned long long seg = segmentHandle(c.section, c.segment);
        const Bytes payload = c.nullPayload ? Bytes(c.payloadLength, 0) : pattern(c.payloadLength, 0x41);
        packet_t req{};
        req.tag = tagField(c.tag);
        unsigned long long out = 0;
        ASSERT_EQ(info->appendPacket(seg, &req, c.nullPayload ? nullptr : payload.data(), c.payloadLength, out), 0);
        EXPECT_EQ(out, seg);
        EXPECT_EQ(handle::packetNum(req.handle), c.before.size() + 1);
        EXPECT_EQ(deviceWrites(), c.writes);

        // The bytes written: the tag, the payload, 0x0C and the check over
        // every packet byte of the segment.
        const Bytes dev = deviceImage();
        const unsigned segOffset = c.segOffset;
        const unsigned end = static_cast<unsigned>(c.writes.front().first + c.writes.front().second) - 5;
        const Bytes packetBytes = slice(dev, segOffset, end - segOffset);
        EXPECT_EQ(dev[end], 0x0C);
        EXPECT_EQ(seeprom::be32(dev.data() + end + 1), expectedCheck(c.section, packetBytes));
        EXPECT_TRUE(soundImage(dev));
        std::vector<Bytes> after = c.before;
        after.push_back(payload);
        EXPECT_TRUE(payloadsOnDevice(c.section, c.segment, after));

        // The cache knows the new packet without reading the device again.
        const auto cached = packets(c.section, c.segment);
        ASSERT_EQ(cached.size(), after.size());
        EXPECT_EQ(cached.back().handle, req.handle);
        Bytes got(512);
        int len = 0;
        EXPECT_EQ(info->getPayload(req.handle, got.data(), 512, len), 0);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + len), payload);
        EXPECT_TRUE(openSessions().empty());
        EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1") << "the update lock is released";
    }
}

TEST_F(Packets, DeleteMovesTheLaterPacketsDownAndKeepsTheirHandles) {
    const Bytes abc{'a', 'b', 'c'};
    const Bytes sa2{1, 2, 3, 4};
    // The only packet: the segment is left with an empty trailer.
    const auto sf = packets(0, "SF");
    ASSERT_EQ(sf.size(), 1u);
    unsigned long long out = 0;
    ASSERT_EQ(info->deletePacket(sf[0].handle, out), 0);
    EXPECT_EQ(out, segmentHandle(0, "SF"));
    EXPECT_EQ(deviceWrites(), (Writes{{5488, 5}}));
    EXPECT_EQ(slice(deviceImage(), 5488, 5), hexBytes("0c00000000"));
    EXPECT_TRUE(payloadsOnDevice(0, "SF", {}));

    // The first of two: the second moves to the segment's start.
    ASSERT_EQ(ctl->clearJournal(), 0);
    const auto sa = packets(0, "SA");
    ASSERT_EQ(sa.size(), 2u);
    ASSERT_EQ(info->deletePacket(sa[0].handle, out), 0);
    EXPECT_EQ(deviceWrites(), (Writes{{5888, 11}}));
    const Bytes dev = deviceImage();
    EXPECT_EQ(slice(dev, 5888, 6), hexBytes("c50401020304"));
    EXPECT_TRUE(soundImage(dev));
    EXPECT_TRUE(payloadsOnDevice(0, "SA", {sa2}));
    Bytes got(16);
    int len = 0;
    EXPECT_EQ(info->getPayload(sa[1].handle, got.data(), 16, len), 0) << "the second packet's handle stays valid";
    EXPECT_EQ(Bytes(got.begin(), got.begin() + len), sa2);
    EXPECT_EQ(info->getPayload(sa[0].handle, got.data(), 16, len), KIPD_INVAL_CACHE_HANDLE);
    // A packet appended next takes the freed number.
    packet_t req{};
    req.tag = tagField({0x03});
    ASSERT_EQ(info->appendPacket(segmentHandle(0, "SA"), &req, abc.data(), 3, out), 0);
    EXPECT_EQ(handle::packetNum(req.handle), handle::packetNum(sa[0].handle));
    EXPECT_TRUE(payloadsOnDevice(0, "SA", {sa2, abc}));
    EXPECT_TRUE(openSessions().empty());
}

TEST_F(Packets, UpdatePayloadRewritesPayloadAndCheckInPlace) {
    struct Case {
        const char* what;
        int section;
        const char* segment;
        int index;
        Writes writes;
    };
    const Case cases[] = {
        {"section 1, the second packet", 0, "SA", 1, {{5894, 4}, {5899, 4}}},
        {"section 2", 1, "ZQ", 0, {{7940, 183}, {8124, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(kPackets);
        const auto cached = packets(c.section, c.segment);
        const packet_t pkt = cached.at(static_cast<std::size_t>(c.index));
        const Bytes payload = pattern(static_cast<unsigned>(c.writes[0].second), 0x90);
        unsigned long long out = 0;
        ASSERT_EQ(info->updatePayload(pkt.handle, payload.data(), static_cast<unsigned>(payload.size()), out), 0);
        EXPECT_EQ(out, pkt.handle);
        EXPECT_EQ(deviceWrites(), c.writes);
        EXPECT_TRUE(soundImage(deviceImage()));
        Bytes got(512);
        int len = 0;
        EXPECT_EQ(info->getPayload(pkt.handle, got.data(), 512, len), 0);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + len), payload);
        EXPECT_TRUE(openSessions().empty());
        EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1");
    }
    // The other payloads stay: SA's first packet still reads "abc".
    load(kPackets);
    const auto sa = packets(0, "SA");
    const Bytes fresh{9, 8, 7, 6};
    unsigned long long out = 0;
    ASSERT_EQ(info->updatePayload(sa[1].handle, fresh.data(), 4, out), 0);
    EXPECT_TRUE(payloadsOnDevice(0, "SA", {Bytes{'a', 'b', 'c'}, fresh}));
}

TEST_F(Packets, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        RoleType role;
        std::function<int(Packets&)> call;
        int expected;
    };
    const Bytes four{1, 2, 3, 4};
    auto append = [](const char* seg, std::vector<unsigned> tag, const void* payload, unsigned len) {
        return [=](Packets& t) {
            packet_t r{};
            r.tag = tagField(tag);
            unsigned long long o = 0;
            return t.info->appendPacket(t.segmentHandle(0, seg), &r, payload, len, o);
        };
    };
    const Case cases[] = {
        {"append while spare", hux::SPARE, append("SE", {0x02}, nullptr, 0), KIPD_ROLE_NOT_MAIN},
        {"delete while spare", hux::SPARE,
         [](Packets& t) { unsigned long long o = 0; return t.info->deletePacket(t.packets(0, "SA")[0].handle, o); },
         KIPD_ROLE_NOT_MAIN},
        {"update while spare", hux::SPARE,
         [four](Packets& t) { unsigned long long o = 0;
                              return t.info->updatePayload(t.packets(0, "SA")[1].handle, four.data(), 4, o); },
         KIPD_ROLE_NOT_MAIN},
        {"null request", hux::MAIN,
         [](Packets& t) { unsigned long long o = 0;
                          return t.info->appendPacket(t.segmentHandle(0, "SE"), nullptr, nullptr, 0, o); },
         KIPD_INVALID_ARGUMENT},
        {"null payload for an update", hux::MAIN,
         [](Packets& t) { unsigned long long o = 0;
                          return t.info->updatePayload(t.packets(0, "SA")[1].handle, nullptr, 4, o); },
         KIPD_INVALID_ARGUMENT},
        {"update one byte short", hux::MAIN,
         [four](Packets& t) { unsigned long long o = 0;
                              return t.info->updatePayload(t.packets(0, "SA")[1].handle, four.data(), 3, o); },
         -1},
        {"packet does not fit: 90 + 6 + 5 > 100", hux::MAIN, append("SF", {0xC4, 0x04}, four.data(), 4), -1},
        {"a length field past 32 bits of room", hux::MAIN, append("SE", {0xFC, 0, 0xFF, 0xFF, 0xFF, 0xF8}, nullptr, 0),
         -1},
        {"payload of another length than the tag's", hux::MAIN, append("SE", {0xC4, 0x04}, four.data(), 3), -1},
        {"the trailer byte as tag", hux::MAIN, append("SE", {0x0C}, nullptr, 0), KIPD_BAD_TAG},
        {"an invalid tag", hux::MAIN, append("SE", {0xFE}, nullptr, 0), KIPD_BAD_TAG},
    };
    expectRefusedWithoutWrites(*this, kPackets, cases);
}

TEST_F(Packets, ASegmentChangedBehindTheCacheIsNotRewritten) {
    // Another writer appended behind this cache: what lies at the cached
    // trailer is no sound trailer any more, and the update is refused
    // rather than written over the newer packet.
    const unsigned long long se = segmentHandle(0, "SE");
    Bytes dev = deviceImage();
    const Bytes other = hexBytes("0261620c");
    std::copy(other.begin(), other.end(), dev.begin() + 5588);
    const unsigned check = compute_checksum32(dev.data() + 5588, 3);
    seeprom::putBe32(dev.data() + 5592, check);
    setDeviceImage(dev);
    packet_t req{};
    req.tag = tagField({0x01});
    const Bytes one{7};
    unsigned long long out = 0;
    EXPECT_EQ(info->appendPacket(se, &req, one.data(), 1, out), KIPD_BAD_CRC);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_EQ(deviceImage(), dev);

    // A payload byte spoilt on the device: an update would make it look
    // sound, so it is refused with the check's result.
    load(kPackets);
    const auto sa = packets(0, "SA");
    dev = deviceImage();
    dev[5889] ^= 0xFF;
    setDeviceImage(dev);
    const Bytes four{1, 1, 1, 1};
    EXPECT_EQ(info->updatePayload(sa[1].handle, four.data(), 4, out), KIPD_BAD_CRC);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_TRUE(openSessions().empty());
}

TEST_F(Packets, PayloadUpdateWaitsForABusyDeviceUnderOneCheckpoint) {
    const auto sa = packets(0, "SA");
    const Bytes four{5, 6, 7, 8};
    unsigned long long out = 0;

    // The first lock refused: the update ends before anything is written.
    control("nokd", "resource 167 hold 1");
    EXPECT_EQ(info->updatePayload(sa[1].handle, four.data(), 4, out), KIPD_LOCK_I2C_FAILED);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_TRUE(openSessions().empty());
    control("nokd", "resource 167 free");

    // The payload write answered busy once: written again after a pause,
    // with the one checkpoint, which is closed at the end.
    control("nokd", "failwrite 705 5894 82 1");
    ASSERT_EQ(info->updatePayload(sa[1].handle, four.data(), 4, out), 0);
    EXPECT_EQ(deviceWrites(), (Writes{{5894, 4}, {5894, 4}, {5899, 4}}));
    EXPECT_TRUE(payloadsOnDevice(0, "SA", {Bytes{'a', 'b', 'c'}, four}));
    EXPECT_TRUE(openSessions().empty());
    EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1");

    // A check write that stays busy past the limit leaves the update to its
    // record; the payload is on the device, the next main completes the
    // segment.
    settings.update.payloadLimit = std::chrono::milliseconds(100);
    load(kPackets);
    const auto again = packets(0, "SA");
    const Bytes other{9, 9, 9, 9};
    control("nokd", "failwrite 705 5899 82 1000000");
    EXPECT_EQ(info->updatePayload(again[1].handle, other.data(), 4, out), KIPD_UPDATE_PENDING);
    const auto open = openSessions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(recordType(open[0].record), 4u);
    EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1") << "no lock is kept after the failure";
    control("nokd", "failwrite-clear");
    recoverInto(*info);
    EXPECT_TRUE(openSessions().empty());
    EXPECT_TRUE(payloadsOnDevice(0, "SA", {Bytes{'a', 'b', 'c'}, other}));
}

TEST_F(Packets, APayloadUpdateWaitingForTheDeviceStopsWhenMainIsLeft) {
    // The payload write stays busy; main is left meanwhile. Once the drain
    // is over the update stops writing and leaves its record for the new
    // main, instead of writing on as spare.
    settings.update.payloadLimit = std::chrono::milliseconds(60000);
    load(kPackets);
    const auto sa = packets(0, "SA");
    const Bytes four{4, 3, 2, 1};
    failover->setTimeUnitForTest(std::chrono::milliseconds(10));
    control("nokd", "failwrite 705 5894 82 1000000");
    unsigned long long out = 0;
    std::future<int> update =
        std::async(std::launch::async, [&] { return info->updatePayload(sa[1].handle, four.data(), 4, out); });
    bool recorded = false;
    for (int i = 0; i < 500 && !recorded; ++i) {
        recorded = !openSessions().empty();
        if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(recorded);
    setRole(hux::SPARE);
    ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(update.get(), KIPD_UPDATE_PENDING);
    control("nokd", "failwrite-clear");
    failover->setTimeUnitForTest(std::chrono::milliseconds(1000));
    EXPECT_EQ(openSessions().size(), 1u) << "the record goes to the next main";
    EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1");
    setRole(hux::MAIN);
    removeSessions();
}

TEST_F(Packets, LockI2CTakesTheContainersHardwareLocks) {
    struct Case {
        const char* what;
        unsigned type, instance, subUnit;
        int expected;
        std::vector<unsigned> held;
    };
    const Case cases[] = {
        {"centerplane: both copies", 0, 0, 0, 0, {168, 169}},
        {"expander 3, DIMM 17", 14, 3, 17, 0, {209}},
        {"expander 3, DIMM 2", 14, 3, 2, 0, {191}},
        {"expander 5, cache 6", 13, 5, 6, 0, {211}},
        {"type 9, instance 4", 9, 4, 0, 0, {228}},
        {"fan tray", 1, 2, 0, 0, {167}},
        {"DIMM 40", 14, 3, 40, 22, {}},
        {"cache 8", 13, 3, 8, 22, {}},
        {"type 9, instance 18 is past the locks", 9, 18, 0, 22, {}},
        {"type 28", 28, 0, 0, 22, {}},
    };
    auto holder = [](unsigned id) { return control("nokd", "resource " + std::to_string(id)).substr(0, 2); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned word = (c.type << 24) | (c.instance << 16) | (c.subUnit << 8);
        {
            AutoLock lock(1, 60, 0);
            EXPECT_EQ(info->lockI2C(word, lock), c.expected);
            for (unsigned id = 167; id <= 241; ++id) {
                const bool expected = std::find(c.held.begin(), c.held.end(), id) != c.held.end();
                EXPECT_EQ(holder(id) != "-1", expected) << "lock " << id;
            }
        }
        for (unsigned id : c.held) EXPECT_EQ(holder(id), "-1") << "lock " << id << " released";
    }
}

// ---- failed writes and their replay ----

TEST_F(Packets, AFailedWriteIsWrittenAgainOrLeftToItsRecord) {
    struct Case {
        const char* what;
        std::uint32_t type;
        unsigned failAt;
        int skip;
        std::function<int(Packets&)> call;
    };
    const Bytes four{0xA1, 0xA2, 0xA3, 0xA4};
    const Case cases[] = {
        {"addition: the trailer write fails after the header", 2, 5388, 2,
         [](Packets& t) { segment_t r = request("SN", 100); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }},
        {"deletion of a segment", 3, 0, 0,
         [](Packets& t) { unsigned long long o = 0; return t.info->deleteSegment(t.segmentHandle(0, "SF"), o); }},
        {"payload written, the check write fails", 4, 5899, 0,
         [four](Packets& t) { unsigned long long o = 0;
                              return t.info->updatePayload(t.packets(0, "SA")[1].handle, four.data(), 4, o); }},
        // Section 2's records are guarded (the first versions never replay them).
        {"payload update in section 2", 8, 8124, 0,
         [](Packets& t) { const Bytes p(183, 0x5A); unsigned long long o = 0;
                          return t.info->updatePayload(t.packets(1, "ZQ")[0].handle, p.data(), 183, o); }},
        {"append", 5, 5898, 0,
         [four](Packets& t) { packet_t r{}; r.tag = tagField({0xC4, 0x04}); unsigned long long o = 0;
                              return t.info->appendPacket(t.segmentHandle(0, "SA"), &r, four.data(), 4, o); }},
        {"append in section 2", 8, 7680, 0,
         [four](Packets& t) { packet_t r{}; r.tag = tagField({0xC4, 0x04}); unsigned long long o = 0;
                              return t.info->appendPacket(t.segmentHandle(1, "ZE"), &r, four.data(), 4, o); }},
        {"delete packet", 6, 5888, 0,
         [](Packets& t) { unsigned long long o = 0; return t.info->deletePacket(t.packets(0, "SA")[0].handle, o); }},
    };
    for (const Case& c : cases) {
        for (const bool lasting : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lasting ? ", the write keeps failing" : ", the write fails once"));
            load(kPackets);
            control("nokd", "failwrite 705 " + std::to_string(c.failAt) + " 77 " + (lasting ? "1000000 " : "1 ") +
                                std::to_string(c.skip));
            const unsigned long long oldSection = sections[0].handle;
            if (!lasting) {
                // Written again in place from the bytes the update holds.
                EXPECT_EQ(c.call(*this), 0);
                EXPECT_TRUE(openSessions().empty());
                EXPECT_TRUE(soundImage(deviceImage()));
                continue;
            }
            EXPECT_EQ(c.call(*this), KIPD_UPDATE_PENDING);
            const auto open = openSessions();
            ASSERT_EQ(open.size(), 1u) << "the record stays open for the next replay";
            EXPECT_EQ(recordType(open[0].record), c.type);
            const Bytes completed = withRecord(deviceImage(), open[0].record);
            ASSERT_TRUE(soundImage(completed));
            control("nokd", "failwrite-clear");

            // The next main writes every recorded byte and closes the session.
            recoverInto(*info);
            EXPECT_TRUE(openSessions().empty());
            const Bytes dev = deviceImage();
            EXPECT_EQ(dev, completed);
            EXPECT_TRUE(soundImage(dev));
            // The replayed container's cache was dropped: old handles are refused.
            int n = 0;
            EXPECT_EQ(info->getNumSegments(oldSection, n), KIPD_INVAL_CACHE_HANDLE);
        }
    }
}

TEST_F(Packets, AnAdditionThatMovesSegmentsIsRedoneFromItsRecordAfterAnyCrash) {
    // "LO" lies where the enlarged header needs room, "PK" is packed up to
    // the top: the addition records both moved segments with their bytes.
    // The record is taken from a complete addition (its close made to fail);
    // then the device is set to every state a crash could leave: the first
    // k items written, item k half written, and again a replay cut off
    // after j items. The next main's replay must give the addition's image.
    const std::string image = R"({"sections": [{"number": 1, "segments": [{"name": "LO", "offset": 30,
        "length": 100, "packets": [{"tag": "03", "text": "xyz"}]}, {"name": "PK", "offset": 200, "length": 5860,
        "packets": [{"tag": "03", "text": "pqr"}]}]}, {"number": 2}]})";
    load(image);
    const Bytes original = deviceImage();
    control("tisd", "fault close 5 1");
    segment_t req = request("NW", 60);
    unsigned long long out = 0;
    ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    const Bytes added = deviceImage();
    ASSERT_TRUE(soundImage(added));
    auto open = openSessions();
    ASSERT_EQ(open.size(), 1u);
    ASSERT_EQ(recordType(open[0].record), 8u);
    const Bytes record = open[0].record;
    KIPDChkptInfo parsed;
    ASSERT_TRUE(parsed.parse(record.data(), record.size()));
    // Writes and their guards, in pairs.
    const std::uint32_t writes = parsed.num_of_data / 2;
    ASSERT_EQ(writes, 5u) << "two moves, the header naming them, the segment, the header";
    auto apply = [&](Bytes img, std::uint32_t items, bool half) {
        for (std::uint32_t i = 0; i < items && i < writes; ++i) {
            const KIPDChkptData& it = parsed.chkptData[2 * i];
            const std::uint32_t n = (half && i + 1 == items) ? it.datalen / 2 : it.datalen;
            std::copy_n(it.data.get(), n, img.begin() + it.offset);
        }
        return img;
    };
    removeSessions();
    for (std::uint32_t k = 0; k <= writes; ++k) {
        for (const bool half : {false, true}) {
            for (std::uint32_t j = 0; j <= k; ++j) {
                SCOPED_TRACE("crash at item " + std::to_string(k) + (half ? " (half)" : "") + ", replay cut at " +
                             std::to_string(j));
                setDeviceImage(apply(apply(original, k, half), j, true));
                control("tisd", "inject KIPD 1 0 " + toHex(record));
                // A fresh cache: the torn image is not listed before the replay.
                info = std::make_unique<testsupport::TestSeepromInfo>(settings);
                info->setFailoverService(failover);
                recoverInto(*info);
                EXPECT_TRUE(openSessions().empty());
                EXPECT_EQ(deviceImage(), added);
                removeSessions();
            }
        }
    }
    EXPECT_TRUE(payloadsOnDevice(0, "LO", {Bytes{'x', 'y', 'z'}}));
    EXPECT_TRUE(payloadsOnDevice(0, "PK", {Bytes{'p', 'q', 'r'}}));
}

TEST_F(Packets, RecordsThatCannotBeReplayedStayOpen) {
    // Stored records injected as the old main could have left them: each
    // must be refused before it writes, and its session left open.
    auto item = [](std::uint32_t word, std::uint32_t offset, std::uint32_t length) {
        return std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>{word, offset, length};
    };
    struct Case {
        const char* what;
        std::uint32_t type;
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> items;
    };
    const std::uint32_t other = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 3, 0);
    const Case cases[] = {
        {"unknown type", 9, {item(kWord, 100, 4)}},
        {"type 5 with two items", 5, {item(kWord, 100, 4), item(kWord, 200, 4)}},
        {"type 4 with one item", 4, {item(kWord, 100, 4)}},
        {"an item across the section boundary", 6, {item(kWord, 6140, 8)}},
        {"an item past the device", 5, {item(kWord, 8190, 4)}},
        {"items in two sections", 4, {item(kWord, 100, 4), item(kWord, 7000, 4)}},
        {"items of two containers", 2, {item(kWord, 0, 16), item(other, 5000, 5)}},
        {"an offset that wraps 32 bits", 3, {item(kWord, 0xFFFFFFF0u, 32)}},
        {"type 1 whose description is short", 1, {item(kWord, 0, 40)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeSessions();
        KIPDChkptInfo rec;
        rec.chkptType = c.type;
        ASSERT_TRUE(rec.allocate(static_cast<std::uint32_t>(c.items.size())));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const auto [word, offset, length] = c.items[i];
            rec.chkptData[i].containerInfo = word;
            rec.chkptData[i].offset = offset;
            const Bytes data(length, 0x33);
            ASSERT_TRUE(rec.chkptData[i].setData(data.data(), length));
        }
        injectRecord(rec);
        ASSERT_EQ(ctl->clearJournal(), 0);
        testsupport::MsgRecorder log;
        recoverInto(*info);
        EXPECT_EQ(openSessions().size(), 1u);
        EXPECT_TRUE(ctl->journalFor("nokd", kObject, kWriteMethod).empty());
        bool logged = false;
        for (const MsgCapture& m : log.all()) logged = logged || m.id == KIPD_CHKPT_RECOVER_FAILED;
        EXPECT_TRUE(logged);

        // This daemon's own recovery refuses it too; the container's next
        // update neither writes the record nor is held back by it.
        failover->setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
        failover->setRole(hux::SPARE, 4);
        failover->setRole(hux::MAIN, 4);
        failover->setReplayHandler(nullptr);
        ASSERT_EQ(ctl->clearJournal(), 0);
        packet_t req{};
        req.tag = tagField({0xC3, 0x03});
        const Bytes abc{'a', 'b', 'c'};
        unsigned long long out = 0;
        EXPECT_EQ(info->appendPacket(segmentHandle(0, "SA"), &req, abc.data(), 3, out), 0);
        for (const auto& [offset, length] : deviceWrites()) {
            for (const auto& [word, at, bytes] : c.items) {
                EXPECT_FALSE(word == kWord && offset == at && length == bytes) << "record item at " << at;
            }
        }
        EXPECT_EQ(openSessions().size(), 1u);
        load(kPackets);
    }
    removeSessions();
}

TEST_F(Packets, CenterplaneRecordsAreReplayedLastEachAfterTheWaitForACSB) {
    // Records A (centerplane), B (fan tray), C (centerplane), in that order,
    // of each type this daemon replays.
    const std::uint32_t cp = ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0);
    struct Rec {
        std::uint32_t word;
        std::uint32_t offset;
    };
    const Rec recs[] = {{cp, 100}, {kWord, 200}, {cp, 300}};
    struct Type {
        std::uint32_t type;
        std::uint32_t items;
    };
    const Type types[] = {{2, 2}, {3, 1}, {4, 2}, {5, 1}, {6, 1}, {7, 1}, {8, 2}};
    struct Case {
        const char* what;
        bool csbReady;
    };
    const std::string kWait = "waitForCSBReady(180)";
    for (const Type& t : types) {
        for (const Case& c : {Case{"no CSB answers: each wait runs out", false}, Case{"CSB 0 answers", true}}) {
            SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(t.type));
            removeSessions();
            for (const Rec& r : recs) {
                KIPDChkptInfo rec;
                rec.chkptType = t.type;
                ASSERT_TRUE(rec.allocate(t.items));
                for (std::uint32_t i = 0; i < t.items; ++i) {
                    rec.chkptData[i].containerInfo = r.word;
                    rec.chkptData[i].offset = r.offset;
                    const Bytes data(5, 0x0C);
                    ASSERT_TRUE(rec.chkptData[i].setData(data.data(), 5));
                }
                injectRecord(rec);
            }
            const std::string fail = c.csbReady ? "0" : "5";
            control("qvad", "csb 0 fail " + fail);
            control("qvad", "csb 1 fail 5");

            std::mutex m;
            std::vector<std::string> events;
            setMsgCaptureHook([&](const MsgCapture& msg) {
                std::lock_guard<std::mutex> g(m);
                if (msg.text.rfind("waitForCSBReady(", 0) == 0) events.push_back(msg.text);
                if (msg.text.rfind("power state of", 0) == 0) events.push_back("ready");
            });
            {
                KIPDFailoverService next(TISD_DOOR, "KIPD");
                next.setTimeUnitForTest(std::chrono::milliseconds(2));
                next.setReplayHandler([&](const KIPDChkptInfo& r) {
                    std::lock_guard<std::mutex> g(m);
                    events.push_back("replay " + std::to_string(r.chkptData[0].offset));
                    return 0;
                });
                ASSERT_EQ(next.setRole(hux::MAIN, 4), 0);
            }
            setMsgCaptureHook({});
            const std::vector<std::string> expected =
                c.csbReady
                    ? std::vector<std::string>{"replay 200", kWait, "ready", "replay 300", kWait, "ready", "replay 100"}
                    : std::vector<std::string>{"replay 200", kWait, "replay 300", kWait, "replay 100"};
            EXPECT_EQ(events, expected);
            EXPECT_TRUE(openSessions().empty());
        }
    }
    control("qvad", "csb 0 fail 0");
    control("qvad", "csb 1 fail 0");
}

}  // namespace
