// The failure sweep: every update kind with a failed device write at each of
// its writes in turn, failing once or for good, the device left as it was or
// half written; then another update of the same container, a restart (a
// fresh cache and a new main's recovery) and a failover. The device must end equal to the updates that were accepted
// (answered 0, or KIPD_UPDATE_PENDING: completed by their record), applied
// in order, with no session left open; a refused or failed update must not
// show.
#include <functional>
#include <map>

#include "UpdateTestSupport.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Platform);

struct Kind;

class FailureSweep : public Updates {
public:
    void SetUp() override {
        Updates::SetUp();
        control("nokd", "failwrite-clear");
    }
    void TearDown() override {
        control("nokd", "failwrite-clear");
        failover->setReplayHandler(nullptr);
        Updates::TearDown();
    }
    unsigned long long segment(int section, const char* name) { return listedSegment(section, name); }
    unsigned long long packet(int section, const char* name, int index) { return listedPacket(section, name, index); }
    // A new cache, and a new main that replays what is open into it.
    void restart() {
        info = std::make_unique<testsupport::TestSeepromInfo>(settings);
        info->setFailoverService(failover);
        KIPDFailoverService next(TISD_DOOR, "KIPD");
        next.setTimeUnitForTest(std::chrono::milliseconds(1));
        next.setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
        ASSERT_EQ(next.setRole(hux::MAIN, 4), 0);
    }
    void failoverAndBack() {
        failover->setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
        setRole(hux::SPARE);
        setRole(hux::MAIN);
    }
    // The next update of the container, after one that failed or was
    // accepted, then a restart and a failover: the device ends at
    // `expected` (the same segments, maybe in other places, when the first
    // update failed: a failed addition may have done its moves and its
    // block test), sound, with nothing left open.
    void nextThenRestartAndFailover(const Kind& kind, const Bytes& expected, bool accepted);
    // The device keeps `image`, a sound one, through a restart and a
    // failover, and nothing is left open.
    void keptThroughRestartAndFailover(const Bytes& image) {
        restart();
        failoverAndBack();
        EXPECT_EQ(deviceImage(), image);
        EXPECT_TRUE(soundImage(image));
        EXPECT_TRUE(openSessions().empty());
    }
};

using Call = std::function<int(FailureSweep&)>;

struct Kind {
    const char* what;
    const char* image;
    Call update;
    Call next;  // another update of the same container
    const char* added = nullptr;  // the segment an addition adds
};

int addSegment(FailureSweep& t, const char* name, unsigned length) {
    segment_t r = request(name, length);
    unsigned long long out = 0;
    return t.info->addSegment(t.sections[0].handle, &r, out);
}

int writeSB(FailureSweep& t, unsigned char fill) {
    const Bytes data(256, fill);
    unsigned long long out = 0;
    return t.info->writeSegment(t.segment(0, "SB"), data.data(), 256, out);
}

int appendTo(FailureSweep& t, int section, const char* name, unsigned char fill) {
    packet_t r{};
    r.tag = tagField({0xC4, 0x04});
    const Bytes payload(4, fill);
    unsigned long long out = 0;
    return t.info->appendPacket(t.segment(section, name), &r, payload.data(), 4, out);
}

const Kind kKinds[] = {
    {"addition, nothing moved", kImage, [](FailureSweep& t) { return addSegment(t, "SN", 100); },
     [](FailureSweep& t) { return writeSB(t, 0x11); }, "SN"},
    {"addition with one move", kOneMove, [](FailureSweep& t) { return addSegment(t, "NW", 50); },
     [](FailureSweep& t) { return appendTo(t, 0, "LO", 0x22); }, "NW"},
    {"addition packing two segments", kPacking, [](FailureSweep& t) { return addSegment(t, "NW", 40); },
     [](FailureSweep& t) { return appendTo(t, 0, "LO", 0x33); }, "NW"},
    {"deletion", kImage,
     [](FailureSweep& t) { unsigned long long o = 0; return t.info->deleteSegment(t.segment(0, "SF"), o); },
     [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x44); }},
    {"raw write", kImage, [](FailureSweep& t) { return writeSB(t, 0x55); },
     [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x66); }},
    {"append", kImage, [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x77); },
     [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x78); }},
    {"packet deletion", kImage,
     [](FailureSweep& t) { unsigned long long o = 0; return t.info->deletePacket(t.packet(0, "SA", 0), o); },
     [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x79); }},
    {"payload update", kImage,
     [](FailureSweep& t) {
         const Bytes p(183, 0x5A);
         unsigned long long o = 0;
         return t.info->updatePayload(t.packet(1, "ZQ", 0), p.data(), 183, o);
     },
     [](FailureSweep& t) { return appendTo(t, 0, "SA", 0x7A); }},
};

