// Segment additions, deletions and raw segment writes against the simulated
// platform (platsim as a process): the fan tray SEEPROM's image file shows
// what the device holds, the checkpoint service shows which sessions are
// open, and the hardware access daemon's journal shows every write.
//
// After every operation the device image must still parse: both headers,
// every segment's packets and check, segments inside their section, clear of
// the header and of each other.
#include "UpdateTestSupport.h"

namespace {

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


TEST_F(Updates, AddThenDeleteWriteTheHeaderImagesAndTheEmptyTrailer) {
    load(kExample);
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    EXPECT_EQ(out, sections[0].handle);
    EXPECT_EQ(req.offset, 5532u);
    EXPECT_EQ(handle::segmentNum(req.handle), 3u);

    Bytes dev = deviceImage();
    EXPECT_EQ(slice(dev, 0, 36), hexBytes("080001242903534100000000170001005342200000001600010053430000000015" "9c0064"));
    EXPECT_EQ(slice(dev, 5532, 5), hexBytes("0c00000000"));
    EXPECT_TRUE(soundImage(dev));
    EXPECT_TRUE(openSessions().empty());
    // The cache knows the new segment without reading the device again.
    const segment_t* added = find(0, "SC");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->handle, req.handle);
    int packets = -1;
    EXPECT_EQ(info->getNumPackets(req.handle, packets), 0);
    EXPECT_EQ(packets, 0);

    const segment_t* sa = find(0, "SA");
    ASSERT_NE(sa, nullptr);
    const unsigned long long saHandle = sa->handle;
    const Bytes tail = slice(dev, 26, 10);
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

TEST_F(Updates, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        RoleType role;
        std::function<int(Updates&)> call;
        int expected;
    };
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
    int expected;
    unsigned offset;                                  // of the new segment
    std::vector<std::pair<std::string, unsigned>> moved;  // segments and their new offsets
};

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

TEST_F(Updates, EachMoveIsCheckpointedWithTheImageBeforeIt) {
    // The move checkpoints are seen as they are made: each close of a move
    // checkpoint is made to fail, so every record stays open.
    load(kPlacements[7].image);
    control("tisd", "fault close 5 2");
    segment_t req = request("NW", 40);
    unsigned long long out = 0;
    ASSERT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    const auto sessions = openSessions();
    ASSERT_EQ(sessions.size(), 2u);
    const unsigned n = 2;
    for (const Session& s : sessions) {
        EXPECT_EQ(recordType(s.record), 1u);
        KIPDChkptInfo record;
        ASSERT_TRUE(record.parse(s.record.data(), s.record.size()));
        ASSERT_EQ(record.num_of_data, 1u);
        EXPECT_EQ(record.chkptData[0].datalen, 10 * n + 68);
        EXPECT_EQ(record.chkptData[0].offset, 0u);
        // The section image before the move names the section's original
        // header bytes.
        EXPECT_EQ(record.chkptData[0].data[0], 0x08);
        EXPECT_EQ(record.chkptData[0].data[5], n);
    }
    EXPECT_TRUE(soundImage(deviceImage()));
}

