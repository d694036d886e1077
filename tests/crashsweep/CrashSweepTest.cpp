// The crash sweep: every kind of container update is cut off by a SIGKILL
// of kipd at each of its device writes, with the write not made, made half
// or made whole; the next kipd becomes main and recovers (for a sample of
// first crashes it is itself killed at a write of its recovery, and a third
// one recovers). Then every container must pass the format's checks and
// equal its state before or after the update (byte for byte wherever a
// reader gives the bytes meaning: an addition's block tests write free
// space before any record exists), no checkpoint
// session may be left open, and a further update must succeed. The images
// are checked with the simulator's own format code.
//
// CRASHSWEEP_STRIDE=n sweeps every n-th crash point only (and always the
// last); CRASHSWEEP_SECOND=0 leaves out the second crashes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ContainerDoorClient.h"
#include "ContainerNum.h"
#include "ContainerType.h"
#include "ImageCheck.h"
#include "ImgBuild.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

using crashsweep::Bytes;
using crashsweep::ContainerDoorClient;
using platsim::CrashMode;

// Where the centerplane copies keep the time of their last write: it
// differs between runs, so comparisons leave it out.
constexpr std::size_t STAMP_AT = 6140;
constexpr std::size_t STAMP_SIZE = 4;

// One image file of the simulator that holds a container (the centerplane
// has two).
struct Copy {
    unsigned object;
    const char* device;
    bool stamped;  // a centerplane copy
};

struct Container {
    const char* name;
    unsigned word;
    std::vector<Copy> copies;
};

using Update = std::function<int(ContainerDoorClient&, unsigned word)>;

struct SweepKind {
    const char* name;
    Container container;
    const char* image;  // the description of the image before the update
    Update update;
    // The crash points are shared among this many test processes (shard s
    // takes the points k with k - 1 = s modulo shards): the centerplane's
    // recovery waits for a CSB at every record, seconds each.
    unsigned shards = 1;
    unsigned shard = 0;
};

// The images: section 1 segments stay below 6104, where the thermal blocks
// and the centerplane's time stamp begin.
const char* const BASE = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5848, "length": 256,
     "packets": [{"tag": "03", "text": "abc"}, {"tag": "c5", "payload": "01 02 03 04"}, {"tag": "02", "text": "xy"}]},
    {"name": "SB", "offset": 5592, "length": 256, "opaque": true, "data": "5a 5a 5a 5a"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183, "payloadFill": 7}]}]}]})";

const char* const WITH_MIDDLE = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5848, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SC", "offset": 5700, "length": 148, "packets": [{"tag": "c3", "text": "mid"}]},
    {"name": "SB", "offset": 5444, "length": 256, "opaque": true, "data": "5a 5a"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}]})";

// The enlarged header runs into "SL", which moves to the highest gap.
const char* const ONE_MOVE = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SL", "offset": 36, "length": 200,
     "packets": [{"tag": "f0 00 40", "payloadSize": 64, "payloadFill": 17}, {"tag": "04", "text": "low!"}]},
    {"name": "SA", "offset": 5848, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SB", "offset": 5592, "length": 256, "opaque": true, "data": "5a 5a"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}]})";

// Two low segments in the enlarged header's way, both moved.
const char* const TWO_MOVES = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "S1", "offset": 46, "length": 8, "packets": [{"tag": "01", "text": "a"}]},
    {"name": "S2", "offset": 54, "length": 120,
     "packets": [{"tag": "f0 00 40", "payloadSize": 64, "payloadFill": 34}, {"tag": "03", "text": "two"}]},
    {"name": "SA", "offset": 5848, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SB", "offset": 5592, "length": 256, "opaque": true, "data": "5a 5a"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}]})";

// The same with the moved segments full of packets to their last byte.
const char* const FULL_MOVES = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "S1", "offset": 46, "length": 7, "packets": [{"tag": "01", "text": "a"}]},
    {"name": "S2", "offset": 53, "length": 200,
     "packets": [{"tag": "f0 00 7f", "payloadSize": 127, "payloadFill": 51}, {"tag": "c0 1f", "payloadSize": 31, "payloadFill": 52},
                 {"tag": "c1 1e", "payloadSize": 30, "payloadFill": 53}]},
    {"name": "SA", "offset": 5848, "length": 256, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SB", "offset": 5592, "length": 256, "opaque": true, "data": "5a 5a"}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}]})";

// No single gap holds the new segment, the free space together does: the
// movable "SM" between the fixed "SA" and "SF" is packed up against "SA",
// over part of its old place, and the new segment goes below it.
const char* const PACK_BETWEEN_FIXED = R"({"sections": [
  {"number": 1, "segments": [
    {"name": "SA", "offset": 5848, "length": 256, "fixed": true, "packets": [{"tag": "03", "text": "abc"}]},
    {"name": "SM", "offset": 4900, "length": 800,
     "packets": [{"tag": "f8 03 00", "payloadSize": 768, "payloadFill": 99}, {"tag": "f0 00 14", "payloadSize": 20, "payloadFill": 98}]},
    {"name": "SF", "offset": 400, "length": 100, "fixed": true, "packets": [{"tag": "04", "text": "fix!"}]}]},
  {"number": 2, "segments": [
    {"name": "ZQ", "offset": 7936, "length": 256, "packets": [{"tag": "f8 00 10", "payloadSize": 183}]}]}]})";

