// kipd end to end: the daemon and platsim as separate processes in a
// temporary runtime directory, reached through the real door clients.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ContainerNum.h"
#include "DoorClient.h"
#include "DoorIPC.h"
#include "DoorStatus.h"
#include "FRUDataProxy.h"
#include "FanTrayRecords.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdFixture.h"
#include "KipdProcess.h"
#include "MsgIds.h"
#include "SimProcess.h"

namespace {

// Runs the daemon against platsim and checks it from the outside, through door calls, its log and
// its exit status. Two levels of failure are kept apart throughout: a door status says that the
// call itself did not complete, while the daemon's own verdict is the int that ends the reply. The
// small helpers read replies in order down to that int, and the tests build on them for plain
// calls, parallel clients, malformed requests and callers under another uid. The last tests cover
// termination and a second daemon on the same door.
constexpr unsigned OBJ_FRU_DATA = 0;
constexpr unsigned OBJ_CONTAINER = 1;
constexpr unsigned OBJ_EVENTS = 2;
constexpr unsigned OBJ_FAILOVER = 3;

// Fan trays 0 to 3 carry containers whose manufacturing record is filled
// with a byte of their own; the others are blank devices.
constexpr int kFanTraysWithRecords = 4;

class KipdE2E : public KipdFixture {
protected:
    void SetUp() override {
        // The records start at the byte 'a' and go up by one per tray, so tray 2 is filled with
        // 'c'. The concurrency test depends on this to tell the trays apart.
        startDaemons([](SimProcess& sim) { addFanTrayRecords(sim, kFanTraysWithRecords, 'a'); });
    }
};

// The failover role through object 3: the result of the call, the role in
// `role`.
int queryRole(DoorClient& client, unsigned& role) {
    // The reply holds the role first and the int result second, and must be fetched in that order.
    // When the call fails before the reply is read, `role` keeps the caller's value, which is why
    // callers preset it to 99: an answer that never came cannot pass for role 0.
    if (int r = client.setMethodID(0); r != 0) return r;
    if (int r = client.MakeDoorCall(); r != 0) return r;
    int rc = -1;
    if (client.getReturn(role) != 0 || client.getReturn(rc) != 0) return DOORERR_BAD_REPLY;
    return rc;
}

// Object 1, method 5: whether a container is present; the int result.
int containerPresent(DoorClient& client, unsigned word, unsigned& present) {
    client.setMethodID(5);
    client.setParam(word);
    if (int r = client.MakeDoorCall(); r != 0) return r;
    int rc = -1;
    // The count is checked before the fetches, so a reply with extra values is rejected as well as
    // a short one. The returned int may be a door status or the daemon's own result; callers
    // separate the two with isDoorStatus.
    if (client.getNumReturns() != 2 || client.getReturn(present) != 0 || client.getReturn(rc) != 0)
        return DOORERR_BAD_REPLY;
    return rc;
}

// Reads the reply up to its last value, the int result: 0, or the failing
// fetch's status.
int lastResult(DoorClient& client, int& result) {
    const int n = client.getNumReturns();
    // Stops one short of the end: with three values, two are skipped and the third is left for the
    // final fetch. Callers check that the reply is not empty first, since with no values the loop
    // does nothing and the final fetch has nothing to read.
    for (int i = 0; i + 1 < n; ++i) {
        // A length of zero or more marks the next value as a block of bytes, which is fetched with
        // exactly that length to move past it.
        const long long len = client.peekVoidReturnLength();
        if (len >= 0) {
            std::vector<unsigned char> skip(static_cast<std::size_t>(len));
            if (int r = client.getVoidReturn(skip.data(), len); r != 0) return r;
            continue;
        }
        unsigned long long u64 = 0;
        unsigned u32 = 0;
        int i32 = 0;
        // The type of a skipped value is not known, so each integer type is tried until one fits.
        // This relies on a fetch of the wrong type leaving the value in place for the next
        // attempt.
        if (client.getReturn(u64) == 0 || client.getReturn(u32) == 0 || client.getReturn(i32) == 0) continue;
        return DOORERR_TYPE;
    }
    return client.getReturn(result);
}

TEST_F(KipdE2E, ServesItsDoorObjectsOnceStarted) {
    DoorClient failover;
    ASSERT_EQ(failover.doorClientInit(KIPD_DOOR, OBJ_FAILOVER), 0);
    unsigned role = 99;
    EXPECT_EQ(queryRole(failover, role), 0);
    EXPECT_EQ(role, 0u);  // unknown until the failover manager says otherwise

    DoorClient container;
    ASSERT_EQ(container.doorClientInit(KIPD_DOOR, OBJ_CONTAINER), 0);
    unsigned present = 7;
    const int rc = containerPresent(container, ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 0, 0), present);
    // Only a door-level failure counts here. Whatever result the daemon itself gives for this
    // container is accepted.
    EXPECT_FALSE(isDoorStatus(rc)) << rc;

