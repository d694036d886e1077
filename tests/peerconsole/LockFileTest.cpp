// The lock file and the live-instance rule, on files in a temporary
// directory, with real processes standing for other instances.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HuxDoors.h"
#include "MsgLib.h"
#include "peerconsoleApp.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pclock-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ownPidLine() { return std::to_string(getpid()) + "\n"; }

// A child process with a chosen name. It stays alive until released (the
// parent closes its pipe) or, as a zombie, ends at once and is not reaped
// until the object goes.
class NamedChild {
public:
    enum Kind { LIVE, ZOMBIE };

    NamedChild(const char* name, Kind kind) {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            prctl(PR_SET_NAME, name, 0, 0, 0);
            char c = 'r';
            if (write(ready[1], &c, 1) != 1) _exit(2);
            if (kind == ZOMBIE) _exit(0);
            // Until the parent closes its end (or dies).
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char c = 0;
        const bool named = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!named) return;
        if (kind == ZOMBIE) {
            // Ended but not reaped.
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        }
    }
    ~NamedChild() {
        if (hold_ >= 0) close(hold_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

// The message ids logged while the object lives.
class LogCapture {
public:
    LogCapture() {
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(m.id);
            texts_.push_back(m.text);
        });
    }
    ~LogCapture() { setMsgCaptureHook({}); }
    bool logged(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i : ids_)
            if (i == id) return true;
        return false;
    }
    bool loggedText(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& t : texts_)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<int> ids_;
    std::vector<std::string> texts_;
};

// A pid that names no process: above the kernel's largest.
constexpr int kNoSuchPid = 0x7ffffff0;

class LockFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string lock = dir.path + "/.peerconsole";
    peerconsoleApp app{"peerconsole"};
};

}  // namespace

// What acquireLock finds at the path, and what it makes of it.
TEST_F(LockFile, EveryKindOfExistingFileIsJudgedByItsOwner) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> content;  // the file's text, given a helper's pid
        const char* childName;        // a process the file names, if any
        NamedChild::Kind childKind;
        int expected;                 // acquireLock's result
        int loggedId;                 // a message id the case logs, or 0
    };
    const std::vector<Case> cases = {
        {"absent", nullptr, nullptr, NamedChild::LIVE, 0, 0},
        {"live instance", [](const std::string& pid) { return pid + "\n"; }, "peerconsole", NamedChild::LIVE, -1,
         UNABLE_TO_OBTAIN_LOCK},
        {"live instance, longer name", [](const std::string& pid) { return pid + "\n"; }, "PeerConsoleX",
         NamedChild::LIVE, -1, UNABLE_TO_OBTAIN_LOCK},
        {"live other program", [](const std::string& pid) { return pid + "\n"; }, "sleep", NamedChild::LIVE, 0,
         INVALID_LOCK_FILE_PID},
        {"zombie instance", [](const std::string& pid) { return pid + "\n"; }, "peerconsole", NamedChild::ZOMBIE, 0,
         LOCK_FILE_PID_INDICATES_ZOMBIE_PEERCONSOLE},
        {"no such process", [](const std::string&) { return std::to_string(kNoSuchPid) + "\n"; }, nullptr,
         NamedChild::LIVE, 0, 0},
        {"not a number", [](const std::string&) { return std::string("garbage\n"); }, nullptr, NamedChild::LIVE, 0, 0},
        {"empty", [](const std::string&) { return std::string(); }, nullptr, NamedChild::LIVE, 0, 0},
        {"negative", [](const std::string&) { return std::string("-5\n"); }, nullptr, NamedChild::LIVE, 0, 0},
        {"this process's own id", [](const std::string&) { return ownPidLine(); }, nullptr, NamedChild::LIVE, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        std::unique_ptr<NamedChild> child;
        std::string before;
        if (c.childName != nullptr) {
            child = std::make_unique<NamedChild>(c.childName, c.childKind);
            ASSERT_GT(child->pid(), 0);
        }
        if (c.content) {
            before = c.content(child ? std::to_string(child->pid()) : std::string());
            writeFile(lock, before);
        }
        LogCapture log;
        peerconsoleApp contender("peerconsole");
        EXPECT_EQ(contender.acquireLock(lock), c.expected);
        if (c.loggedId != 0) {
            EXPECT_TRUE(log.logged(c.loggedId));
        }
        if (c.expected == 0) {
            EXPECT_EQ(readFile(lock), ownPidLine());
            struct stat st {};
            ASSERT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(contender.releaseLock(lock), 0);
            EXPECT_FALSE(fs::exists(lock));
        } else {
            // The other instance's file stays as it was, also after this
            // instance's clean-up.
            EXPECT_EQ(readFile(lock), before);
            EXPECT_EQ(contender.releaseLock(lock), 0);
            EXPECT_EQ(readFile(lock), before);
        }
    }
}