constexpr unsigned FAN_TRAY_2 = 705;
constexpr unsigned EXPANDER_0 = 595;
constexpr unsigned CSB_0 = 593;
constexpr unsigned CSB_1 = 594;

Container fanTray() { return {"FT2", ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 2, 0), {{FAN_TRAY_2, "board", false}}}; }
Container expander() { return {"EX0", ContainerNum::getContainerNumInfo(CT_EXPANDER, 0, 0), {{EXPANDER_0, "board", false}}}; }
Container centerplane() {
    return {"CP", ContainerNum::getContainerNumInfo(CT_CENTERPLANE, 0, 0), {{CSB_0, "cp", true}, {CSB_1, "cp", true}}};
}

Update addSegment(unsigned length) {
    return [=](ContainerDoorClient& c, unsigned word) { return c.addSegment(word, 1, "SN", length, 0); };
}
Update appendPacket() {
    return [](ContainerDoorClient& c, unsigned word) { return c.appendPacket(word, 1, "SA", {0xC4, 0x04}, {0x11, 0x22, 0x33, 0x44}); };
}

std::vector<SweepKind> kinds() {
    Bytes pattern(256);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return {
        {"AddSegmentNoMove", fanTray(), BASE, addSegment(100)},
        {"AddSegmentOneMove", fanTray(), ONE_MOVE, addSegment(100)},
        {"AddSegmentTwoMoves", fanTray(), TWO_MOVES, addSegment(100)},
        {"AddSegmentMovesFullSegments", fanTray(), FULL_MOVES, addSegment(100)},
        {"AddSegmentPacksBetweenFixed", fanTray(), PACK_BETWEEN_FIXED, addSegment(4500)},
        {"DeleteSegment", fanTray(), WITH_MIDDLE,
         [](ContainerDoorClient& c, unsigned word) { return c.deleteSegment(word, 1, "SC"); }},
        {"WriteSegment", fanTray(), BASE,
         [pattern](ContainerDoorClient& c, unsigned word) { return c.writeSegment(word, 1, "SB", pattern); }},
        {"AppendPacket", fanTray(), BASE, appendPacket()},
        {"DeletePacket", fanTray(), BASE,
         [](ContainerDoorClient& c, unsigned word) { return c.deletePacket(word, 1, "SA", 0); }},
        {"UpdatePayload", fanTray(), BASE,
         [](ContainerDoorClient& c, unsigned word) { return c.updatePayload(word, 1, "SA", 1, {0xA1, 0xB2, 0xC3, 0xD4}); }},
        {"CenterplaneAppendPacket", centerplane(), BASE, appendPacket(), 4},
        {"CenterplaneWriteSegment", centerplane(), BASE,
         [pattern](ContainerDoorClient& c, unsigned word) { return c.writeSegment(word, 1, "SB", pattern); }, 4},
        {"CenterplaneAddSegmentOneMove", centerplane(), ONE_MOVE, addSegment(100), 16},
        {"ExpanderAddSegmentOneMove", expander(), ONE_MOVE, addSegment(100)},
        {"ExpanderUpdatePayload", expander(), BASE,
         [](ContainerDoorClient& c, unsigned word) { return c.updatePayload(word, 1, "SA", 1, {0x0A, 0x0B, 0x0C, 0x0D}); }},
    };
}


