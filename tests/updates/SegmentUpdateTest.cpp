// Segment additions, deletions and raw segment writes against the simulated
// platform (platsim as a process): the fan tray SEEPROM's image file shows
// what the device holds, the checkpoint service shows which sessions are
// open, and the hardware access daemon's journal shows every write.
//
// After every operation the device image must still parse: both headers,
// every segment's packets and check, segments inside their section, clear of
// the header and of each other.
#include "ImageCheck.h"
#include "UpdateTestSupport.h"

namespace {

// Apart from one test that reads its image from memory, each test loads an image described in
// JSON, runs updates through info, and then compares what the device holds, what the cache lists
// and which checkpoint sessions stay open. These views must agree, since an update that reaches
// only one of them would mislead the next. Failures are armed with control after the load and
// before the update, so that they hit the update alone. Where a record stays open, withRecord lays
// it over an image to show what its replay would leave. The placement table is shared: one test
// walks it and two others pick rows by index.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

// The worked example: "SA" (two packets) and "SB" (opaque) in section 1,
// "ZQ" in section 2.
const char* kExample = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256,
     "packets": [{"tag": "03", "text": "abc"}, {"tag": "c5", "payload": "01 02 03 04"}]},
    {"name": "SB", "offset": 5632, "length": 256, "opaque": true, "data": "aa bb cc"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}
]})";


// The new segment goes directly below SB: 5632 - 100 = 5532. A header takes 6 bytes and 10 for
// each descriptor, so it grows to 36 bytes with three segments and shrinks to 26 when SA is
// deleted.
TEST_F(Updates, AddThenDeleteWriteTheHeaderImagesAndTheEmptyTrailer) {
    load(kExample);
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    EXPECT_EQ(out, sections[0].handle);
    EXPECT_EQ(req.offset, 5532u);
    EXPECT_EQ(handle::segmentNum(req.handle), 3u);

    Bytes dev = deviceImage();
    // Byte 3 is the header's length (0x24 = 36) and byte 5 the number of descriptors. Each
    // descriptor has the name in its first two bytes, the offset at byte 6 and the length at byte
    // 8: the last one reads 5343 for SC, 159c for 5532 and 0064 for 100.
    EXPECT_EQ(slice(dev, 0, 36), hexBytes("080001242903534100000000170001005342200000001600010053430000000015" "9c0064"));
    EXPECT_EQ(slice(dev, 5532, 5), hexBytes("0c00000000"));
    EXPECT_TRUE(soundImage(dev));
    EXPECT_TRUE(openSessions().empty());
    // The cache knows the new segment without reading the device again.
    const segment_t* added = find(0, "SC");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->handle, req.handle);
    // Starting from -1 shows that the 0 expected below was written by the call and is not left
    // over from the initial value.
    int packets = -1;
    EXPECT_EQ(info->getNumPackets(req.handle, packets), 0);
    EXPECT_EQ(packets, 0);

    const segment_t* sa = find(0, "SA");
    ASSERT_NE(sa, nullptr);
    const unsigned long long saHandle = sa->handle;
    // These ten bytes are the descriptor of SC in the three-segment header. After the deletion
    // SC's descriptor has moved down to byte 16, and this older copy lies just past the new
    // header, where nothing refers to it.
    const Bytes tail = slice(dev, 26, 10);
    // The addition's writes are dropped from the journal here, so that the single write {0, 26}
    // expected below is the deletion's alone. It also shows that a deletion leaves the segment's
    // own bytes untouched.
    ASSERT_EQ(ctl->clearJournal(), 0);
    ASSERT_EQ(info->deleteSegment(saHandle, out), 0);
    EXPECT_EQ(out, sections[0].handle);
    dev = deviceImage();
    EXPECT_EQ(slice(dev, 0, 26), hexBytes("0800011a2b025342200000001600010053430000000015" "9c0064"));
    EXPECT_EQ(slice(dev, 26, 10), tail) << "the bytes after the new header stay as they were";
    EXPECT_EQ(deviceWrites(), (std::vector<std::pair<long long, long long>>{{0, 26}}));
    EXPECT_TRUE(soundImage(dev));
    EXPECT_TRUE(openSessions().empty());
    EXPECT_EQ(find(0, "SA"), nullptr);
    EXPECT_NE(find(0, "SB"), nullptr) << "the other segments' handles stay valid";
    EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1") << "the update lock is released";
}

