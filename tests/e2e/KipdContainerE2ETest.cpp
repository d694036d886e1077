// kipd's container service end to end: a container image from the image
// builder, served by platsim's hardware access daemon, browsed through door
// object 1 of a running kipd; and the FRU tree service's restart notice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ContainerNum.h"
#include "ContainerReader.h"
#include "DoorClient.h"
#include "DoorStatus.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

constexpr unsigned OBJ_CONTAINER = 1;
// Fan trays start at board object 703, so tray 2 is 703 + 2.
constexpr unsigned FAN_TRAY_2_OBJECT = 705;  // hardware object of fan tray 2

// Fan tray 2's container: two segments in section 1, the manufacturing
// record segment in section 2.
const char* kFanTrayImage = R"({
  "sections": [
    {"number": 1, "segments": [
      {"name": "SD", "offset": 5888, "length": 256,
       "packets": [{"tag": "03", "text": "FT2"}, {"tag": "c5", "payload": "de ad be ef"}]},
      {"name": "SL", "offset": 5632, "length": 128, "opaque": true, "data": "01 02 03"}
    ]},
    {"number": 2, "segments": [
      {"name": "ZQ", "offset": 7936, "length": 256,
       "packets": [{"tag": "f8 00 10", "payloadSize": 183, "payloadFill": 65}]}
    ]}
  ]
})";

// Calls of door object 1, each returning the int result (or a door status).
class ContainerCalls {
public:
    // Connects once and keeps the outcome for bound(), because a constructor cannot return it;
    // tests check it before the first call. Each method below sets its id, then its parameters in
    // order, and leaves the reply to call().
    ContainerCalls() { bound_ = client_.doorClientInit(KIPD_DOOR, OBJ_CONTAINER) == 0; }
    bool bound() const { return bound_; }

    // Turns a container word into the handle that the section count, section list and dump calls
    // take.
    int open(unsigned word, unsigned long long& handle) {
        client_.setMethodID(2);
        client_.setParam(word);
        return call([&] { return client_.getReturn(handle); });
    }
    int present(unsigned word, unsigned& present) {
        client_.setMethodID(5);
        client_.setParam(word);
        return call([&] { return client_.getReturn(present); });
    }
    // This reply carries no output before its result, so the lambda reads nothing.
    int purge(unsigned word) {
        client_.setMethodID(1);
        client_.setParam(word);
        return call([] { return 0; });
    }
    // Serves the counting methods, which differ only in their id: 6 for sections, 8 for segments
    // and 14 for packets, each with the handle of the level above.
    int count(unsigned method, unsigned long long handle, int& n) {
        client_.setMethodID(method);
        client_.setParam(handle);
        return call([&] { return client_.getReturn(n); });
    }
    // Methods 7, 9, 15 with a maximum count; methods 4, 12, 18 without.
    int buffer(unsigned method, unsigned long long handle, int maxCount, unsigned length,
               std::vector<unsigned char>& out, int& n) {
        client_.setMethodID(method);
        client_.setParam(handle);
        // A negative maxCount leaves the parameter out of the request altogether, as methods 4, 12
        // and 18 do not take one.
        if (maxCount >= 0) client_.setParam(maxCount);
        client_.setParam(length);
        // Sized before the call, since the reply block is copied into it. It keeps the asked
        // length even if less was filled, so callers use n to find the valid part.
        out.assign(length, 0);
        return call([&] {
            // The block comes before the count in the reply, and both come before the result that
            // call() reads.
            int r = client_.getVoidReturn(out.data(), length);
            return r != 0 ? r : client_.getReturn(n);
        });
    }
    int restart() {
        client_.setMethodID(0);
        return call([] { return 0; });
    }

private:
    // Shared end of each call. A transport failure is returned as it is; then `outputs` reads the
    // values that precede the result, and the result comes last. The outputs are read even when
    // the service refused, because the result lies behind them; a reply that cannot be read gives
    // DOORERR_BAD_REPLY.
    template <class F>
    int call(F outputs) {
        if (int r = client_.MakeDoorCall(); r != 0) return r;
        if (outputs() != 0) return DOORERR_BAD_REPLY;
        int rc = -1;
        return client_.getReturn(rc) == 0 ? rc : DOORERR_BAD_REPLY;
    }

    DoorClient client_;
    bool bound_ = false;
};

