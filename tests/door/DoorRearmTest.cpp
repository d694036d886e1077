// A server whose listening socket cannot be armed again: a failure that
// passes is retried and callers are accepted on; one that lasts closes the
// door to new callers, visibly, while connections already accepted are
// served on. The failure is made by this executable's epoll_ctl, which
// stands in for the C library's in the whole process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorIPC.h"
#include "DoorServer.h"
#include "DoorTestSupport.h"
#include "MsgIds.h"

namespace {

// How many more re-arms of a listening socket fail.
std::atomic<int> failListenRearms{0};

bool isListening(int fd) {
    int v = 0;
    socklen_t n = sizeof v;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &n) == 0 && v != 0;
}

bool takeFailure(std::atomic<int>& from = failListenRearms) {
    int left = from.load();
    while (left > 0 && !from.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// How many more re-arms of an event counter fail (the server's count of
// the calls whose turn came is the only one it arms again).
std::atomic<int> failCounterRearms{0};

bool isEventCounter(int fd) {
    char link[64] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == "anon_inode:[eventfd]";
}

}  // namespace

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) noexcept {
    using Real = int (*)(int, int, int, epoll_event*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "epoll_ctl"));
    if (op == EPOLL_CTL_MOD && failListenRearms.load() > 0 && isListening(fd) && takeFailure()) {
        errno = ENOMEM;
        return -1;
    }
    if (op == EPOLL_CTL_MOD && failCounterRearms.load() > 0 && isEventCounter(fd) && takeFailure(failCounterRearms)) {
        errno = ENOMEM;
        return -1;
    }
    return real(epfd, op, fd, event);
}

namespace {

using namespace doortest;

TEST(DoorServerRearm, AFailedRearmOfTheListeningSocketIsRetriedOrClosesTheDoor) {
    struct Case {
        const char* what;
        int failures;
        bool accepting;  // new callers are still accepted afterwards
    };
    const std::vector<Case> cases = {
        {"a failure that passes", 2, true},
        {"a failure that lasts", 1000000, false},
    };
    for (const Case& k : cases) {
        EchoServer srv;
        ASSERT_EQ(srv.created, 0) << k.what;
        LogCapture log;
        failListenRearms = k.failures;
        DoorClient first;
        ASSERT_EQ(first.doorClientInit(srv.path.c_str(), 1), 0) << k.what;
        first.setCallTimeout(10000);
        first.setMethodID(M_PID);
        EXPECT_EQ(first.MakeDoorCall(), 0) << k.what;

        const int settled = k.accepting ? DOOR_REARM_FAILED : DOOR_REARM_GAVE_UP;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!log.logged(settled) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(log.logged(settled)) << k.what;
        if (k.accepting) {
            // The retry passed once the failures were used up.
            const auto rearmed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (failListenRearms.load() > 0 && std::chrono::steady_clock::now() < rearmed)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failListenRearms = 0;
        EXPECT_EQ(log.logged(DOOR_REARM_GAVE_UP), !k.accepting) << k.what;
        EXPECT_EQ(DoorServer::doorStatus(srv.path.c_str()), k.accepting ? DOOR_SERVED : 0) << k.what;

        DoorClient next;
        next.setCallTimeout(10000);
        const int bound = next.doorClientInit(srv.path.c_str(), 1);
        EXPECT_EQ(bound == 0, k.accepting) << k.what;
        if (bound == 0) {
            next.setMethodID(M_PID);
            EXPECT_EQ(next.MakeDoorCall(), 0) << k.what;
        }
        // A connection accepted before is served either way.
        first.setMethodID(M_PID);
        EXPECT_EQ(first.MakeDoorCall(), 0) << k.what;
    }
}

// The re-arm of the calls whose turn came fails for a while (as many tries
// as the server makes once): the calls queued on a resource behind it are
// served all the same once the failure has passed.
TEST(DoorServerRearm, AFailedRearmOfTheTurnCountLeavesNoQueuedCallBehind) {
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    failCounterRearms = 5;
    constexpr int kCalls = DoorServer::MAX_RESOURCE_CALLS + 6;
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i)
        callers.emplace_back([&] {
            DoorClient c;
            if (c.doorClientInit(srv.path.c_str(), 1) != 0) {
                ++failed;
                return;
            }
            c.setCallTimeout(15000);
            c.setMethodID(M_SLOW_RESOURCE);
            c.setParam(100);
            int v = 0;
            if (c.MakeDoorCall() != 0 || c.getReturn(v) != 0 || v != 18) ++failed;
        });
    for (auto& t : callers) t.join();
    failCounterRearms = 0;
    EXPECT_EQ(failed.load(), 0) << "calls queued behind the failed re-arm were never served";
}

}  // namespace
