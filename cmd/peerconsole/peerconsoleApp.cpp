// The command's frame: flags, usage, and the run up to the console session
// (permission check, lock file, power check and power-on).
#include "peerconsoleApp.h"

#include <libintl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "HuxDoors.h"
#include "MsgLib.h"
#include "OtherSCPowerControl.h"
#include "Permissions.h"
#include "ResourceProxy.h"
#include "YesNo.h"
#include "peerconsoleSettings.h"
#include "peerconsoleText.h"

namespace {

constexpr const char* kSource = "peerconsoleApp.cpp";

// A registration with a resource lock, ended when the scope is left.
class ResourceRegistration {
public:
    ResourceRegistration(ResourceProxy& lock, int mode, int timeout)
        : lock_(lock), result_(lock.registerClient(mode, timeout)) {}
    ~ResourceRegistration() {
        if (result_ == 0) lock_.unregisterClient();
    }
    ResourceRegistration(const ResourceRegistration&) = delete;
    ResourceRegistration& operator=(const ResourceRegistration&) = delete;

    int result() const { return result_; }

private:
    ResourceProxy& lock_;
    const int result_;
};

}  // namespace

peerconsoleApp::peerconsoleApp(const char* name) : Application(name, APP_LOGGING) {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: peerconsoleApp(void)");
    // Every command line that cannot be used ends alike, apart from the
    // statuses of the platform's failures.
    setUsageExitStatus(PC_EXIT_BAD_FLAGS);
}

peerconsoleApp::~peerconsoleApp() { MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: ~peerconsoleApp(void)"); }

void peerconsoleApp::terminateApplication() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: terminateApplication()");
    Application::terminateApplication();
}

// The flag is set before the file is removed, so an acquireLock that gets the mutex afterwards
// cannot create a new file. The inner scope gives the mutex back first because releaseLock takes
// the same non-recursive mutex and would otherwise deadlock.
void peerconsoleApp::cleanup() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: cleanup()");
    {
        std::lock_guard<std::mutex> guard(lockMutex_);
        lockClosed_ = true;
    }
    releaseLock(getPeerconsoleSettings().lockPath);
}

// Destructors of the caller's locals do not run on this path, so whatever must be undone, such as
// a resource registration, has to be released before the call.
void peerconsoleApp::endWith(int status) {
    powerControl_.reset();
    setExitStatus(status);
    terminateApplication();
    // terminateApplication does not return; this keeps the promise if an
    // override ever did.
    std::_Exit(status);
}

int peerconsoleApp::registerApplicationCommandLineFlags() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: registerApplicationCommandLineFlags()");
    if (addCommandLineFlags("h", hFlagList, "y", yFlagList, "n", nFlagList, nullptr) != 0) {
        MSG_LOG(kSource, MSG_ERROR, COULD_NOT_REGISTER_FLAGS);
        say(stderr, "Unable to register flags.\n");
        setExitStatus(PC_EXIT_FLAGS_NOT_REGISTERED);
        terminateApplication();
    }
    return 0;
}

// The command takes flags only.
int peerconsoleApp::registerCommandArg(const char*) { return -1; }

int peerconsoleApp::checkCommandLineDependencies() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: checkCommandLineDependencies()");
    answerMode = ASK;
    if (!yFlagList.empty() && !nFlagList.empty()) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_FLAG_COMBINATION, "Both -y and -n flags set");
        say(stderr, "Invalid flag combination. Both -y and ", "-n flags set.\n");
        // The status has to be set before usage(), which picks its output stream by it and then
        // ends the command.
        setExitStatus(PC_EXIT_BAD_FLAGS);
        usage();
    }
    if (!yFlagList.empty()) {
        answerMode = ANSWER_YES;
    } else if (!nFlagList.empty()) {
        answerMode = ANSWER_NO;
    }
    return 0;
}

void peerconsoleApp::usage() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: usage()");
    std::FILE* out = getExitStatus() == 0 ? stdout : stderr;
    std::fputs(gettext("\nusage:\n   "), out);
    std::fputs(getAppName(), out);
    std::fputs(gettext(" [-y|-n]\n   "), out);
    std::fprintf(out, gettext("%s -h\n\n"), getAppName());
    flushOperatorText(out);
    terminateApplication();
}