std::string caseName(const SweepKind& kind) {
    return kind.shards == 1 ? std::string(kind.name) : std::string(kind.name) + "_" + std::to_string(kind.shard);
}

void PrintTo(const SweepKind& kind, std::ostream* os) { *os << caseName(kind); }

const CrashMode MODES[] = {CrashMode::NONE, CrashMode::HALF, CrashMode::FULL};

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rewrites an image file in place, while no kipd runs: the simulator keeps
// a read descriptor of each image until its own next write, so a file put
// in its place would not be seen.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Whether two images hold the same container: the same bytes wherever a
// reader gives them meaning (headers, descriptors, packets and trailers,
// opaque segments, the thermal block), free space aside; a centerplane
// copy's time stamp aside as well.
bool sameBut(const Bytes& a, const Bytes& b, bool stamped) {
    return simfmt::sameHeldBytes(a, b, STAMP_AT, stamped ? STAMP_SIZE : 0);
}

std::size_t firstDifference(const Bytes& a, const Bytes& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

class CrashSweep : public ::testing::TestWithParam<SweepKind> {
protected:
    void SetUp() override {
        const SweepKind& kind = GetParam();
        old_ = imgbuild::buildImage(nlohmann::json::parse(kind.image));
        sim_ = std::make_unique<SimProcess>();
        nlohmann::json seeproms = nlohmann::json::array();
        const std::string file = sim_->dir() + "/old.img";
        imgbuild::writeImageFile(file, old_);
        for (const Copy& c : kind.container.copies)
            seeproms.push_back({{"object", c.object}, {"device", c.device}, {"file", file}});
        sim_->platform() = {{"seeproms", seeproms}};
        ASSERT_TRUE(sim_->start()) << sim_->error();
        ctl_ = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl_->bound());
        for (const Copy& c : kind.container.copies) {
            std::string path;
            ASSERT_EQ(ctl_->serviceControl("nokd", "image " + std::to_string(c.object) + " " + c.device, path), 0);
            paths_.push_back(path);
        }
    }

    std::string control(const std::string& service, const std::string& command) {
        std::string reply;
        if (ctl_->serviceControl(service, command, reply) != 0) return "control failed: " + reply;
        return reply;
    }

    // A new kipd, made main: it recovers what a killed one left open. The
    // event's result, or why there is none.
    std::string startMain(std::unique_ptr<KipdProcess>& kipd) {
        if (!start(kipd)) return "start failed: " + kipd->error();
        return becomeMain();
    }
    bool start(std::unique_ptr<KipdProcess>& kipd) {
        kipd = std::make_unique<KipdProcess>(sim_->dir(), sim_->runtimeDir(), "kipd-" + std::to_string(++starts_));
        return kipd->start();
    }
    std::string becomeMain() {
        const std::string reply = control("events", "send-event 13 3 main");
        return reply.rfind("result ", 0) == 0 ? reply.substr(7) : reply;
    }

    static std::string logTail(const KipdProcess& kipd) {
        const std::string log = kipd.logText();
        return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
    }

    // Waits for a killed kipd to be gone; false when it still runs.
    static bool gone(KipdProcess& kipd, int timeoutMs) {
        int status = 0;
        return kipd.waitExit(timeoutMs, status);
    }

    static void kill(std::unique_ptr<KipdProcess>& kipd) {
        if (kipd && kipd->pid() > 1) {
            ::kill(kipd->pid(), SIGKILL);
            gone(*kipd, 10000);
        }
        kipd.reset();
    }

    void resetImages() {
        for (const auto& path : paths_) writeFile(path, old_);
    }

    // Ends the checkpoint sessions still open; what they were (empty when
    // none).
    std::string removeSessions() {
        const std::string open = control("tisd", "sessions KIPD");
        std::istringstream lines(open);
        std::string app;
        int id = 0;
        for (std::string line; std::getline(lines, line);) {
            if (std::istringstream(line) >> app >> id) control("tisd", "remove KIPD " + std::to_string(id));
        }
        return open;
    }

    std::vector<Bytes> images() {
        std::vector<Bytes> out;
        for (const auto& path : paths_) out.push_back(readFile(path));
        return out;
    }

    // The faults of the container's copies against the old and new states;
    // empty when every copy is whole and all of them hold the old state or
    // all the new one.
    std::string checkContainer(const std::vector<Bytes>& now) {
        std::string faults;
        const auto& copies = GetParam().container.copies;
        unsigned olds = 0, news = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const std::string where = std::to_string(copies[i].object) + "/" + copies[i].device;
            const simfmt::ImageView view = simfmt::checkImage(now[i]);
            if (!view.valid()) faults += where + " not valid: " + simfmt::faultText(view);
            const bool isOld = sameBut(now[i], old_, copies[i].stamped);
            const bool isNew = sameBut(now[i], new_[i], copies[i].stamped);
            olds += isOld ? 1 : 0;
            news += isNew ? 1 : 0;
            if (!isOld && !isNew) {
                faults += where + " neither old nor new (first difference from old at " +
                          std::to_string(firstDifference(now[i], old_)) + ", from new at " +
                          std::to_string(firstDifference(now[i], new_[i])) + ")\n";
            }
        }
        if (faults.empty() && olds != now.size() && news != now.size()) faults += "the copies hold different states\n";
        return faults;
    }

    // The run without a crash: how many writes the update makes and the
    // state it leaves.
    unsigned long long dryRun() {
        resetImages();
        std::unique_ptr<KipdProcess> kipd;
        EXPECT_EQ(startMain(kipd), "0");
        unsigned long long before = 0, after = 0;
        EXPECT_EQ(ctl_->seepromWrites(before), 0);
        ContainerDoorClient door;
        const int rc = GetParam().update(door, GetParam().container.word);
        EXPECT_EQ(rc, 0) << logTail(*kipd);
        EXPECT_EQ(ctl_->seepromWrites(after), 0);
        new_ = images();
        for (std::size_t i = 0; i < new_.size(); ++i) {
            const simfmt::ImageView view = simfmt::checkImage(new_[i]);
            EXPECT_TRUE(view.valid()) << simfmt::faultText(view);
            EXPECT_FALSE(sameBut(new_[i], old_, GetParam().container.copies[i].stamped)) << "the update changed nothing";
        }
        kill(kipd);
        return after - before;
    }

    // One crash point: the update cut off at write k, the recovery at write
    // `second` of its own (0: none). What was wrong, or empty.
    std::string crashAt(unsigned long long k, CrashMode mode, unsigned long long second, CrashMode secondMode) {
        resetImages();
        std::unique_ptr<KipdProcess> kipd;
        if (std::string r = startMain(kipd); r != "0") return "first kipd not main: " + r;
        ctl_->armCrash(k, mode);
        ContainerDoorClient door;
        const int rc = GetParam().update(door, GetParam().container.word);
        const bool died = gone(*kipd, 10000);
        ctl_->crashState(crashed_);
        ctl_->clearCrash();
        if (!died) {
            std::string state;
            ctl_->crashState(state);
            kill(kipd);
            return "no crash at write " + std::to_string(k) + " (update answered " + std::to_string(rc) +
                   ", crash " + state + ")";
        }
        kipd.reset();
        std::string found;
        if (second > 0) {
            // Armed once kipd is up, so the crash falls in the recovery that
            // becoming main runs.
            if (!start(kipd)) return "recovering kipd did not start: " + kipd->error();
            ctl_->armCrash(second, secondMode);
            const std::string r = becomeMain();
            const bool crashed = gone(*kipd, r == "0" ? 0 : 10000);
            ctl_->clearCrash();
            if (crashed) {
                kipd.reset();
            } else if (r != "0") {
                found += "recovering kipd not main: " + r + "\n";
            }
        }
        if (!kipd) {
            if (std::string r = startMain(kipd); r != "0") return found + "last kipd not main: " + r;
        }
        found += checkContainer(images());
        if (const std::string open = removeSessions(); !open.empty()) found += "sessions left open: " + open;
        ContainerDoorClient after;
        if (int r = after.appendPacket(GetParam().container.word, 2, "ZQ", {0x01}, {'z'}); r != 0) {
            found += "a later update answered " + std::to_string(r) + "\n";
        } else {
            for (std::size_t i = 0; i < paths_.size(); ++i) {
                const simfmt::ImageView view = simfmt::checkImage(readFile(paths_[i]));
                if (!view.valid()) found += "after the later update: " + simfmt::faultText(view);
            }
        }
        kill(kipd);
        return found;
    }

    Bytes old_;
    std::vector<Bytes> new_;
    std::vector<std::string> paths_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<platsim::PlatsimControl> ctl_;
    int starts_ = 0;
    std::string crashed_;  // the crash state after the update's crash
};