    FRUDataProxy fruData;
    man_rec record{};
    EXPECT_FALSE(isDoorStatus(fruData.getFanTrayManRec(hux::FanTrays(0), record)));
}

// Many clients at once on objects 0, 1 and 3: every call completes with the
// answer a lone client gets.
TEST_F(KipdE2E, ServesManyClientsConcurrently) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 40;
    constexpr int kUnits = 8;

    // Answers taken by a single client before the threads start. Units 0 to 3 have records and 4
    // to 7 are blank, so the comparison covers both kinds of device.
    std::vector<int> manRecBaseline(kUnits), presentBaseline(kUnits);
    std::vector<man_rec> records(kUnits);
    {
        FRUDataProxy fruData;
        DoorClient container;
        ASSERT_EQ(container.doorClientInit(KIPD_DOOR, OBJ_CONTAINER), 0);
        for (int n = 0; n < kUnits; ++n) {
            man_rec& record = records[n];
            record = man_rec{};
            manRecBaseline[n] = fruData.getFanTrayManRec(hux::FanTrays(n), record);
            // Without these checks, a daemon that failed every request in the same way would agree
            // with its own baseline and pass.
            if (n < kFanTraysWithRecords) {
                ASSERT_EQ(manRecBaseline[n], 0);
                ASSERT_EQ(record.serial_number[0], 'a' + n);
            }
            unsigned present = 0;
            presentBaseline[n] =
                containerPresent(container, ContainerNum::getContainerNumInfo(CT_FAN_TRAY, n, 0), present);
            ASSERT_FALSE(isDoorStatus(manRecBaseline[n])) << manRecBaseline[n];
            ASSERT_FALSE(isDoorStatus(presentBaseline[n])) << presentBaseline[n];
        }
    }

    // The counter is shared by the threads and therefore atomic. Each thread writes only its own
    // element of `failures`, and the vector is never resized while they run, so it needs no lock.
    // The baselines are only read.
    std::atomic<int> mismatches{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            FRUDataProxy fruData;
            DoorClient container, failover;
            // Each thread binds its own clients, so no client object is shared. Errors are noted
            // rather than asserted, because an ASSERT inside the lambda would only leave the
            // lambda; the main thread checks them after the join.
            if (container.doorClientInit(KIPD_DOOR, OBJ_CONTAINER) != 0 ||
                failover.doorClientInit(KIPD_DOOR, OBJ_FAILOVER) != 0) {
                failures[t] = "cannot bind";
                ++mismatches;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                // Threads start on different units and step through them all: thread 3 in round 7
                // asks for unit (3 + 7) % 8 = 2. Forty rounds visit each unit five times, and
                // threads 8 apart follow the same sequence.
                const int n = (t + i) % kUnits;
                man_rec record{};
                int rc = fruData.getFanTrayManRec(hux::FanTrays(n), record);
                // The bytes are compared only after a successful read. Both records were zeroed
                // before their calls, so bytes the call does not write do not differ by chance.
                if (rc != manRecBaseline[n] ||
                    (rc == 0 && std::memcmp(&record, &records[n], sizeof record) != 0)) {
                    failures[t] = "object 0 answered " + std::to_string(rc) + " for fan tray " + std::to_string(n);
                    ++mismatches;
                }
                unsigned present = 0;
                rc = containerPresent(container, ContainerNum::getContainerNumInfo(CT_FAN_TRAY, n, 0), present);
                if (rc != presentBaseline[n]) {
                    failures[t] = "object 1 answered " + std::to_string(rc);
                    ++mismatches;
                }
                unsigned role = 99;
                rc = queryRole(failover, role);
                if (rc != 0 || role != 0) {
                    failures[t] = "object 3 answered " + std::to_string(rc);
                    ++mismatches;
                }
            }
        });
    }
    // Joining comes first, since the strings in `failures` may be read only once their writers
    // have ended.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(kipd_->running());
}

// One malformed request and the reply it must get.
struct BadRequest {
    const char* what;
    unsigned object;
    unsigned method;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*build)(DoorClient&);
    int callStatus;     // what MakeDoorCall returns
    int replyValues;    // how many reply values (-1: not checked)
    int result;         // the last reply value, when there are any
};

