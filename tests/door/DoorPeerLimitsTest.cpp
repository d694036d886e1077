// Callers among callers, against the helper server as a process: peers that
// never read their replies, claim frames they never send, or queue on one
// slow resource hold neither the server's threads nor its memory, and a
// good call beside them is answered as fast as ever. Each case prints the
// good call's time beside them over its time alone (a ratio, not asserted).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorTestSupport.h"
#include "HelperServer.h"

using namespace doortest;

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status ("VmRSS:" in kB, "Threads:"), or -1.
long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

// The processor time (ms, user and system) `pid` has used so far, or -1.
long cpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces), from the state on.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
    if (fields.size() < 13) return -1;
    return (std::stol(fields[11]) + std::stol(fields[12])) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The median time (ms) of `n` M_PID calls, each on a client of its own
// bound to `door`; -1 when one fails within its 3-s limit.
double medianCallMs(const std::string& door, int n = 15) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        DoorClient c;
        if (c.doorClientInit(door.c_str(), 1) != 0) return -1;
        c.setCallTimeout(3000);
        c.setMethodID(M_PID);
        if (c.MakeDoorCall() != 0) return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Raw connections to the door, closed at the end.
struct RawConnections {
    std::vector<int> fds;
    RawConnections(const std::string& door, int n) {
        for (int i = 0; i < n; ++i)
            if (int fd = connectRaw(door); fd >= 0) fds.push_back(fd);
    }
    ~RawConnections() {
        for (int fd : fds) ::close(fd);
    }
    // Writes `bytes` on every connection.
    bool sendAll(const std::vector<unsigned char>& bytes) {
        for (int fd : fds)
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
        return true;
    }
};

class DoorPeerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(helper.waitServing());
        alone = medianCallMs(door);
        ASSERT_GT(alone, 0);
    }
    void report(const char* beside, double loaded) {
        std::printf("good call beside %s: %.3f ms, alone %.3f ms, ratio %.2f\n", beside, loaded, alone, loaded / alone);
    }

    TempDir dir;
    std::string door = dir.file("echo_door");
    HelperServer helper{door};
    double alone = 0;
};

TEST_F(DoorPeerLimits, UnreadPipelinedRepliesHoldNoThread) {
    // 300 callers pipeline 20 replies larger than a socket holds, and read none.
    std::vector<unsigned char> requests;
    for (int i = 0; i < 20; ++i) {
        auto h = rawHeader(0, 1, M_LARGE_REPLY);
        requests.insert(requests.end(), h.begin(), h.end());
    }
    RawConnections deaf(door, 300);
    ASSERT_EQ(deaf.fds.size(), 300u);
    ASSERT_TRUE(deaf.sendAll(requests));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const double loaded = medianCallMs(door);
    // A server whose threads waited on those callers would take 5 s.
    EXPECT_GT(loaded, 0) << "a good call was not answered within 3 s";
    report("300 callers that read no reply", loaded);
}

TEST_F(DoorPeerLimits, ClaimedLengthsCostOnlyTheBytesThatArrive) {
    const long before = statusField(helper.pid(), "VmRSS:");
    // 1,000 headers that each claim the largest frame (256 MB in all).
    RawConnections claims(door, 1000);
    ASSERT_EQ(claims.fds.size(), 1000u);
    ASSERT_TRUE(claims.sendAll(rawHeader(static_cast<std::uint32_t>(262120))));
    const double loaded = medianCallMs(door);
    const long after = statusField(helper.pid(), "VmRSS:");
    std::printf("server resident size: %ld kB before, %ld kB with 1,000 claims of 256 KiB\n", before, after);
    EXPECT_GT(loaded, 0);
    // Buffers sized to the claims would take 256 MB.
    if (kResidentSizeMeaningful) {
        EXPECT_LT(after - before, 128 * 1024) << "buffers were sized to the claims";
    }
    report("1,000 claimed frames", loaded);
}

