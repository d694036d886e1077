// Container reads and browsing over an in-memory image: the walk from a
// container handle down to a payload, the buffer rules of the list
// operations, the raw reads and the presence probe.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ContainerNum.h"
#include "ContainerTestSupport.h"
#include "WorkedExampleImage.h"

namespace {

using nlohmann::json;
using testsupport::MemSource;
using testsupport::MsgRecorder;

// PresenceProbe relies on this word being the one the fixture loads an image for: the same type
// with unit 3 is valid but has no image, and unit 8 is refused.
const unsigned kWord = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);

class Browse : public ::testing::Test {
protected:
    // The image is put in place before the open, so the first listing call finds something to
    // read. A failed ASSERT here makes gtest skip the test body, so no test runs with a container
    // handle of 0 left over from a failed open.
    void SetUp() override {
        image = imgbuild::buildImage(json::parse(testsupport::kWorkedExample));
        mem.setImage(kWord, image);
        ASSERT_EQ(info.openContainer(kWord, container), 0);
    }
    // The handles of the first level below `parent`, listed through the
    // public operations.
    std::vector<section_t> sections() {
        // Two records of 24 bytes make the 48 bytes passed below. The vector is not resized to n,
        // so secs[0] and secs[1] can be indexed even if the call fails; they are then just zeroed
        // records. EXPECT is used because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        std::vector<section_t> s(2);
        int n = -1;
        EXPECT_EQ(info.getSections(container, s.data(), 2, 48, n), 0);
        EXPECT_EQ(n, 2);
        return s;
    }
    std::vector<segment_t> segments(unsigned long long section) {
        std::vector<segment_t> s(24);
        int n = -1;
        EXPECT_EQ(info.getSegments(section, s.data(), 24, 24 * 24, n), 0);
        // A call that fails and leaves n at -1 must not reach resize as a huge unsigned size, so
        // it gives an empty vector. Unlike sections(), the result may be shorter than a test
        // expects, so check its size before indexing.
        s.resize(n < 0 ? 0 : n);
        return s;
    }
    std::vector<packet_t> packets(unsigned long long segment) {
        // Room for 16 records of 16 bytes, 256 bytes in all. The segment handle must come from an
        // earlier segments() call, because packets are looked up below a segment that is already
        // in the cache.
        std::vector<packet_t> p(16);
        int n = -1;
        EXPECT_EQ(info.getPackets(segment, p.data(), 16, 16 * 16, n), 0);
        p.resize(n < 0 ? 0 : n);
        return p;
    }

    imgbuild::Image image;
    // Declared before info, which keeps a pointer to it. Members are built in this order and
    // destroyed in reverse, so the source outlives its user.
    MemSource mem;
    SeepromInfo info{SeepromInfo::Settings{false, false, &mem}};
    unsigned long long container = 0;
};

TEST_F(Browse, OpenGivesTheSlotHandleWithoutDeviceAccess) {
    unsigned short slot = 0;
    ASSERT_EQ(ContainerNum::calcContainerNum(kWord, slot), 0);
    // The slot number fills the top 16 bits, and the lower 48 bits stay zero until a section,
    // segment or packet is added to them.
    EXPECT_EQ(container, static_cast<unsigned long long>(slot) << 48);
    unsigned long long again = 0;
    EXPECT_EQ(info.openContainer(kWord, again), 0);
    EXPECT_EQ(again, container);
    // The count also covers the open done in SetUp, so neither the first open nor the repeated one
    // read the device.
    EXPECT_EQ(mem.reads(), 0);
    unsigned long long h = 7;
    EXPECT_EQ(info.openContainer(0x1C000000u, h), KIPD_INVALID_CONTAINER_TYPE);
    EXPECT_EQ(info.openContainer(ContainerNum::getContainerNumInfo(CT_DIMM, 0, 32), h), KIPD_INVALID_CONTAINER_TYPE);
}

