// The object cache: lazy population, counters, handles and lookups,
// numbering and its reuse, purge, refused words and handles, the lock guard,
// and many threads on the same and different containers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ContainerTestSupport.h"

namespace {

using nlohmann::json;
using testsupport::MemSource;
using testsupport::MsgRecorder;
using testsupport::TestSeepromInfo;

// Fan tray 4 lives in cache slot 5.
constexpr unsigned kFT4 = container_info::make(CT_FAN_TRAY, 4, 0);
constexpr unsigned kDimm = container_info::make(CT_DIMM, 3, 5);

// Payload sizes cycle through 1 to 5 bytes and each payload repeats the packet's index. For n = 7
// the lengths are 1, 2, 3, 4, 5, 1, 2 and the last payload is two bytes of 6, so a packet walk
// cannot get by with one fixed size.
json packets(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"tag", "c0"}, {"payload", std::vector<int>(i % 5 + 1, i)}});
    return list;
}

// Section 1: "SA" with 2 packets; section 2: "S1", "S2" and "S3" with 1, 0
// and 7 packets.
json sampleImage() {
    // The counter checks rest on these totals: 2 sections, 1 + 3 = 4 segments and 2 + 1 + 0 + 7 =
    // 10 packets. A change here means changing those sums and the handles written out for packet 7
    // of "S3".
    return {{"sections",
             {{{"number", 1}, {"segments", {{{"name", "SA"}, {"offset", 5000}, {"packets", packets(2)}}}}},
              {{"number", 2},
               {"segments",
                {{{"name", "S1"}, {"offset", 7000}, {"packets", packets(1)}},
                 {{"name", "S2"}, {"offset", 7100}},
                 {{"name", "S3"}, {"offset", 7200}, {"packets", packets(7)}}}}}}}};
}

class ContainerCache : public ::testing::Test {
protected:
    void SetUp() override {
        src.setImage(kFT4, imgbuild::buildImage(sampleImage()));
        src.setImage(kDimm, imgbuild::buildImage(sampleImage()));
    }
    // Declared before info because info is given its address: members are destroyed in reverse
    // order, so the source outlives the cache.
    MemSource src;
    TestSeepromInfo info{SeepromInfo::Settings{false, false, &src}};
};

// Goes down one level at a time and checks what each step adds to the counters and whether it
// reads. An object costs 24 bytes for a container, 48 for a section, 48 for a segment and 40 for a
// packet, so the full tree takes 24 + 96 + 192 + 400 = 712.
TEST_F(ContainerCache, LevelsArePopulatedLazilyAndOnce) {
    MsgRecorder rec;
    EXPECT_EQ(TestSeepromInfo::slotOf(kFT4), 5u);
    ASSERT_EQ(info.populateContainerObject(handle::ofContainer(5), kFT4), 0);
    EXPECT_EQ(src.reads(), 0) << "opening a container reads nothing";
    Container* c = info.containerInSlot(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->handle, 0x0005000000000000ull);
    EXPECT_EQ(c->containerInfo, kFT4);
    EXPECT_EQ(c->numSections, 2);
    EXPECT_EQ(c->sections, nullptr);
    auto st = info.getCacheStats();
    EXPECT_EQ(st.numOpenContainerObj, 1);
    EXPECT_EQ(st.allocatedSpace, 24);

    ASSERT_EQ(info.populateSectionObjects(c), 0);
    EXPECT_EQ(src.reads(), 0) << "sections have fixed places";
    st = info.getCacheStats();
    EXPECT_EQ(st.numOpenSectionObjs, 2);
    EXPECT_EQ(st.allocatedSpace, 24 + 96);
    EXPECT_EQ(rec.traces("numOpenSectionObjs is now"), 2);
    EXPECT_EQ(rec.traces("allocatedSpace is now"), 3);

    struct Expect {
        unsigned number;
        std::uint32_t offset, length, protection;
    } sections[] = {{1, 0, 6144, 0}, {2, 6144, 2048, 1}};
    for (const auto& e : sections) {
        Section* s = info.section(c, e.number);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->handle, handle::ofSection(c->handle, e.number));
        EXPECT_EQ(s->section.handle, s->handle);
        EXPECT_EQ(s->section.offset, e.offset);
        EXPECT_EQ(s->section.length, e.length);
        EXPECT_EQ(s->section.protection, e.protection);
        EXPECT_EQ(s->section.version, 1);
        // -1 marks a section whose segments have not been populated, so it can be told apart from
        // a count of 0.
        EXPECT_EQ(s->numSegments, -1);
    }

    // A second population of any level changes nothing and reads nothing.
    ASSERT_EQ(info.populateAll(kFT4), 0);
    const int reads = src.reads();
    const auto full = info.getCacheStats();
    EXPECT_EQ(full.numOpenSegmentObjs, 4);
    EXPECT_EQ(full.numOpenPacketObjs, 10);
    EXPECT_EQ(full.allocatedSpace, 24 + 2 * 48 + 4 * 48 + 10 * 40);
    // "S2" has no packets, so the loop below leaves it out: the unchanged read count is asserted
    // only for repeats on segments that hold packets.
    Segment* empty = info.segmentNamed(info.section(c, 2), "S2");
    ASSERT_NE(empty, nullptr);
    for (Section* s = c->sections.get(); s != nullptr; s = s->next.get()) {
        EXPECT_EQ(info.populateSegmentObjects(kFT4, s), 0);
        for (Segment* g = s->segments.get(); g != nullptr; g = g->next.get()) {
            if (g != empty) {
                EXPECT_EQ(info.populatePacketObjects(kFT4, g), 0);
            }
        }
    }
    EXPECT_EQ(src.reads(), reads);
    const auto again = info.getCacheStats();
    EXPECT_EQ(again.numOpenPacketObjs, full.numOpenPacketObjs);
    EXPECT_EQ(again.allocatedSpace, full.allocatedSpace);
}