TEST_P(CrashSweep, EveryCrashLeavesOldOrNewAndTheStoreWorking) {
    const auto t0 = std::chrono::steady_clock::now();
    const unsigned long long writes = dryRun();
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(writes, 0u);
    const int stride = std::max(1, envNumber("CRASHSWEEP_STRIDE", 1));
    const bool seconds = envNumber("CRASHSWEEP_SECOND", 1) != 0;

    std::vector<std::string> findings;
    unsigned points = 0;
    const SweepKind& kind = GetParam();
    for (unsigned long long k = 1; k <= writes; ++k) {
        // Every stride-th point, and always the last.
        if ((k - 1) % static_cast<unsigned long long>(stride) != 0 && k != writes) continue;
        if ((k - 1) % kind.shards != kind.shard) continue;
        for (std::size_t m = 0; m < 3; ++m) {
            // A sample of second crashes: the first three writes of the
            // recovery, in turn, with the modes in turn.
            const unsigned long long second = seconds ? (k + m) % 3 + 1 : 0;
            const CrashMode secondMode = MODES[(k + 2 * m) % 3];
            const std::string point = "crash at write " + std::to_string(k) + "/" + std::to_string(writes) + " " +
                                      platsim::crashModeName(MODES[m]) +
                                      (second ? ", recovery crash at write " + std::to_string(second) + " " +
                                                    platsim::crashModeName(secondMode)
                                              : std::string());
            const std::string found = crashAt(k, MODES[m], second, secondMode);
            ++points;
            if (!found.empty()) findings.push_back(point + " (" + crashed_ + "):\n" + found);
        }
    }
    const auto seconds_taken =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count() / 1000.0;
    std::printf("%s: %llu writes, %u crash points, %zu with faults, %.1f s\n", caseName(kind).c_str(), writes, points,
                findings.size(), seconds_taken);
    std::string text;
    for (std::size_t i = 0; i < findings.size() && i < 12; ++i) text += findings[i] + "\n";
    EXPECT_TRUE(findings.empty()) << findings.size() << " of " << points << " crash points went wrong:\n" << text;
}

