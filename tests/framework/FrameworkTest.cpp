/*
 * Starts a small program built on the application framework as a child process and judges it from
 * outside, by its door, exit status, output, log and a trace of the steps it reached. Each test
 * makes a TestProgram, which forks and executes the program in a directory of its own. The child
 * runs on its own time, so a test waits for the door or for a traced step before it calls or
 * signals, and for the exit before it compares the results. Comparing whole traces pins down the
 * order in which the framework calls the application.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "HUXEventFrame.h"
#include "HUXSendEvent.h"
#include "PseudoMain.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Runs the framework test program in a fresh runtime directory.
class TestProgram {
public:
    // If the directory, the pipe or the fork fails, pid_ stays -1 and started() is false, so tests
    // assert started() first. The mode and the status reach the program through its environment,
    // args through its command line.
    explicit TestProgram(const std::string& mode, int statusOnTerm = 0,
                         std::vector<std::string> args = {}) {
        if (!dir_.ok()) {
            return;
        }
        // argv points into these strings, so words must stay alive and unchanged until execv. The
        // first word is the program's own path, and a null pointer ends the list.
        std::vector<std::string> words = {FWTEST_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        // The standard input: a pipe that stays open, with nothing to read,
        // until the object goes.
        int in[2];
        // O_CLOEXEC keeps the child from carrying its own copies of both ends past execv; the copy
        // dup2 makes as descriptor 0 stays open. The parent keeps the write end, so a read in the
        // child blocks instead of seeing end of file.
        if (pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        input_ = in[1];
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(in[0], 0) != 0 || !freopen(outPath().c_str(), "w", stdout) ||
                !freopen(errPath().c_str(), "w", stderr)) {
                // _exit leaves out the exit handlers and buffered output copied from the test
                // process. A failed redirection shows as status 126, a failed execv as 127.
                _exit(126);
            }
            // Set after the fork, so the test process keeps its own environment and programs do
            // not affect each other.
            setenv("HUX_RUNTIME_DIR", dir_.path().c_str(), 1);
            setenv("HUX_LOG_FILE", logPath().c_str(), 1);
            setenv("FWTEST_TRACE", tracePath().c_str(), 1);
            setenv("FWTEST_MODE", mode.c_str(), 1);
            setenv("FWTEST_STATUS", std::to_string(statusOnTerm).c_str(), 1);
            execv(FWTEST_PROGRAM, argv.data());
            _exit(127);
        }
        close(in[0]);
    }
    ~TestProgram() {
        // A reaped pid may already belong to another process, so it is not signalled again. The
        // wait leaves no zombie and makes sure the child has ended before dir_ is removed.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) {
            close(input_);
        }
    }

    std::string door() const { return dir_.file("fwtest_door"); }
    std::string logPath() const { return dir_.file("log"); }
    std::string tracePath() const { return dir_.file("trace"); }
    std::string outPath() const { return dir_.file("stdout"); }
    std::string errPath() const { return dir_.file("stderr"); }

    // Waits (bounded) until the program serves its door.
    bool waitForDoor() const {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            if (DoorServer::doorStatus(door().c_str()) == DOOR_SERVED) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits (bounded) until the trace holds `step`.
    bool waitForStep(const std::string& step) const {
        // Rereads the whole trace every 10 ms and compares complete lines: "event" would not match
        // "event FT2".
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            for (const auto& s : steps()) {
                if (s == step) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits (bounded) for the exit: the exit status, or -1 when it did not
    // exit normally in time.
    int waitForExit(std::chrono::milliseconds bound = 20s) {
        // WNOHANG keeps the wait bounded. Death by a signal also gives -1, but then the child is
        // reaped; after a timeout it is not, and the destructor kills it.
        for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // Needs started() to hold: with pid -1, kill addresses every process the caller may signal.
    void signal(int s) const { ::kill(pid_, s); }

    // A trace that does not exist yet reads as no steps, so polling can begin before the program
    // has written anything.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        std::ifstream in(tracePath());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    // The last `n` steps (fewer when there are fewer).
    std::vector<std::string> lastSteps(std::size_t n) const {
        std::vector<std::string> all = steps();
        // The minimum keeps the iterator inside the list: of 3 steps, the last 5 are those 3.
        return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
    }
    std::string log() const { return read(logPath()); }
    std::string out() const { return read(outPath()); }
    std::string err() const { return read(errPath()); }
    // A file that is absent or empty gives an empty string.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool started() const { return pid_ > 0; }

private:
    TempDir dir_;
    int input_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(Framework, ServesItsDoorAndEndsInOrderOnSIGTERM) {
    TestProgram program("", 5);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForDoor()) << program.log();
    // The door is created before doorStart is traced. Without this second wait, the event below
    // could be traced ahead of "doorStart" and upset the expected order.
    ASSERT_TRUE(program.waitForStep("doorStart"));

    DoorClient echo;
    ASSERT_EQ(echo.doorClientInit(program.door().c_str(), 0), 0);
    ASSERT_EQ(echo.setMethodID(0), 0);
    ASSERT_EQ(echo.setParam("hello"), 0);
    ASSERT_EQ(echo.MakeDoorCall(), 0);
    int result = -1;
    std::string text;
    // Returned values are read in the order the service set them: first the number, then the text.
    ASSERT_EQ(echo.getReturn(result), 0);
    ASSERT_EQ(echo.getReturn(text), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, "echo hello");

    HUXSendEvent sender(program.door().c_str(), 2, 0);
    HUXEventFrame frame(3, 1, "FT2");
    // The handler answers 40 plus the event code, so code 1 gives 41. This shows that the event
    // reached the handler and that its answer came back.
    EXPECT_EQ(sender.sendIt(&frame), 41);

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 5);
    // The echo call has no line here because the echo object does not trace. SIGTERM comes before
    // cleanup, and the exit status 5 is the one the handler set.
    const std::vector<std::string> want = {"createApplicationObject", "application", "createWorkAreaObject",
                                           "door", "doorStart", "event FT2", "SIGTERM", "cleanup"};
    EXPECT_EQ(program.steps(), want);
    EXPECT_NE(DoorServer::doorStatus(program.door().c_str()), DOOR_SERVED);
}

TEST(Framework, SIGINTStopsItLikeSIGTERMAndSIGHUPIsIgnoredByADaemon) {
    TestProgram program("", 0);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForStep("doorStart")) << program.log();
    program.signal(SIGHUP);
    program.signal(SIGUSR1);
    // Still serving after both.
    HUXSendEvent sender(program.door().c_str(), 2, 0);
    HUXEventFrame frame(3, 0, "EX1");
    // Code 0 gives 40, an answer only a program that survived both signals can send.
    EXPECT_EQ(sender.sendIt(&frame), 40);
    program.signal(SIGINT);
    EXPECT_EQ(program.waitForExit(), 0);
    // SIGINT is traced as "SIGTERM" because it ends up in the same handler.
    EXPECT_EQ(program.lastSteps(2), (std::vector<std::string>{"SIGTERM", "cleanup"}));
}

// A termination while the program waits reading its standard input (an
// operator's answer that never comes) ends the program at once, and what it
// had left in the standard output's buffer still goes out.
TEST(Framework, TerminationDoesNotWaitForTheStandardInput) {
    TestProgram program("read-input", 6);
    ASSERT_TRUE(program.started());
    // "reading" is traced just before the program blocks on its input, inside doorStart and before
    // the framework's own doorStart is reached.
    ASSERT_TRUE(program.waitForStep("reading")) << program.log();
    program.signal(SIGTERM);
    // Bounded well above the few milliseconds it takes (a sanitizer's exit
    // takes seconds): without the bound it would wait for a line for ever.
    EXPECT_EQ(program.waitForExit(5s), 6);
    // The text has no newline and standard output is a file, so it sits in the buffer until the
    // exit flushes it.
    EXPECT_EQ(program.out(), "said before the read");
    EXPECT_EQ(program.lastSteps(2), (std::vector<std::string>{"SIGTERM", "cleanup"}));
}

// A write to a pipe whose reader has gone fails with EPIPE instead of
// killing the program, which goes on and ends in its own order.
TEST(Framework, AWriteToAClosedPipeFailsInsteadOfKillingTheProgram) {
    TestProgram program("write-pipe", 0);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForStep("doorStart")) << program.log();
    ASSERT_TRUE(program.waitForDoor());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    const std::vector<std::string> want = {"createApplicationObject", "application", "createWorkAreaObject", "door",
                                           "doorStart", "write EPIPE", "SIGTERM", "cleanup"};
    // "write EPIPE" between doorStart and SIGTERM shows that the write returned with an error and
    // the program carried on to a normal end.
    EXPECT_EQ(program.steps(), want);
}

// Start-up failures (and a loop that dies): each ends with its status and
// log line, runs cleanup once the application exists, and leaves no door
// served.
struct Failure {
    // The mode selects where the program fails. The logged text need only occur somewhere in the
    // log, while the steps must equal the whole trace.
    const char* mode;
    int status;
    const char* logged;
    std::vector<std::string> steps;
};

TEST(Framework, FailedStartUpEndsWithAClearStatus) {
    // With app-null there is no application, hence no cleanup step. The two modes that break in
    // createWorkArea share one exit status, and the log line tells them apart; both have already
    // created the door, so the final check shows it is no longer served.
    const Failure failures[] = {
        {"app-null", HUX_EXIT_APPLICATION_CREATE_FAILED, "APPLICATION_CREATE_FAILED",
         {"createApplicationObject"}},
        {"workarea-null", HUX_EXIT_WORKAREA_CREATE_FAILED, "WORKAREA_CREATE_FAILED",
         {"createApplicationObject", "application", "createWorkAreaObject", "cleanup"}},
        {"workarea-fail", HUX_EXIT_WORKAREA_INIT_FAILED, "WORKAREA_INIT_FAILED",
         {"createApplicationObject", "application", "createWorkAreaObject", "door", "cleanup"}},
        {"workarea-throw", HUX_EXIT_WORKAREA_INIT_FAILED, "APPLICATION_STEP_FAILED: FWTEST: createWorkArea failed: work area broke",
         {"createApplicationObject", "application", "createWorkAreaObject", "door", "cleanup"}},
        {"loop-throw", HUX_EXIT_EVENT_LOOP_FAILED, "APPLICATION_STEP_FAILED: FWTEST: handleEvents failed: loop broke",
         {"createApplicationObject", "application", "createWorkAreaObject", "door", "doorStart", "cleanup"}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.mode);
        TestProgram program(f.mode);
        ASSERT_TRUE(program.started());
        // No signal is sent: the program must end by itself.
        EXPECT_EQ(program.waitForExit(), f.status);
        EXPECT_EQ(program.steps(), f.steps);
        EXPECT_NE(program.log().find(f.logged), std::string::npos) << program.log();
        EXPECT_NE(DoorServer::doorStatus(program.door().c_str()), DOOR_SERVED);
    }
}

TEST(Framework, HelpAndBadFlagsEndBeforeTheWorkArea) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    // Both streams are compared exactly, so help must leave standard error empty and a bad flag
    // must leave standard output empty.
    const Case cases[] = {
        {{"-h"}, 0, "usage: FWTEST\n", ""},
        {{"-q"}, HUX_EXIT_USAGE, "", "FWTEST: unknown flag -q\nusage: FWTEST\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TestProgram program("", 0, c.args);
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitForExit(), c.status);
        EXPECT_EQ(program.out(), c.out);
        EXPECT_EQ(program.err(), c.err);
        // Flags are handled once the application exists but before a work area is asked for, and
        // cleanup still runs on this early way out.
        const std::vector<std::string> want = {"createApplicationObject", "application", "cleanup"};
        EXPECT_EQ(program.steps(), want);
    }
}

}  // namespace
