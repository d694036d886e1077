// libkavex as programs meet it past a single call: queries from the
// children of a fork, a program started while the environmental data
// service's door accepts nobody, and a daemon that stopped answering. The
// library is loaded with a short call time limit (KAVEX_CALL_TIMEOUT_MS).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "KavexLib.h"
#include "KavexTestEnv.h"
#include "PlatsimControl.h"
#include "PlatsimEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short enough for the stopped-daemon case, long enough that a loaded
// machine never makes an answered call run out.
constexpr int kLimitMs = 1000;
constexpr int kCpuBoards = 18;

class Platform : public PlatsimEnvironment {
    void started() override {
        setenv("KAVEX_CALL_TIMEOUT_MS", std::to_string(kLimitMs).c_str(), 1);
        KavexLib::loadWithDoorsIn(simProcess()->runtimeDir());
    }
};

Platform* const kEnv = static_cast<Platform*>(::testing::AddGlobalTestEnvironment(new Platform));

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

using TempQuery = decltype(&::kvx_getComponentTemp);

// How many of `rounds` temperature queries, CPU board by CPU board from
// `first` on, failed or answered with another board's readings. The
// simulated readings are UNIT * 100 + SLOT + 0.5, so each tells its board.
int wrongAnswers(TempQuery query, int first, int rounds) {
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
        const int unit = (first + i) % kCpuBoards;
        kvx_ComponentID c{};
        c.type = 0;
        c.number = unit;
        kvx_Temp* temps = nullptr;
        int count = 0;
        if (query(&c, &temps, &count) != 1 || count == 0) {
            ++wrong;
            continue;
        }
        bool mine = true;
        for (int k = 0; k < count; ++k) mine = mine && static_cast<int>(temps[k].value) / 100 == unit;
        if (!mine) ++wrong;
        std::free(temps);
    }
    return wrong;
}

TEST(KavexLimits, ParentAndForkedChildrenEachGetTheirOwnAnswers) {
    constexpr int kChildren = 6;
    constexpr int kRounds = 60;
    const TempQuery query = KVX(kvx_getComponentTemp);
    // The parent holds a pooled connection when it forks.
    ASSERT_EQ(wrongAnswers(query, 0, kCpuBoards), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < kChildren; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(std::min(wrongAnswers(query, k + 1, kRounds), 100));
        children.push_back(pid);
    }
    EXPECT_EQ(wrongAnswers(query, 0, kRounds), 0) << "parent";
    for (std::size_t k = 0; k < children.size(); ++k) {
        int status = 0;
        ASSERT_TRUE(forked::reaped(children[k], 30000, status)) << "child " << k << " hung";
        ASSERT_TRUE(WIFEXITED(status)) << "child " << k;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers in child " << k;
    }
    // The parent's own connections are still good.
    EXPECT_EQ(wrongAnswers(query, 3, kRounds), 0) << "parent after the children";
}

// The system controller board, whose temperature range has 9 values.
kvx_ComponentID scBoard() {
    kvx_ComponentID c{};
    c.type = 12;
    return c;
}

// What a forked child finds wrong: presence answers against `present`,
// a range against the built-in one, temperatures of another board.
int childFaults(const std::vector<int>& present, const std::vector<double>& range, int first) {
    int faults = 0;
    for (int e = 0; e < kCpuBoards; ++e) faults += KVX(kvx_isEXBPresent)(e) != present[e];
    const kvx_ComponentID sc = scBoard();
    void* got = nullptr;
    if (KVX(kvx_getCompTempRange)(&sc, &got) != 1 ||
        !std::equal(range.begin(), range.end(), static_cast<const double*>(got)))
        ++faults;
    std::free(got);
    return faults + wrongAnswers(KVX(kvx_getComponentTemp), first, 3);
}