TEST_F(Updates, AFailedWriteLeavesAnOpenCheckpointThatCompletesTheImage) {
    struct Case {
        const char* what;
        bool add;
        unsigned failAt;
        int skip;  // the writes of the range test at the same offset
        std::uint32_t type;
    };
    const Case cases[] = {
        {"addition: the trailer write fails after the header", true, 5532, 2, 2},
        {"addition: the header write fails", true, 0, 0, 2},
        {"deletion: the header write fails", false, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(kExample);
        const unsigned long long saHandle = find(0, "SA")->handle;
        control("nokd", "failwrite 705 " + std::to_string(c.failAt) + " 77 1 " + std::to_string(c.skip));
        segment_t req = request("SC", 100);
        unsigned long long out = 0;
        testsupport::MsgRecorder log;
        const int rc = c.add ? info->addSegment(sections[0].handle, &req, out) : info->deleteSegment(saHandle, out);
        EXPECT_EQ(rc, KIPD_WRITE_SEEPROM_FAILED);
        bool logged = false;
        for (const MsgCapture& m : log.all()) logged = logged || m.id == KIPD_WRITE_SEEPROM_FAILED;
        EXPECT_TRUE(logged);

        const auto sessions = openSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(recordType(sessions[0].record), c.type);
        const Bytes completed = withRecord(deviceImage(), sessions[0].record);
        EXPECT_TRUE(soundImage(completed));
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
        // The cache no longer claims to know this container.
        int n = 0;
        EXPECT_EQ(info->getNumSegments(sections[0].handle, n), KIPD_INVAL_CACHE_HANDLE);
        EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1");
        removeSessions();
    }
}

TEST_F(Updates, UpdateLockHeldElsewhereStopsTheUpdateBeforeAnyWrite) {
    load(kExample);
    control("nokd", "resource 167 hold 1");
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    EXPECT_EQ(info->addSegment(sections[0].handle, &req, out), RESOURCE_HELD);
    EXPECT_EQ(info->deleteSegment(find(0, "SA")->handle, out), RESOURCE_HELD);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_TRUE(openSessions().empty());
    control("nokd", "resource 167 free");
}

TEST_F(Updates, AHeaderChangedBehindTheCacheIsNotRewritten) {
    load(kExample);
    // The device now holds one segment fewer than the cache lists.
    Bytes changed = deviceImage();
    const Bytes header = slice(imgbuild::buildImage(json::parse(
                                   R"({"sections": [{"number": 1, "segments": [
                                       {"name": "SA", "offset": 5888, "length": 256, "opaque": true}]}]})")),
                               0, 16);
    std::copy(header.begin(), header.end(), changed.begin());
    setDeviceImage(changed);
    ASSERT_EQ(ctl->clearJournal(), 0);
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    EXPECT_EQ(info->addSegment(sections[0].handle, &req, out), KIPD_BAD_SECTION_HDR);
    EXPECT_TRUE(deviceWrites().empty());
}

TEST_F(Updates, WriteSegmentRepeatsWhileBusyWithoutRole) {
    load(kExample);
    setRole(hux::SPARE);
    const segment_t* sb = find(0, "SB");
    ASSERT_NE(sb, nullptr);
    Bytes data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    platsim::FaultSpec busy;
    busy.object = kObject;
    busy.method = kWriteMethod;
    busy.code = 82;
    busy.count = 5;
    ASSERT_EQ(ctl->injectFault(busy), 0);
    testsupport::MsgRecorder log;
    unsigned long long out = 0;
    EXPECT_EQ(info->writeSegment(sb->handle, data.data(), 256, out), 0);
    EXPECT_EQ(out, sb->handle);
    EXPECT_EQ(deviceWrites().size(), 6u) << "five busy answers, then the write";
    EXPECT_TRUE(log.ids().empty());
    EXPECT_EQ(slice(deviceImage(), 5632, 256), data);
    EXPECT_TRUE(openSessions().empty());
    setRole(hux::MAIN);
}

TEST_F(Updates, WriteSegmentThatStaysBusyFails) {
    load(kExample);
    const segment_t* sb = find(0, "SB");
    ASSERT_NE(sb, nullptr);
    const Bytes before = deviceImage();
    platsim::FaultSpec busy;
    busy.object = kObject;
    busy.method = kWriteMethod;
    busy.code = 2;
    busy.count = platsim::ALWAYS;
    ASSERT_EQ(ctl->injectFault(busy), 0);
    Bytes data(256, 0x5a);
    unsigned long long out = 0;
    EXPECT_EQ(info->writeSegment(sb->handle, data.data(), 256, out), KIPD_WRITE_SEEPROM_FAILED);
    ASSERT_EQ(ctl->clearFaults(), 0);
    EXPECT_EQ(deviceImage(), before);
}