// The rows also fix the order of the checks. On the spare, length 4 is answered with the argument
// error while length 5 gets as far as the role error, so the length is tested first; 5 is the size
// of the empty trailer, the least a segment can hold.
TEST_F(Updates, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        RoleType role;
        std::function<int(Updates&)> call;
        int expected;
    };
    // The room row asks for 6000 bytes. SB starts at 5632 and a header with three descriptors ends
    // at 36, which leaves 5596 bytes, and SA and SB fill the rest up to 6144. The short write
    // offers 255 bytes for SA's 256: a write must cover the whole segment.
    const Case cases[] = {
        {"length 4 is refused before the role", hux::SPARE,
         [](Updates& t) { segment_t r = request("SX", 4); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }, KIPD_INVALID_ARGUMENT},
        {"null request", hux::MAIN,
         [](Updates& t) { unsigned long long o = 0; return t.info->addSegment(t.sections[0].handle, nullptr, o); },
         KIPD_INVALID_ARGUMENT},
        {"length past a descriptor's 16 bits", hux::MAIN,
         [](Updates& t) { segment_t r = request("SX", 0x10000); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }, KIPD_INVALID_ARGUMENT},
        {"add in the spare role", hux::SPARE,
         [](Updates& t) { segment_t r = request("SX", 5); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }, KIPD_ROLE_NOT_MAIN},
        {"delete in the spare role", hux::SPARE,
         [](Updates& t) { unsigned long long o = 0; return t.info->deleteSegment(t.listed[0][0].handle, o); },
         KIPD_ROLE_NOT_MAIN},
        {"duplicate name", hux::MAIN,
         [](Updates& t) { segment_t r = request("SB", 50); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }, KIPD_SEGMENT_EXIST},
        {"no room in the section", hux::MAIN,
         [](Updates& t) { segment_t r = request("SX", 6000); unsigned long long o = 0;
                          return t.info->addSegment(t.sections[0].handle, &r, o); }, -1},
        {"a section handle naming no cached section", hux::MAIN,
         [](Updates& t) { segment_t r = request("SX", 50); unsigned long long o = 0;
                          return t.info->addSegment(handle::ofSection(t.container, 3), &r, o); }, KIPD_INVAL_CACHE_HANDLE},
        {"write shorter than the segment", hux::MAIN,
         [](Updates& t) { Bytes d(255); unsigned long long o = 0;
                          return t.info->writeSegment(t.listed[0][0].handle, d.data(), 255, o); }, -1},
        {"write without data", hux::MAIN,
         [](Updates& t) { unsigned long long o = 0; return t.info->writeSegment(t.listed[0][0].handle, nullptr, 256, o); },
         KIPD_INVALID_ARGUMENT},
    };
    expectRefusedWithoutWrites(*this, kExample, cases);
}

TEST_F(Updates, AddToASectionNeverListedIsRefused) {
    load(kExample);
    // A fresh object replaces the one load prepared, because that one has already listed the
    // segments. Only the container and its sections are read here, so the cache has no segment
    // count for section 1.
    info = std::make_unique<testsupport::TestSeepromInfo>(SeepromInfo::Settings{});
    info->setFailoverService(failover);
    ASSERT_EQ(info->openContainer(kWord, container), 0);
    int n = 0;
    ASSERT_EQ(info->getSections(container, sections, 2, sizeof sections, n), 0);
    testsupport::MsgRecorder log;
    segment_t r = request("SX", 50);
    unsigned long long o = 0;
    EXPECT_EQ(info->addSegment(sections[0].handle, &r, o), KIPD_INVALID_ARGUMENT);
    bool logged = false;
    // The return code is shared with other bad arguments, so the message is checked as well. Its
    // first argument must be -1, the count of a section whose segments were never listed.
    for (const MsgCapture& m : log.all())
        logged = logged || (m.id == 0 && m.text.rfind("Invalid numSegments", 0) == 0 && !m.args.empty() &&
                            m.args[0].i == -1);
    EXPECT_TRUE(logged);
    EXPECT_TRUE(deviceWrites().empty());
}

// Where a new segment goes, and which segments move first.
struct Placement {
    const char* what;
    const char* image;  // section 1 only
    unsigned length;
    // For a refused row the offset 0 and the empty list of moves are fillers: the test goes on to
    // the next row before it reads them.
    int expected;
    unsigned offset;                                  // of the new segment
    std::vector<std::pair<std::string, unsigned>> moved;  // segments and their new offsets
};