bool peerconsoleApp::askYesNo() {
    switch (answerMode) {
    case ANSWER_YES:
        say(stdout, "(yes/no)? Yes\n");
        return true;
    case ANSWER_NO:
        say(stdout, "(yes/no)? No\n");
        return false;
    default: {
        flushOperatorText(stdout);
        bool yes = false;
        yesNo("", yes);
        return yes;
    }
    }
}

int peerconsoleApp::handleEvents() {
    MSG_LOG(kSource, MSG_TRACE, 0, "peerconsoleApp :: handleEvents()");
    const peerconsoleSettings& settings = getPeerconsoleSettings();
    if (checkPlatAdminPermissions(static_cast<int>(getuid())) != 0) {
        MSG_LOG(kSource, MSG_ERROR, INVALID_PERMISSIONS);
        say(stderr, "ERROR: You must have platform ", "administrator service ",
            "privileges to run this command.\n");
        endWith(PC_EXIT_NO_PERMISSION);
    }
    int locked = 0;
    {
        // Taking the lock makes the lock file: a stop meanwhile waits until
        // the file is complete, so that cleanup finds it whole.
        Change change(*this);
        locked = acquireLock(settings.lockPath);
    }
    endIfStopped();
    if (locked != 0) {
        // Not a success: the operator got no session.
        setExitStatus(PC_EXIT_NO_LOCK);
        return 0;
    }

    powerControl_.reset(new (std::nothrow) OtherSCPowerControl());
    if (!powerControl_) {
        say(stderr, "Unable to power on other SC\n");
        MSG_LOG(kSource, MSG_ERROR, MEM_ALLOC_FAILED, "otherSC PowerControl Object");
        endWith(PC_EXIT_NO_POWER_CONTROL);
    }

    say(stdout, "Attempting to determine remote SC power state. ", "This may take some time.", "\n");
    int result = 0;
    if (!waitForPower(result)) {
        if (result == FAILED_TO_GET_SYSTEM_LOCK || result == POWER_FAILED_DETERMINING_PRESENCE) {
            say(stderr, "Unable to determine other SC presence", "\n");
            MSG_LOG(kSource, MSG_ERROR, LSC_UNABLE_TO_DETERMINE_OSC_PRESENCE);
            endWith(PC_EXIT_NO_PRESENCE);
        }
        if (result == COMPONENT_NOT_PRESENT) {
            say(stderr, "Other SC is not present. ", "Unable to connect other SC\n");
            MSG_LOG(kSource, MSG_ERROR, OSC_NOT_PRESENT);
            endWith(PC_EXIT_NOT_PRESENT);
        }
        if (result != 0) {
            say(stderr, "Unable to determine power state of ", "other SC. Make sure the breaker", " is on.\n");
            // The breaker is one cause; the service's own answer says more.
            const std::string reason = resultReason(SCPOWER_DOOR, result);
            sayPowerControlFailure("the power state query", result, reason);
            MSG_LOG(kSource, MSG_ERROR, LSC_UNABLE_TO_DETERMINE_POWER_STATE_OF_OSC, result, reason);
            endWith(PC_EXIT_NO_POWER_STATE);
        }
        powerOnOtherSC();
    }

    // A failed connection may have left it on: that status is told first.
    if (connectToRemoteSC() != 0) {
        powerControl_.reset();
        MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_CONNECT_TO_OSC);
        endWith(PC_EXIT_CONNECT_FAILED);
    }
    endIfStopped();
    MSG_LOG(kSource, MSG_NOTICE, 0, "Successfully connect->disconnect to other SC ");
    powerControl_.reset();
    setExitStatus(PC_EXIT_OK);
    return 0;
}