TEST_F(DoorPeerLimits, SlowResourceCallsLeaveTheRestOfThePool) {
    // More calls than the pool has threads, each holding the service's one
    // resource for 10 ms: they are served one at a time whatever the door
    // does, and without a bound each would hold a thread meanwhile.
    constexpr int kSlow = DoorServer::MAX_THREADS + 44;
    std::atomic<int> failed{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < kSlow; ++i)
        slow.emplace_back([&] {
            DoorClient c;
            if (c.doorClientInit(door.c_str(), 1) != 0) {
                ++failed;
                return;
            }
            c.setCallTimeout(60000);
            c.setMethodID(M_SLOW_RESOURCE);
            c.setParam(10);
            int v = 0;
            if (c.MakeDoorCall() != 0 || c.getReturn(v) != 0 || v != 18) ++failed;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long threads = statusField(helper.pid(), "Threads:");
    const double loaded = medianCallMs(door);
    for (auto& t : slow) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(loaded, 0);
    // Its few callers served, and the threads their burst of connects
    // started: far from the pool that one thread per caller would take.
    EXPECT_LT(threads, DoorServer::MAX_THREADS / 4) << "callers of one resource took the pool";
    report("300 callers queued on one resource", loaded);
}

TEST_F(DoorPeerLimits, UnreadRepliesCostNoMoreThanTheBytesThatArrive) {
    // 1,000 callers each send one 24-byte request for a 240 KiB reply and
    // read none of it: what the socket does not take waits in the server.
    const long before = statusField(helper.pid(), "VmRSS:");
    RawConnections deaf(door, 1000);
    ASSERT_EQ(deaf.fds.size(), 1000u);
    ASSERT_TRUE(deaf.sendAll(rawHeader(0, 1, M_LARGE_REPLY)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long after = statusField(helper.pid(), "VmRSS:");
    std::printf("server resident size: %ld kB before, %ld kB with 1,000 unread replies (24 KB sent)\n", before, after);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(after - before, 32 * 1024) << "24 KB of requests hold the rest of 1,000 replies in the server";
    }
}

TEST_F(DoorPeerLimits, ACallerThatReadsGetsItsLargeReplyWhileNonReadersHoldAllRepliesMay) {
    // 40 callers ask for a reply larger than a socket holds and read none:
    // far more than the server keeps for callers that have not read theirs.
    RawConnections deaf(door, 40);
    ASSERT_EQ(deaf.fds.size(), 40u);
    ASSERT_TRUE(deaf.sendAll(rawHeader(0, 1, M_LARGE_REPLY)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Callers one after another that start reading a moment after asking,
    // so that each reply waits in the server for them first.
    for (int reader = 0; reader < 5; ++reader) {
        SCOPED_TRACE("reader " + std::to_string(reader));
        RawConnections one(door, 1);
        ASSERT_EQ(one.fds.size(), 1u);
        ASSERT_TRUE(one.sendAll(rawHeader(0, 1, M_LARGE_REPLY)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        unsigned char header[24]{};
        ASSERT_TRUE(readExactly(one.fds[0], header, sizeof header)) << "no reply";
        EXPECT_EQ(header[16] | header[17] | header[18] | header[19], 0) << "the call failed";
        const std::size_t length = header[20] | header[21] << 8 | header[22] << 16 | static_cast<std::size_t>(header[23]) << 24;
        EXPECT_GT(length, 2 * 120 * 1024u);
        std::vector<unsigned char> payload(length);
        EXPECT_TRUE(readExactly(one.fds[0], payload.data(), payload.size())) << "the reply was cut off";
    }
}

TEST_F(DoorPeerLimits, HalfClosedCallersThatReadNoReplyKeepTheServerIdle) {
    // 10 callers ask for a reply larger than a socket holds, shut down their
    // sending side and read nothing: their replies wait for room, and
    // nothing wakes the server for them until they are due.
    RawConnections deaf(door, 10);
    ASSERT_EQ(deaf.fds.size(), 10u);
    ASSERT_TRUE(deaf.sendAll(rawHeader(0, 1, M_LARGE_REPLY)));
    for (int fd : deaf.fds) ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = cpuMs(helper.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long used = cpuMs(helper.pid()) - before;
    ASSERT_GE(before, 0);
    std::printf("server processor time in 1 s beside 10 half-closed callers that read nothing: %ld ms\n", used);
    EXPECT_LT(used, 250) << "the server kept waking for callers that only stopped sending";
}

TEST_F(DoorPeerLimits, CallsOfCallersGoneWhileQueuedAreNotServed) {
    // 60 callers queue on the one resource (100 ms each) and give up after
    // 50 ms: their connections close while their calls wait for a turn.
    std::vector<std::thread> gone;
    std::atomic<int> timedOut{0};
    for (int i = 0; i < 60; ++i)
        gone.emplace_back([&] {
            DoorClient c;
            if (c.doorClientInit(door.c_str(), 1) != 0) return;
            c.setCallTimeout(50);
            c.setMethodID(M_SLOW_RESOURCE);
            c.setParam(100);
            if (c.MakeDoorCall() == DOORERR_TIMEOUT) ++timedOut;
        });
    for (auto& t : gone) t.join();
    EXPECT_GE(timedOut.load(), 50);
    // A caller that stays: the calls in progress when the others left may
    // finish first, the abandoned queue must not.
    const auto start = Clock::now();
    DoorClient c;
    ASSERT_EQ(c.doorClientInit(door.c_str(), 1), 0);
    c.setCallTimeout(20000);
    c.setMethodID(M_SLOW_RESOURCE);
    c.setParam(0);
    int v = 0;
    EXPECT_EQ(c.MakeDoorCall(), 0);
    EXPECT_EQ(c.getReturn(v), 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("a resource call after 60 callers left its queue: %.0f ms\n", ms);
    EXPECT_LT(ms, 2000) << "the calls of callers that had gone were served first";
}

TEST_F(DoorPeerLimits, HalfClosedCallersAreAnsweredWhetherServedAtOnceOrQueued) {
    // A caller may send its request, shut down its sending side and wait for
    // the reply: it has not gone, and is answered, alone as behind calls that
    // hold the resource (8 of 300 ms, which take every turn of it).
    struct Case {
        const char* name;
        int busy;
    } cases[] = {{"served at once", 0}, {"queued behind busy calls", DoorServer::MAX_RESOURCE_CALLS}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::thread> busy;
        for (int i = 0; i < k.busy; ++i)
            busy.emplace_back([&] {
                DoorClient c;
                if (c.doorClientInit(door.c_str(), 1) != 0) return;
                c.setCallTimeout(20000);
                c.setMethodID(M_SLOW_RESOURCE);
                c.setParam(300);
                EXPECT_EQ(c.MakeDoorCall(), 0);
            });
        // Lets the busy calls reach the server first, so this one queues.
        if (k.busy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = connectRaw(door);
        ASSERT_GE(fd, 0);
        const auto request = rawHeader(0, 1, M_SLOW_RESOURCE);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        unsigned char reply[24]{};
        const bool answered = readExactly(fd, reply, sizeof reply, 20000);
        EXPECT_TRUE(answered) << "the half-closed caller got no reply";
        if (answered) {
            EXPECT_EQ(reply[6], 2) << "not a reply frame";
            EXPECT_EQ(reply[16] | reply[17] | reply[18] | reply[19], 0) << "the call was not served";
        }
        ::close(fd);
        for (auto& t : busy) t.join();
    }
}

}  // namespace
