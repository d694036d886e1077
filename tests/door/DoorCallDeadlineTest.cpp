// A thread's DoorCallDeadline: the calls and binds made while it lives
// share what is left of it, fail at once when nothing is left, and leave
// alone the clients that have a limit of their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "DoorClient.h"
#include "DoorTestSupport.h"

namespace {

using namespace doortest;
using Clock = std::chrono::steady_clock;

int callPid(const DoorClient& c) {
    c.setMethodID(M_PID);
    return c.MakeDoorCall();
}

TEST(DoorCallDeadline, CallsShareOneDeadlineAndFailAtOnceWhenItHasPassed) {
    constexpr int kDeadlineMs = 300;
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    DoorClient client;
    ASSERT_EQ(client.doorClientInit(srv.path.c_str(), 1), 0);
    DoorClient own;
    own.setCallTimeout(10000);
    {
        const auto begin = Clock::now();
        const DoorCallDeadline deadline(kDeadlineMs);
        ASSERT_EQ(callPid(client), 0) << "a call within the deadline";
        const auto start = Clock::now();
        client.setMethodID(M_HANG);
        EXPECT_EQ(client.MakeDoorCall(), DOORERR_TIMEOUT);
        const auto waited = Clock::now() - start;
        EXPECT_LT(waited, std::chrono::milliseconds(kDeadlineMs + 1000));
        ASSERT_EQ(srv.echo.lastMethod.load(), M_HANG);

        // Nothing is left: a call fails without reaching the server, a
        // bind without connecting, and a nested deadline extends nothing.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(kDeadlineMs + 10));
        EXPECT_EQ(callPid(client), DOORERR_TIMEOUT);
        {
            const DoorCallDeadline longer(60000);
            EXPECT_EQ(callPid(client), DOORERR_TIMEOUT);
        }
        EXPECT_EQ(srv.echo.lastMethod.load(), M_HANG);
        DoorClient late;
        errno = 0;
        EXPECT_EQ(late.doorClientInit(srv.path.c_str(), 1), -1);
        EXPECT_EQ(errno, ETIMEDOUT);

        // A client with its own limit keeps it.
        ASSERT_EQ(own.doorClientInit(srv.path.c_str(), 1), 0);
        EXPECT_EQ(callPid(own), 0);
    }
    srv.echo.releaseHang();
    EXPECT_EQ(callPid(client), 0) << "calls are unbounded again once the deadline has ended";
}

}  // namespace