bool peerconsoleApp::waitForPower(int& result) {
    const auto interval = getPeerconsoleSettings().pollInterval;
    for (int query = 0; query < POWER_QUERIES; ++query) {
        bool powered = false;
        result = powerControl_->getOtherSCPowerState(powered);
        if (powered) return true;
        // A service nobody serves will not answer the next round either.
        if (doorUnreachable(result)) return false;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

// The other SC is present but off: powered on when the operator wants it,
// under the power-on resource lock.
void peerconsoleApp::powerOnOtherSC() {
    say(stdout, "The other SC is not powered on.\n", "Do you want to try to power it on ");
    if (!askYesNo()) {
        powerControl_.reset();
        MSG_LOG(kSource, MSG_NOTICE, 0, "Other SC is powered off");
        endWith(PC_EXIT_OK);
    }
    ResourceProxy lock(RESOURCE_SC_POWER, NOKD_DOOR);
    int result = 0;
    int registered = 0;
    {
        Change change(*this);
        ResourceRegistration registration(lock, 1, 60);
        // Never powered on without the lock: another program may be changing
        // the SC's power meanwhile.
        registered = registration.result();
        if (registered != 0) {
            MSG_LOG(kSource, MSG_ERROR, FAILED_TO_GET_SYSTEM_LOCK, registered);
        } else {
            result = powerControl_->powerOnOtherSC(0);
        }
    }
    if (registered != 0 || result != 0) {
        powerControl_.reset();
        say(stderr, "Unable to power on other SC.", "Verify the breaker is on.", "\n");
        const int failed = registered != 0 ? registered : result;
        const std::string reason =
            registered != 0 ? resultReason(NOKD_DOOR, registered) : resultReason(SCPOWER_DOOR, result);
        if (registered == 0) {
            sayPowerControlFailure("the power-on", result, reason);
        } else if (doorUnreachable(registered)) {
            // The breaker is not the cause when the lock's daemon is not there.
            sayDaemonUnreachable(reason);
        } else {
            sayFailure("cannot take the power-on lock of", NOKD_DOOR, reason);
        }
        MSG_LOG(kSource, MSG_ERROR, UNABLE_TO_POWER_ON_OTHER_SC, failed, reason);
        endWith(PC_EXIT_POWER_ON_FAILED);
    }
    MSG_LOG(kSource, MSG_NOTICE, 0, "Other SC successfully powered on");
    endIfStopped();
}

void peerconsoleApp::outputLost(const char* stream, int error) {
    // Once the command is ending, what it still has to say is lost anyway.
    if (getExitState() || outputLost_.exchange(true)) return;
    MSG_LOG(kSource, MSG_ERROR, OUTPUT_WRITE_FAILED, stream, std::strerror(error));
    if (std::strcmp(stream, "standard error") != 0) sayFailure("cannot write to the", stream, std::strerror(error));
    stop(SIGPIPE, false);
}

void peerconsoleApp::stop(int signal, bool keyboard) {
    std::unique_lock<std::mutex> guard(stopMutex_);
    if (inSession_) {
        if (keyboard) return;
        terminationAsked_ = true;
        if (const pid_t child = sessionChild_; child > 0) kill(child, SIGTERM);
        return;
    }
    if (changing_) {
        if (keptSignal_ == 0) keptSignal_ = signal;
        return;
    }
    // Set before any other thread can end the command, so whichever ends it
    // ends with this status.
    stopTaken_ = true;
    if (getExitStatus() == 0) setExitStatus(128 + signal);
    guard.unlock();
    terminateApplication();
}

void peerconsoleApp::beginChange() {
    std::unique_lock<std::mutex> guard(stopMutex_);
    if (stopTaken_) {
        // Another thread is ending the command: this one only waits for the end.
        guard.unlock();
        terminateApplication();
    }
    changing_ = true;
}

void peerconsoleApp::endChange() {
    std::lock_guard<std::mutex> guard(stopMutex_);
    changing_ = false;
}

void peerconsoleApp::endIfStopped() {
    int signal = 0;
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        signal = keptSignal_;
    }
    if (signal == 0) return;
    powerControl_.reset();
    stop(signal, false);
}

void peerconsoleApp::handleSIGINT() { stop(SIGINT, true); }

void peerconsoleApp::handleSIGQUIT() { stop(SIGQUIT, true); }

void peerconsoleApp::handleSIGTERM() {
    // SIGTERM itself, or the hang-up the framework hands on as a termination.
    const int signal = getHandledSignal();
    stop(signal > 0 ? signal : SIGTERM, false);
}