// The rows expect three different kinds of refusal: a normal reply ending in an error result, an
// empty reply for a method the object does not have, and a failing call for an object that does
// not exist.
const BadRequest kBadRequests[] = {
    {"container image longer than a container", OBJ_CONTAINER, 4,
     [](DoorClient& c) {
         c.setParam(0x0001000000000000ULL);
         c.setParam(100000u);
     },
     0, 3, KIPD_INVALID_ARGUMENT},
    {"container word sent as a string", OBJ_CONTAINER, 2, [](DoorClient& c) { c.setParam("FT0"); }, 0, 2,
     KIPD_INVALID_ARGUMENT},
    {"segment read without a length", OBJ_CONTAINER, 12, [](DoorClient& c) { c.setParam(0x0001000000000000ULL); },
     0, 3, KIPD_INVALID_ARGUMENT},
    {"container method without a row", OBJ_CONTAINER, 3, [](DoorClient&) {}, 0, 0, 0},
    {"container method past the table", OBJ_CONTAINER, 77, [](DoorClient& c) { c.setParam(1); }, 0, 0, 0},
    {"manufacturing record of a fan tray sent as a string", OBJ_FRU_DATA, 31,
     [](DoorClient& c) { c.setParam("zero"); }, 0, -1, KIPD_INVALID_ARGUMENT},
    {"failover method past the table", OBJ_FAILOVER, 9, [](DoorClient&) {}, 0, 0, 0},
    {"object that does not exist", 7, 0, [](DoorClient&) {}, DOORERR_UNKNOWN_OBJECT, -1, 0},
};

