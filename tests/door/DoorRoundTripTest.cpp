// Calls through the door client against an in-process server: values,
// fetch rules, spoiled requests, service faults, concurrency, forks,
// time-outs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CallerCredCheck.h"
#include "DoorClient.h"
#include "DoorIPC.h"
#include "DoorServer.h"
#include "DoorStatus.h"
#include "DoorTestSupport.h"
#include "ForkedChild.h"
#include "HUXComponent.h"
#include "MsgIds.h"

using namespace doortest;

namespace {

class DoorCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(srv.created, 0);
        ASSERT_EQ(client.doorClientInit(srv.path.c_str(), 1), 0);
    }
    // A good call after whatever the test did: the server still serves.
    void expectServing() {
        ASSERT_EQ(client.setMethodID(M_PID), 0);
        ASSERT_EQ(client.MakeDoorCall(), 0);
        int pid = 0;
        ASSERT_EQ(client.getReturn(pid), 0);
        EXPECT_EQ(pid, static_cast<int>(::getpid()));
    }
    EchoServer srv;
    DoorClient client;
};

TEST_F(DoorCall, EveryValueTypeComesBackAsSent) {
    HUXComponent comp(LOC_SLOT1, COMP_HPCI_BOARD, 7);
    comp.setSub(1, 3);
    comp.setCarrier(COMP_EXPANDER);
    std::vector<unsigned char> block(8192);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::string text("with\0nul and more", 17);

    client.setMethodID(M_ALL_TYPES);
    client.setParam(-123456789);
    client.setParam(4000000000u);
    client.setParam(static_cast<unsigned char>(0xfe));
    client.setParam('\x80');
    client.setParam(-9000000000000000000ll);
    client.setParam(18000000000000000000ull);
    client.setParam(-2.5e-300);
    client.setParam(text);
    client.setParam(comp);
    ASSERT_EQ(client.setVoidParam(block.data(), static_cast<long long>(block.size())), 0);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    ASSERT_EQ(client.getNumReturns(), 10);

    int i = 0;
    unsigned u = 0;
    unsigned char b = 0;
    char c = 0;
    long long l = 0;
    unsigned long long ul = 0;
    double d = 0;
    std::string s;
    HUXComponent back;
    std::vector<unsigned char> blockBack(block.size());
    EXPECT_EQ(client.getReturn(i), 0);
    EXPECT_EQ(client.getReturn(u), 0);
    EXPECT_EQ(client.getReturn(b), 0);
    EXPECT_EQ(client.getReturn(c), 0);
    EXPECT_EQ(client.getReturn(l), 0);
    EXPECT_EQ(client.getReturn(ul), 0);
    EXPECT_EQ(client.getReturn(d), 0);
    EXPECT_EQ(client.getReturn(s), 0);
    EXPECT_EQ(client.getReturn(back), 0);
    EXPECT_EQ(client.peekVoidReturnLength(), 8192);
    EXPECT_EQ(client.getVoidReturn(blockBack.data(), 8192), 0);
    EXPECT_EQ(i, -123456789);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(b, 0xfe);
    EXPECT_EQ(c, '\x80');
    EXPECT_EQ(l, -9000000000000000000ll);
    EXPECT_EQ(ul, 18000000000000000000ull);
    EXPECT_EQ(d, -2.5e-300);
    EXPECT_EQ(s, text);
    EXPECT_TRUE(back == comp);
    EXPECT_EQ(blockBack, block);
    EXPECT_EQ(client.getNumReturns(), 0);
}

