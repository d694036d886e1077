// The segment updates through kipd's container door (object 1): a kipd that
// has not been made main refuses additions and deletions with the role
// result and writes nothing, while a raw segment write, which needs no role,
// reaches the device.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ContainerNum.h"
#include "DoorCall.h"
#include "DoorClient.h"
#include "DoorStatus.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "SeepromRecords.h"
#include "SimProcess.h"

namespace {

constexpr unsigned OBJ_CONTAINER = 1;
// The same number stands as text in the "image 705 board" and "failwrite 705" commands below, so a
// change here has to be made there too.
constexpr unsigned FAN_TRAY_2_OBJECT = 705;

// SA fills 5888 to 6143 and SB lies directly below it, 5632 to 5887. SA's one packet is the tag
// byte 03 plus "abc", four bytes, so its trailer starts at 5892. The tests use these offsets as
// literals, and segments() counts on exactly two sections and two segments in section 1.
const char* kImage = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5888, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SB", "offset": 5632, "length": 256, "opaque": true}]},
  {"number": 2}]})";

using Bytes = std::vector<unsigned char>;

class KipdSegmentDoor : public KipdFixture {
protected:
    // The image is built first because the start-up callback loads it into the simulator. A fatal
    // assertion inside startDaemons leaves just that function, hence the HasFatalFailure check
    // before the door is opened.
    void SetUp() override {
        image_ = imgbuild::buildImage(nlohmann::json::parse(kImage));
        startDaemons([&](SimProcess& sim) { oneBoardImage(sim, FAN_TRAY_2_OBJECT, image_, "ft2.img"); });
        if (HasFatalFailure()) return;
        ASSERT_EQ(client_.doorClientInit(KIPD_DOOR, OBJ_CONTAINER), 0);
    }

    // One call: `request` sets the values, `reply` takes the outputs; the
    // int result, or a door status.
    template <class Req, class Rep>
    int call(unsigned method, Req request, Rep reply) {
        return doorCall(client_, method, request, reply);
    }
    // The segment records of section 1.
    std::vector<segment_t> segments() {
        // Handles are resolved top down: method 2 turns the container word into a container
        // handle, method 7 lists its sections, and method 9 lists the segments of the first
        // section.
        unsigned long long container = 0;
        const unsigned word = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0);
        EXPECT_EQ(call(2, [&] { client_.setParam(word); }, [&] { return client_.getReturn(container); }), 0);
        section_t sections[2];
        int n = 0;
        // The reply carries the records first and the count after them, so the outputs must be
        // taken in that order; the first non-zero status ends the reading. The 48 bytes hold two
        // records and must agree with the array size.
        EXPECT_EQ(call(7, [&] { client_.setParam(container); client_.setParam(2); client_.setParam(48u); },
                       [&] { int r = client_.getVoidReturn(sections, 48); return r != 0 ? r : client_.getReturn(n); }),
                  0);
        std::vector<segment_t> segs(2);
        EXPECT_EQ(call(9, [&] { client_.setParam(static_cast<unsigned long long>(sections[0].handle)); client_.setParam(2); client_.setParam(48u); },
                       [&] { int r = client_.getVoidReturn(segs.data(), 48); return r != 0 ? r : client_.getReturn(n); }),
                  0);
        return segs;
    }
    // Reads the simulator's backing file directly instead of asking kipd, so the tests see what
    // was really written and not what a cache holds. The control reply is the path of that file.
    Bytes device() {
        platsim::PlatsimControl ctl;
        std::string path;
        EXPECT_EQ(ctl.serviceControl("nokd", "image 705 board", path), 0);
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Connected to the kipd running at doorClientInit; a test that replaces the daemon has to call
    // it again.
    DoorClient client_;
    // The image as built, never modified after SetUp, so it serves as the baseline for "nothing
    // was written".
    Bytes image_;
};

// Sends a failover manager event through platsim's event sender: kipd's
// result as text.
std::string sendEvent(int source, int code, const char* text) {
    platsim::PlatsimControl ctl;
    std::string reply;
    const std::string command =
        "send-event " + std::to_string(source) + " " + std::to_string(code) + " " + text;
    if (ctl.serviceControl("events", command, reply) != 0) return "control failed: " + reply;
    // A reply of "result 0" becomes "0", seven characters being cut. Any other text is returned
    // whole, so a failed comparison shows the reason.
    return reply.rfind("result ", 0) == 0 ? reply.substr(7) : reply;
}

std::string control(const std::string& service, const std::string& command) {
    platsim::PlatsimControl ctl;
    std::string reply;
    EXPECT_EQ(ctl.serviceControl(service, command, reply), 0) << command << ": " << reply;
    return reply;
}