// What a reader sees of an image: each segment's descriptor and bytes, in
// order, whatever its place.
std::string content(const Bytes& image) {
    testsupport::MemSource mem;
    mem.setImage(kWord, image);
    SeepromInfo view(SeepromInfo::Settings{false, false, &mem});
    unsigned long long h = 0;
    section_t sections[2];
    int n = 0;
    if (view.openContainer(kWord, h) != 0 || view.getSections(h, sections, 2, sizeof sections, n) != 0) return "?";
    std::string out;
    for (const section_t& sec : sections) {
        segment_t segs[24];
        if (view.getSegments(sec.handle, segs, 24, sizeof segs, n) != 0) return out + "?";
        for (int i = 0; i < n; ++i) {
            out += std::string(segs[i].name, 2) + std::to_string(segs[i].descriptor) + ":";
            out.append(reinterpret_cast<const char*>(image.data()) + segs[i].offset, segs[i].length);
        }
        out += "|";
    }
    return out;
}

void FailureSweep::nextThenRestartAndFailover(const Kind& kind, const Bytes& expected, bool accepted) {
    EXPECT_EQ(kind.next(*this), 0);
    restart();
    failoverAndBack();
    EXPECT_TRUE(openSessions().empty());
    const Bytes dev = deviceImage();
    ASSERT_TRUE(soundImage(dev));
    EXPECT_TRUE(content(dev) == content(expected));
    if (accepted) {
        EXPECT_EQ(dev, expected);
    }
}

// The writes an update kind makes, and the images the accepted updates give.
struct Baseline {
    Bytes original;  // before the update
    std::vector<std::pair<long long, long long>> writes;  // offset and length of each, in order
    Bytes both;      // the update, then the next one
    Bytes nextOnly;  // the next update alone
    // How many writes before write k are at its offset.
    int earlierAt(std::size_t k) const {
        int n = 0;
        for (std::size_t j = 0; j < k; ++j) n += writes[j].first == writes[k].first ? 1 : 0;
        return n;
    }
};

void takeBaseline(FailureSweep& t, const Kind& kind, Baseline& b) {
    t.load(kind.image);
    b.original = deviceImage();
    ASSERT_EQ(kind.update(t), 0);
    b.writes = deviceWrites();
    ASSERT_FALSE(b.writes.empty());
    ASSERT_EQ(kind.next(t), 0);
    b.both = deviceImage();
    t.load(b.original);
    ASSERT_EQ(kind.next(t), 0);
    b.nextOnly = deviceImage();
}

TEST_F(FailureSweep, EveryFailedWriteLeavesTheAcceptedUpdatesOnly) {
    int runs = 0;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Baseline base;
        ASSERT_NO_FATAL_FAILURE(takeBaseline(*this, kind, base));
        const Bytes& original = base.original;
        const auto& writes = base.writes;
        const Bytes& both = base.both;
        const Bytes& nextOnly = base.nextOnly;

        for (std::size_t k = 0; k < writes.size(); ++k) {
            const int skip = base.earlierAt(k);
            // A write that fails leaves the device as it was, or (as a
            // device may) its first half written.
            for (const auto& [lasting, half] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
                SCOPED_TRACE("write " + std::to_string(k) + " at " + std::to_string(writes[k].first) +
                             (lasting ? " fails for good" : " fails once") + (half ? ", half written" : ""));
                ++runs;
                load(original);
                const long long kept = half ? std::max<long long>(writes[k].second / 2, 1) : 0;
                control("nokd", "failwrite 705 " + std::to_string(writes[k].first) + " 77 " +
                                    (lasting ? "1000000 " : "1 ") + std::to_string(skip) + " " + std::to_string(kept));
                const int first = kind.update(*this);
                const bool accepted = first == 0 || first == KIPD_UPDATE_PENDING;
                if (first == KIPD_UPDATE_PENDING) {
                    EXPECT_TRUE(lasting);
                    // Not done while the record cannot be written.
                    EXPECT_NE(kind.next(*this), 0);
                }
                control("nokd", "failwrite-clear");
                nextThenRestartAndFailover(kind, accepted ? both : nextOnly, accepted);
            }
        }
    }
    EXPECT_GT(runs, 40);
}