// Rows 3 and 7 are used by index in tests further down, so new rows belong at the end. Section 1
// ends at 6144. In row 5 the gaps 5864 to 5924 and 6024 to 6084 have 60 bytes each; moving MB up
// against TA, to 5984, joins them into 120, and the new 100 bytes start at 5884. In row 7 the
// header grows to 36 and meets LO at 30, but no gap holds LO's 100 bytes, so HI moves up to 244
// first, then LO to 144, and the new segment gets 104.
const Placement kPlacements[] = {
    {"empty section: the top", R"({"sections": [{"number": 1}, {"number": 2}]})", 100, 0, 6044, {}},
    {"empty section with a header length byte of 16", R"({"sections": [{"number": 1, "length": 16}, {"number": 2}]})",
     100, 0, 6044, {}},
    {"directly below a segment that ends at the section end",
     R"({"sections": [{"number": 1, "segments": [{"name": "TA", "offset": 6000, "length": 144}]}, {"number": 2}]})",
     100, 0, 5900, {}},
    {"a segment in the enlarged header's way moves to the top first",
     R"({"sections": [{"number": 1, "segments": [{"name": "LO", "offset": 20, "length": 100,
        "packets": [{"tag": "03", "text": "xyz"}]}]}, {"number": 2}]})",
     50, 0, 5994, {{"LO", 6044}}},
    {"a fixed segment in the header's way",
     R"({"sections": [{"number": 1, "segments": [{"name": "LO", "offset": 20, "length": 100, "fixed": true}]},
        {"number": 2}]})",
     50, -1, 0, {}},
    {"two gaps joined by packing the movable segment between them",
     R"({"sections": [{"number": 1, "segments": [
        {"name": "FC", "offset": 46, "length": 5818, "fixed": true},
        {"name": "MB", "offset": 5924, "length": 100, "packets": [{"tag": "03", "text": "mid"}]},
        {"name": "TA", "offset": 6084, "length": 60, "fixed": true}]}, {"number": 2}]})",
     100, 0, 5884, {{"MB", 5984}}},
    {"two gaps parted by a fixed segment",
     R"({"sections": [{"number": 1, "segments": [
        {"name": "FC", "offset": 46, "length": 5818, "fixed": true},
        {"name": "MB", "offset": 5924, "length": 100, "fixed": true},
        {"name": "TA", "offset": 6084, "length": 60, "fixed": true}]}, {"number": 2}]})",
     100, -1, 0, {}},
    {"the header's way cleared by packing, then the new segment placed",
     R"({"sections": [{"number": 1, "segments": [
        {"name": "LO", "offset": 30, "length": 100, "packets": [{"tag": "03", "text": "low"}]},
        {"name": "HI", "offset": 200, "length": 5900, "packets": [{"tag": "03", "text": "hig"}]}]}, {"number": 2}]})",
     40, 0, 104, {{"HI", 244}, {"LO", 144}}},
};

// A refusal must be decided before anything is moved: the journal stays empty and the image is
// equal byte for byte, free space included.
TEST_F(Updates, SpaceIsFoundFromTheTopDown) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.what);
        load(p.image);
        const Bytes before = deviceImage();
        segment_t req = request("NW", p.length);
        unsigned long long out = 0;
        ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), p.expected);
        const Bytes dev = deviceImage();
        EXPECT_TRUE(openSessions().empty());
        if (p.expected != 0) {
            EXPECT_TRUE(deviceWrites().empty());
            EXPECT_EQ(dev, before);
            continue;
        }
        EXPECT_EQ(req.offset, p.offset);
        EXPECT_TRUE(soundImage(dev));
        // The new offsets are looked up in the cache, while soundImage has judged the device. A
        // move recorded in only one of the two would leave later updates working on the wrong
        // range.
        for (const auto& [name, offset] : p.moved) {
            const segment_t* s = find(0, name.c_str());
            ASSERT_NE(s, nullptr) << name;
            EXPECT_EQ(s->offset, offset) << name;
        }
        // The new segment's range holds the empty trailer and zeros: it was
        // tested, then started.
        EXPECT_EQ(slice(dev, p.offset, 5), hexBytes("0c00000000"));
        EXPECT_EQ(slice(dev, p.offset + 5, p.length - 5), Bytes(p.length - 5, 0));
    }
}