TEST_F(Browse, WalkDownToEveryPayload) {
    int n = -1;
    ASSERT_EQ(info.getNumSections(container, n), 0);
    EXPECT_EQ(n, 2);
    auto secs = sections();
    // The section number sits in bits 40 to 47 and counts from 1, so the first section adds 0x01
    // there and the second 0x02.
    EXPECT_EQ(secs[0].handle, container | 0x0000010000000000ull);
    EXPECT_EQ(secs[1].handle, container | 0x0000020000000000ull);
    EXPECT_EQ(secs[0].offset, 0u);
    EXPECT_EQ(secs[0].length, 6144u);
    EXPECT_EQ(secs[0].protection, 0u);
    // The second section starts where the first ends, and 6144 + 2048 = 8192 is the size of the
    // whole image that ImageDump expects.
    EXPECT_EQ(secs[1].offset, 6144u);
    EXPECT_EQ(secs[1].length, 2048u);
    EXPECT_EQ(secs[1].protection, 1u);
    EXPECT_EQ(secs[1].version, 1);

    ASSERT_EQ(info.getNumSegments(secs[0].handle, n), 0);
    EXPECT_EQ(n, 2);
    auto segs = segments(secs[0].handle);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(std::string(segs[0].name, 2), "SA");
    EXPECT_EQ(std::string(segs[1].name, 2), "SB");
    // A segment adds two bytes to its section's handle: its number in bits 24 to 31 and a 1 in
    // bits 16 to 23.
    EXPECT_EQ(segs[0].handle, secs[0].handle | 0x0000000001010000ull);
    // Segment offsets count from the start of the image. This one occupies the last 256 bytes of
    // the first section: 5888 + 256 = 6144.
    EXPECT_EQ(segs[0].offset, 5888u);
    EXPECT_EQ(segs[0].length, 256u);
    EXPECT_EQ(segs[1].descriptor & (1u << 29), 1u << 29);
    EXPECT_EQ(segs[0].reserved[0], 0);
    EXPECT_EQ(segs[0].reserved[1], 0);

    ASSERT_EQ(info.getNumPackets(segs[0].handle, n), 0);
    EXPECT_EQ(n, 2);
    auto pkts = packets(segs[0].handle);
    ASSERT_EQ(pkts.size(), 2u);
    // A one-byte tag carries the next seven stored bytes behind it.
    EXPECT_EQ(pkts[0].tag, 0x03616263C5040102ull);
    // The packet number is in bits 8 to 15 with a 1 in the lowest byte, so the second packet ends
    // in 0x0201.
    EXPECT_EQ(pkts[0].handle, segs[0].handle | 0x0101ull);
    EXPECT_EQ(pkts[1].handle, segs[0].handle | 0x0201ull);

    unsigned char buf[200];
    ASSERT_EQ(info.getPayload(pkts[0].handle, buf, sizeof buf, n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    // The buffer length of 4 equals the payload length, so an exact fit has to be accepted.
    ASSERT_EQ(info.getPayload(pkts[1].handle, buf, 4, n), 0);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{1, 2, 3, 4}));

    // The opaque segment has no packets.
    ASSERT_EQ(info.getNumPackets(segs[1].handle, n), 0);
    EXPECT_EQ(n, 0);

    // The protected section and its manufacturing record.
    auto zq = segments(secs[1].handle);
    ASSERT_EQ(zq.size(), 1u);
    auto rec = packets(zq[0].handle);
    ASSERT_EQ(rec.size(), 1u);
    ASSERT_EQ(info.getPayload(rec[0].handle, buf, sizeof buf, n), 0);
    EXPECT_EQ(n, 183);
    // The first and last of the 183 bytes are checked, so a shifted or cut-off copy shows up.
    EXPECT_EQ(buf[0], 90);
    EXPECT_EQ(buf[182], 90);
}