// A write over bytes an earlier write of the same update put there (an
// addition's second header, a block test's range), torn after any number of
// its bytes in the update's only round: the record completes an accepted
// update, whatever mix of the two writes the device holds. (A second round
// would write the earlier one whole again.)
TEST_F(FailureSweep, AWriteOverAnEarlierOneTornAtAnyByteIsCompletedByItsRecord) {
    settings.update.rounds = 1;
    info = std::make_unique<testsupport::TestSeepromInfo>(settings);
    info->setFailoverService(failover);
    int runs = 0;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Baseline base;
        ASSERT_NO_FATAL_FAILURE(takeBaseline(*this, kind, base));
        for (std::size_t k = 0; k < base.writes.size(); ++k) {
            const int skip = base.earlierAt(k);
            if (skip == 0) continue;
            const auto [offset, length] = base.writes[k];
            for (long long kept = 1; kept < length; ++kept) {
                SCOPED_TRACE("write " + std::to_string(k) + " at " + std::to_string(offset) + " torn after " +
                             std::to_string(kept) + " bytes");
                ++runs;
                load(base.original);
                control("nokd", "failwrite 705 " + std::to_string(offset) + " 77 1 " + std::to_string(skip) + " " +
                                    std::to_string(kept));
                // Refused where the write is a block test's.
                const int first = kind.update(*this);
                const bool accepted = first == KIPD_UPDATE_PENDING;
                EXPECT_TRUE(accepted || first == KIPD_NOKD_CALL_FAILED) << first;
                control("nokd", "failwrite-clear");
                nextThenRestartAndFailover(kind, accepted ? base.both : base.nextOnly, accepted);
            }
        }
    }
    EXPECT_GT(runs, 0);
}