TEST_F(Updates, PacketsOfARewrittenSegmentAreWalkedAgain) {
    load(kExample);
    const segment_t* sa = find(0, "SA");
    ASSERT_NE(sa, nullptr);
    const unsigned long long saHandle = sa->handle;
    int packets = 0;
    ASSERT_EQ(info->getNumPackets(saHandle, packets), 0);
    ASSERT_EQ(packets, 2);
    // One packet "q" and its trailer.
    const Bytes body = slice(imgbuild::buildImage(json::parse(R"({"sections": [{"number": 1, "segments": [
        {"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "01", "text": "q"}]}]}]})")),
                             5888, 256);
    unsigned long long out = 0;
    ASSERT_EQ(info->writeSegment(saHandle, body.data(), 256, out), 0);
    ASSERT_EQ(info->getNumPackets(saHandle, packets), 0);
    EXPECT_EQ(packets, 1);
    EXPECT_TRUE(soundImage(deviceImage()));
}

TEST_F(Updates, SegmentsAddedUntilTheSectionIsFullThenDeletedKeepTheImageSound) {
    load(R"({"sections": [{"number": 1}, {"number": 2}]})");
    unsigned long long out = 0;
    for (int i = 0; i < 24; ++i) {
        const char name[2] = {'A', static_cast<char>('a' + i)};
        segment_t req = request(name, 60);
        ASSERT_EQ(info->addSegment(sections[1].handle, &req, out), 0) << i;
    }
    EXPECT_TRUE(soundImage(deviceImage()));
    segment_t more = request("ZZ", 10);
    EXPECT_EQ(info->addSegment(sections[1].handle, &more, out), -1) << "a 25th descriptor does not fit the header";
    for (const segment_t& s : segments(1)) {
        ASSERT_EQ(info->deleteSegment(s.handle, out), 0);
        ASSERT_TRUE(soundImage(deviceImage()));
    }
    EXPECT_TRUE(segments(1).empty());
    EXPECT_TRUE(openSessions().empty());
}

TEST_F(Updates, WithoutACheckpointSessionAnAdditionGoesOnAndADeletionWritesNothing) {
    load(kExample);
    const unsigned long long saHandle = find(0, "SA")->handle;
    control("tisd", "fault open 5 2");
    testsupport::MsgRecorder log;
    segment_t req = request("SC", 100);
    unsigned long long out = 0;
    EXPECT_EQ(info->addSegment(sections[0].handle, &req, out), 0);
    bool logged = false;
    for (const MsgCapture& m : log.all())
        logged = logged || (m.id == 0 && m.text == "SeepromInfo::addSegment: Failed to create chkpt session");
    EXPECT_TRUE(logged);
    EXPECT_TRUE(soundImage(deviceImage()));
    EXPECT_NE(find(0, "SC"), nullptr);

    const Bytes before = deviceImage();
    ASSERT_EQ(ctl->clearJournal(), 0);
    EXPECT_NE(info->deleteSegment(saHandle, out), 0);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_EQ(deviceImage(), before);
    EXPECT_NE(find(0, "SA"), nullptr);
    EXPECT_TRUE(openSessions().empty());
}

TEST_F(Updates, AnAdditionThatFailsAfterAMoveLeavesTheHeaderNamingTheMovedCopy) {
    // The segment in the header's way is moved to 6044; then the range test
    // of the new segment's place (5994) fails.
    load(kPlacements[3].image);
    const Bytes lowBytes = slice(deviceImage(), 20, 100);
    control("nokd", "failwrite 705 5994 77 1");
    segment_t req = request("NW", 50);
    unsigned long long out = 0;
    EXPECT_NE(info->addSegment(sections[0].handle, &req, out), 0);
    const Bytes dev = deviceImage();
    EXPECT_TRUE(soundImage(dev));
    EXPECT_EQ(seeprom::be16(dev.data() + 6 + 6), 6044) << "the descriptor names the moved copy";
    EXPECT_EQ(dev[5], 1) << "no descriptor was added";
    EXPECT_EQ(slice(dev, 6044, 100), lowBytes);
    const segment_t* lo = find(0, "LO");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->offset, 6044u);
    EXPECT_EQ(find(0, "NW"), nullptr);
    EXPECT_TRUE(openSessions().empty());
}

}  // namespace