// Row 7 needs both moves. LO's new range, 144 to 243, covers the first 44 bytes of HI's old place
// at 200, so once LO is written HI can no longer be read whole from the device. The record must
// therefore carry the bytes of both segments as they were before the addition.
TEST_F(Updates, AnAdditionRecordsEveryMovedSegmentWithItsBytes) {
    // The record is seen as it was stored: its close is made to fail.
    load(kPlacements[7].image);
    const Bytes before = deviceImage();
    control("tisd", "fault close 5 1");
    segment_t req = request("NW", 40);
    unsigned long long out = 0;
    ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    const Bytes dev = deviceImage();
    const auto sessions = openSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(recordType(sessions[0].record), 8u) << "an addition with moves is a guarded record";
    KIPDChkptInfo record;
    ASSERT_TRUE(record.parse(sessions[0].record.data(), sessions[0].record.size()));
    // The field from is the old offset of a moved segment and is read for the first two rows only.
    // The last header has a guard of 26 bytes, not 36, because only the two-descriptor header
    // written before it is known there.
    struct Item {
        unsigned offset, from, length;
        unsigned guard;  // bytes of the range known before its write
    };
    // HI and LO at their new places with the bytes of their old ones, the
    // header naming them, the new segment, the header naming it too; each
    // followed by what its range held before (the new segment's range and
    // the new descriptor's room are tested first: not known).
    const Item items[] = {{144, 30, 100, 100}, {244, 200, 5900, 5900}, {0, 0, 26, 26}, {104, 0, 40, 0}, {0, 0, 36, 26}};
    // Each write takes two places in the record, the data at 2 * i and its guard at 2 * i + 1, so
    // the five writes give ten entries.
    ASSERT_EQ(record.num_of_data, 2 * std::size(items));
    // This follows the image through the record, one write after another. The guard of the last
    // header must match the header of the third write and not the one loaded at the start, so each
    // item is copied in before the next guard is compared.
    Bytes state = before;
    for (std::size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(i);
        const KIPDChkptData& item = record.chkptData[2 * i];
        const KIPDChkptData& guard = record.chkptData[2 * i + 1];
        EXPECT_EQ(item.offset, items[i].offset);
        ASSERT_EQ(item.datalen, items[i].length);
        const Bytes data(item.data.get(), item.data.get() + item.datalen);
        // The moved bytes are compared with the image from before the update. The third item, the
        // header in between, matches neither image, since the last header overwrites it; its
        // descriptor count is checked after the loop instead.
        if (i < 2) {
            EXPECT_EQ(data, slice(before, items[i].from, items[i].length));
        } else if (i > 2) {
            EXPECT_EQ(data, slice(dev, items[i].offset, items[i].length));
        }
        EXPECT_EQ(guard.offset, item.offset);
        ASSERT_EQ(guard.datalen, items[i].guard);
        EXPECT_EQ(Bytes(guard.data.get(), guard.data.get() + guard.datalen), slice(state, item.offset, guard.datalen));
        std::copy(data.begin(), data.end(), state.begin() + item.offset);
    }
    EXPECT_EQ(record.chkptData[4].data[5], 2) << "the moves' header keeps two descriptors";
    // Laying the record over the old image must give a sound image and exactly the device's bytes.
    // A replay after a stop before the first write thus ends where the undisturbed addition did.
    EXPECT_TRUE(soundImage(withRecord(before, sessions[0].record)));
    EXPECT_EQ(withRecord(before, sessions[0].record), dev);
    EXPECT_TRUE(soundImage(dev));
}