TEST_F(DoorCall, FetchOfWrongTypeOrPastTheEndLeavesTheOutValue) {
    client.setMethodID(M_NO_RETURN);  // replies one int, 9
    ASSERT_EQ(client.MakeDoorCall(), 0);

    unsigned u = 77;
    long long l = 77;
    double d = 77;
    std::string s = "kept";
    unsigned char b = 77;
    char c = 'k';
    unsigned char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(client.getReturn(u), DOORERR_TYPE);
    EXPECT_EQ(client.getReturn(l), DOORERR_TYPE);
    EXPECT_EQ(client.getReturn(d), DOORERR_TYPE);
    EXPECT_EQ(client.getReturn(s), DOORERR_TYPE);
    EXPECT_EQ(client.getReturn(b), DOORERR_TYPE);
    EXPECT_EQ(client.getReturn(c), DOORERR_TYPE);
    EXPECT_EQ(client.getVoidReturn(buf, 4), DOORERR_TYPE);
    EXPECT_EQ(client.peekVoidReturnLength(), -1);
    EXPECT_EQ(u, 77u);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(d, 77);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(b, 77);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(buf[0], 1);

    // A failed fetch consumed nothing: the int is still there.
    int i = 0;
    EXPECT_EQ(client.getReturn(i), 0);
    EXPECT_EQ(i, 9);
    i = 55;
    EXPECT_EQ(client.getReturn(i), DOORERR_NO_VALUE);
    EXPECT_EQ(i, 55);
}