TEST_F(KipdSegmentDoor, UpdatesNeedTheMainRoleRawWritesDoNot) {
    const std::vector<segment_t> segs = segments();
    // The raw writes below go to segs[1] and are checked at SB's offsets, so the listing order is
    // confirmed first.
    ASSERT_EQ(std::string(segs[1].name, 2), "SB");
    // Keeps the top 24 bits of the segment handle and clears the low 40, which hold the parts
    // below the section; what is left addresses the section itself.
    const unsigned long long sectionHandle = segs[0].handle & 0xFFFFFF0000000000ull;

    segment_t req{};
    std::memcpy(req.name, "SC", 2);
    req.length = 100;
    segment_t back{};
    unsigned long long out = 0;
    EXPECT_EQ(call(10, [&] { client_.setParam(sectionHandle); client_.setVoidParam(&req, sizeof req); },
                   [&] { int r = client_.getVoidReturn(&back, sizeof back); return r != 0 ? r : client_.getReturn(out); }),
              KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(call(11, [&] { client_.setParam(static_cast<unsigned long long>(segs[0].handle)); }, [&] { return client_.getReturn(out); }),
              KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(device(), image_);

    // A whole-segment write is served before the first become-main (with
    // no record: only a main stores one), and as main, where a length
    // other than the segment's is refused.
    struct Case {
        // The order of the cases matters: no case gives the main role back, so the one without it
        // must come first.
        const char* what;
        bool main;
        unsigned length;
        unsigned char fill;
        int expected;
    };
    const Case cases[] = {{"before the first become-main", false, 256, 0x5a, 0},
                          {"as main", true, 256, 0x6b, 0},
                          {"as main, one byte short", true, 255, 0x7c, -1}};
    // Fill byte of the last accepted write. After the refused 255-byte write of 0x7c, all 256
    // bytes of SB must still read 0x6b.
    unsigned char written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.main) {
            ASSERT_EQ(sendEvent(13, 3, "main"), "0");
        }
        const Bytes data(c.length, c.fill);
        EXPECT_EQ(call(13, [&] { client_.setParam(static_cast<unsigned long long>(segs[1].handle)); client_.setParam(c.length);
                                 client_.setVoidParam(data.data(), c.length); },
                       [&] { return client_.getReturn(out); }),
                  c.expected);
        if (c.expected == 0) written = c.fill;
        const Bytes dev = device();
        // SB must hold the last accepted fill over its full length, and everything below it must
        // still match the built image.
        EXPECT_TRUE(std::equal(dev.begin() + 5632, dev.begin() + 5888, Bytes(256, written).begin()));
        EXPECT_TRUE(std::equal(dev.begin(), dev.begin() + 5632, image_.begin()));
    }
}