TEST_F(FailureSweep, NoReplayWritesWhatFollowsAFailedBlockTest) {
    // The block test of the new segment's range fails and the record's
    // close fails too: the record stays open, and every replay of it must
    // leave the state the failed addition left, never the new segment.
    struct Fault {
        const char* what;
        std::vector<std::string> commands;  // to the checkpoint service
        bool lasting;                       // the close fails until cleared
        bool cutStored;                     // the stored record can be cut
    };
    const Fault faults[] = {
        {"the close fails once", {"fault close 5 1"}, false, true},
        {"the close fails until cleared", {"fault close 5 -1"}, true, true},
        // The first write of the service stores the record, the second cuts it.
        {"the record cannot be cut, the close fails once", {"fault write 5 1 1", "fault close 5 1"}, false, false},
        {"the record cannot be cut, the close fails until cleared", {"fault write 5 -1 1", "fault close 5 -1"}, true,
         false},
    };
    int runs = 0;
    for (const Kind& kind : kKinds) {
        if (kind.added == nullptr) continue;
        // Where the new segment goes, and the device with the next update only.
        load(kind.image);
        const Bytes original = deviceImage();
        ASSERT_EQ(kind.update(*this), 0);
        const unsigned place = find(0, kind.added)->offset;
        load(original);
        ASSERT_EQ(kind.next(*this), 0);
        const std::string nextOnly = content(deviceImage());
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(kind.what) + ": " + f.what);
            ++runs;
            load(original);
            control("nokd", "failwrite 705 " + std::to_string(place) + " 77 1");
            for (const std::string& c : f.commands) control("tisd", c);
            EXPECT_NE(kind.update(*this), 0);
            control("nokd", "failwrite-clear");
            // Taken before any read: a read on main completes an open record.
            const auto open = openSessions();
            const Bytes failed = deviceImage();
            EXPECT_TRUE(content(failed) == content(original));
            if (!f.lasting) {
                EXPECT_EQ(find(0, kind.added), nullptr);
            }
            if (std::string(kind.image) == kImage) {
                // Nothing before the check: it ran before any record was stored.
                EXPECT_TRUE(open.empty());
            } else {
                ASSERT_EQ(open.size(), 1u);
                ASSERT_FALSE(open[0].record.empty()) << "a cut record is never empty";
                if (f.cutStored) {
                    // Cut to the moves and the header naming them, all on the device.
                    EXPECT_EQ(withRecord(failed, open[0].record), failed);
                }
                if (f.lasting) {
                    // Refused while the record stays open (an append already
                    // when it lists the segment's packets), and this daemon's
                    // own recovery replays only the cut.
                    EXPECT_NE(kind.next(*this), 0);
                    failoverAndBack();
                    EXPECT_EQ(deviceImage(), failed);
                    load(failed);  // the replay dropped the cached tree
                    EXPECT_NE(kind.next(*this), 0);
                    EXPECT_EQ(deviceImage(), failed);
                }
            }
            control("tisd", "fault write 0 0");
            control("tisd", "fault close 0 0");
            ASSERT_EQ(kind.next(*this), 0);
            EXPECT_TRUE(openSessions().empty());
            const Bytes after = deviceImage();
            EXPECT_TRUE(content(after) == nextOnly);
            keptThroughRestartAndFailover(after);
        }
    }
    EXPECT_EQ(runs, 12);
}

TEST_F(FailureSweep, ARecordThatCannotBeClosedIsClosedBeforeTheNextUpdate) {
    // Left open, the first append's record would be replayed by the next
    // main over the second append.
    load(kImage);
    control("tisd", "fault close 5 1");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x01), 0);
    ASSERT_EQ(openSessions().size(), 1u);
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x02), 0);
    EXPECT_TRUE(openSessions().empty());
    keptThroughRestartAndFailover(deviceImage());
}

// An update written whole whose record cannot be closed: its container
// takes no update until the close succeeds, but reads go on (the device
// holds what the record writes), and neither they nor the refused updates
// write the record again. A failover's recovery replays it and leaves it so.
TEST_F(FailureSweep, ARecordWaitingOnlyForItsCloseHoldsNoReadBackAndIsNotWrittenAgain) {
    load(kImage);
    control("tisd", "fault close 5 -1");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x01), 0);
    ASSERT_EQ(openSessions().size(), 1u);
    const Bytes written = deviceImage();
    auto readsAnswerWithoutWrites = [&] {
        ASSERT_EQ(ctl->clearJournal(), 0);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(segments(0).size(), listed[0].size());
            Bytes raw(256);
            int n = 0;
            EXPECT_EQ(info->readSegment(segment(0, "SA"), raw.data(), 256, n), 0);
        }
        EXPECT_NE(appendTo(*this, 0, "SA", 0x02), 0) << "the record is still open";
        EXPECT_TRUE(deviceWrites().empty());
        EXPECT_EQ(deviceImage(), written);
    };
    readsAnswerWithoutWrites();
    failoverAndBack();
    ASSERT_EQ(openSessions().size(), 1u);
    // The replay read the tree again: the container's handles are looked up anew.
    int n = 0;
    ASSERT_EQ(info->openContainer(kWord, container), 0);
    ASSERT_EQ(info->getSections(container, sections, 2, sizeof sections, n), 0);
    readsAnswerWithoutWrites();

    control("tisd", "fault close 0 0");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), 0);
    EXPECT_TRUE(openSessions().empty());
    keptThroughRestartAndFailover(deviceImage());
}