// Copies a value out of a record at a byte offset, which need not be aligned for T. There is no
// range check: off + sizeof(T) must lie within b.
template <class T>
T at(const std::vector<unsigned char>& b, std::size_t off) {
    T v{};
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

class KipdContainerE2E : public KipdFixture {
protected:
    // The image is built first because the callback hands it to the simulator while the daemons
    // are being started. It stays in image_ as the reference for what the tests read back.
    void SetUp() override {
        image_ = imgbuild::buildImage(nlohmann::json::parse(kFanTrayImage));
        startDaemons([this](SimProcess& sim) { oneBoardImage(sim, FAN_TRAY_2_OBJECT, image_, "ft2.img"); });
    }

    std::vector<std::uint8_t> image_;
};

// Walks the whole tree from the container word down: each level's list supplies the handles for
// the next, and the bytes read on the way are compared with the image or the definition it was
// built from.
TEST_F(KipdContainerE2E, BrowsesAContainerToItsPayloads) {
    ContainerCalls c;
    ASSERT_TRUE(c.bound());
    const unsigned word = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);
    unsigned present = 0;
    ASSERT_EQ(c.present(word, present), 0);
    EXPECT_EQ(present, 1u);

    unsigned long long container = 0;
    ASSERT_EQ(c.open(word, container), 0);
    int n = 0;
    ASSERT_EQ(c.count(6, container, n), 0);
    EXPECT_EQ(n, 2);

    // The whole image, as the device holds it.
    std::vector<unsigned char> dump;
    int read = 0;
    // 8192 bytes reach exactly to the end of the last segment, ZQ: 7936 + 256. The comparison
    // below reads as many bytes from image_.
    ASSERT_EQ(c.buffer(4, container, -1, 8192, dump, read), 0);
    EXPECT_EQ(read, 8192);
    EXPECT_TRUE(std::equal(dump.begin(), dump.end(), image_.begin()));

    std::vector<unsigned char> sections;
    ASSERT_EQ(c.buffer(7, container, 2, 2 * container_record::SECTION_SIZE, sections, n), 0);
    ASSERT_EQ(n, 2);

    // An empty payload list marks an opaque segment, whose packets are not asked for.
    struct Expect {
        std::string segment;
        std::vector<std::vector<unsigned char>> payloads;
    };
    // Follows the order of the image definition and not the offsets: SD at 5888 comes before SL at
    // 5632.
    const std::vector<std::vector<Expect>> expected = {
        {{"SD", {{'F', 'T', '2'}, {0xde, 0xad, 0xbe, 0xef}}}, {"SL", {}}},
        {{"ZQ", {std::vector<unsigned char>(183, 65)}}},
    };
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE("section " + std::to_string(s + 1));
        // Each section record begins with its handle, so record s is found at s times the record
        // size.
        const auto sh = at<unsigned long long>(sections, s * container_record::SECTION_SIZE);
        int numSegments = 0;
        ASSERT_EQ(c.count(8, sh, numSegments), 0);
        ASSERT_EQ(numSegments, static_cast<int>(expected[s].size()));
        std::vector<unsigned char> segments;
        ASSERT_EQ(c.buffer(9, sh, numSegments, numSegments * container_record::SEGMENT_SIZE, segments, n), 0);
        ASSERT_EQ(n, numSegments);
        for (int g = 0; g < numSegments; ++g) {
            const Expect& e = expected[s][g];
            SCOPED_TRACE(e.segment);
            const std::size_t go = static_cast<std::size_t>(g) * container_record::SEGMENT_SIZE;
            // The name is taken as exactly two characters, without relying on a terminator in the
            // record.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(segments.data() + go + container_record::SEGMENT_NAME), 2),
                      e.segment);
            const auto gh = at<unsigned long long>(segments, go);
            // A raw segment read gives the image's bytes at the segment.
            const unsigned offset = at<unsigned>(segments, go + 16);
            // Offset and length are neighbouring 4-byte fields of the segment record. For SD they
            // are 5888 and 256, so the raw read must match image bytes 5888 to 6143.
            const unsigned length = at<unsigned>(segments, go + 20);
            std::vector<unsigned char> raw;
            int got = 0;
            ASSERT_EQ(c.buffer(12, gh, -1, length, raw, got), 0);
            EXPECT_EQ(got, static_cast<int>(length));
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image_.begin() + offset));
            if (e.payloads.empty()) continue;  // an opaque segment has no packets to list

            int numPackets = 0;
            ASSERT_EQ(c.count(14, gh, numPackets), 0);
            ASSERT_EQ(numPackets, static_cast<int>(e.payloads.size()));
            std::vector<unsigned char> packets;
            ASSERT_EQ(c.buffer(15, gh, numPackets, numPackets * container_record::PACKET_SIZE, packets, n), 0);
            for (int p = 0; p < numPackets; ++p) {
                const auto ph = at<unsigned long long>(packets, p * container_record::PACKET_SIZE);
                std::vector<unsigned char> payload;
                int payloadLen = 0;
                // 256 bytes are more than the longest payload here (183), so one size serves every
                // packet. The returned length tells how much is valid, and the buffer is cut to it
                // before the comparison.
                ASSERT_EQ(c.buffer(18, ph, -1, 256, payload, payloadLen), 0);
                ASSERT_EQ(payloadLen, static_cast<int>(e.payloads[p].size()));
                payload.resize(static_cast<std::size_t>(payloadLen));
                EXPECT_EQ(payload, e.payloads[p]);
            }
        }
    }

    // Buffers too small for what they are asked to hold come back whole at
    // the asked length, with the store's refusal.
    ASSERT_EQ(c.buffer(4, container, -1, 100, dump, read), KIPD_BUFFER_TOO_SMALL);
    EXPECT_EQ(dump.size(), 100u);
    // Room for two sections is asked for with a length of 0, so the list call must refuse just as
    // the dump does.
    ASSERT_EQ(c.buffer(7, container, 2, 0, sections, n), KIPD_BUFFER_TOO_SMALL);

    // A purge drops the cached tree; the container opens again.
    EXPECT_EQ(c.purge(word), 0);
    // Opens again for a fresh handle instead of using the one from before the purge.
    ASSERT_EQ(c.open(word, container), 0);
    ASSERT_EQ(c.count(6, container, n), 0);
    EXPECT_EQ(n, 2);
}