// Children forked while other threads refetch the presence snapshot, read
// the tuning file and query temperatures: whatever lock such a thread held
// at the fork, each child answers in time and rightly.
TEST(KavexLimits, ChildrenForkedAmidOtherThreadsQueriesAnswerInTime) {
#if defined(__SANITIZE_ADDRESS__)
    // This compiler's address sanitizer does not hold its allocator's locks
    // across fork, so here a child can hang in its first allocation.
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe in a multi-threaded parent";
#endif
    constexpr int kChildren = 150;
    std::vector<int> present(kCpuBoards);
    for (int e = 0; e < kCpuBoards; ++e) present[e] = KVX(kvx_isEXBPresent)(e);
    const kvx_ComponentID sc = scBoard();
    void* builtIn = nullptr;
    ASSERT_EQ(KVX(kvx_getCompTempRange)(&sc, &builtIn), 1);
    const std::vector<double> range(static_cast<double*>(builtIn), static_cast<double*>(builtIn) + 9);
    std::free(builtIn);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; !stop.load(); ++i) {
                KVX(kvx_setDevicePresence)();
                KVX(kvx_isEXBPresent)(i % kCpuBoards);
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            void* r = nullptr;
            if (KVX(kvx_getCompTempRange)(&sc, &r) == 1) std::free(r);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) wrongAnswers(KVX(kvx_getComponentTemp), i, 1);
    });
    int hung = 0, wrong = 0;
    for (int k = 0; k < kChildren; ++k) {
        const pid_t pid = fork();
        if (pid == 0) _exit(std::min(childFaults(present, range, k), 100));
        if (pid < 0) break;
        int status = 0;
        if (!forked::reaped(pid, 5000, status))
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++wrong;
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(hung, 0) << "children that hung";
    EXPECT_EQ(wrong, 0) << "children with wrong answers";
}

// Stops child `pid` and waits (at most 5 s) until all its threads stand
// still, so no reply can leave it after this returns.
bool stopped(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(status)) return true;
        usleep(2000);
    }
    return false;
}

TEST(KavexLimits, AStoppedDaemonFailsTheQueryWithinTheLimit) {
    const auto getRole = KVX(kvx_getRole);
    const auto temp = KVX(kvx_getComponentTemp);
    int role = -1;
    ASSERT_EQ(getRole(&role), 1);
    const pid_t sim = kEnv->simProcess()->pid();
    ASSERT_TRUE(stopped(sim));
    role = -1;
    auto start = Clock::now();
    const int ok = getRole(&role);
    const long long roleMs = msSince(start);
    start = Clock::now();
    const int tempWrong = wrongAnswers(temp, 0, 1);
    const long long tempMs = msSince(start);
    ::kill(sim, SIGCONT);

    EXPECT_EQ(ok, 0);
    EXPECT_EQ(role, 0) << "the failure leaves the default";
    EXPECT_EQ(tempWrong, 1);
    // It waited for the limit, and not for the library's default of a minute.
    for (long long ms : {roleMs, tempMs}) {
        EXPECT_GE(ms, kLimitMs - 50);
        EXPECT_LT(ms, 20000);
    }
    // Once the daemon runs again the next queries are answered.
    EXPECT_EQ(getRole(&role), 1);
    EXPECT_EQ(wrongAnswers(temp, 0, kCpuBoards), 0);
}

// A query of two calls to a daemon that answers each only after 0.9 s: the
// limit bounds the query as a whole, so it ends within the limit of 1 s
// rather than after both answers. The first answer came in time, so the
// query gives the slot's status without the adapter flag, as when the
// adapter question fails.
TEST(KavexLimits, AQueryOfSeveralCallsEndsWithinTheLimitAsAWhole) {
    constexpr unsigned slot1Csr = 631 + 3;
    platsim::FaultSpec slow;
    slow.object = slot1Csr;
    slow.kind = platsim::FAULT_DELAY;
    slow.count = platsim::ALWAYS;
    slow.delayMs = 900;
    ASSERT_EQ(kEnv->control()->injectFault(slow), 0);
    kvx_pci_getslot status{0, 0xFFFF};
    const auto start = Clock::now();
    const int ok = KVX(kvx_getPCICassetteStatus)(3, 2, &status);
    const long long ms = msSince(start);
    kEnv->control()->clearFaults();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(status.word1 & 0x8000, 0) << "the adapter question was answered past the limit";
    EXPECT_GE(ms, kLimitMs - 50);
    EXPECT_LT(ms, kLimitMs + 500);
}

// KAVEX_CALL_TIMEOUT_MS outside 1 to 600000 ms, or not a whole number, is
// refused and logged once, by the first query, whatever the number of
// queries; a good value is not logged.
TEST(KavexLimits, ARefusedTimeLimitIsLoggedOnce) {
    const struct {
        const char* setting;
        bool refused;
    } cases[] = {
        {"abc", true}, {"2147483647", true}, {"600001", true}, {"0", true}, {"-5", true},
        {"12ms", true}, {"", true},        {"600000", false},  {"1500", false},
    };
    for (const auto& c : cases) {
        KavexTempDir dir;
        const std::string log = dir.file("kavex.log");
        const std::string command = "HUX_RUNTIME_DIR='" + dir.runDir() + "' HUX_LOG_FILE='" + log +
                                    "' KAVEX_CALL_TIMEOUT_MS='" + c.setting + "' timeout 60 '" KAVEX_ABI_CHECK "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.setting;
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find("KAVEX_CALL_TIMEOUT_MS") != std::string::npos) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.refused ? 1u : 0u) << c.setting;
        if (c.refused) {
            EXPECT_NE(lines[0].find("\"" + std::string(c.setting) + "\" refused"), std::string::npos) << lines[0];
        }
    }
}