TEST_F(DoorCall, VoidReturnCopiesExactlyTheRequestedLengthOrNothing) {
    const unsigned char sent[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
    struct Case {
        long long length;
        int expected;
    };
    const Case cases[] = {{15, DOORERR_LENGTH}, {17, DOORERR_LENGTH}, {0, DOORERR_LENGTH}, {-1, DOORERR_INVALID}, {16, DOOR_OK}};
    client.setMethodID(M_BLOCK_ECHO);
    client.setVoidParam(sent, 16);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    int rc = -1;
    ASSERT_EQ(client.getReturn(rc), 0);
    ASSERT_EQ(rc, 0);
    for (const Case& k : cases) {
        unsigned char out[32];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(client.getVoidReturn(out, k.length), k.expected) << "length " << k.length;
        if (k.expected == DOOR_OK) {
            EXPECT_EQ(std::memcmp(out, sent, 16), 0);
            EXPECT_EQ(out[16], 0xAA) << "wrote past the requested length";
        } else {
            EXPECT_EQ(out[0], 0xAA) << "length " << k.length << " touched the buffer";
        }
    }
    // A null buffer with a length is refused; an empty block is fine.
    client.setMethodID(M_BLOCK_ECHO);
    client.setVoidParam(nullptr, 0);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    client.getReturn(rc);
    EXPECT_EQ(client.getVoidReturn(nullptr, 4), DOORERR_INVALID);
    EXPECT_EQ(client.getVoidReturn(nullptr, 0), 0);
}

TEST_F(DoorCall, SpoiledRequestIsNeverSent) {
    const std::string big(static_cast<std::size_t>(DoorClient::MAX_BLOCK) + 1, 'x');
    std::vector<unsigned char> bigBlock(static_cast<std::size_t>(DoorClient::MAX_BLOCK) + 1);
    struct Case {
        const char* what;
        std::function<int(const DoorClient&)> set;
        int status;
    };
    const std::vector<Case> cases = {
        {"negative length", [](const DoorClient& c) { return c.setVoidParam("abc", -1); }, DOORERR_INVALID},
        {"null buffer with a length", [](const DoorClient& c) { return c.setVoidParam(nullptr, 4); }, DOORERR_INVALID},
        {"block over the limit", [&](const DoorClient& c) { return c.setVoidParam(bigBlock.data(), static_cast<long long>(bigBlock.size())); }, DOORERR_TOO_LARGE},
        {"null string", [](const DoorClient& c) { return c.setParam(static_cast<const char*>(nullptr)); }, DOORERR_INVALID},
        {"string over the limit", [&](const DoorClient& c) { return c.setParam(big); }, DOORERR_TOO_LARGE},
        {"C string over the limit", [&](const DoorClient& c) { return c.setParam(big.c_str()); }, DOORERR_TOO_LARGE},
        {"frame over the limit",
         [&](const DoorClient& c) {
             int rc = 0;
             for (int k = 0; k < 3 && rc == 0; ++k) rc = c.setVoidParam(bigBlock.data(), DoorClient::MAX_BLOCK);
             return rc;
         },
         DOORERR_TOO_LARGE},
    };
    for (const Case& k : cases) {
        srv.echo.lastMethod = 0;
        client.setMethodID(M_READ_INT);
        client.setParam(5);
        EXPECT_EQ(k.set(client), k.status) << k.what;
        // Values set after the failure do not repair the call.
        EXPECT_NE(client.setParam(6), 0) << k.what;
        EXPECT_EQ(client.MakeDoorCall(), DOORERR_SPOILED) << k.what;
        EXPECT_EQ(client.MakeDoorCall(), DOORERR_SPOILED) << k.what;
        int v = 0;
        EXPECT_EQ(client.getReturn(v), DOORERR_NO_VALUE) << k.what;
        EXPECT_EQ(srv.echo.lastMethod.load(), 0u) << k.what << ": the request reached the server";
        expectServing();
    }
}

TEST_F(DoorCall, CallWithoutMethodOrBindingFails) {
    DoorClient unbound;
    EXPECT_EQ(unbound.setMethodID(M_PID), 0);
    EXPECT_EQ(unbound.MakeDoorCall(), DOORERR_NOT_BOUND);
    DoorClient fresh;
    ASSERT_EQ(fresh.doorClientInit(srv.path.c_str(), 1), 0);
    EXPECT_EQ(fresh.MakeDoorCall(), DOORERR_NO_METHOD);
}

TEST_F(DoorCall, ServiceOutcomesTable) {
    LogCapture log;
    struct Case {
        unsigned method;
        int status;      // of MakeDoorCall
        int firstInt;    // the first reply value when the call completed
        int numReturns;
        int loggedId;    // 0: nothing logged
    };
    const Case cases[] = {
        {M_THROW_STD, DOORERR_SERVER_FAULT, 0, 0, DOOR_SERVICE_FAULT},
        {M_THROW_INT, DOORERR_SERVER_FAULT, 0, 0, DOOR_SERVICE_FAULT},
        {M_EARLY_RETURN, DOOR_OK, 7, 1, 0},
        {M_NO_RETURN, DOOR_OK, 9, 1, 0},
        {M_RETURN_TWICE, DOOR_OK, 12, 1, 0},
        {M_HUGE_REPLY, DOORERR_TOO_LARGE, 0, 0, 0},
        {999, DOOR_OK, 0, 0, 0},           // a method the service ignores: an empty reply
        {2000, DOORERR_DENIED, 0, 0, DOOR_CALL_DENIED},
    };
    srv.echo.refuseAbove = 1999;
    for (const Case& k : cases) {
        log.clear();
        client.setMethodID(k.method);
        EXPECT_EQ(client.MakeDoorCall(), k.status) << "method " << k.method;
        EXPECT_EQ(client.getNumReturns(), k.numReturns) << "method " << k.method;
        if (k.numReturns > 0) {
            int v = 0;
            EXPECT_EQ(client.getReturn(v), 0);
            EXPECT_EQ(v, k.firstInt) << "method " << k.method;
        }
        if (k.loggedId != 0) {
            EXPECT_TRUE(log.logged(k.loggedId)) << "method " << k.method;
        }
        expectServing();
    }
    // Values set after doorReturn, and a second doorReturn, are refused.
    client.setMethodID(M_EARLY_RETURN);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    EXPECT_EQ(srv.echo.lateStatus.load(), DOORERR_NOT_IN_CALL);
    client.setMethodID(M_RETURN_TWICE);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    EXPECT_EQ(srv.echo.lateStatus.load(), DOORERR_NOT_IN_CALL);
}

TEST_F(DoorCall, MistypedOrMissingValueIsReportedToTheService) {
    struct Case {
        const char* what;
        std::function<void(const DoorClient&)> set;
        int readStatus;
        int value;
        int left;  // a failed read consumes nothing
    };
    const std::vector<Case> cases = {
        {"int", [](const DoorClient& c) { c.setParam(31); }, DOOR_OK, 31, 0},
        {"unsigned", [](const DoorClient& c) { c.setParam(31u); }, DOORERR_TYPE, 12345, 1},
        {"long long", [](const DoorClient& c) { c.setParam(31ll); }, DOORERR_TYPE, 12345, 1},
        {"string", [](const DoorClient& c) { c.setParam("31"); }, DOORERR_TYPE, 12345, 1},
        {"block", [](const DoorClient& c) { c.setVoidParam("3", 1); }, DOORERR_TYPE, 12345, 1},
        {"nothing", [](const DoorClient&) {}, DOORERR_NO_VALUE, 12345, 0},
    };
    for (const Case& k : cases) {
        client.setMethodID(M_READ_INT);
        k.set(client);
        ASSERT_EQ(client.MakeDoorCall(), 0) << k.what;
        int status = -1, value = -1, left = -1;
        client.getReturn(status);
        client.getReturn(value);
        client.getReturn(left);
        EXPECT_EQ(status, k.readStatus) << k.what;
        EXPECT_EQ(value, k.value) << k.what;
        EXPECT_EQ(left, k.left) << k.what;
    }
}

TEST_F(DoorCall, UnknownObjectIsRefusedAndLogged) {
    LogCapture log;
    DoorClient other;
    ASSERT_EQ(other.doorClientInit(srv.path.c_str(), 42), 0);
    other.setMethodID(M_PID);
    EXPECT_EQ(other.MakeDoorCall(), DOORERR_UNKNOWN_OBJECT);
    EXPECT_TRUE(log.logged(DOOR_BAD_REQUEST));
    expectServing();
}

TEST_F(DoorCall, ServiceSeesTheCallersCredentials) { expectCallerIsThisProcess(client); }

TEST(DoorServiceOutsideCall, AccessorsRefuse) {
    EchoService svc;
    int v = 3;
    EXPECT_EQ(svc.getParam(v), DOORERR_NOT_IN_CALL);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(svc.setReturn(1), DOORERR_NOT_IN_CALL);
    EXPECT_EQ(svc.doorReturn(), DOORERR_NOT_IN_CALL);
    EXPECT_EQ(svc.getNumParams(), 0);
    door_cred_t cred{};
    errno = 0;
    EXPECT_EQ(door_cred(&cred), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Each thread's call carries its own values; every reply is checked
// against the request that produced it.
void taggedCalls(const DoorClient& c, int thread, int calls, std::atomic<int>& failures) {
    for (int seq = 0; seq < calls; ++seq) {
        std::string text = "t" + std::to_string(thread) + "-s" + std::to_string(seq);
        c.setMethodID(M_TAGGED);
        c.setParam(thread);
        std::this_thread::yield();
        c.setParam(seq);
        c.setParam(text);
        if (c.MakeDoorCall() != 0) {
            ++failures;
            continue;
        }
        int t = -1, s = -1;
        std::string back;
        std::vector<unsigned char> block(static_cast<std::size_t>(seq % 200));
        bool ok = c.getReturn(t) == 0 && c.getReturn(s) == 0 && c.getReturn(back) == 0 &&
                  c.getVoidReturn(block.data(), static_cast<long long>(block.size())) == 0 && c.getNumReturns() == 0;
        std::string expected(text.rbegin(), text.rend());
        ok = ok && t == thread && s == seq && back == expected;
        for (unsigned char b : block) ok = ok && b == static_cast<unsigned char>(thread);
        if (!ok) ++failures;
    }
}

constexpr int kThreads = 16;
constexpr int kCalls = 300;

TEST_F(DoorCall, SixteenThreadsOnOneSharedClient) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { taggedCalls(client, t, kCalls, failures); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(DoorCall, SixteenThreadsWithAClientEach) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DoorClient own;
            if (own.doorClientInit(srv.path.c_str(), 1) != 0) {
                failures += kCalls;
                return;
            }
            taggedCalls(own, t, kCalls, failures);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Children forked again and again while other threads are in calls, on the
// same clients and on clients being made and dropped: a fork may catch any
// of the client's bookkeeping in another thread's hands, and the child must
// neither wait for it for ever nor get another's answer.
TEST_F(DoorCall, ChildrenForkedAmidOtherThreadsCallsGetTheirOwnAnswers) {
#if defined(__SANITIZE_ADDRESS__)
    // This compiler's address sanitizer does not hold its allocator's locks
    // across fork, so here a child can hang in its first allocation.
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe in a multi-threaded parent";
#endif
    constexpr int kCallers = 4;
    constexpr int kForks = 300;
    DoorClient second;
    ASSERT_EQ(second.doorClientInit(srv.path.c_str(), 1), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
        threads.emplace_back([&, t] {
            // Alternating clients makes every call look its thread's state up.
            while (!stop) {
                taggedCalls(client, t, 1, failures);
                taggedCalls(second, t, 1, failures);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            DoorClient brief;
            if (brief.doorClientInit(srv.path.c_str(), 1) != 0) ++failures;
            else taggedCalls(brief, kCallers, 1, failures);
        }
    });
    int hung = 0, wrong = 0;
    for (int k = 0; k < kForks; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<int> childFailures{0};
            taggedCalls(second, 100 + k % 100, 1, childFailures);
            taggedCalls(client, 100 + k % 100, 1, childFailures);
            _exit(childFailures == 0 ? 0 : 1);
        }
        int status = 0;
        if (!forked::reaped(pid, 5000, status)) ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++wrong;
    }
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(hung, 0) << "children that never ended";
    EXPECT_EQ(wrong, 0) << "children whose call failed or was answered wrong";
    EXPECT_EQ(failures.load(), 0) << "calls of the parent's threads";
}

TEST_F(DoorCall, BlockedCallDoesNotHoldUpOthers) {
    // One thread's call blocks in the service; calls on the same shared
    // client and on another client go on meanwhile.
    auto blocked = std::async(std::launch::async, [&] {
        client.setMethodID(M_HANG);
        int rc = client.MakeDoorCall();
        int v = 0;
        if (rc == 0) client.getReturn(v);
        return rc == 0 ? v : rc;
    });
    ASSERT_TRUE(srv.echo.waitHangEntered(10000));
    std::atomic<int> failures{0};
    taggedCalls(client, 1, 20, failures);
    DoorClient other;
    ASSERT_EQ(other.doorClientInit(srv.path.c_str(), 1), 0);
    taggedCalls(other, 2, 20, failures);
    EXPECT_EQ(failures.load(), 0);
    srv.echo.releaseHang();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 1);
}

TEST_F(DoorCall, CallsThatBlockTogetherAllRunAtOnce) {
    // Rounds of calls that all block in the service until every one of them
    // is inside it: none may wait for a worker behind another blocked call.
    constexpr int kBlocked = 12;
    for (int round = 0; round < 5; ++round) {
        srv.echo.reset();
        std::vector<std::future<int>> calls;
        for (int t = 0; t < kBlocked; ++t) {
            calls.push_back(std::async(std::launch::async, [&, t] {
                DoorClient own;  // a client each, or a shared one: both must run at once
                const DoorClient& c = (t % 2 == 0) ? client : own;
                if (&c == &own && own.doorClientInit(srv.path.c_str(), 1) != 0) return -1;
                c.setMethodID(M_HANG);
                int rc = c.MakeDoorCall();
                int v = 0;
                if (rc == 0) c.getReturn(v);
                return v;
            }));
        }
        bool all = srv.echo.waitHangEntered(10000, kBlocked);
        srv.echo.releaseHang();
        for (auto& f : calls) {
            ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(f.get(), 1);
        }
        ASSERT_TRUE(all) << "round " << round << ": a call waited behind a blocked one";
    }
}

TEST_F(DoorCall, ServiceCanCallBackIntoItsOwnServer) {
    // One call back from inside a call, then one from each of 8 threads at once.
    auto callBack = [&](const DoorClient& c) {
        c.setMethodID(M_CALL_BACK);
        c.setParam(srv.path);
        if (c.MakeDoorCall() != 0) return -1;
        int status = -1, pid = -1;
        c.getReturn(status);
        c.getReturn(pid);
        return status == 0 ? pid : -1;
    };
    EXPECT_EQ(callBack(client), static_cast<int>(::getpid()));
    std::vector<std::future<int>> results;
    for (int t = 0; t < 8; ++t) results.push_back(std::async(std::launch::async, [&] { return callBack(client); }));
    for (auto& r : results) {
        ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(r.get(), static_cast<int>(::getpid()));
    }
}

TEST_F(DoorCall, RevokeFromInsideACallAnswersItAndStops) {
    srv.echo.revokeTarget = &srv.server;
    client.setMethodID(M_REVOKE);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    int v = 0;
    EXPECT_EQ(client.getReturn(v), 0);
    EXPECT_EQ(v, 15);
    EXPECT_EQ(DoorServer::doorStatus(srv.path.c_str()), 0);
    client.setMethodID(M_PID);
    EXPECT_NE(client.MakeDoorCall(), 0);
}

// Two threads revoke the door at once while a call is in progress: neither
// returns before that call has ended and been answered.
TEST_F(DoorCall, EveryRevokeWaitsForTheCallsInProgress) {
    std::atomic<int> hangStatus{-1};
    std::thread caller([&] {
        client.setMethodID(M_HANG);
        hangStatus = client.MakeDoorCall();
    });
    const bool entered = srv.echo.waitHangEntered(10000);
    auto revoke = [&] { srv.server.doorRevoke(); };
    auto first = std::async(std::launch::async, revoke);
    auto second = std::async(std::launch::async, revoke);
    const bool firstWaited = first.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
    const bool secondWaited = second.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    srv.echo.releaseHang();
    EXPECT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    caller.join();
    ASSERT_TRUE(entered);
    EXPECT_TRUE(firstWaited);
    EXPECT_TRUE(secondWaited);
    EXPECT_EQ(hangStatus.load(), 0);
}

// A service that revokes its door from inside a call and serves it again,
// on the same server or on a new one made in place of the first: the call
// is answered, the new serving takes every later call, and the thread of the
// call ends rather than join the new serving.
TEST(DoorRevokeInsideACall, ServingAgainLeavesTheNewServerServingAndTheOldThreadGone) {
    TempDir dir;
    const std::string path = dir.file("again_door");
    EchoService echo;
    using Again = std::function<int(std::unique_ptr<DoorServer>&)>;
    const Again serveAgain = [&](std::unique_ptr<DoorServer>& s) {
        return s->registerObj(1, &echo) == 0 ? s->doorCreate(0) : -1;
    };
    const std::vector<std::pair<const char*, Again>> cases = {
        {"revoked and created again", [](std::unique_ptr<DoorServer>& s) {
             s->doorRevoke();
             return s->doorCreate(0);
         }},
        {"destroyed and made anew", [&](std::unique_ptr<DoorServer>& s) {
             s.reset();
             s = std::make_unique<DoorServer>(path.c_str());
             return serveAgain(s);
         }},
    };
    for (const auto& [what, again] : cases) {
        auto server = std::make_unique<DoorServer>(path.c_str());
        ASSERT_EQ(serveAgain(server), 0) << what;
        echo.inCall = [&, fn = again] { return fn(server); };
        DoorClient client;
        ASSERT_EQ(client.doorClientInit(path.c_str(), 1), 0) << what;
        client.setMethodID(M_IN_CALL);
        ASSERT_EQ(client.MakeDoorCall(), 0) << what;
        echo.inCall = nullptr;
        int created = -1, oldThread = 0;
        EXPECT_EQ(client.getReturn(created), 0);
        EXPECT_EQ(created, 0) << what;
        ASSERT_EQ(client.getReturn(oldThread), 0);

        // Many callers at once, so the new serving grows its pool.
        std::atomic<int> failures{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 8; ++t) {
            callers.emplace_back([&] {
                DoorClient c;
                if (c.doorClientInit(path.c_str(), 1) != 0) {
                    ++failures;
                    return;
                }
                for (int k = 0; k < 20; ++k) {
                    c.setMethodID(M_PID);
                    if (c.MakeDoorCall() != 0) ++failures;
                }
            });
        }
        for (auto& t : callers) t.join();
        EXPECT_EQ(failures.load(), 0) << what;

        // Well within the time after which an idle server thread ends.
        const std::string task = "/proc/self/task/" + std::to_string(oldThread);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(::access(task.c_str(), F_OK), 0) << what << ": the thread of the call still runs";
        server->doorRevoke();
        EXPECT_EQ(DoorServer::doorStatus(path.c_str()), 0) << what;
    }
}

TEST_F(DoorCall, TimeOutBoundsACallToAHangingServer) {
    client.setCallTimeout(200);
    client.setMethodID(M_HANG);
    EXPECT_EQ(client.MakeDoorCall(), DOORERR_TIMEOUT);
    int v = 0;
    EXPECT_EQ(client.getReturn(v), DOORERR_NO_VALUE);
    srv.echo.releaseHang();
    // The timed-out connection was dropped; the next call gets its own reply,
    // not the late one of the call that ran out.
    client.setCallTimeout(0);
    client.setMethodID(M_NO_RETURN);
    ASSERT_EQ(client.MakeDoorCall(), 0);
    EXPECT_EQ(client.getReturn(v), 0);
    EXPECT_EQ(v, 9);
}

TEST_F(DoorCall, ClientSurvivesServerRecreatedOnThePath) {
    expectServing();
    srv.server.doorRevoke();
    struct stat st;
    EXPECT_NE(::lstat(srv.path.c_str(), &st), 0) << "revoke left the door file";
    client.setMethodID(M_PID);
    EXPECT_EQ(client.MakeDoorCall(), DOORERR_CONNECT);

    EchoService second;
    DoorServer again(srv.path.c_str());
    again.registerObj(1, &second);
    ASSERT_EQ(again.doorCreate(0), 0);
    expectServing();
}

// A socket listening at `path` that serves nothing, as a server that never
// reads; -1 if it cannot be made.
int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server is replaced by one that takes connections but never reads:
// the call's request goes out again on a new connection, and a server that
// does not take it within the limit is a time-out, not a send failure.
TEST_F(DoorCall, ARequestResentToAServerThatDoesNotReadTimesOut) {
    expectServing();
    srv.server.doorRevoke();
    const int listener = listenAt(srv.path);
    ASSERT_GE(listener, 0);

    // Two blocks together larger than a socket's send buffer, so the send
    // itself must wait.
    const std::vector<unsigned char> big(120000, 0x5a);
    client.setCallTimeout(300);
    client.setMethodID(M_PID);
    ASSERT_EQ(client.setVoidParam(big.data(), static_cast<long long>(big.size())), 0);
    ASSERT_EQ(client.setVoidParam(big.data(), static_cast<long long>(big.size())), 0);
    EXPECT_EQ(client.MakeDoorCall(), DOORERR_TIMEOUT);
    client.setCallTimeout(0);
    ::close(listener);
    ::unlink(srv.path.c_str());
}

// A server that accepts the connection and never reads: the request's
// send is bounded by what is left of the call's limit, however the limit is
// set, so the call ends within it.
TEST_F(DoorCall, ARequestTheServerDoesNotTakeEndsWithinTheCallLimit) {
    constexpr int kLimitMs = 1000;
    constexpr auto kMargin = std::chrono::milliseconds(500);
    struct Case {
        const char* how;
        std::function<void(DoorClient&)> set;
        std::function<void(DoorClient&)> lift;
    };
    std::unique_ptr<DoorCallLimit> threadLimit;
    const std::vector<Case> cases = {
        {"the client's time-out", [](DoorClient& c) { c.setCallTimeout(kLimitMs); }, [](DoorClient& c) { c.setCallTimeout(0); }},
        {"the thread's call limit", [&](DoorClient&) { threadLimit = std::make_unique<DoorCallLimit>(kLimitMs); },
         [&](DoorClient&) { threadLimit.reset(); }},
    };
    srv.server.doorRevoke();
    const int listener = listenAt(srv.path);
    ASSERT_GE(listener, 0);
    std::vector<int> accepted;
    std::thread acceptor([&] {
        for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) accepted.push_back(fd);
    });

    const std::vector<unsigned char> big(120000, 0x5a);
    for (const Case& k : cases) {
        DoorClient c;
        ASSERT_EQ(c.doorClientInit(srv.path.c_str(), 1), 0) << k.how;
        k.set(c);
        c.setMethodID(M_PID);
        ASSERT_EQ(c.setVoidParam(big.data(), static_cast<long long>(big.size())), 0);
        ASSERT_EQ(c.setVoidParam(big.data(), static_cast<long long>(big.size())), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.MakeDoorCall(), DOORERR_TIMEOUT) << k.how;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs) + kMargin) << k.how;
        k.lift(c);
    }
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    for (int fd : accepted) ::close(fd);
    ::close(listener);
    ::unlink(srv.path.c_str());
}