// Many clients browsing the same container at once all see the same tree.
TEST_F(KipdContainerE2E, ConcurrentBrowsersSeeTheSameContainer) {
    constexpr int kThreads = 12;
    const unsigned word = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);
    // One slot per thread, set up before the threads start, so they can write without a lock. The
    // assertions wait until the threads are joined.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every thread has its own client, because a client holds the request and reply of the
            // call in progress.
            ContainerCalls c;
            for (int round = 0; round < 20 && failures[t].empty(); ++round) {
                unsigned long long container = 0;
                std::vector<unsigned char> sections, segments;
                int n = 0, numSegments = 0;
                // The steps form one chain, as each needs the handle from the step before. The
                // first failure is noted by name and also ends this thread's rounds.
                if (c.open(word, container) != 0) failures[t] = "open";
                else if (c.buffer(7, container, 2, 48, sections, n) != 0 || n != 2) failures[t] = "sections";
                else if (c.count(8, at<unsigned long long>(sections, 0), numSegments) != 0 || numSegments != 2)
                    failures[t] = "segments of section 1";
                else if (c.buffer(9, at<unsigned long long>(sections, 0), 2, 48, segments, n) != 0 || n != 2 ||
                         segments[container_record::SEGMENT_NAME] != 'S')
                    failures[t] = "segment list";
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// The FRU tree service announces its restart by calling method 0: kipd
// destroys the tree and rebuilds it only when the destruction worked.
struct RestartCase {
    // One outcome of the destruction; the result code decides which log texts are expected.
    const char* what;
    int destroyResult;  // what the tree service answers to the destruction
};

TEST_F(KipdContainerE2E, TreeServiceRestartDestroysTheTreeThenRebuilds) {
    platsim::PlatsimControl ctl;
    ASSERT_TRUE(ctl.bound());
    // 4242 is easy to recognise when the same number comes back as the restart result and in the
    // journal.
    const RestartCase cases[] = {{"destruction works", 0}, {"destruction fails", 4242}};
    for (const RestartCase& rc : cases) {
        SCOPED_TRACE(rc.what);
        std::string reply;
        // Empties the journal so that the check for its first entry does not meet calls from
        // kipd's start or the previous case.
        ASSERT_EQ(ctl.serviceControl("fru_tree", "clear", reply), 0);
        if (rc.destroyResult != 0) {
            ASSERT_EQ(ctl.serviceControl("fru_tree", "fail destroyFRUTree " + std::to_string(rc.destroyResult) + " 1",
                                         reply), 0);
            ASSERT_EQ(reply, "ok");
        }
        // Marks the end of the log so far; only text added after it is searched, since an earlier
        // rebuild would look the same.
        const auto logBefore = kipd_->logText().size();
        ASSERT_EQ(ctl.serviceControl("fru_tree", "restart " + std::string(KIPD_DOOR) + " 1", reply), 0);
        ASSERT_EQ(reply, "ok");
        // The restart command returns before kipd has answered, so the result is polled. If the
        // deadline passes, "pending" remains and fails the comparison with the expected code.
        std::string result = "pending";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (result == "pending" && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(ctl.serviceControl("fru_tree", "restart-result", result), 0);
            if (result == "pending") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(result, std::to_string(rc.destroyResult));
        ASSERT_EQ(ctl.serviceControl("fru_tree", "journal", reply), 0);
        // rfind with position 0 matches only at the start of the text, so the destruction must be
        // the first call in the journal.
        EXPECT_EQ(reply.rfind("destroyFRUTree() = " + std::to_string(rc.destroyResult), 0), 0u) << reply;

        const std::string log = kipd_->logText().substr(logBefore);
        const bool rebuilt = log.find("Doing Rebuild FRU Tree processing") != std::string::npos;
        // The two log checks are opposites: result 0 needs the rebuild text and no failure text,
        // 4242 needs the failure text and no rebuild.
        EXPECT_EQ(rebuilt, rc.destroyResult == 0) << log;
        EXPECT_EQ(log.find("KIPD_RESET_FRU_TREE_FAILED") != std::string::npos, rc.destroyResult != 0) << log;
    }
}

}  // namespace