// A read that would complete a pending record writes as an update does,
// under the hardware's update lock: while another process holds it, the read
// fails as a read and writes nothing; then it completes the record.
TEST_F(FailureSweep, AReadCompletesAPendingRecordOnlyUnderTheUpdateLock) {
    load(kImage);
    control("nokd", "failwrite 705 5898 77 1000000");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
    control("nokd", "failwrite-clear");
    ASSERT_EQ(ctl->clearJournal(), 0);
    control("nokd", "resource 167 hold 1");
    std::vector<segment_t> s(24);
    int n = 0;
    EXPECT_EQ(info->getSegments(sections[0].handle, s.data(), 24, 24 * sizeof(segment_t), n), KIPD_READ_SEEPROM_FAILED);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_EQ(openSessions().size(), 1u);
    control("nokd", "resource 167 free");
    EXPECT_EQ(info->getSegments(sections[0].handle, s.data(), 24, 24 * sizeof(segment_t), n), 0);
    EXPECT_FALSE(deviceWrites().empty());
    EXPECT_TRUE(openSessions().empty());
    EXPECT_EQ(control("nokd", "resource 167").substr(0, 2), "-1") << "the update lock is released";
    keptThroughRestartAndFailover(deviceImage());
}

TEST_F(FailureSweep, ASpareLeavesAPendingRecordToTheMain) {
    load(kImage);
    control("nokd", "failwrite 705 5898 77 1000000");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
    control("nokd", "failwrite-clear");
    setRole(hux::SPARE);
    ASSERT_EQ(ctl->clearJournal(), 0);
    // A fresh cache reads the container: as spare it writes nothing.
    info = std::make_unique<testsupport::TestSeepromInfo>(settings);
    info->setFailoverService(failover);
    ASSERT_EQ(info->openContainer(kWord, container), 0);
    int n = 0;
    ASSERT_EQ(info->getSections(container, sections, 2, sizeof sections, n), 0);
    segments(0);
    EXPECT_TRUE(deviceWrites().empty());
    EXPECT_EQ(openSessions().size(), 1u);
    // Main again: the recovery completes it.
    failoverAndBack();
    EXPECT_TRUE(openSessions().empty());
    EXPECT_TRUE(soundImage(deviceImage()));
}

TEST_F(FailureSweep, ReadsOfAPendingContainerTellTheTruth) {
    // An append left pending (its writes fail for good), then one read of
    // each kind. On main the read completes the record first; while the
    // device still fails, the read fails as a read and names the session.
    // The spare reads the device as it is and writes nothing.
    using Read = std::function<int(FailureSweep&, Bytes&)>;
    struct ReadKind {
        const char* what;
        Read read;
        // What a successful read gives, from the device's image (null: not compared).
        std::function<Bytes(const Bytes&)> expected;
        bool raw;  // the device's bytes as they are, in every role
    };
    unsigned long long containerH = 0, saH = 0, pktH = 0;
    const ReadKind reads[] = {
        {"payload",
         [&](FailureSweep& t, Bytes& out) {
             out.assign(3, 0);
             int n = 0;
             return t.info->getPayload(pktH, out.data(), 3, n);
         },
         [](const Bytes&) { return Bytes{'a', 'b', 'c'}; }, false},
        {"raw segment",
         [&](FailureSweep& t, Bytes& out) {
             out.assign(256, 0);
             int n = 0;
             return t.info->readSegment(saH, out.data(), 256, n);
         },
         [](const Bytes& dev) { return slice(dev, 5888, 256); }, true},
        {"image dump",
         [&](FailureSweep& t, Bytes& out) {
             out.assign(8192, 0);
             int n = 0;
             return t.info->dumpContainerImage(containerH, out.data(), 8192, n);
         },
         [](const Bytes& dev) { return dev; }, true},
        {"packet listing",
         [&](FailureSweep& t, Bytes& out) {
             out.assign(32 * sizeof(packet_t), 0);
             int n = 0;
             return t.info->getPackets(saH, out.data(), 32, static_cast<unsigned>(out.size()), n);
         },
         nullptr, false},
        {"segment listing",
         [&](FailureSweep& t, Bytes& out) {
             out.assign(24 * sizeof(segment_t), 0);
             int n = 0;
             return t.info->getSegments(t.sections[0].handle, out.data(), 24, static_cast<unsigned>(out.size()), n);
         },
         nullptr, false},
    };
    for (const RoleType role : {hux::MAIN, hux::SPARE}) {
        for (const bool healthy : {false, true}) {
            for (const ReadKind& r : reads) {
                SCOPED_TRACE(std::string(r.what) + (role == hux::MAIN ? ", main" : ", spare") +
                             (healthy ? ", device healthy" : ", device failing"));
                load(kImage);
                containerH = container;
                saH = segment(0, "SA");
                pktH = packet(0, "SA", 0);
                control("nokd", "failwrite 705 5898 77 1000000");
                ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
                const auto open = openSessions();
                ASSERT_EQ(open.size(), 1u);
                if (healthy) control("nokd", "failwrite-clear");
                setRole(role);
                ASSERT_EQ(ctl->clearJournal(), 0);
                testsupport::MsgRecorder log;
                Bytes out;
                const int rc = r.read(*this, out);
                const bool completes = role == hux::MAIN && healthy;
                if (role == hux::MAIN && !healthy) {
                    EXPECT_EQ(rc, KIPD_READ_SEEPROM_FAILED);
                    bool named = false;
                    for (const MsgCapture& m : log.all())
                        named = named || m.text.find("checkpoint session " + std::to_string(open[0].id)) != std::string::npos;
                    EXPECT_TRUE(named) << "the log names the pending session";
                }
                if (role == hux::SPARE) {
                    EXPECT_TRUE(deviceWrites().empty());
                }
                EXPECT_EQ(openSessions().size(), completes ? 0u : 1u);
                const Bytes dev = deviceImage();
                if (completes) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_TRUE(soundImage(dev));
                }
                if (r.expected && (completes || (role == hux::SPARE && r.raw))) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(out, r.expected(dev));
                }
                control("nokd", "failwrite-clear");
                setRole(hux::MAIN);
                removeSessions();
            }
        }
    }
}