TEST_F(KipdE2E, RefusesBadRequestsAndKeepsServing) {
    for (const BadRequest& b : kBadRequests) {
        SCOPED_TRACE(b.what);
        DoorClient client;
        // Binding succeeds even for the object that does not exist; the refusal shows only when
        // the call is made.
        ASSERT_EQ(client.doorClientInit(KIPD_DOOR, b.object), 0);
        client.setMethodID(b.method);
        b.build(client);
        ASSERT_EQ(client.MakeDoorCall(), b.callStatus);
        // A failed call has no reply to inspect.
        if (b.callStatus != 0) continue;
        const int n = client.getNumReturns();
        if (b.replyValues >= 0) {
            EXPECT_EQ(n, b.replyValues);
        }
        if (n > 0) {
            int rc = 0;
            ASSERT_EQ(lastResult(client, rc), 0);
            EXPECT_EQ(rc, b.result);
        }
    }
    // Bytes that are no frame at all, a frame header announcing more than
    // ever comes, and a connection dropped half-way.
    const std::vector<std::string> junk = {
        std::string("this is not a door frame"), std::string(64, '\xff'), std::string(3, '\0')};
    for (const std::string& bytes : junk) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed, and copying at most one byte less than the field keeps the path
        // terminated.
        std::strncpy(addr.sun_path, KIPD_DOOR, sizeof addr.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ASSERT_TRUE(kipd_->running());
    // A live process is not enough: a fresh client must still get an answer after the malformed
    // input.
    DoorClient failover;
    ASSERT_EQ(failover.doorClientInit(KIPD_DOOR, OBJ_FAILOVER), 0);
    unsigned role = 99;
    EXPECT_EQ(queryRole(failover, role), 0);
}

// One request of an unprivileged caller and whether it must be refused.
struct CallerCase {
    const char* what;
    unsigned object;
    unsigned method;
    void (*build)(DoorClient&);
    // Refused means exactly INVALID_PERMISSIONS as the last value. A permitted request may still
    // fail for another reason and count as allowed.
    bool refused;
};

const CallerCase kCallerCases[] = {
    {"tree rebuild", OBJ_CONTAINER, 0, [](DoorClient&) {}, true},
    {"cache purge", OBJ_CONTAINER, 1, [](DoorClient& c) { c.setParam(0x01000000u); }, true},
    {"segment delete", OBJ_CONTAINER, 11, [](DoorClient& c) { c.setParam(0x0001000000000000ULL); }, true},
    {"segment write", OBJ_CONTAINER, 13,
     [](DoorClient& c) {
         unsigned char data[4] = {1, 2, 3, 4};
         c.setParam(0x0001000000000000ULL);
         c.setParam(4u);
         c.setVoidParam(data, 4);
     },
     true},
    {"packet delete", OBJ_CONTAINER, 17, [](DoorClient& c) { c.setParam(0x0001000000000000ULL); }, true},
    {"event", OBJ_EVENTS, 0, [](DoorClient&) {}, true},
    {"centerplane thermal calibration write", OBJ_FRU_DATA, 2,
     [](DoorClient& c) {
         unsigned char block[32] = {};
         c.setParam(0);
         c.setVoidParam(block, 32);
     },
     true},
    {"fan tray manufacturing record", OBJ_FRU_DATA, 31, [](DoorClient& c) { c.setParam(0); }, false},
    {"container open", OBJ_CONTAINER, 2, [](DoorClient& c) { c.setParam(0x01000000u); }, false},
    {"section count", OBJ_CONTAINER, 6, [](DoorClient& c) { c.setParam(0x0001000000000000ULL); }, false},
    {"failover role", OBJ_FAILOVER, 0, [](DoorClient&) {}, false},
};

// Runs `c` as uid/gid `id` in a forked child: 0 when the answer was what the
// case expects, 1 when not, 2 when the call could not be made.
int runAsOtherUser(const CallerCase& c, uid_t id) {
    // The user change happens in a child because it cannot be undone there, and the test process
    // has to stay root for the following cases.
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        // Keep the group so the socket (mode 0660) can be reached.
        if (setresuid(id, id, id) != 0) _exit(2);
        DoorClient client;
        if (client.doorClientInit(KIPD_DOOR, c.object) != 0) _exit(2);
        client.setMethodID(c.method);
        c.build(client);
        if (client.MakeDoorCall() != 0) _exit(2);
        const int n = client.getNumReturns();
        int last = 0;
        if (n > 0 && lastResult(client, last) != 0) _exit(2);
        // An empty reply counts as not refused.
        const bool refused = n > 0 && last == INVALID_PERMISSIONS;
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(refused == c.refused ? 0 : 1);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls instead of blocking, so a child stuck in its call is killed after 20 seconds. The
    // second waitpid then reaps it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST_F(KipdE2E, RefusesMutatingRequestsOfAnUnprivilegedCaller) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Let the other user reach the door file.
    ASSERT_EQ(chmod(sim_->dir().c_str(), 0750), 0);
    ASSERT_EQ(chmod(sim_->runtimeDir().c_str(), 0750), 0);
    constexpr uid_t kNobody = 65534;
    for (const CallerCase& c : kCallerCases) {
        EXPECT_EQ(runAsOtherUser(c, kNobody), 0) << c.what;
    }
    EXPECT_NE(kipd_->logText().find("DOOR_CALL_DENIED"), std::string::npos);
    EXPECT_TRUE(kipd_->running());
}

TEST_F(KipdE2E, EndsInOrderOnSigterm) {
    ASSERT_EQ(kill(kipd_->pid(), SIGTERM), 0);
    int status = 0;
    // The role change waits at most 12 s for open updates; the door's calls
    // get a few seconds more.
    ASSERT_TRUE(kipd_->waitExit(40000, status)) << kipd_->logText();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = kipd_->logText();
    const auto sigterm = log.find("handleSIGTERM()");
    const auto role = log.find("setRole(3)");
    const auto exiting = log.find("exiting with status 0");
    // A missing line gives npos, the largest value, which would satisfy the "less than" checks
    // below; presence is therefore asserted before order.
    ASSERT_NE(sigterm, std::string::npos) << log;
    ASSERT_NE(exiting, std::string::npos) << log;
    // The role change line is optional, but if logged it must lie between the signal and the exit.
    if (role != std::string::npos) {
        EXPECT_LT(sigterm, role);
        EXPECT_LT(role, exiting);
    }
    EXPECT_LT(sigterm, exiting);
    door_info_t info{};
    // Once the daemon has ended, its door must no longer answer.
    EXPECT_NE(door_info(KIPD_DOOR, &info), 0);
    EXPECT_TRUE(sim_->running());
}

TEST_F(KipdE2E, ASecondDaemonOnALiveDoorFailsAndLeavesTheFirstServing) {
    KipdProcess second(sim_->dir(), sim_->runtimeDir(), "kipd-second");
    // Launching only starts the process; the failure to take the door shows later, in its exit
    // status and log.
    ASSERT_TRUE(second.launch());
    int status = 0;
    ASSERT_TRUE(second.waitExit(20000, status)) << second.logText();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(second.logText().find("CREATE_DOOR_FAILED"), std::string::npos) << second.logText();

    // Asked after the second daemon has ended, to show that its exit did not take the door away
    // from the first.
    DoorClient failover;
    ASSERT_EQ(failover.doorClientInit(KIPD_DOOR, OBJ_FAILOVER), 0);
    unsigned role = 99;
    EXPECT_EQ(queryRole(failover, role), 0);
    EXPECT_TRUE(kipd_->running());
}

}  // namespace
