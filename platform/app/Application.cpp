/*
 * Carries a program from its command line to its end. Flags registered with addCommandLineFlag()
 * must be in place before parseCommandLine() runs, which fills their lists or stops at the first
 * error. dispatchSignal() records the signal and calls its handler; the default interrupt,
 * terminate and quit handlers all meet in handleSIGTERM(), which picks the exit status and ends
 * the process. The exit state is shared between threads: setting it wakes whoever sits in
 * waitForExitState().
 */
#include "Application.h"

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AppTermination.h"
#include "MsgLib.h"
#include "PseudoMain.h"

Application* hux::theApplication = nullptr;

Application::Application(const char* name, int flags)
    : name_(name ? name : ""), flags_(flags), usageExitStatus_(HUX_EXIT_USAGE) {}

Application::~Application() = default;

void Application::setExitState(bool state) {
    {
        // Stored under the mutex so that a waiter which has just tested the state, but is not yet
        // asleep, cannot miss the notification.
        std::lock_guard<std::mutex> lock(exitMutex_);
        exitState_.store(state);
    }
    exitChanged_.notify_all();
}

// Returns at once when the state is already true; false means the timeout passed with the state
// still false. The predicate absorbs spurious wake-ups.
bool Application::waitForExitState(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(exitMutex_);
    exitChanged_.wait_for(lock, timeout, [this] { return exitState_.load(); });
    return exitState_.load();
}

void Application::terminateApplication() {
    // A caller that is refused the claim waits for the end here rather than running the steps
    // below as well.
    if (!appTermination::claim()) {
        appTermination::waitForEnd();
    }
    setExitState(true);
    if (appTermination::startCleanup()) {
        try {
            cleanup();
        } catch (...) {
            // The process ends whatever cleanup did.
        }
    }
    // Read after cleanup(), so a status set during cleanup is the one that is logged and passed
    // on.
    const int status = getExitStatus();
    if (flags_ & APP_LOGGING) {
        MSG_LOG("Application", MSG_NOTICE, APPLICATION_EXIT, name_, status);
    }
    appTermination::endProcess(status);
}

int Application::handleEvents() { return 0; }

int Application::registerCommandArg(const char* arg) {
    operands_.emplace_back(arg);
    return 0;
}

int Application::checkCommandLineDependencies() { return 0; }

int Application::registerApplicationCommandLineFlags() { return 0; }

void Application::usage() {
    std::FILE* out = getExitStatus() == 0 ? stdout : stderr;
    std::fprintf(out, "usage: %s\n", name_.c_str());
}

std::vector<int> Application::getAdditionalSignals() { return {}; }

void Application::handleAdditionalSignals(int) {}

void Application::handleSIGINT() { handleSIGTERM(); }

void Application::handleSIGTERM() {
    // A command that had no error so far reports 128 plus the signal: SIGTERM, 15, gives 143. A
    // status already set is kept, and a daemon keeps its own.
    if (!(flags_ & APP_DAEMON) && getExitStatus() == 0) {
        if (const int signal = getHandledSignal(); signal > 0) setExitStatus(128 + signal);
    }
    setExitState(true);
    terminateApplication();
}

void Application::handleSIGQUIT() { handleSIGTERM(); }

void Application::handleSIGUSR1() {}

void Application::handleSIGUSR2() {}

void Application::cleanup() {}

int Application::addCommandLineFlag(const char* flag, FlagList& list) {
    // Accepts one letter or digit, optionally followed by a single colon: "v" is a plain flag,
    // "f:" takes a value, "fx" and "f:x" are refused. A letter can be registered once.
    if (!flag || !std::isalnum(static_cast<unsigned char>(flag[0])) ||
        (flag[1] != '\0' && !(flag[1] == ':' && flag[2] == '\0'))) {
        return -1;
    }
    for (const auto& f : registered_) {
        if (f.letter == flag[0]) {
            return -1;
        }
    }
    // Only the address of the list is kept, so the list must outlive parsing.
    registered_.push_back({flag[0], flag[1] == ':', &list});
    return 0;
}

int Application::commandLineError(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), what.c_str());
    MSG_LOG("Application", MSG_ERROR, INVALID_ARG_RECEIVED, what);
    return -1;
}

int Application::parseCommandLine(int argc, char** argv) {
    bool flagsEnded = false;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* arg = argv[i];
        // A lone "-" counts as an operand, and so does every word after "--".
        if (flagsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (registerCommandArg(arg) != 0) {
                return commandLineError(std::string("unexpected argument ") + arg);
            }
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            flagsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            if (std::strcmp(arg, "--help") != 0) {
                return commandLineError(std::string("unknown flag ") + arg);
            }
            help_ = true;
            continue;
        }
        // Walks the letters of one word. With "a" and "f:" registered, "-afx" adds an empty entry
        // for a and "x" for f.
        for (const char* p = arg + 1; *p; ++p) {
            const Flag* flag = nullptr;
            for (const auto& f : registered_) {
                if (f.letter == *p) {
                    flag = &f;
                }
            }
            // Sets help even if the program registered its own h, which is then recorded as well.
            if (*p == 'h') {
                help_ = true;
            }
            if (!flag) {
                if (*p == 'h') {
                    continue;
                }
                return commandLineError(std::string("unknown flag -") + *p);
            }
            if (!flag->takesValue) {
                // One empty entry per occurrence, so the list size tells how often the flag was
                // given.
                flag->list->emplace_back();
                continue;
            }
            // The value is the rest of this word, or the next word.
            if (p[1] != '\0') {
                flag->list->emplace_back(p + 1);
            } else if (i + 1 < argc && argv[i + 1]) {
                // The next word is taken whatever it looks like: "-f -x" gives f the value "-x".
                // The increment keeps it from being parsed again.
                flag->list->emplace_back(argv[++i]);
            } else {
                return commandLineError(std::string("flag -") + *p + " needs a value");
            }
            break;
        }
    }
    return 0;
}

void Application::dispatchSignal(int signal) {
    MSG_LOG("Application", MSG_TRACE, APPLICATION_SIGNAL, name_, signal);
    // Stored before the handler runs, because handleSIGTERM() derives the exit status from it.
    handledSignal_.store(signal);
    switch (signal) {
    case SIGINT:
        handleSIGINT();
        break;
    case SIGTERM:
        handleSIGTERM();
        break;
    case SIGQUIT:
        handleSIGQUIT();
        break;
    case SIGUSR1:
        handleSIGUSR1();
        break;
    case SIGUSR2:
        handleSIGUSR2();
        break;
    case SIGHUP:
        // A daemon has no terminal to lose; a command ends with its session.
        if (!(flags_ & APP_DAEMON)) {
            handleSIGTERM();
        }
        break;
    default:
        handleAdditionalSignals(signal);
        break;
    }
}