// A Unix socket listening at `path` that never accepts, its backlog filled
// by connections of its own: a further connect can only wait or fail.
class FullDoor {
public:
    explicit FullDoor(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 0) != 0)
            return;
        for (int i = 0; i < 64; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                full_ = errno == EAGAIN;
                ::close(fd);
                break;
            }
            fillers_.push_back(fd);
        }
    }
    ~FullDoor() {
        for (int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    FullDoor(const FullDoor&) = delete;
    FullDoor& operator=(const FullDoor&) = delete;
    bool full() const { return full_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    bool full_ = false;
};

// Reads one line from `pipe` within `ms`: false when none came.
bool lineWithin(FILE* pipe, int ms, std::string& line) {
    pollfd pfd{fileno(pipe), POLLIN, 0};
    if (::poll(&pfd, 1, ms) <= 0) return false;
    char buf[256];
    if (std::fgets(buf, sizeof buf, pipe) == nullptr) return false;
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
}

TEST(KavexLimits, AProgramStartsAndQueriesFailInTimeWhileTheDataServiceAcceptsNobody) {
    KavexTempDir dir;
    FullDoor door(dir.runDir() + "/qvad_door");
    ASSERT_TRUE(door.full());
    const std::string command = "HUX_RUNTIME_DIR='" + dir.runDir() + "' KAVEX_CALL_TIMEOUT_MS=" +
                                std::to_string(kLimitMs) + " timeout 60 '" KAVEX_LOAD_PROBE "' 3";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    std::string line;
    // main() runs at once: nothing waits on the service while the library loads.
    const bool reachedMain = lineWithin(pipe, 10000, line) && line == "main";
    const long long mainMs = msSince(start);
    while (lineWithin(pipe, 30000, line)) lines.push_back(line);
    const int status = pclose(pipe);

    EXPECT_TRUE(reachedMain);
    EXPECT_LT(mainMs, 10000);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "globals kept");
    int ok = -1, count = -1;
    long long queryMs = -1;
    std::istringstream(lines[1].substr(lines[1].find(' ') + 1)) >> ok >> count >> queryMs;
    EXPECT_EQ(ok, 0) << lines[1];
    EXPECT_EQ(count, 0) << lines[1];
    EXPECT_LT(queryMs, 20000) << "the connect is bounded by the call limit";
    EXPECT_EQ(lines[2], "globals kept");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A program that loads the library, queries a daemon and unloads it, round
// after round, holds no more descriptors after the last round than after
// the first: nothing the platform layer inside the library keeps for its
// clients (idle connections, the log socket) is left behind by an unload.
TEST(KavexLimits, LoadingAndUnloadingRoundAfterRoundLeavesNoDescriptorBehind) {
    const std::string command = "HUX_RUNTIME_DIR='" + kEnv->simProcess()->runtimeDir() + "' timeout 60 '" KAVEX_CYCLES_PROBE
                                "' '" + std::string(KavexLib::path()) + "' 200";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string line;
    const bool answered = lineWithin(pipe, 30000, line);
    const int status = pclose(pipe);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int first = -1, last = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "fds %d %d", &first, &last), 2) << line;
    EXPECT_GT(first, 0);
    EXPECT_EQ(last, first);
}

TEST(KavexLimits, AProgramsOwnGlobalsOfPlatformNamesKeepTheirValues) {
    // Against the simulator: the query is answered, and the program's
    // QVAD_DOOR, theApplication and the others are its own throughout.
    const std::string command = "HUX_RUNTIME_DIR='" + kEnv->simProcess()->runtimeDir() + "' timeout 60 '" KAVEX_LOAD_PROBE "' 5";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    std::string line;
    while (lineWithin(pipe, 30000, line)) lines.push_back(line);
    const int status = pclose(pipe);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "globals kept");
    EXPECT_EQ(lines[2].rfind("query 1 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "globals kept");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