// A whole-segment write served on the spare, answered 0, over a
// container whose pending record is still open must not be written over by
// that record's later replay.
TEST_F(FailureSweep, ASpareWholeSegmentWriteAnswered0IsNotOverwrittenByAnOlderReplay) {
    load(kImage);
    control("nokd", "failwrite 705 5898 77 1000000");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
    ASSERT_EQ(openSessions().size(), 1u);
    control("nokd", "failwrite-clear");
    setRole(hux::SPARE);
    // The spare may not replay the open record, so it refuses to write SA
    // whole; a write it answers 0 must be on the device.
    const Bytes before = slice(deviceImage(), 5888, 256);
    Bytes data(256, 0);
    data[0] = 0xFE;  // the trailer first: an empty segment
    for (std::size_t i = 5; i < data.size(); ++i) data[i] = 0xA5;
    unsigned long long out = 0;
    const int rc = info->writeSegment(segment(0, "SA"), data.data(), 256, out);
    EXPECT_EQ(rc, KIPD_UPDATE_REFUSED);
    if (rc == 0) {
        ASSERT_EQ(slice(deviceImage(), 5888, 256), data);
    } else {
        EXPECT_EQ(slice(deviceImage(), 5888, 256), before) << "a refused write wrote";
    }
    // Main again: the older append record is replayed.
    failover->setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
    setRole(hux::MAIN);
    if (rc == 0) {
        EXPECT_EQ(slice(deviceImage(), 5888, 256), data) << "the replay wrote over a write answered 0";
    }
    EXPECT_TRUE(openSessions().empty());
}