TEST_F(ContainerCache, AnOpenContainerKeepsItsTreeWhicheverWordOpensIt) {
    ASSERT_EQ(info.populateAll(kFT4), 0);
    Container* c = info.containerInSlot(5);
    // The low byte of a word carries nothing: it names the same container.
    ASSERT_EQ(info.populateContainerObject(handle::ofContainer(5), kFT4 | 0x7F), 0);
    // The same pointer shows that the tree was kept and not rebuilt, so pointers taken before the
    // second open stay usable.
    EXPECT_EQ(info.containerInSlot(5), c);
    EXPECT_EQ(c->containerInfo, kFT4);
    EXPECT_EQ(info.getCacheStats().numOpenContainerObj, 1);
}

TEST_F(ContainerCache, HandlesAndLookups) {
    ASSERT_EQ(info.populateAll(kFT4), 0);
    Container* c = info.containerInSlot(5);
    Section* s2 = info.section(c, 2);
    Segment* s3 = info.segmentNamed(s2, "S3");
    ASSERT_NE(s3, nullptr);
    // Counting bytes from the most significant as byte 0, bytes 0 and 1 hold the slot (0005), byte
    // 2 the section (02), byte 4 the segment (03) with 01 in byte 5, and byte 6 the packet (07)
    // with 01 in byte 7. A child's handle is its parent's handle with the child's own bytes filled
    // in.
    EXPECT_EQ(s2->handle, 0x0005020000000000ull);
    EXPECT_EQ(s3->handle, 0x0005020003010000ull);
    Packet* p7 = info.findPacketObject(0x0005020003010701ull, s3);
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(p7->handle, 0x0005020003010701ull);
    EXPECT_EQ(p7->packet.handle, p7->handle);

    struct Lookup {
        const char* name;
        std::uint64_t handle;
        bool section, segment, packet;
    } cases[] = {
        {"section handle", 0x0005020000000000ull, true, false, false},
        {"segment handle", 0x0005020003010000ull, true, true, false},
        {"packet handle", 0x0005020003010701ull, true, true, true},
        {"packet handle without byte 7", 0x0005020003010700ull, true, true, false},
        {"segment handle without byte 5", 0x0005020003000000ull, true, false, false},
        {"segment lookup ignores bytes 6 and 7", 0x000502000301ABCDull, true, true, false},
        {"section lookup ignores bytes 3 to 7", 0x00050299FFFFFFFFull, true, false, false},
        {"packet 8 does not exist", 0x0005020003010801ull, true, true, false},
        {"segment 4 does not exist", 0x0005020004010701ull, true, false, false},
        {"section 3 does not exist", 0x0005030003010701ull, false, false, false},
    };
    for (const Lookup& l : cases) {
        SCOPED_TRACE(l.name);
        Section* s = info.findSectionObject(l.handle, c);
        EXPECT_EQ(s != nullptr, l.section);
        if (s != nullptr) {
            EXPECT_EQ(s, s2);
        }
        // The parent is fixed at s2 here and at s3 for packets, yet the bytes of the levels above
        // still count: with 03 in byte 2, segment 3 of s2 is not found, and with 04 in byte 4,
        // packet 7 of s3 is not found.
        Segment* g = info.findSegmentObject(l.handle, s2);
        EXPECT_EQ(g != nullptr, l.segment);
        if (g != nullptr) {
            EXPECT_EQ(g, s3);
        }
        EXPECT_EQ(info.findPacketObject(l.handle, s3) != nullptr, l.packet);
    }
    // Lookups below a missing parent find nothing.
    EXPECT_EQ(info.findSectionObject(0x0005020000000000ull, nullptr), nullptr);
    EXPECT_EQ(info.findSegmentObject(0x0005020003010000ull, nullptr), nullptr);
    EXPECT_EQ(info.findPacketObject(0x0005020003010701ull, nullptr), nullptr);
}