// Objects made for one call each leave their connections to the next
// object of the path. Such a connection is used only while its server is
// there, and never by a child of fork (its calls would carry the parent's
// credentials).
TEST_F(DoorCall, ObjectsMadeForOneCallFollowTheirServer) {
    auto bindAndCall = [&](int& bindRc) {
        DoorClient brief;
        bindRc = brief.doorClientInit(srv.path.c_str(), 1);
        if (bindRc == 0) expectCallerIsThisProcess(brief);
    };
    int rc = -1;
    for (int i = 0; i < 3; ++i) {
        bindAndCall(rc);
        ASSERT_EQ(rc, 0);
    }

#if !defined(__SANITIZE_ADDRESS__)  // see the test above: the child may hang in its allocator
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DoorClient brief;
        if (brief.doorClientInit(srv.path.c_str(), 1) != 0) _exit(2);
        brief.setMethodID(M_CRED);
        if (brief.MakeDoorCall() != 0) _exit(3);
        unsigned uid = 0, gid = 0;
        int callerPid = 0;
        brief.getReturn(uid);
        brief.getReturn(gid);
        brief.getReturn(callerPid);
        _exit(callerPid == static_cast<int>(::getpid()) ? 0 : 4);
    }
    int status = 0;
    ASSERT_TRUE(forked::reaped(pid, 5000, status)) << "the child never ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
