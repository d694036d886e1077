// Frames that do not follow the protocol: the server answers each with an
// error status and keeps serving; the client turns a bad reply into a status.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorStatus.h"
#include "DoorTestSupport.h"
#include "HUXComponent.h"
#include "MsgIds.h"

using namespace doortest;

namespace {

// The status starts at 0, which is also the value of a good answer, so a reply that never came
// looks like success by its status alone. Check arrived as well wherever 0 is expected.
struct RawReply {
    bool arrived = false;
    std::int32_t status = 0;
    std::uint32_t length = 0;
};

// Reads one whole frame, header and payload, and drops the payload. Taking it off the socket
// matters when a connection is used again: the next call then starts at the next header. When the
// payload is cut short, arrived goes back to false, but status and length keep what the header
// said.
RawReply readReply(int fd) {
    RawReply r;
    unsigned char h[24];
    if (!readExactly(fd, h, sizeof h)) return r;
    r.arrived = true;
    // The status sits at offset 16 and the payload length at 20, the same layout replyTo builds: 4
    // + 2 + 2 + 4 + 4 bytes come before the status.
    std::memcpy(&r.status, h + 16, 4);
    std::memcpy(&r.length, h + 20, 4);
    std::vector<unsigned char> rest(r.length);
    if (r.length > 0 && !readExactly(fd, rest.data(), rest.size())) r.arrived = false;
    return r;
}

// The length field is taken from the payload, so the frame's own framing is right whatever the
// payload holds. A payload of three bytes gets length 3, and any fault lies inside the values or
// in the object number, not in where the frame ends.
std::vector<unsigned char> frameWith(const std::vector<unsigned char>& payload, std::uint32_t object = 1) {
    auto f = rawHeader(static_cast<std::uint32_t>(payload.size()), object);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One row of the table below. A connection is expected to survive when the server can still tell
// where the bad frame ends: a wrong kind, bad values or an unknown object. It is expected to be
// closed after a cut frame, an excessive length, a bad magic or another version.
struct BadFrame {
    const char* what;
    std::vector<unsigned char> bytes;
    bool closeWrite;       // the client stops sending after the bytes
    int status;            // the answer expected
    bool connectionKept;   // framing intact: a good request on it still works
};

TEST(DoorServerBadInput, EveryBadFrameIsAnsweredAndServingGoesOn) {
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    LogCapture log;

    auto shortHeader = rawHeader(0);
    // Only 10 of the 24 header bytes are sent, so the server cannot even learn the payload length.
    shortHeader.resize(10);
    // The header promises 100 bytes of payload and 10 follow, so 34 bytes go out and 90 are still
    // owed when the client stops sending.
    auto truncated = rawHeader(100);
    truncated.insert(truncated.end(), 10, 0);
    // The frame over the limit consists of its header alone. The expected refusal therefore has to
    // come from the announced 300 * 1024 bytes, without waiting for a payload.
    const std::vector<BadFrame> cases = {
        {"frame cut short", truncated, true, DOORERR_BAD_REQUEST, false},
        {"header cut short", shortHeader, true, DOORERR_BAD_REQUEST, false},
        {"frame over the limit", rawHeader(300 * 1024), false, DOORERR_TOO_LARGE, false},
        {"bad magic", rawHeader(0, 1, M_PID, 0x12345678), false, DOORERR_BAD_REQUEST, false},
        {"other protocol version", rawHeader(0, 1, M_PID, 0x52445848, 9), false, DOORERR_BAD_REQUEST, false},
        {"a reply sent as request", rawHeader(0, 1, M_PID, 0x52445848, 1, 2), false, DOORERR_BAD_REQUEST, true},
        {"int value cut short", frameWith({1, 0x10, 0x20}), false, DOORERR_BAD_REQUEST, true},
        {"unknown tag", frameWith({0x77, 0, 0, 0, 0}), false, DOORERR_BAD_REQUEST, true},
        {"block longer than the frame", frameWith({8, 0xff, 0, 0, 0, 1, 2}), false, DOORERR_BAD_REQUEST, true},
        {"block length over the limit", frameWith({8, 0, 0, 0, 0x7f}), false, DOORERR_BAD_REQUEST, true},
        {"unknown object", frameWith({}, 99), false, DOORERR_UNKNOWN_OBJECT, true},
    };
    for (const BadFrame& k : cases) {
        // Without this, the entry logged for an earlier case would satisfy the check for this one.
        log.clear();
        int fd = connectRaw(srv.path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.bytes.size())) << k.what;
        // Closes the sending side only. The server sees the end of the stream at once instead of
        // waiting for the missing bytes, and the answer can still be read on the same socket.
        if (k.closeWrite) ::shutdown(fd, SHUT_WR);
        RawReply r = readReply(fd);
        EXPECT_TRUE(r.arrived) << k.what;
        EXPECT_EQ(r.status, k.status) << k.what;
        EXPECT_TRUE(log.logged(DOOR_BAD_REQUEST)) << k.what;
        // The bad frame's reply was read to its end above, so what comes next on this socket can
        // only belong to the good request.
        if (k.connectionKept) {
            auto good = frameWith({});
            ASSERT_EQ(::send(fd, good.data(), good.size(), MSG_NOSIGNAL), static_cast<ssize_t>(good.size()));
            RawReply g = readReply(fd);
            EXPECT_TRUE(g.arrived) << k.what;
            EXPECT_EQ(g.status, 0) << k.what;
        } else {
            // The server closed the connection after answering.
            unsigned char b;
            EXPECT_FALSE(readExactly(fd, &b, 1)) << k.what;
        }
        ::close(fd);

        // A new client for each case shows that the server still accepts connections and serves
        // calls, apart from what became of the raw connection.
        DoorClient c;
        ASSERT_EQ(c.doorClientInit(srv.path.c_str(), 1), 0) << k.what;
        c.setMethodID(M_PID);
        EXPECT_EQ(c.MakeDoorCall(), 0) << "after " << k.what;
    }
}

TEST(DoorServerBadInput, ClientVanishingMidRequestLeavesServerServing) {
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    for (int k = 0; k < 5; ++k) {
        int fd = connectRaw(srv.path);
        // The header announces 64 bytes of payload, none is sent, and the socket is closed at
        // once.
        auto half = rawHeader(64);
        ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    DoorClient c;
    ASSERT_EQ(c.doorClientInit(srv.path.c_str(), 1), 0);
    c.setMethodID(M_PID);
    EXPECT_EQ(c.MakeDoorCall(), 0);
}

TEST(DoorServerFraming, FramesArrivingTogetherAreAnsweredInOrder) {
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    int fd = connectRaw(srv.path);
    ASSERT_GE(fd, 0);
    // Three requests in one write, the middle one for an unknown object.
    std::vector<unsigned char> bytes = frameWith({});
    auto unknown = frameWith({}, 77);
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    auto third = frameWith({});
    bytes.insert(bytes.end(), third.begin(), third.end());
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // The statuses are what shows the order: with the error expected in the middle, a swapped pair
    // of answers or a dropped request would show up as a mismatch.
    const int expected[] = {0, DOORERR_UNKNOWN_OBJECT, 0};
    for (int status : expected) {
        RawReply r = readReply(fd);
        EXPECT_TRUE(r.arrived);
        EXPECT_EQ(r.status, status);
    }
    ::close(fd);
}

TEST(DoorServerConcurrency, RequestsArrivingTogetherEachGetAWorker) {
    // Requests that block in the service, written on many connections in a
    // burst so the server sees them ready at once: every one must be
    // inside the service together, none queued behind another.
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    // Each round brings more requests than the last left workers waiting.
    for (int round = 0, kConnections = 2; round < 5; ++round, kConnections *= 2) {
        // The rounds use 2, 4, 8, 16 and 32 connections against the same server, so each round
        // needs twice as many calls blocked together as the one before.
        srv.echo.reset();
        std::vector<int> fds;
        // All connections are made before the first request is written, which keeps the requests
        // close together in time.
        for (int k = 0; k < kConnections; ++k) fds.push_back(connectRaw(srv.path));
        const auto hang = rawHeader(0, 1, M_HANG);
        for (int fd : fds) ASSERT_EQ(::send(fd, hang.data(), hang.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hang.size()));
        // The result is kept and asserted only at the end of the round. A failing ASSERT here
        // would leave the test with calls still blocked in the service and the sockets open.
        bool all = srv.echo.waitHangEntered(10000, kConnections);
        srv.echo.releaseHang();
        for (int fd : fds) {
            RawReply r = readReply(fd);
            EXPECT_TRUE(r.arrived);
            EXPECT_EQ(r.status, 0);
            ::close(fd);
        }
        ASSERT_TRUE(all) << "round " << round << ": a request waited behind a blocked call";
    }
}

TEST(DoorServerConcurrency, FullPoolAnswersANewCallerOnceACallEnds) {
    // Every thread the server may have is inside a blocked call; a caller
    // that comes now is answered as soon as one of those calls ends.
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    std::vector<int> hung;
    const auto hang = rawHeader(0, 1, M_HANG);
    for (int k = 0; k < DoorServer::MAX_THREADS; ++k) {
        hung.push_back(connectRaw(srv.path));
        ASSERT_GE(hung.back(), 0);
        ASSERT_EQ(::send(hung.back(), hang.data(), hang.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hang.size()));
    }
    // The late caller may connect only after this. While a hang request is still on its way in, a
    // thread could be free to answer the newcomer, and the check that the pool is full would fail.
    ASSERT_TRUE(srv.echo.waitHangEntered(30000, DoorServer::MAX_THREADS));

    int late = connectRaw(srv.path);
    ASSERT_GE(late, 0);
    const auto ping = rawHeader(0);
    ASSERT_EQ(::send(late, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
    pollfd pfd{late, POLLIN, 0};
    // A result of 0 means that nothing arrived within 100 ms.
    EXPECT_EQ(::poll(&pfd, 1, 100), 0) << "the pool was not full";

    // Exactly one blocked call ends here, so the late caller's answer needs no more than one
    // thread to come free. The rest are released only after that answer has been read.
    srv.echo.releaseOne();
    RawReply r = readReply(late);
    EXPECT_TRUE(r.arrived);
    EXPECT_EQ(r.status, 0);
    srv.echo.releaseHang();
    // The call released first is among these too. Its reply waits in its own socket, so the order
    // of reading does not matter.
    for (int fd : hung) {
        EXPECT_TRUE(readReply(fd).arrived);
        ::close(fd);
    }
    ::close(late);
}

TEST(DoorServerConcurrency, StalledPartialFramesHoldUpNoOtherCall) {
    // Many clients that each send part of a frame and then nothing: a good
    // call is answered while they all still wait for their frame's time-out,
    // and each of them gets that time-out's error in the end.
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    constexpr int kStalled = 256;
    auto body = rawHeader(100);
    body.insert(body.end(), 10, 0);
    const std::vector<std::vector<unsigned char>> parts = {
        std::vector<unsigned char>(body.begin(), body.begin() + 10),  // part of the header
        body,                                                         // header and part of the values
    };
    std::vector<int> stalled;
    for (int k = 0; k < kStalled; ++k) {
        // The parts alternate: 128 connections send 10 bytes of a header, and 128 send a whole
        // header with 10 of its 100 payload bytes.
        const auto& part = parts[k % parts.size()];
        stalled.push_back(connectRaw(srv.path));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_EQ(::send(stalled.back(), part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    }

    DoorClient c;
    ASSERT_EQ(c.doorClientInit(srv.path.c_str(), 1), 0);
    c.setMethodID(M_PID);
    EXPECT_EQ(c.MakeDoorCall(), 0);
    std::vector<pollfd> waiting;
    for (int fd : stalled) waiting.push_back({fd, POLLIN, 0});
    // With a time-out of 0 this only looks at the present state. An error reply or a close on any
    // of the 256 sockets would make it readable, so 0 proves that the good call finished before
    // the first stalled frame was given up.
    EXPECT_EQ(::poll(waiting.data(), waiting.size(), 0), 0) << "the call was answered only after a stalled frame timed out";

    // These reads wait until the server gives each frame up.
    for (int fd : stalled) {
        RawReply r = readReply(fd);
        EXPECT_TRUE(r.arrived);
        EXPECT_EQ(r.status, DOORERR_BAD_REQUEST);
        ::close(fd);
    }
}

TEST(DoorServerConcurrency, ClientTakingItsReplySlowlyIsCutOffAndHoldsUpNoOtherCall) {
    // A client that takes a reply larger than the socket holds one byte
    // every 100 ms: the server gives the reply up once the frame limit has
    // passed since it began sending, however the client trickles, and
    // closes the connection; other callers are answered all the while.
    constexpr auto kFrameLimit = std::chrono::milliseconds(5000);
    // Allows for scheduling and for the 100 ms steps of the loop below, so the cut must be seen
    // less than 8 seconds after the request was sent.
    constexpr auto kMargin = std::chrono::milliseconds(3000);
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    LogCapture log;
    const int slow = connectRaw(srv.path);
    ASSERT_GE(slow, 0);
    const auto request = rawHeader(0, 1, M_LARGE_REPLY);
    ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const auto sent = std::chrono::steady_clock::now();

    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    // Outcomes are counted instead of asserted, because a fatal assertion in this lambda would
    // leave only the lambda. The test thread checks the counters after the join.
    std::thread other([&] {
        DoorClient c;
        if (c.doorClientInit(srv.path.c_str(), 1) != 0) {
            ++failed;
            return;
        }
        c.setCallTimeout(10000);
        while (!done) {
            c.setMethodID(M_PID);
            // The conditional picks one of the two atomics, and the increment applies to that one.
            ++(c.MakeDoorCall() == 0 ? answered : failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    bool cutOff = false;
    std::size_t taken = 0;
    // Gives up after 20 seconds, so a server that never cuts the client off fails the test instead
    // of hanging it.
    while (!cutOff && std::chrono::steady_clock::now() - sent < 4 * kFrameLimit) {
        pollfd p{slow, POLLRDHUP, 0};
        // The hang-up is asked of poll because recv reports the end of the stream only after all
        // buffered bytes have been read, which would take far too long at one byte per step.
        cutOff = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
        unsigned char b;
        if (!cutOff && ::recv(slow, &b, 1, MSG_DONTWAIT) == 1) ++taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto cutAfter = std::chrono::steady_clock::now() - sent;
    done = true;
    // The join must come before the first ASSERT below. Returning with the thread still joinable
    // would end the process through std::terminate, and the lambda uses this function's locals by
    // reference.
    other.join();

    ASSERT_TRUE(cutOff) << "the server still sends after " << taken << " bytes";
    EXPECT_LT(cutAfter, kFrameLimit + kMargin);
    EXPECT_TRUE(log.logged(DOOR_REPLY_NOT_TAKEN));
    // What reached the socket is less than the reply, and then the end.
    std::vector<unsigned char> rest(256 * 1024);
    std::size_t drained = 0;
    for (ssize_t n; (n = ::recv(slow, rest.data(), rest.size(), MSG_DONTWAIT)) > 0;) drained += static_cast<std::size_t>(n);
    // Together, taken and drained count every byte that reached this client. The bound is 245,760
    // bytes.
    EXPECT_LT(taken + drained, 2 * 120 * 1024u);
    ::close(slow);
    // Without this, a second client that never made a call would also pass the check for no
    // failures.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(failed.load(), 0);

    DoorClient after;
    ASSERT_EQ(after.doorClientInit(srv.path.c_str(), 1), 0);
    after.setMethodID(M_PID);
    EXPECT_EQ(after.MakeDoorCall(), 0);
}

TEST(DoorServerConcurrency, RepliesOverTheirLimitCloseTheOldestAndSaySo) {
    // 40 callers ask for a reply larger than a socket holds and read none:
    // more than the replies waiting for their callers may hold together.
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    LogCapture log;
    std::vector<int> deaf;
    const auto request = rawHeader(0, 1, M_LARGE_REPLY);
    for (int i = 0; i < 40; ++i) {
        const int fd = connectRaw(srv.path);
        ASSERT_GE(fd, 0);
        deaf.push_back(fd);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    // Polls for up to about 10 seconds and stops as soon as the entry appears.
    for (int i = 0; i < 1000 && !log.logged(DOOR_REPLIES_OVER_LIMIT); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.logged(DOOR_REPLIES_OVER_LIMIT));
    // Connections closed for the limit are not said to have timed out.
    EXPECT_FALSE(log.logged(DOOR_REPLY_NOT_TAKEN));
    for (int fd : deaf) ::close(fd);
}

// A server that answers each request with the bytes a case makes of it.
class FakeServer {
public:
    using Answer = std::function<std::vector<unsigned char>(const unsigned char* header)>;
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept has not been reached yet.
    FakeServer(const std::string& path, Answer answer) : path_(path) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        thread_ = std::thread([this, answer] {
            // One connection is accepted in the whole life of the object, so each case needs a
            // FakeServer of its own.
            int fd = ::accept(listen_, nullptr, nullptr);  // the client's binding connection
            if (fd < 0) return;
            unsigned char h[24];
            while (readExactly(fd, h, sizeof h)) {
                std::uint32_t len;
                std::memcpy(&len, h + 20, 4);
                std::vector<unsigned char> rest(len);
                if (len > 0 && !readExactly(fd, rest.data(), len)) break;
                // The sending side is closed after the answer, so an empty or shortened answer
                // reaches the client as the end of the stream and not as a wait. The loop then
                // goes on reading until the client closes.
                auto out = answer(h);
                ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
            }
            ::close(fd);
        });
    }
    // Shutting the listening socket down wakes an accept that no client ever answered. Once a
    // client is connected, the join waits for the read loop to end, so declare the DoorClient
    // after the FakeServer: it is then destroyed first.
    ~FakeServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int listen_ = -1;
    std::thread thread_;
};

// Builds a reply that matches its request, with the object and method copied from the request
// header, so that a case spoils just what it passes in. With method 3 in the request, a
// methodDelta of 1 gives a reply for method 4.
std::vector<unsigned char> replyTo(const unsigned char* req, std::int32_t status, const std::vector<unsigned char>& payload,
                                   std::uint32_t magic = 0x52445848, int methodDelta = 0) {
    std::vector<unsigned char> f;
    putLE(f, magic, 4);
    putLE(f, 1, 2);
    putLE(f, 2, 2);
    f.insert(f.end(), req + 8, req + 12);
    std::uint32_t method;
    std::memcpy(&method, req + 12, 4);
    putLE(f, method + static_cast<std::uint32_t>(methodDelta), 4);
    putLE(f, static_cast<std::uint32_t>(status), 4);
    putLE(f, payload.size(), 4);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(DoorClientBadReply, EveryUndecodableReplyGivesAStatus) {
    struct Case {
        const char* what;
        FakeServer::Answer answer;
        int status;
    };
    const std::vector<Case> cases = {
        {"bad magic", [](const unsigned char* h) { return replyTo(h, 0, {}, 0x1); }, DOORERR_BAD_REPLY},
        {"reply of another method", [](const unsigned char* h) { return replyTo(h, 0, {}, 0x52445848, 1); }, DOORERR_BAD_REPLY},
        {"value cut short", [](const unsigned char* h) { return replyTo(h, 0, {1, 2}); }, DOORERR_BAD_REPLY},
        {"unknown tag", [](const unsigned char* h) { return replyTo(h, 0, {0x55}); }, DOORERR_BAD_REPLY},
        {"status outside the door range", [](const unsigned char* h) { return replyTo(h, 2, {}); }, DOORERR_BAD_REPLY},
        {"door status passed on", [](const unsigned char* h) { return replyTo(h, DOORERR_DENIED, {}); }, DOORERR_DENIED},
        {"closed before the reply", [](const unsigned char*) { return std::vector<unsigned char>{}; }, DOORERR_RECV},
        {"closed inside the reply",
         [](const unsigned char* h) {
             // The whole frame is 24 + 5 = 29 bytes and 27 are sent, while the length field still
             // says 5. The client runs out of bytes before it can judge the values, hence
             // DOORERR_RECV and not DOORERR_BAD_REPLY.
             auto f = replyTo(h, 0, {1, 2, 3, 4, 5});
             f.resize(f.size() - 2);
             return f;
         },
         DOORERR_RECV},
    };
    for (const Case& k : cases) {
        // Declared first, so destroyed last: the client goes, then the fake server unlinks its
        // socket, and then the directory.
        TempDir dir;
        std::string path = dir.file("fake_door");
        FakeServer fake(path, k.answer);
        DoorClient c;
        ASSERT_EQ(c.doorClientInit(path.c_str(), 1), 0) << k.what;
        c.setCallTimeout(10000);
        c.setMethodID(3);
        c.setParam(1);
        EXPECT_EQ(c.MakeDoorCall(), k.status) << k.what;
        int v = 0;
        // A failed call must leave no value to read, not even when its reply carried some payload
        // bytes.
        EXPECT_EQ(c.getReturn(v), DOORERR_NO_VALUE) << k.what;
    }
}

TEST(DoorClientBadReply, ComponentThatDoesNotDecodeIsRefusedAndKept) {
    TempDir dir;
    std::string path = dir.file("fake_door");
    // A component value whose location code no descriptor has, then an int.
    std::vector<unsigned char> payload = {10};
    putLE(payload, 99, 4);
    putLE(payload, 0, 4);
    putLE(payload, 0, 4);
    putLE(payload, 0, 4);
    putLE(payload, 41, 4);
    // The int 5 stands behind the component so that a reader that skipped the refused value would
    // be caught: the second getReturn would then succeed.
    payload.push_back(1);
    putLE(payload, 5, 4);
    // The lambda holds payload by reference and runs on the fake server's thread, so payload has
    // to outlive the server. Being declared earlier ensures that.
    FakeServer fake(path, [&](const unsigned char* h) { return replyTo(h, 0, payload); });
    DoorClient c;
    ASSERT_EQ(c.doorClientInit(path.c_str(), 1), 0);
    c.setMethodID(3);
    // The call itself succeeds, unlike with an unknown tag: the bad location code is refused only
    // when the value is read.
    ASSERT_EQ(c.MakeDoorCall(), 0);
    // Starts with a real value, so that a read which failed halfway and had already changed some
    // of it would show in the comparison.
    HUXComponent comp(LOC_SC, COMP_SC_BOARD, 1);
    const HUXComponent before = comp;
    EXPECT_EQ(c.getReturn(comp), DOORERR_TYPE);
    EXPECT_TRUE(comp == before);
    int v = 0;
    EXPECT_EQ(c.getReturn(v), DOORERR_TYPE) << "the refused component was consumed";
}

}  // namespace