// A write that fails once is made good within the call, which returns 0 and closes its session.
// One that keeps failing gives KIPD_UPDATE_PENDING and leaves the session open, and the record
// then holds what the device lacks.
TEST_F(Updates, AFailedWriteIsWrittenAgainOrLeftPendingUnderItsRecord) {
    struct Case {
        const char* what;
        bool add;
        unsigned failAt;
        // Without skipping these two writes the fault would hit the range test, and the addition
        // would be refused instead of left pending.
        int skip;  // the writes of the range test at the same offset
        std::uint32_t type;
    };
    const Case cases[] = {
        {"addition: the new segment's write fails after its range test", true, 5532, 2, 2},
        {"addition: the header write fails", true, 0, 0, 2},
        {"deletion: the header write fails", false, 0, 0, 3},
    };
    for (const Case& c : cases) {
        for (const bool lasting : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lasting ? ", lasting" : ", once"));
            load(kExample);
            const unsigned long long saHandle = find(0, "SA")->handle;
            control("nokd", "failwrite 705 " + std::to_string(c.failAt) + " 77 " + (lasting ? "1000000 " : "1 ") +
                                std::to_string(c.skip));
            segment_t req = request("SC", 100);
            unsigned long long out = 0;
            testsupport::MsgRecorder log;
            const int rc = c.add ? info->addSegment(sections[0].handle, &req, out) : info->deleteSegment(saHandle, out);
            bool logged = false;
            for (const MsgCapture& m : log.all()) logged = logged || m.id == KIPD_WRITE_SEEPROM_FAILED;
            EXPECT_TRUE(logged);
            // The sessions and the image are taken before the next update, which would write the
            // pending record and close its session. The fault is cleared right after, or that
            // later write would fail too.
            const auto sessions = openSessions();
            const Bytes dev = deviceImage();
            control("nokd", "failwrite-clear");
            Bytes completed = dev;
            if (!lasting) {
                // Written again from the update's own bytes: done, and said so.
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(sessions.empty());
            } else {
                EXPECT_EQ(rc, KIPD_UPDATE_PENDING);
                ASSERT_EQ(sessions.size(), 1u);
                EXPECT_EQ(recordType(sessions[0].record), c.type);
                completed = withRecord(dev, sessions[0].record);
            }
            EXPECT_TRUE(soundImage(completed));
            // A second reader with a cache of its own opens the completed image, so the count
            // comes from the bytes and not from what info remembers. From the two segments loaded,
            // an addition gives 3 and a deletion 1.
            testsupport::MemSource mem;
            mem.setImage(kWord, completed);
            SeepromInfo check(SeepromInfo::Settings{false, false, &mem});
            unsigned long long h = 0;
            ASSERT_EQ(check.openContainer(kWord, h), 0);
            section_t secs[2];
            int count = 0;
            ASSERT_EQ(check.getSections(h, secs, 2, sizeof secs, count), 0);
            ASSERT_EQ(check.getNumSegments(secs[0].handle, count), 0);
            EXPECT_EQ(count, c.add ? 3 : 1);
            // The cache shows the accepted update; the next update of the
            // container writes the record first.
            EXPECT_EQ(static_cast<int>(segments(0).size()), c.add ? 3 : 1);
            const segment_t* sb = find(0, "SB");
            ASSERT_NE(sb, nullptr);
            const Bytes raw(sb->length, 0x77);
            // After a lasting failure this write has to complete the earlier update first.
            // Comparing the whole device with the completed image plus SB's new bytes shows that
            // both arrived, and in that order no pending byte can cover the new ones.
            EXPECT_EQ(info->writeSegment(sb->handle, raw.data(), sb->length, out), 0);
            std::copy(raw.begin(), raw.end(), completed.begin() + sb->offset);
            EXPECT_EQ(deviceImage(), completed);
            EXPECT_TRUE(openSessions().empty());
            removeSessions();
        }
    }
}

TEST_F(Updates, WithoutACheckpointSessionNoNamedByteIsWritten) {
    // The addition's block tests run before its record is stored, in free
    // space; nothing a descriptor names is written.
    load(kExample);
    const Bytes before = deviceImage();
    const unsigned long long saHandle = find(0, "SA")->handle;
    // The fault is armed for two opens, to cover both the addition and the deletion below.
    control("tisd", "fault open 5 2");
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    EXPECT_NE(info->addSegment(sections[0].handle, &req, out), 0);
    EXPECT_EQ(find(0, "SC"), nullptr);
    EXPECT_NE(info->deleteSegment(saHandle, out), 0);
    EXPECT_NE(find(0, "SA"), nullptr);
    // Plain equality would be too strict here, as the block tests may have changed bytes that
    // belong to no segment.
    EXPECT_TRUE(simfmt::sameHeldBytes(deviceImage(), before));
    EXPECT_TRUE(openSessions().empty());
}