TEST_F(Browse, HandlesOfObjectsNotInTheCache) {
    int n = 9;
    // Sections not listed yet.
    EXPECT_EQ(info.getNumSegments(container | 0x0000010000000000ull, n), KIPD_INVAL_CACHE_HANDLE);
    // Each listing puts its objects into the cache, which makes their handles usable one level
    // further down. That is why the stale lookup above has to run before this line.
    auto secs = sections();
    auto segs = segments(secs[0].handle);
    auto pkts = packets(segs[0].handle);
    unsigned char buf[16];
    const unsigned long long bad[] = {
        pkts[0].handle & ~0xFFull,                      // byte 7 cleared
        pkts[0].handle + 0x0500,                        // packet 6
        segs[0].handle + 0x05000000,                    // segment 6
        pkts[0].handle ^ (1ull << 48),                  // another container, never opened
    };
    for (unsigned long long h : bad) {
        EXPECT_EQ(info.getPayload(h, buf, sizeof buf, n), KIPD_INVAL_CACHE_HANDLE) << std::hex << h;
        EXPECT_EQ(n, 0);
    }
    // A slot outside the table is a malformed handle, refused before the table is touched.
    n = 7;
    EXPECT_EQ(info.getPayload((static_cast<unsigned long long>(ContainerNum::NUM_SLOTS) << 48) | 0x0101000101010101ull,
                              buf, sizeof buf, n),
              KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(n, 0);
    // A segment lookup ignores the packet bytes.
    EXPECT_EQ(info.getNumPackets(pkts[1].handle, n), 0);
    EXPECT_EQ(n, 2);
    // Purged: every handle is stale until the container is opened again.
    ASSERT_EQ(info.purgeSeepromInfo(kWord), 0);
    EXPECT_EQ(info.getNumSections(container, n), KIPD_INVAL_CACHE_HANDLE);
    EXPECT_EQ(info.getPayload(pkts[0].handle, buf, sizeof buf, n), KIPD_INVAL_CACHE_HANDLE);
    unsigned long long again = 0;
    ASSERT_EQ(info.openContainer(kWord, again), 0);
    // Opening again brings back the container only. The section handle has the same value as
    // before the purge, but it stays stale until the sections are listed again.
    EXPECT_EQ(info.getNumSegments(secs[0].handle, n), KIPD_INVAL_CACHE_HANDLE);
}

// A list is refused whole when the count or the bytes do not fit, and
// nothing of the caller's buffer is written then.
TEST_F(Browse, ListBufferRules) {
    struct Case {
        int maxCount;
        unsigned bufLen;
        int result;
    };
    // The two records need 48 bytes. A count of 1 or a length of 47 is each enough for a refusal,
    // while a negative count sets no limit and leaves the byte length to decide. With 1000 bytes
    // the remaining 952 must come back as zero.
    const Case cases[] = {
        {1, 48, KIPD_BUFFER_TOO_SMALL}, {2, 47, KIPD_BUFFER_TOO_SMALL}, {0, 0, KIPD_BUFFER_TOO_SMALL},
        {2, 48, 0},                     {-1, 48, 0},                    {100, 1000, 0},
        {2, SeepromInfo::MAX_REQUEST_LENGTH + 1, KIPD_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxCount) + " " + std::to_string(c.bufLen));
        // A fresh recorder for each case keeps the expected count of one message from including
        // earlier cases.
        MsgRecorder rec;
        std::vector<unsigned char> buf(1000, 0xAB);
        int n = -5;
        const unsigned len = c.bufLen <= buf.size() ? c.bufLen : static_cast<unsigned>(buf.size());
        // The refusals happen before the buffer is touched, so an over-long
        // claim never reaches past the real buffer.
        EXPECT_EQ(info.getSections(container, buf.data(), c.maxCount, c.bufLen, n), c.result);
        if (c.result == KIPD_BUFFER_TOO_SMALL) {
            auto ids = rec.ids();
            ASSERT_EQ(ids.size(), 1u);
            EXPECT_EQ(ids[0].id, KIPD_BUFFER_TOO_SMALL);
            // The message carries the bytes needed and the bytes given. When only the count is too
            // small, as in the first case, both read 48.
            EXPECT_EQ(testsupport::argTexts(ids[0]), (std::vector<std::string>{"48", std::to_string(c.bufLen)}));
        }
        if (c.result != 0) {
            EXPECT_EQ(buf, std::vector<unsigned char>(1000, 0xAB));
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_EQ(n, 2);
            // Everything past the records is cleared, not left as it was.
            for (std::size_t i = 48; i < len; ++i) ASSERT_EQ(buf[i], 0) << i;
        }
    }
    // A buffer too small for a segment list, checked once the count is known.
    auto secs = sections();
    std::vector<unsigned char> buf(47);
    int n = 0;
    // Two segments of 24 bytes need 48, so 47 is one byte short although the count of 2 fits.
    EXPECT_EQ(info.getSegments(secs[0].handle, buf.data(), 2, 47, n), KIPD_BUFFER_TOO_SMALL);
    EXPECT_EQ(info.getSegments(secs[0].handle, nullptr, 2, 48, n), KIPD_INVALID_ARGUMENT);
}