#endif

    srv.server.doorRevoke();
    DoorClient late;
    errno = 0;
    EXPECT_EQ(late.doorClientInit(srv.path.c_str(), 1), -1) << "bound to a revoked server";
    EXPECT_NE(errno, 0);

    EchoService second;
    DoorServer again(srv.path.c_str());
    again.registerObj(1, &second);
    ASSERT_EQ(again.doorCreate(0), 0);
    bindAndCall(rc);
    EXPECT_EQ(rc, 0);
}

TEST(DoorStatusText, EveryStatusHasItsOwnName) {
    std::set<std::string> names;
    for (int s = DOORERR_NOT_BOUND; s <= DOORERR_INVALID; ++s) {
        std::string text = doorStatusText(s);
        EXPECT_EQ(text.rfind("DOORERR_", 0), 0u) << s;
        names.insert(text);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(DOORERR_INVALID - DOORERR_NOT_BOUND + 1));
    EXPECT_STREQ(doorStatusText(2), "not a door status");
}

TEST(DoorStatusRange, DisjointFromResultsCallersCompareWith) {
    const int others[] = {0, 2, 82, ENOENT, ECONNREFUSED, EPIPE, -1, NOKDERR, NOSUCHPWRSUPPLY, METHOD_NOTDEFINED,
                          CANNOT_ACCESS_IF_BOARD_OFF, DOORCLIENTINIT_FAILED, KIPD_BUFFER_TOO_SMALL, INVALID_FLAG_COMBINATION};
    for (int v : others) EXPECT_FALSE(isDoorStatus(v)) << v;
    for (int s = DOORERR_NOT_BOUND; s <= DOORERR_INVALID; ++s) {
        EXPECT_TRUE(isDoorStatus(s));
        EXPECT_EQ(msgCatalogText(s), nullptr) << s << " is also a message id";
    }
}

}  // namespace