// An addition whose block test fails and whose record cannot be closed
// leaves its record open, cut to the moves and the header naming them.
// kipd is killed at each write of that record's replay, in the recovery of
// a new main or before the container's next update; the next main must
// leave the state the failed addition left, never the new segment.
class FailedCheckCrash : public CrashSweep {
protected:
    // The new segment's place, from a run of the addition that succeeds.
    std::size_t newPlace() {
        dryRun();
        const simfmt::ImageView view = simfmt::checkImage(new_[0]);
        for (const simfmt::SegmentView& s : view.sections.at(0).segments)
            if (s.name == "SN") return s.offset;
        ADD_FAILURE() << "no new segment";
        return 0;
    }

    // The failed addition; the writes of its cut record, or 0 (`why` says
    // what happened instead). A guarded record (type 8) holds each write
    // with its guard.
    unsigned failAddition(std::size_t place, std::string& why) {
        control("nokd", "failwrite " + std::to_string(GetParam().container.copies[0].object) + " " +
                            std::to_string(place) + " 77 1");
        control("tisd", "fault close 5 1");
        ContainerDoorClient door;
        const int rc = GetParam().update(door, GetParam().container.word);
        control("nokd", "failwrite-clear");
        const std::string sessions = control("tisd", "sessions KIPD");
        why = "the addition answered " + std::to_string(rc) + ", sessions: " + sessions;
        std::istringstream open(sessions);
        std::string app, hex;
        int id = 0, key = 0, priority = 0;
        if (rc == 0 || !(open >> app >> id >> key >> priority >> hex) || hex.size() < 16) return 0;
        const auto type = std::stoul(hex.substr(0, 8), nullptr, 16);
        const auto items = static_cast<unsigned>(std::stoul(hex.substr(8, 8), nullptr, 16));
        return type == 8 ? items / 2 : items;
    }