TEST_F(Browse, RawSegmentRead) {
    auto secs = sections();
    auto segs = segments(secs[0].handle);
    std::vector<unsigned char> buf(256);
    int n = 0;
    ASSERT_EQ(info.readSegment(segs[0].handle, buf.data(), 256, n), 0);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(buf, std::vector<unsigned char>(image.begin() + 5888, image.begin() + 6144));
    // One byte less than the segment's 256 gives a plain -1 here, not the KIPD_BUFFER_TOO_SMALL
    // that the list calls return.
    EXPECT_EQ(info.readSegment(segs[0].handle, buf.data(), 255, n), -1);
    EXPECT_EQ(info.readSegment(segs[0].handle, nullptr, 256, n), KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(info.readSegment(~0ull, nullptr, 256, n), KIPD_INVALID_ARGUMENT);
    // 5888 is the segment's first byte, so the next raw read has to hit the failure. The recorder
    // is created after the refusals above, so the single message belongs to the failed read.
    mem.failReadsAt(5888);
    MsgRecorder rec;
    EXPECT_EQ(info.readSegment(segs[0].handle, buf.data(), 256, n), KIPD_READ_SEEPROM_FAILED);
    ASSERT_EQ(rec.ids().size(), 1u);
    EXPECT_EQ(rec.ids()[0].id, KIPD_READ_SEEPROM_FAILED);
}

TEST_F(Browse, ImageDump) {
    std::vector<unsigned char> buf(10000, 0xAB);
    int n = -1;
    EXPECT_EQ(info.dumpContainerImage(container, buf.data(), 8191, n), KIPD_BUFFER_TOO_SMALL);
    // A negative length is refused as too small, unlike the negative count in the list calls,
    // which means no limit.
    EXPECT_EQ(info.dumpContainerImage(container, buf.data(), -1, n), KIPD_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], 0xAB);
    ASSERT_EQ(info.dumpContainerImage(container, buf.data(), 8192, n), 0);
    EXPECT_EQ(n, 8192);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
    // Longer than the device: the device's bytes, and that length.
    std::fill(buf.begin(), buf.end(), 0xAB);
    ASSERT_EQ(info.dumpContainerImage(container, buf.data(), 10000, n), 0);
    EXPECT_EQ(n, 8192);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
    // The first byte past the device's 8192 held 0xAB before the call, so a zero shows that the
    // rest of the buffer is cleared.
    EXPECT_EQ(buf[8192], 0);
    EXPECT_EQ(info.dumpContainerImage(container, buf.data(), SeepromInfo::MAX_REQUEST_LENGTH + 1, n),
              KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(info.dumpContainerImage(container, nullptr, 8192, n), KIPD_INVALID_ARGUMENT);
}

// The payload is read from the device and checked on every call.
TEST_F(Browse, PayloadOfADamagedSegmentIsRefused) {
    auto secs = sections();
    auto segs = segments(secs[0].handle);
    auto pkts = packets(segs[0].handle);
    unsigned char buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    int n = -1;
    MsgRecorder rec;
    // The payload "abc" needs 3 bytes and 2 are offered, which are the two numbers expected in the
    // message.
    EXPECT_EQ(info.getPayload(pkts[0].handle, buf, 2, n), KIPD_BUFFER_TOO_SMALL);
    ASSERT_EQ(rec.ids().size(), 1u);
    EXPECT_EQ(testsupport::argTexts(rec.ids()[0]), (std::vector<std::string>{"3", "2"}));

    auto damaged = image;
    // The tag byte is at 5888, where the segment starts, so 5889 holds the 'a'. Flipping 0x20
    // turns 0x61 into 0x41.
    damaged[5889] ^= 0x20;   // "abc" becomes "Abc"
    // The image is swapped without a purge, so the packet handle is still in the cache. The
    // refusal can then only come from reading the device again, and it must leave the caller's
    // buffer at 9.
    mem.setImage(kWord, damaged);
    EXPECT_NE(info.getPayload(pkts[0].handle, buf, sizeof buf, n), 0);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(n, 0);
    mem.setImage(kWord, image);
    // The same handle works again once the good image is back, so a failed check leaves no lasting
    // mark on the cached packet.
    EXPECT_EQ(info.getPayload(pkts[0].handle, buf, sizeof buf, n), 0);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(info.getPayload(pkts[0].handle, buf, SeepromInfo::MAX_REQUEST_LENGTH + 1, n), KIPD_INVALID_ARGUMENT);
}

TEST_F(Browse, PresenceProbe) {
    struct Case {
        unsigned word;
        int result;
        bool present;
    };
    const unsigned absent = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 3, 0);
    const Case cases[] = {
        {kWord, 0, true},
        {absent, 0, false},
        {ContainerNum::getContainerNumInfo(CT_ZPCI_BOARD, 1, 0), KIPD_INVALID_CONTAINER_TYPE, false},
        {ContainerNum::getContainerNumInfo(CT_ZPCI_OPTLINK, 1, 1), KIPD_INVALID_CONTAINER_TYPE, false},
        {ContainerNum::getContainerNumInfo(CT_ZPCI_C5V, 1, 0), KIPD_INVALID_CONTAINER_TYPE, false},
        {0x1C000000u, KIPD_INVALID_CONTAINER_TYPE, false},
        {ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 8, 0), KIPD_INVALID_CONTAINER_TYPE, false},
    };
    for (const Case& c : cases) {
        const int before = mem.reads();
        // Starts as the opposite of the expected answer, so the call must write it in every case,
        // including the refusals. An absent unit is not an error: the result is 0 and present is
        // false.
        bool present = !c.present;
        MsgRecorder rec;
        EXPECT_EQ(info.isContainerPresent(c.word, present), c.result) << std::hex << c.word;
        EXPECT_EQ(present, c.present) << std::hex << c.word;
        if (c.result != 0) {
            // An unsupported word has to be refused before any device access, with exactly one
            // message.
            EXPECT_EQ(mem.reads(), before);
            ASSERT_EQ(rec.ids().size(), 1u);
            EXPECT_EQ(rec.ids()[0].id, KIPD_INVALID_CONTAINER_TYPE);
        }
    }
}

}  // namespace