// Files that are not plain files are never followed, read or replaced.
TEST_F(LockFile, NothingButAPlainFileIsTouched) {
    const std::string target = dir.path + "/target";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"symlink to a file", [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); }},
        {"dangling symlink", [&] { ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), lock.c_str()), 0); }},
        {"directory", [&] { ASSERT_TRUE(fs::create_directory(lock)); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(lock, ec);
        writeFile(target, "precious\n");
        chmod(target.c_str(), 0644);
        c.plant();
        LogCapture log;
        EXPECT_EQ(app.acquireLock(lock), 1);
        EXPECT_TRUE(log.logged(FILE_OPEN_FAILED));
        EXPECT_EQ(readFile(target), "precious\n");
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(fs::exists(dir.path + "/nowhere"));
        EXPECT_EQ(app.releaseLock(lock), -1);
        EXPECT_TRUE(fs::symlink_status(lock).type() != fs::file_type::not_found);
    }
}

// A live instance that holds the file locked keeps it, whatever the file
// says.
TEST_F(LockFile, AFileLockedByAnotherProcessIsRefused) {
    writeFile(lock, "garbage\n");
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        const int fd = open(lock.c_str(), O_RDONLY);
        char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(app.acquireLock(lock), -1);
    EXPECT_EQ(readFile(lock), "garbage\n");
    close(hold[1]);
    waitpid(child, nullptr, 0);
    // Once that process is gone the file is stale.
    EXPECT_EQ(app.acquireLock(lock), 0);
    EXPECT_EQ(readFile(lock), ownPidLine());
}

// While one instance holds the lock, a second is refused.
TEST_F(LockFile, SecondInstanceInTheSameProcessIsRefusedUntilRelease) {
    ASSERT_EQ(app.acquireLock(lock), 0);
    peerconsoleApp second("peerconsole");
    EXPECT_EQ(second.acquireLock(lock), -1);
    EXPECT_EQ(readFile(lock), ownPidLine());
    EXPECT_EQ(app.releaseLock(lock), 0);
    EXPECT_EQ(second.acquireLock(lock), 0);
    EXPECT_EQ(second.releaseLock(lock), 0);
}

// Another user's stale file is replaced by one of our own.
TEST_F(LockFile, AnotherUsersStaleFileIsReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    writeFile(lock, std::to_string(kNoSuchPid) + "\n");
    ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    EXPECT_EQ(app.acquireLock(lock), 0);
    struct stat st {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(readFile(lock), ownPidLine());
}

TEST_F(LockFile, ReleaseRemovesOnlyThisProcesssFile) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        int expected;
        bool remains;
    };
    const std::string own = ownPidLine();
    const std::vector<Case> cases = {
        {"own pid", own.c_str(), 0, false},
        {"another pid", "1\n", 0, true},
        {"garbage", "x\n", 0, true},
        {"absent", nullptr, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        if (c.content != nullptr) writeFile(lock, c.content);
        LogCapture log;
        EXPECT_EQ(app.releaseLock(lock), c.expected);
        EXPECT_EQ(fs::exists(lock), c.remains);
        if (c.remains) {
            EXPECT_TRUE(log.loggedText("current process, pid = " + std::to_string(getpid())));
        }
    }
}

// A signal's cleanup releases the lock on the signal thread, maybe while
// the command is still taking it: whichever comes first, the file is left
// whole (absent, or this process's and locked) and no descriptor leaks or
// is closed twice.
TEST_F(LockFile, ReleaseOnAnotherThreadWhileTheLockIsTaken) {
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        fs::remove(lock);
        int taken = -1;
        std::thread taker([&] { taken = app.acquireLock(lock); });
        const int released = app.releaseLock(lock);
        taker.join();
        ASSERT_EQ(taken, 0);
        if (fs::exists(lock)) {
            // The release came first and found nothing to remove.
            EXPECT_EQ(released, -1);
            EXPECT_EQ(readFile(lock), ownPidLine());
            const int other = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is no longer held";
            close(other);
            EXPECT_EQ(app.releaseLock(lock), 0);
        }
        EXPECT_FALSE(fs::exists(lock));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(LockFile, StatusErrorOtherThanAbsenceIsReturned) {
    // A path through a plain file cannot be looked at.
    writeFile(dir.path + "/plain", "x");
    EXPECT_EQ(app.acquireLock(dir.path + "/plain/.peerconsole"), ENOTDIR);
}

TEST(ValidateProcess, OnlyALiveInstanceCounts) {
    peerconsoleApp app("peerconsole");
    NamedChild live("peerconsole", NamedChild::LIVE);
    NamedChild upper("PEERCONSOLE", NamedChild::LIVE);
    NamedChild other("peercon", NamedChild::LIVE);
    NamedChild zombie("peerconsole", NamedChild::ZOMBIE);
    struct Case {
        const char* what;
        int pid;
        int expected;
    };
    const std::vector<Case> cases = {
        {"live", live.pid(), 0},
        {"case differs", upper.pid(), 0},
        {"shorter name", other.pid(), -1},
        {"zombie", zombie.pid(), -1},
        {"no process", kNoSuchPid, -1},
        {"zero", 0, -1},
        {"negative", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app.validateProcess(c.pid), c.expected);
    }
}

// With no hardware access daemon the board proxy cannot be bound: the
// connection fails with a result instead of ending the process.
TEST(ConnectToRemoteSC, UnboundProxyIsAFailedConnection) {
    TempDir dir;
    huxSetRuntimeDir(dir.path.c_str());
    peerconsoleApp app("peerconsole");
    EXPECT_NE(app.connectToRemoteSC(), 0);
}
