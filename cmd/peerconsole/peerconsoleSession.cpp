// The console session: the other SC's TTY connection switched on, the
// terminal program run in a child process, the connection switched off.
#include <fcntl.h>
#include <libintl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "DoorStatus.h"
#include "HuxDoors.h"
#include "MsgLib.h"
#include "SCCSRProxy.h"
#include "peerconsoleApp.h"
#include "peerconsoleSettings.h"
#include "peerconsoleText.h"

namespace {

constexpr const char* kSource = "peerconsoleSession.cpp";
constexpr unsigned kOtherSCObject = 592;

void saySetting() { say(stdout, "Attempting to set TTY connection state. ", "This may take some time.", "\n"); }

// In the child: default actions and no blocked signals, as a program
// started from a shell expects (the framework blocks its signals in every
// thread, and a blocked mask survives exec).
void resetSignalsForChild() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2}) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The terminal program could not be started: the operator's line, with what
// failed (the program's path, or the step before it) and why.
void sayInvokeFailure(const std::string& what, int error) {
    errno = 0;
    std::fprintf(stderr, "%s %s: %s\n", gettext("Unable to invoke tip console session."), what.c_str(),
                 std::strerror(error));
    flushOperatorText(stderr);
}

// What the child reported before its program started: the error number of
// a failed execv, or 0 when the pipe closed without a word (the program
// runs).
int readExecError(int fd) {
    int error = 0;
    ssize_t n = 0;
    do {
        n = read(fd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Switches the connection off after a session: 0, or the failed result.
int dropConnection(const SCCSRProxy& sc) {
    saySetting();
    const int result = sc.setTTYConnect(hux::OFF);
    if (result != 0) {
        say(stderr, "Failed to drop the tty connection.", "\n");
        MSG_LOG(kSource, MSG_ERROR, FAILED_TO_DISABLE_TTY_CONNECTION, "setTTYConnect()", result);
    }
    return result;
}

}  // namespace

int peerconsoleApp::runSession(const SCCSRProxy& sc) {
    const std::string& tip = getPeerconsoleSettings().tipPath;
    char arg0[] = "tip";
    char arg1[] = "hardwire";
    char* argv[] = {arg0, arg1, nullptr};

    // Nothing buffered may reach the terminal twice or after the child's
    // output.
    flushOperatorText(stdout);
    flushOperatorText(stderr);
    // A stop that came while the connection was switched on: no session.
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        if (keptSignal_ == 0) inSession_ = true;
    }
    if (!inSession_) return dropConnection(sc);
    struct SessionEnd {
        peerconsoleApp& app;
        ~SessionEnd() {
            std::lock_guard<std::mutex> guard(app.stopMutex_);
            app.inSession_ = false;
        }
    } sessionEnd{*this};
    // The child only resets its signals and runs the program: it shares the
    // parent's memory image with the framework's other thread, so it takes
    // no lock (no logging, no stdio). What it has to say goes through a
    // pipe that the program's start closes: the error number of a failed
    // execv.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        sayInvokeFailure("pipe", error);
        MSG_LOG(kSource, MSG_ERROR, FORK_FAILED, -1);
        return -1;
    }
    FileDescriptor reportIn(report[0]);
    FileDescriptor reportOut(report[1]);
    MSG_LOG(kSource, MSG_TRACE, 0, "In child process.");
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        sayInvokeFailure("fork", error);
        MSG_LOG(kSource, MSG_ERROR, FORK_FAILED, -1);
        return -1;
    }
    if (child == 0) {
        resetSignalsForChild();
        execv(tip.c_str(), argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(reportOut.get(), &error, sizeof error);
        _exit(1);
    }
    reportOut.reset();
    const int execError = readExecError(reportIn.get());
    if (execError != 0) {
        sayInvokeFailure(tip, execError);
        MSG_LOG(kSource, MSG_ERROR, EXEC_FAILED, tip, execError);
    }

    sessionChild_ = child;
    if (terminationAsked_) kill(child, SIGTERM);

    // This child only, and an interrupted wait is waited again.
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int waitError = errno;
    sessionChild_ = -1;
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        inSession_ = false;
    }
    if (waited == child) {
        MSG_LOG(kSource, MSG_TRACE, 0, "In parent process.");
        const int result = dropConnection(sc);
        // No session was held: a failure even when the connection is off.
        return result != 0 ? result : (execError != 0 ? EXEC_FAILED : 0);
    }
    say(stderr, "Failed to drop the tty connection.", "\n");
    MSG_LOG(kSource, MSG_ERROR, WAIT_CALL_FAILED, static_cast<int>(child), waited < 0 ? waitError : waited);
    const int result = dropConnection(sc);
    return result != 0 ? result : waited;
}

int peerconsoleApp::promptUser() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: promptUser()");
    say(stdout, "About to connect to other SC. ", "Do you want to continue");
    return askYesNo() ? 0 : 1;
}

int peerconsoleApp::connectToRemoteSC() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: connectToOtherSc()");
    std::unique_ptr<SCCSRProxy> sc;
    try {
        sc = std::make_unique<SCCSRProxy>(kOtherSCObject, NOKD_DOOR);
    } catch (int thrown) {
        // The board proxy could not be bound: no connection, and the
        // command still ends through its own clean-up.
        sayDaemonUnreachable(resultReason(NOKD_DOOR, DOORERR_NOT_BOUND));
        return thrown != 0 ? thrown : -1;
    } catch (const std::bad_alloc&) {
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "SCCSRProxy");
        return MEM_ALLOC_FAILED;
    }

    say(stdout, "Attempting to get TTY connection state. ", "This may take some time.", "\n");
    // Off unless the SC says otherwise, so a failed read leads to a switch-on.
    hux::OnOff state = hux::OFF;
    if (const int result = sc->getTTYConnect(state); result != 0) {
        if (doorUnreachable(result)) {
            // Nobody serves the door: no switch could work either, so the
            // operator is not asked.
            sayDaemonUnreachable(resultReason(NOKD_DOOR, result));
            MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_OBTAIN_TTY_CONNECTION_STATUS, "getTTYConnect()", result);
            return result;
        }
        state = hux::OFF;
        say(stderr, "Unable to obtain tty connection status.", "\n");
        MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_OBTAIN_TTY_CONNECTION_STATUS, "getTTYConnect()", result);
    } else {
        say(stdout, state == hux::ON ? "TTY connection is ON." : "TTY connection is OFF.", "\n");
    }

    const bool goOn = promptUser() == 0;
    // From here until the connection is off again the command changes it:
    // a signal meanwhile ends the command only then.
    Change change(*this);
    if (!goOn) {
        saySetting();
        const int result = sc->setTTYConnect(hux::OFF);
        if (result != 0 && state != hux::OFF) {
            MSG_LOG(kSource, MSG_ERROR, FAILED_TO_DISABLE_TTY_CONNECTION, "setTTYConnect()", result);
        }
        return result;
    }
    if (state != hux::ON) {
        saySetting();
        if (const int result = sc->setTTYConnect(hux::ON); result != 0) {
            say(stderr, "Unable to create tty connection.", "\n");
            MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_CREATE_TTY_CONNECTION, "setTTYConnect()", result);
            return result;
        }
    } else {
        MSG_LOG(kSource, MSG_NOTICE, 0, "TTY connection is already ON.");
    }
    return runSession(*sc);
}