    // One crash point: write k of the replay, by a new main's recovery or
    // before the next update. What was wrong, or empty.
    std::string crashInReplay(std::size_t place, bool beforeNextUpdate, unsigned k, CrashMode mode) {
        removeSessions();
        resetImages();
        std::unique_ptr<KipdProcess> kipd;
        if (std::string r = startMain(kipd); r != "0") return "first kipd not main: " + r;
        if (std::string why; failAddition(place, why) == 0) return "no cut record left open: " + why + logTail(*kipd);
        const std::vector<Bytes> failed = images();
        if (!beforeNextUpdate) {
            kill(kipd);
            if (!start(kipd)) return "recovering kipd did not start: " + kipd->error();
        }
        ctl_->armCrash(k, mode);
        if (beforeNextUpdate) {
            ContainerDoorClient door;
            door.appendPacket(GetParam().container.word, 2, "ZQ", {0x01}, {'z'});
        } else {
            becomeMain();
        }
        const bool died = gone(*kipd, 10000);
        ctl_->crashState(crashed_);
        ctl_->clearCrash();
        if (!died) {
            kill(kipd);
            return "no crash at write " + std::to_string(k) + " (" + crashed_ + ")";
        }
        kipd.reset();
        if (std::string r = startMain(kipd); r != "0") return "last kipd not main: " + r;
        std::string found;
        const std::vector<Bytes> now = images();
        for (std::size_t i = 0; i < now.size(); ++i) {
            const simfmt::ImageView view = simfmt::checkImage(now[i]);
            if (!view.valid()) found += "not valid: " + simfmt::faultText(view);
            if (!sameBut(now[i], failed[i], GetParam().container.copies[i].stamped))
                found += "not the failed addition's state (first difference at " +
                         std::to_string(firstDifference(now[i], failed[i])) + ")\n";
        }
        if (const std::string open = removeSessions(); !open.empty()) found += "sessions left open: " + open;
        ContainerDoorClient after;
        if (int r = after.appendPacket(GetParam().container.word, 2, "ZQ", {0x01}, {'z'}); r != 0)
            found += "a later update answered " + std::to_string(r) + "\n";
        kill(kipd);
        return found;
    }
};

TEST_P(FailedCheckCrash, ACrashInTheReplayOfTheCutRecordLeavesTheFailedAddition) {
    const std::size_t place = newPlace();
    ASSERT_FALSE(HasFailure());
    // The writes before the check: one per moved segment and the header.
    resetImages();
    std::unique_ptr<KipdProcess> kipd;
    ASSERT_EQ(startMain(kipd), "0");
    std::string why;
    const unsigned items = failAddition(place, why);
    kill(kipd);
    removeSessions();
    ASSERT_GE(items, 2u) << why;
    std::vector<std::string> findings;
    for (const bool beforeNextUpdate : {false, true}) {
        for (unsigned k = 1; k <= items; ++k) {
            for (const CrashMode mode : MODES) {
                const std::string found = crashInReplay(place, beforeNextUpdate, k, mode);
                if (!found.empty())
                    findings.push_back(std::string(beforeNextUpdate ? "before the next update" : "in the recovery") +
                                       ", crash at write " + std::to_string(k) + " " +
                                       platsim::crashModeName(mode) + ":\n" + found);
            }
        }
    }
    std::string text;
    for (const std::string& f : findings) text += f + "\n";
    EXPECT_TRUE(findings.empty()) << text;
}

INSTANTIATE_TEST_SUITE_P(Additions, FailedCheckCrash,
                         ::testing::Values(SweepKind{"OneMove", fanTray(), ONE_MOVE, addSegment(100)},
                                           SweepKind{"TwoMoves", fanTray(), TWO_MOVES, addSegment(100)}),
                         [](const ::testing::TestParamInfo<SweepKind>& p) { return caseName(p.param); });

// Every kind, each centerplane kind split into its shards.
std::vector<SweepKind> sweepCases() {
    std::vector<SweepKind> out;
    for (const SweepKind& kind : kinds()) {
        for (unsigned s = 0; s < kind.shards; ++s) {
            SweepKind part = kind;
            part.shard = s;
            out.push_back(part);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepKind>& p) { return caseName(p.param); });

}  // namespace