namespace {

// Threads browsing two containers down to their payloads while another
// purges them: every answer is a payload or a stale handle, never a torn
// record, and nothing of a freed tree is touched (the sanitizer build
// watches for that).
TEST(BrowseConcurrency, BrowsingWhilePurging) {
    MemSource mem;
    const unsigned words[] = {kWord, ContainerNum::getContainerNumInfo(CT_DIMM, 4, 9)};
    const auto image = imgbuild::buildImage(json::parse(testsupport::kWorkedExample));
    for (unsigned w : words) mem.setImage(w, image);
    SeepromInfo info{SeepromInfo::Settings{false, false, &mem}};

    // The worker threads report through atomics, and the gtest checks run on the main thread after
    // the joins.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, payloads{0};
    // One browse goes through open, sections, segments, packets and payload, and each step runs
    // only if the one before returned 0. A purge can fall between any two steps, so
    // KIPD_INVAL_CACHE_HANDLE is an accepted outcome, but a failed open or any other code counts
    // as bad.
    auto browse = [&](unsigned w) {
        for (int round = 0; round < 200; ++round) {
            unsigned long long c = 0;
            if (info.openContainer(w, c) != 0) {
                ++bad;
                continue;
            }
            section_t secs[2];
            segment_t segs[4];
            packet_t pkts[4];
            int n = 0;
            int rc = info.getSections(c, secs, 2, sizeof secs, n);
            if (rc == 0) rc = info.getSegments(secs[0].handle, segs, 4, sizeof segs, n);
            if (rc == 0) rc = info.getPackets(segs[0].handle, pkts, 4, sizeof pkts, n);
            unsigned char buf[8] = {};
            if (rc == 0) rc = info.getPayload(pkts[0].handle, buf, sizeof buf, n);
            if (rc == 0) {
                ++payloads;
                if (n != 3 || std::memcmp(buf, "abc", 3) != 0) ++bad;
            } else if (rc != KIPD_INVAL_CACHE_HANDLE) {
                ++bad;
            }
        }
    };
    std::vector<std::thread> threads;
    // Six threads take the two words in turn, so three threads share each container and compete
    // with each other as well as with the purger.
    for (int t = 0; t < 6; ++t) threads.emplace_back(browse, words[t % 2]);
    std::thread purger([&] {
        while (!stop.load()) {
            for (unsigned w : words) info.purgeSeepromInfo(w);
        }
    });
    // The browsers are joined before stop is set, so purging goes on for as long as any of them
    // runs. Both kinds of thread use locals of this test by reference and must be joined before it
    // returns.
    for (auto& t : threads) t.join();
    stop.store(true);
    purger.join();
    EXPECT_EQ(bad.load(), 0);
    // Whatever the interleaving, a browse after the purges reaches the payload.
    browse(words[0]);
    EXPECT_GT(payloads.load(), 0);
}

}  // namespace