TEST_F(KipdSegmentDoor, PacketUpdatesReachTheStoreAndNeedTheMainRole) {
    // Methods 16, 17 and 19 reach the container store: a kipd not yet made
    // main answers them with the role result, and nothing is written.
    const std::vector<segment_t> segs = segments();
    unsigned long long out = 0;
    int n = 0;
    EXPECT_EQ(call(14, [&] { client_.setParam(static_cast<unsigned long long>(segs[0].handle)); },
                   [&] { return client_.getReturn(n); }),
              0);
    // Fatal, because the array below has room for one packet and its handle is used by the later
    // calls.
    ASSERT_EQ(n, 1);
    packet_t packets[1]{};
    EXPECT_EQ(call(15, [&] { client_.setParam(static_cast<unsigned long long>(segs[0].handle)); client_.setParam(1);
                             client_.setParam(16u); },
                   [&] { int r = client_.getVoidReturn(packets, 16); return r != 0 ? r : client_.getReturn(n); }),
              0);
    const unsigned long long packet = packets[0].handle;

    packet_t req{};
    // The tag is left-aligned in the 64-bit field. Tag 03 announces three payload bytes, which
    // matches the payload, so the length gives no reason for a refusal.
    req.tag = 0x0300000000000000ull;
    const Bytes payload{'x', 'y', 'z'};
    packet_t back{};
    EXPECT_EQ(call(16, [&] { client_.setParam(static_cast<unsigned long long>(segs[0].handle));
                             client_.setVoidParam(&req, sizeof req); client_.setParam(3u);
                             client_.setVoidParam(payload.data(), 3); },
                   [&] { int r = client_.getVoidReturn(&back, sizeof back); return r != 0 ? r : client_.getReturn(out); }),
              KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(call(17, [&] { client_.setParam(packet); }, [&] { return client_.getReturn(out); }), KIPD_ROLE_NOT_MAIN);
    // Three bytes is also the length of the existing "abc", so the role result is not hidden by a
    // length mismatch.
    EXPECT_EQ(call(19, [&] { client_.setParam(packet); client_.setParam(3u); client_.setVoidParam(payload.data(), 3); },
                   [&] { return client_.getReturn(out); }),
              KIPD_ROLE_NOT_MAIN);
    EXPECT_EQ(device(), image_);
}

TEST_F(KipdSegmentDoor, AnAppendCutOffByAFailedWriteIsFinishedByTheNextKipd) {
    // The role comes first here, since an append from a kipd that is not main would end with the
    // role result and leave no record.
    ASSERT_EQ(sendEvent(13, 3, "main"), "0");
    const std::vector<segment_t> segs = segments();
    const unsigned long long sa = segs[0].handle;
    int n = 0;
    // Asking for the packet count makes kipd walk the segment, and the append needs to know where
    // the trailer lies.
    ASSERT_EQ(call(14, [&] { client_.setParam(sa); }, [&] { return client_.getReturn(n); }), 0);

    // The append's write keeps failing: the reply says the record completes
    // it, and the record stays.
    control("nokd", "failwrite 705 5892 77 1000000");
    packet_t req{};
    // Tag C4 04 takes two bytes and announces four of payload. The append starts over the old
    // trailer at 5892 and writes 2 + 4 + 1 + 4 = 11 bytes, the last five being the new trailer;
    // the failure set above hits this write.
    req.tag = 0xC404000000000000ull;
    const Bytes payload{0x11, 0x22, 0x33, 0x44};
    packet_t back{};
    unsigned long long out = 0;
    auto append = [&] {
        return call(16, [&] { client_.setParam(sa); client_.setVoidParam(&req, sizeof req); client_.setParam(4u);
                              client_.setVoidParam(payload.data(), 4); },
                    [&] { int r = client_.getVoidReturn(&back, sizeof back); return r != 0 ? r : client_.getReturn(out); });
    };
    // The old trailer is still in place after the failed write, so the device equals the original
    // image byte for byte.
    EXPECT_EQ(append(), KIPD_UPDATE_PENDING);
    EXPECT_EQ(device(), image_);
    // Without this the replay by the next kipd would run into the same failing write.
    control("nokd", "failwrite-clear");
    // The record is kept as a session in tisd, outside kipd, so it outlives the kill. An empty
    // list would leave nothing to replay.
    ASSERT_NE(control("tisd", "sessions KIPD"), "");

    // The daemon dies; the next one becomes main and replays the record.
    ::kill(kipd_->pid(), SIGKILL);
    int status = 0;
    // The old process must be gone before its successor starts on the same simulator and runtime
    // directory.
    kipd_->waitExit(10000, status);
    kipd_ = std::make_unique<KipdProcess>(sim_->dir(), sim_->runtimeDir(), "kipd2");
    ASSERT_TRUE(kipd_->start()) << kipd_->error();
    // Becoming main is what triggers the replay, so the device and the session list are checked
    // after this.
    ASSERT_EQ(sendEvent(13, 3, "main"), "0");
    EXPECT_EQ(control("tisd", "sessions KIPD"), "");

    const Bytes dev = device();
    // Eleven bytes from 5888: the untouched first packet (03 and "abc"), the new tag and payload,
    // and the trailer byte 0C. The four check bytes behind it are not compared here; the payload
    // read at the end covers them.
    const Bytes expected = [&] {
        Bytes e(image_.begin() + 5888, image_.begin() + 5892);
        e.insert(e.end(), {0xC4, 0x04, 0x11, 0x22, 0x33, 0x44, 0x0C});
        return e;
    }();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dev.begin() + 5888));
    // Through the door: the segment now lists both packets, and the new
    // payload reads back with the segment's check verified.
    ASSERT_EQ(client_.doorClientInit(KIPD_DOOR, OBJ_CONTAINER), 0);
    // Handles are listed afresh from the new daemon instead of reusing those the killed one gave
    // out.
    const std::vector<segment_t> again = segments();
    ASSERT_EQ(call(14, [&] { client_.setParam(static_cast<unsigned long long>(again[0].handle)); },
                   [&] { return client_.getReturn(n); }),
              0);
    ASSERT_EQ(n, 2);
    packet_t packets[2]{};
    ASSERT_EQ(call(15, [&] { client_.setParam(static_cast<unsigned long long>(again[0].handle)); client_.setParam(2);
                             client_.setParam(32u); },
                   [&] { int r = client_.getVoidReturn(packets, 32); return r != 0 ? r : client_.getReturn(n); }),
              0);
    Bytes got(4);
    int len = 0;
    // An append goes behind the existing packets, so the new one is at index 1.
    EXPECT_EQ(call(18, [&] { client_.setParam(static_cast<unsigned long long>(packets[1].handle)); client_.setParam(4u); },
                   [&] { int r = client_.getVoidReturn(got.data(), 4); return r != 0 ? r : client_.getReturn(len); }),
              0);
    EXPECT_EQ(got, payload);
}

}  // namespace