// Once the header names the copy at 6044, the move is a finished step that stands by itself. The
// addition fails, yet LO is not moved back: the header keeps one descriptor, the cache shows the
// new offset, and the session is closed because nothing remains to be replayed.
TEST_F(Updates, AnAdditionThatFailsAfterAMoveLeavesTheHeaderNamingTheMovedCopy) {
    // The segment in the header's way is moved to 6044; then the range test
    // of the new segment's place (5994) fails. When the move's write fails
    // once first, the round that writes the update again tests the range too.
    for (const bool moveFailsOnce : {false, true}) {
        SCOPED_TRACE(moveFailsOnce ? "the move's write fails once first" : "the moves are written at once");
        load(kPlacements[3].image);
        const Bytes lowBytes = slice(deviceImage(), 20, 100);
        // No writes are skipped here, unlike in the failed write test, so the fault meets the
        // range test at 5994 and not the write of the new segment.
        control("nokd", "failwrite 705 5994 77 1");
        if (moveFailsOnce) control("nokd", "failwrite 705 6044 77 1");
        segment_t req = request("NW", 50);
        unsigned long long out = 0;
        EXPECT_NE(info->addSegment(sections[0].handle, &req, out), 0);
        control("nokd", "failwrite-clear");
        const Bytes dev = deviceImage();
        EXPECT_TRUE(soundImage(dev));
        // The first 6 skips the header's fixed bytes and the second leads to the offset field
        // within the first descriptor.
        EXPECT_EQ(seeprom::be16(dev.data() + 6 + 6), 6044) << "the descriptor names the moved copy";
        EXPECT_EQ(dev[5], 1) << "no descriptor was added";
        EXPECT_EQ(slice(dev, 6044, 100), lowBytes);
        const segment_t* lo = find(0, "LO");
        ASSERT_NE(lo, nullptr);
        EXPECT_EQ(lo->offset, 6044u);
        EXPECT_EQ(find(0, "NW"), nullptr);
        EXPECT_TRUE(openSessions().empty());
    }
}

}  // namespace

namespace {

// The handle must decide which segment goes, as a search by name would find the one at 5888 first.
// The surviving offset is checked in the cache and in the header's only descriptor.
TEST_F(Updates, ADeletionRemovesTheSegmentItsHandleNamesAmongNamesakes) {
    // Two segments named alike: deleting the second leaves the first on the
    // device and in the cache.
    load(std::string(R"({"sections": [{"number": 1, "segments": [
        {"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "03", "text": "one"}]},
        {"name": "SA", "offset": 5632, "length": 256, "packets": [{"tag": "03", "text": "two"}]}]},
        {"number": 2}]})"));
    const std::vector<segment_t> before = segments(0);
    ASSERT_EQ(before.size(), 2u);
    unsigned long long out = 0;
    ASSERT_EQ(info->deleteSegment(before[1].handle, out), 0);
    const std::vector<segment_t> after = segments(0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].offset, 5888u);
    const Bytes dev = deviceImage();
    EXPECT_EQ(dev[5], 1);
    EXPECT_EQ(seeprom::be16(dev.data() + 6 + 6), 5888);
    EXPECT_TRUE(soundImage(dev));
}