// A section whose segments carry the given numbers (and a segment whose
// packets carry them).
std::unique_ptr<Section> sectionWith(TestSeepromInfo& info, const std::vector<unsigned>& numbers) {
    // Built outside any container, so the numbers can be chosen freely. The handle is that of
    // section 2 in slot 5, and each segment's own handle is derived from it.
    auto s = std::make_unique<Section>();
    s->handle = 0x0005020000000000ull;
    const SegmentHdr_t hdr{{'X', 'X'}, 0, 0, 0};
    for (unsigned n : numbers) {
        auto g = info.createSegmentObject();
        info.initSegmentObject(n, s->handle, g.get(), &hdr);
        info.addToSegmentList(s.get(), std::move(g));
    }
    return s;
}

std::unique_ptr<Segment> segmentWith(TestSeepromInfo& info, const std::vector<unsigned>& numbers) {
    auto g = std::make_unique<Segment>();
    g->handle = 0x0005020003010000ull;
    for (unsigned n : numbers) {
        auto p = info.createPacketObject();
        info.initPacketObject(n, g->handle, 0, 1, 0, 1, p.get());
        info.addToPacketList(g.get(), std::move(p));
    }
    return g;
}

std::vector<unsigned> oneTo(unsigned n) {
    std::vector<unsigned> v;
    for (unsigned i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// Numbers run from 1 to 255 and a gap is filled before the range grows: with 1, 2 and 4 taken the
// answer is 3, with 3, 1 and 2 taken it is 4. When all 255 are in use the result is -1.
TEST_F(ContainerCache, NextNumberIsTheLowestFree) {
    struct Case {
        const char* name;
        std::vector<unsigned> taken;
        int result;
        int number;
    } cases[] = {
        {"none taken", {}, 0, 1},
        {"gap at 3", {1, 2, 4}, 0, 3},
        {"gap at 1", {2, 3}, 0, 1},
        {"order does not matter", {3, 1, 2}, 0, 4},
        {"254 taken", oneTo(254), 0, 255},
        {"all 255 taken", oneTo(255), -1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sectionWith(info, c.taken);
        // No successful case expects 99, so finding it again after a failed call shows that the
        // call left its output alone.
        int number = 99;
        EXPECT_EQ(info.getNextSegmentNum(s.get(), number), c.result);
        EXPECT_EQ(number, c.number);
        auto g = segmentWith(info, c.taken);
        number = 99;
        EXPECT_EQ(info.getNextPacketNum(g.get(), number), c.result);
        EXPECT_EQ(number, c.number);
        // Both lists are released through the cache's own routines, which count the objects down
        // again; the zero counters at the end of the test depend on that.
        info.freePacketList(g.get());
        for (unsigned n : c.taken) info.freeSegmentObj(handle::ofSegment(s->handle, n), s.get());
    }
    int number = 99;
    EXPECT_EQ(info.getNextSegmentNum(nullptr, number), -1);
    EXPECT_EQ(info.getNextPacketNum(nullptr, number), -1);
    EXPECT_EQ(number, 99);
    EXPECT_EQ(info.getCacheStats().numOpenSegmentObjs, 0);
    EXPECT_EQ(info.getCacheStats().numOpenPacketObjs, 0);
}

TEST_F(ContainerCache, FreedNumbersAreReusedAndListsKeepTheirOrder) {
    ASSERT_EQ(info.populateAll(kFT4), 0);
    Section* s2 = info.section(info.containerInSlot(5), 2);
    // Copied now because the segment it is read from is destroyed by the free below.
    const std::uint64_t firstHandle = s2->segments->handle;
    const auto before = info.getCacheStats();

    // Freeing segment 1 (1 packet) counts it and its packet down.
    EXPECT_EQ(info.freeSegmentObj(firstHandle, s2), 0);
    auto st = info.getCacheStats();
    EXPECT_EQ(st.numOpenSegmentObjs, before.numOpenSegmentObjs - 1);
    EXPECT_EQ(st.numOpenPacketObjs, before.numOpenPacketObjs - 1);
    EXPECT_EQ(st.allocatedSpace, before.allocatedSpace - 48 - 40);
    EXPECT_EQ(info.findSegmentObject(firstHandle, s2), nullptr);
    // The next segment becomes the head of the list. Its name is two characters, so the length is
    // passed instead of relying on a terminating null.
    EXPECT_EQ(std::string(s2->segments->segment.name, 2), "S2");

    // A new segment takes number 1 and goes to the end of the list; the old
    // handle names it now.
    int number = 0;
    ASSERT_EQ(info.getNextSegmentNum(s2, number), 0);
    EXPECT_EQ(number, 1);
    const SegmentHdr_t hdr{{'N', 'W'}, 0, 7500, 10};
    auto g = info.createSegmentObject();
    info.initSegmentObject(static_cast<unsigned>(number), s2->handle, g.get(), &hdr);
    info.addToSegmentList(s2, std::move(g));
    // The list keeps the order of arrival, not of number: the numbers here run 2, 3, 1.
    std::string order;
    for (Segment* x = s2->segments.get(); x != nullptr; x = x->next.get()) order += std::string(x->segment.name, 2) + " ";
    EXPECT_EQ(order, "S2 S3 NW ");
    Segment* found = info.findSegmentObject(firstHandle, s2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->segment.name, 2), "NW");

    // Packets: free the middle one, and its number is the next free.
    Segment* s3 = info.segmentNamed(s2, "S3");
    EXPECT_EQ(info.freePacketObj(handle::ofPacket(s3->handle, 4), s3), 0);
    EXPECT_EQ(testsupport::countPackets(s3), 6);
    ASSERT_EQ(info.getNextPacketNum(s3, number), 0);
    EXPECT_EQ(number, 4);
    // Freeing what is not there does nothing.
    EXPECT_EQ(info.freePacketObj(handle::ofPacket(s3->handle, 4), s3), 0);
    // A handle that matches nothing and a null parent both give 0, unlike the numbering calls,
    // which return -1 for a null parent.
    EXPECT_EQ(info.freeSegmentObj(0x0005020099010000ull, s2), 0);
    EXPECT_EQ(info.freePacketObj(1, nullptr), 0);
    EXPECT_EQ(info.freeSegmentObj(1, nullptr), 0);
    EXPECT_EQ(testsupport::countPackets(s3), 6);
}

TEST_F(ContainerCache, PurgeDropsTheWholeTree) {
    MsgRecorder rec;
    EXPECT_EQ(info.purgeSeepromInfo(kFT4), 0);
    EXPECT_EQ(rec.traces("Seeprom was never accessed, done purging"), 1);
    EXPECT_EQ(rec.traces("Purge Seeprom Info method, containerInfo: "), 1);

    ASSERT_EQ(info.populateAll(kFT4), 0);
    ASSERT_EQ(info.populateAll(kDimm), 0);
    const auto both = info.getCacheStats();
    rec.clear();
    EXPECT_EQ(info.purgeSeepromInfo(kFT4), 0);
    EXPECT_EQ(info.containerInSlot(5), nullptr);
    auto st = info.getCacheStats();
    EXPECT_EQ(st.numOpenContainerObj, both.numOpenContainerObj - 1);
    EXPECT_EQ(st.numOpenPacketObjs, both.numOpenPacketObjs / 2);
    // Both trees come from the same image, so one purge removes exactly half: 20 packets become 10
    // and 1424 bytes become 712.
    EXPECT_EQ(st.allocatedSpace, both.allocatedSpace / 2);
    EXPECT_EQ(rec.traces("numOpenPacketObjs is now"), 10);
    // The other container is untouched.
    EXPECT_NE(info.containerInSlot(TestSeepromInfo::slotOf(kDimm)), nullptr);

    // Opened again, the container is read again from the device.
    const int reads = src.reads();
    ASSERT_EQ(info.populateAll(kFT4), 0);
    EXPECT_GT(src.reads(), reads);
    EXPECT_EQ(info.purgeSeepromInfo(kFT4), 0);
    EXPECT_EQ(info.purgeSeepromInfo(kDimm), 0);
    st = info.getCacheStats();
    EXPECT_EQ(st.numOpenContainerObj + st.numOpenSectionObjs + st.numOpenSegmentObjs + st.numOpenPacketObjs, 0);
    EXPECT_EQ(st.allocatedSpace, 0);
}

TEST_F(ContainerCache, WordsNamingNoContainerAreRefused) {
    // The unit and sub-unit cases probe upper limits: expander 18 is refused here, while the
    // threaded test below opens expander 17.
    struct Case {
        const char* name;
        unsigned word;
    } cases[] = {
        {"type 28", container_info::make(28, 0, 0)},
        {"type 255", container_info::make(255, 0, 0)},
        {"fan tray 8", container_info::make(CT_FAN_TRAY, 8, 0)},
        {"power supply 6", container_info::make(CT_POWER_SUPPLY, 6, 0)},
        {"CSB 2", container_info::make(CT_CSB, 2, 0)},
        {"centerplane 1", container_info::make(CT_CENTERPLANE, 1, 0)},
        {"expander 18", container_info::make(CT_EXPANDER, 18, 0)},
        {"DIMM 32", container_info::make(CT_DIMM, 0, 32)},
        {"E-cache 8", container_info::make(CT_CPU_ECACHE, 0, 8)},
        {"slot-1 E-cache 4", container_info::make(CT_DCPU_ECACHE, 0, 4)},
        {"board with a sub-unit", container_info::make(CT_CPU_BOARD, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bad word must give the container-type result whichever slot the handle names, so the
        // first slot, a middle one and the last are tried.
        for (unsigned slot : {0u, 5u, SeepromInfo::NUM_SLOTS - 1}) {
            EXPECT_EQ(info.populateContainerObject(handle::ofContainer(slot), c.word), KIPD_INVALID_CONTAINER_TYPE);
        }
        EXPECT_EQ(info.purgeSeepromInfo(c.word), KIPD_INVALID_CONTAINER_TYPE);
    }
    // A good word is refused for a slot that is not its own.
    EXPECT_EQ(info.populateContainerObject(handle::ofContainer(6), kFT4), KIPD_INVALID_ARGUMENT);
    EXPECT_EQ(info.getCacheStats().numOpenContainerObj, 0);
    EXPECT_EQ(src.reads(), 0);
}

TEST_F(ContainerCache, HandlesOutsideTheSlotTableAreRefused) {
    // Slots run from 0 to NUM_SLOTS - 1, so NUM_SLOTS is the first number past the table, and
    // 0xFFFF is the largest that the two slot bytes of a handle can hold.
    for (unsigned slot : {SeepromInfo::NUM_SLOTS, SeepromInfo::NUM_SLOTS + 1, 0xFFFFu}) {
        SCOPED_TRACE(slot);
        const std::uint64_t h = handle::ofContainer(slot);
        EXPECT_EQ(info.populateContainerObject(h, kFT4), KIPD_INVALID_ARGUMENT);
        EXPECT_EQ(info.containerInSlot(slot), nullptr);
        EXPECT_EQ(info.lockContainer(static_cast<int>(slot)), KIPD_INVALID_ARGUMENT);
        EXPECT_EQ(info.unlockContainer(static_cast<int>(slot)), KIPD_INVALID_ARGUMENT);
        // The guard reports a refused slot through result() and does not throw, so its users must
        // check result() before they touch the container.
        TestSeepromInfo::ContainerLock lock(info, static_cast<int>(slot));
        EXPECT_EQ(lock.result(), KIPD_INVALID_ARGUMENT);
    }
    EXPECT_EQ(info.lockContainer(-1), KIPD_INVALID_ARGUMENT);
}

TEST_F(ContainerCache, ThrownIntReleasesTheContainerLock) {
    try {
        TestSeepromInfo::ContainerLock lock(info, 5);
        ASSERT_EQ(lock.result(), 0);
        EXPECT_FALSE(info.slots[5].mutex.try_lock());
        // The cast makes the thrown type exactly int; a handler for int would not catch an
        // enumerator.
        throw static_cast<int>(MEM_ALLOC_FAILED);
    } catch (int) {
    }
    // Leaving the try block by the exception runs the guard's destructor, and the mutex can be
    // taken here only if that released it.
    ASSERT_TRUE(info.slots[5].mutex.try_lock());
    info.slots[5].mutex.unlock();
}

// Many threads open, walk and purge the same and different containers, each
// under its container's lock as the public operations do.
TEST_F(ContainerCache, ManyThreadsOnSameAndDifferentContainers) {
    const std::vector<unsigned> words = {kFT4, kDimm, container_info::make(CT_FAN_TRAY, 0, 0),
                                         container_info::make(CT_EXPANDER, 17, 0)};
    for (unsigned w : words) src.setImage(w, imgbuild::buildImage(sampleImage()));
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // With t + r taken modulo 4, threads 0 to 3 start on different containers and
                // threads 4 to 7 start on the same four. Each thread moves on to the next
                // container every round.
                const unsigned word = words[static_cast<std::size_t>(t + r) % words.size()];
                // The sum runs from 0 to 66, so purges fall on 0, 17, 34 and 51, which modulo 4
                // pick containers 0, 1, 2 and 3. That gives 25 purges among the 480 rounds; the
                // others must find or rebuild a full tree.
                if ((t + r) % 17 == 0) {
                    if (info.purgeSeepromInfo(word) != 0) ++failures;
                    continue;
                }
                const unsigned slot = TestSeepromInfo::slotOf(word);
                // Held until the end of the round, so that a purge in another thread cannot free
                // what c and s3 point to while it is being read.
                TestSeepromInfo::ContainerLock lock(info, static_cast<int>(slot));
                if (lock.result() != 0 || info.populateAll(word) != 0) {
                    ++failures;
                    continue;
                }
                Container* c = info.containerInSlot(slot);
                Segment* s3 = info.segmentNamed(info.section(c, 2), "S3");
                // A tree damaged by a race would show as a foreign word, a missing segment, or a
                // stored count that differs from the packets in the list. s3 is tested for null
                // before its fields are used.
                if (c->containerInfo != word || s3 == nullptr || s3->numPackets != 7 ||
                    testsupport::countPackets(s3) != 7 || s3->trailerOffset == 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // The result is 0 whether or not the last worker left the container open, since purging an
    // unopened container succeeds.
    for (unsigned w : words) EXPECT_EQ(info.purgeSeepromInfo(w), 0);
    const auto st = info.getCacheStats();
    EXPECT_EQ(st.numOpenContainerObj + st.numOpenSectionObjs + st.numOpenSegmentObjs + st.numOpenPacketObjs, 0);
    EXPECT_EQ(st.allocatedSpace, 0);
}

}  // namespace