// The spare's own open set need not know the records the other
// controller's daemon left open: the checkpoint service's sessions, which
// both share, are asked too, and a whole-segment write of a container one
// of them names is refused.
TEST_F(FailureSweep, ASpareRefusesAWholeSegmentWriteOverARecordOnlyTheServiceKnows) {
    load(kImage);
    control("nokd", "failwrite 705 5898 77 1000000");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
    const std::vector<Session> open = openSessions();
    ASSERT_EQ(open.size(), 1u);
    control("nokd", "failwrite-clear");
    setRole(hux::SPARE);
    // As a daemon that did not make the update: nothing kept of it here.
    failover->openRecords().forget(open[0].id);
    const Bytes before = slice(deviceImage(), 5888, 256);
    Bytes data(256, 0xA5);
    data[0] = 0xFE;
    unsigned long long out = 0;
    testsupport::MsgRecorder log;
    EXPECT_EQ(info->writeSegment(segment(0, "SA"), data.data(), 256, out), KIPD_UPDATE_REFUSED);
    EXPECT_EQ(slice(deviceImage(), 5888, 256), before) << "a refused write wrote";
    // Once the session is closed the write goes on.
    failover->setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
    setRole(hux::MAIN);
    ASSERT_TRUE(openSessions().empty());
    setRole(hux::SPARE);
    // The replay emptied the cache: the container is opened and listed again.
    unsigned long long h = 0;
    ASSERT_EQ(info->openContainer(kWord, h), 0);
    int n = 0;
    ASSERT_EQ(info->getSections(h, sections, 2, sizeof sections, n), 0);
    EXPECT_EQ(info->writeSegment(segment(0, "SA"), data.data(), 256, out), 0);
    EXPECT_EQ(slice(deviceImage(), 5888, 256), data);
    setRole(hux::MAIN);
}


// Without the checkpoint service a spare's whole-segment write goes on, as
// whole-segment writes do in every role; a record known here still holds
// it back.
TEST_F(FailureSweep, ASpareWritesAWholeSegmentWhenTheServiceCannotBeAsked) {
    load(kImage);
    setRole(hux::SPARE);
    control("tisd", "fault list 11 -1");
    testsupport::MsgRecorder log;
    const Bytes data(256, 0x5C);
    unsigned long long out = 0;
    EXPECT_EQ(info->writeSegment(segment(0, "SB"), data.data(), 256, out), 0);
    EXPECT_EQ(slice(deviceImage(), 5632, 256), data);
    bool asked = false;
    for (const MsgCapture& m : log.ids()) asked = asked || m.id == KIPD_CHKPT_GET_SESSION_FAILED;
    EXPECT_TRUE(asked) << "the service was asked and failed";
    control("tisd", "fault list 0 0");
    setRole(hux::MAIN);
}

// A container fenced by its own pending record stays fenced when a
// new main's recovery cannot read that record back once; else an update
// answered 0 is accepted and the stale record is later replayed over it.
TEST_F(FailureSweep, AFencedContainerStaysFencedWhenTheRecoveryCannotReadItsRecord) {
    load(kImage);
    control("nokd", "failwrite 705 5898 77 1000000");
    ASSERT_EQ(appendTo(*this, 0, "SA", 0x03), KIPD_UPDATE_PENDING);
    ASSERT_EQ(openSessions().size(), 1u);
    failover->setReplayHandler([this](const KIPDChkptInfo& r) { return info->handleRecovery(r); });
    setRole(hux::SPARE);
    // The recovery of the next become-main fails to read the record once.
    control("tisd", "fault read 11 1");
    setRole(hux::MAIN);
    control("tisd", "fault read 0 0");
    ASSERT_EQ(openSessions().size(), 1u);
    // The device is healthy again: the next update completes the open
    // record first, or is refused; it never goes on with the record open.
    control("nokd", "failwrite-clear");
    testsupport::MsgRecorder log;
    Bytes data(256, 0);
    data[0] = 0xFE;
    for (std::size_t i = 5; i < data.size(); ++i) data[i] = 0xA5;
    unsigned long long out = 0;
    const int rc = info->writeSegment(segment(0, "SA"), data.data(), 256, out);
    if (rc == 0) {
        EXPECT_EQ(slice(deviceImage(), 5888, 256), data) << "not on the device after the write";
        EXPECT_EQ(openSessions().size(), 0u) << "written with an older record still open";
        failoverAndBack();
        EXPECT_EQ(slice(deviceImage(), 5888, 256), data) << "the old record was replayed over a write answered 0";
    }
}