TEST_F(Updates, NoAppendOrSegmentWriteReachesTheBoardsOwnBytes) {
    // Segments of older images may reach the top of section 1; on the
    // centerplane, CSB and expander devices no packet may grow into 6104 on,
    // and no whole-segment write, in any role, may write there.
    const char* image = R"({"sections": [{"number": 1, "segments": [
        {"name": "SP", "offset": 6092, "length": 52, "packets": [{"tag": "03", "text": "ab"}]}]}, {"number": 2}]})";
    // SP runs from 6092 to 6144, so a write of its full 52 bytes always crosses 6104. The append
    // is closer: 6092 + 6 + 5 is 6103, which would still fit in an empty segment, and it is the
    // packet already there that pushes the end past the limit.
    const Bytes bytes = imgbuild::buildImage(json::parse(image));
    const unsigned words[] = {ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0),
                              ContainerNum::getContainerNumInfo(CT_CSB, 1, 0),
                              ContainerNum::getContainerNumInfo(CT_EXPANDER, 4, 0)};
    for (unsigned word : words) {
        for (const RoleType role : {hux::MAIN, hux::SPARE}) {
            SCOPED_TRACE(std::to_string(word) + (role == hux::MAIN ? " main" : " spare"));
            testsupport::MemSource mem;
            mem.setImage(word, bytes);
            testsupport::TestSeepromInfo view(SeepromInfo::Settings{false, false, &mem});
            view.setFailoverService(failover);
            unsigned long long h = 0;
            section_t secs[2];
            segment_t seg[1];
            int n = 0;
            // Each call needs the handle the one before it returned, from the container down to
            // the segment, and together they fill the cache that the updates below work from.
            ASSERT_EQ(view.openContainer(word, h), 0);
            ASSERT_EQ(view.getSections(h, secs, 2, sizeof secs, n), 0);
            ASSERT_EQ(view.getSegments(secs[0].handle, seg, 1, sizeof seg, n), 0);
            ASSERT_EQ(view.getNumPackets(seg[0].handle, n), 0);
            ASSERT_EQ(ctl->clearJournal(), 0);
            setRole(role);
            testsupport::MsgRecorder log;
            unsigned long long out = 0;
            if (role == hux::MAIN) {
                packet_t request{};
                request.tag = tagField({0xC4, 0x04});
                const Bytes payload(4, 0x42);
                // 6092 + the packet there + 6 + the trailer's 5 would pass 6104.
                EXPECT_EQ(view.appendPacket(seg[0].handle, &request, payload.data(), 4, out), -1);
            }
            const Bytes raw(52, 0x42);
            EXPECT_EQ(view.writeSegment(seg[0].handle, raw.data(), 52, out), -1);
            // The answer -1 is also given for other refusals, such as a write of the wrong length,
            // so the text of the message is what ties it to the room of the section.
            bool said = false;
            for (const MsgCapture& m : log.all()) said = said || m.text.find("the room of its section") != std::string::npos;
            EXPECT_TRUE(said) << "the refusal says why";
            setRole(hux::MAIN);
            EXPECT_TRUE(openSessions().empty());
        }
    }
}

// A whole-segment write differs from additions and deletions, which the spare refuses. Without the
// main role it goes to the device with no session at all, so no record could complete it after an
// interruption.
TEST_F(Updates, AWholeSegmentWriteIsServedInEveryRoleWithARecordOnlyOnMain) {
    // Before the first become-main, on the spare and on main; the record's
    // close is made to fail so that a record, when one is made, stays seen.
    struct Case {
        const char* what;
        RoleType role;
        bool recorded;
    };
    const Case cases[] = {{"no role yet", hux::UNKNOWN_ROLE, false},
                          {"spare", hux::SPARE, false},
                          {"main", hux::MAIN, true}};
    unsigned char fill = 0x30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(kImage);
        setRole(c.role);
        control("tisd", "fault close 5 1");
        const segment_t* sb = find(0, "SB");
        ASSERT_NE(sb, nullptr);
        // The fill byte rises with each case, 0x31, 0x32, then 0x33, so the bytes found on the
        // device can only come from the write of that case.
        const Bytes raw(sb->length, ++fill);
        unsigned long long out = 0;
        EXPECT_EQ(info->writeSegment(sb->handle, raw.data(), sb->length, out), 0);
        EXPECT_EQ(out, sb->handle);
        EXPECT_EQ(slice(deviceImage(), sb->offset, sb->length), raw);
        const auto open = openSessions();
        ASSERT_EQ(open.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(recordType(open[0].record), 8u);
        }
        // In the first two cases no session is opened, so the close fault is still waiting at this
        // point. It is taken back before the role changes and the sessions are removed, or it
        // would strike a later close.
        control("tisd", "fault close 0 0");
        setRole(hux::MAIN);
        removeSessions();
    }
    // The update lock is taken in every role: held by another client, the
    // write waits for it and, when it is not freed, is refused unwritten.
    load(kImage);
    setRole(hux::SPARE);
    control("nokd", "resource 167 hold 1");
    const segment_t* sb = find(0, "SB");
    ASSERT_NE(sb, nullptr);
    const Bytes before = deviceImage();
    const Bytes raw(sb->length, 0x99);
    unsigned long long out = 0;
    EXPECT_NE(info->writeSegment(sb->handle, raw.data(), sb->length, out), 0);
    EXPECT_EQ(deviceImage(), before);
    // The lock is freed only after the image has been compared, so the write could not have
    // slipped through in between. The role goes back to main last, as the other tests expect it.
    control("nokd", "resource 167 free");
    setRole(hux::MAIN);
}

}  // namespace