// A second cache of the container, as another daemon's: its sections, and
// the segments of the first listed.
struct SecondCache {
    std::unique_ptr<testsupport::TestSeepromInfo> info;
    section_t sections[2]{};
    std::vector<segment_t> segments;
    void open(const SeepromInfo::Settings& settings) {
        info = std::make_unique<testsupport::TestSeepromInfo>(settings);
        info->setFailoverService(failover);
        unsigned long long h = 0;
        ASSERT_EQ(info->openContainer(kWord, h), 0);
        int n = 0;
        ASSERT_EQ(info->getSections(h, sections, 2, sizeof sections, n), 0);
        segments.resize(24);
        ASSERT_EQ(info->getSegments(sections[0].handle, segments.data(), 24, 24 * sizeof(segment_t), n), 0);
        segments.resize(static_cast<std::size_t>(n));
    }
};

// A read that completes a record the recovery could not replay
// must not answer from the tree cached before that record was written.
TEST_F(FailureSweep, AReadThatCompletesARecoveredRecordDoesNotAnswerFromTheOldTree) {
    load(kOneMove);  // `info` caches the tree before the addition
    SecondCache other;
    ASSERT_NO_FATAL_FAILURE(other.open(settings));
    control("nokd", "failwrite 705 6044 77 1000000");
    segment_t r = request("NW", 50);
    unsigned long long out = 0;
    ASSERT_EQ(other.info->addSegment(other.sections[0].handle, &r, out), KIPD_UPDATE_PENDING);
    other.info.reset();
    int n = 0;
    // A new main whose recovery cannot write the record yet.
    failover->setReplayHandler([this](const KIPDChkptInfo& rec) { return info->handleRecovery(rec); });
    setRole(hux::SPARE);
    setRole(hux::MAIN);
    ASSERT_EQ(openSessions().size(), 1u);
    control("nokd", "failwrite-clear");
    // The read completes the record, then answers.
    std::vector<segment_t> now(24);
    const int rc = info->getSegments(sections[0].handle, now.data(), 24, 24 * sizeof(segment_t), n);
    EXPECT_TRUE(openSessions().empty());
    if (rc == 0) {
        now.resize(static_cast<std::size_t>(n));
        bool hasNew = false;
        for (const segment_t& s : now) hasNew = hasNew || (s.name[0] == 'N' && s.name[1] == 'W');
        EXPECT_TRUE(hasNew) << "answered 0 with the tree from before the completed record (" << n << " segments)";
    } else {
        EXPECT_EQ(rc, KIPD_INVAL_CACHE_HANDLE);
    }
}


// A whole-segment write served on the spare goes by the spare's own
// tree, which the main's updates do not refresh: the main deleted "SA" and
// added "SN" in its place; the spare's write of "SA" must not land in "SN".
TEST_F(FailureSweep, ASpareWholeSegmentWriteByAStaleTreeDoesNotOverwriteAnotherSegment) {
    load(kImage);  // `info`: the spare's tree, SA at 5888
    const unsigned long long staleSA = segment(0, "SA");
    SecondCache main;
    ASSERT_NO_FATAL_FAILURE(main.open(settings));
    auto& mainInfo = main.info;
    auto& secs = main.sections;
    unsigned long long sa = 0;
    for (const segment_t& seg : main.segments)
        if (seg.name[0] == 'S' && seg.name[1] == 'A') sa = seg.handle;
    ASSERT_NE(sa, 0u);
    unsigned long long out = 0;
    ASSERT_EQ(mainInfo->deleteSegment(sa, out), 0);
    segment_t r = request("SN", 256);
    ASSERT_EQ(mainInfo->addSegment(secs[0].handle, &r, out), 0);
    ASSERT_EQ(r.offset, 5888u);
    const Bytes sn = slice(deviceImage(), 5888, 256);
    // The other controller, as spare, writes "SA" whole by its own tree.
    setRole(hux::SPARE);
    Bytes data(256, 0xA5);
    data[0] = 0xFE;
    const int rc = info->writeSegment(staleSA, data.data(), 256, out);
    setRole(hux::MAIN);
    EXPECT_EQ(slice(deviceImage(), 5888, 256), sn) << "the spare's write (" << rc << ") overwrote segment SN";
}

}  // namespace
