// The application object: the program's name, its command-line flags, its
// exit state (true once the program is to stop) and exit status (what the
// process ends with), and the hooks through which the framework hands it
// signals. Signals are taken by a thread of the framework with sigwait, so
// the handle... hooks run as ordinary code on that thread, never in signal
// context, and may lock, log and wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class Application {
public:
    using FlagList = std::vector<std::string>;

    // Application flags.
    static constexpr int APP_DAEMON = 1;   // a daemon: a hang-up is ignored
    static constexpr int APP_LOGGING = 2;  // logs its start and end

    Application(const char* name, int flags);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Ends the program: sets the exit state, runs cleanup() and ends the
    // process with the exit status, after flushing the standard output and
    // error (never the input, whose lock a thread waiting for a line holds).
    // The first caller does this; a caller on another thread meanwhile
    // waits for the end. Does not return.
    virtual void terminateApplication();
    // The program's work after start-up; by default nothing. The framework
    // ends the process with the exit status when it returns.
    virtual int handleEvents();
    // Takes one command-line operand (a word that is not a flag): 0 to
    // accept it. By default operands are kept (getCommandArgs).
    virtual int registerCommandArg(const char* arg);
    // Checks the flags given, after they are read: 0 to go on.
    virtual int checkCommandLineDependencies();
    // Registers the program's flags (addCommandLineFlags): 0 when done.
    virtual int registerApplicationCommandLineFlags();
    // Shows how to call the program; by default a line with its name.
    virtual void usage();
    // Further signals the program wants handed to handleAdditionalSignals.
    virtual std::vector<int> getAdditionalSignals();
    virtual void handleAdditionalSignals(int signal);
    // SIGINT and SIGQUIT stop the program as SIGTERM does.
    virtual void handleSIGINT();
    // Sets the exit state and terminates. A command (not a daemon) that has
    // set no status of its own ends as a shell reports a program killed by
    // the signal: 128 + the signal's number.
    virtual void handleSIGTERM();
    virtual void handleSIGQUIT();
    // Logged and otherwise ignored.
    virtual void handleSIGUSR1();
    virtual void handleSIGUSR2();
    // Releases what the program holds before the process ends; by default
    // nothing.
    virtual void cleanup();

    const char* getAppName() const { return name_.c_str(); }
    int getAppFlags() const { return flags_; }

    bool getExitState() const { return exitState_.load(); }
    void setExitState(bool state);
    // Waits until the exit state is set or `timeout` has passed: the state.
    bool waitForExitState(std::chrono::milliseconds timeout) const;
    int getExitStatus() const { return exitStatus_.load(); }
    void setExitStatus(int status) { exitStatus_.store(status); }
    // The status the framework ends with when it cannot read the command
    // line (HUX_EXIT_USAGE unless the program chose another).
    int getUsageExitStatus() const { return usageExitStatus_; }
    void setUsageExitStatus(int status) { usageExitStatus_ = status; }

    // Registers flags with the lists that collect them:
    //   addCommandLineFlags("h", hList, "y", yList, "d:", dList[, nullptr])
    // A flag is one letter or digit; a trailing ':' means it takes a value,
    // which is appended to its list (a flag without value appends "").
    // 0, or -1 for a malformed or repeated flag (nothing after it is taken).
    template <class... Rest>
    int addCommandLineFlags(const char* flag, FlagList& list, Rest&&... rest) {
        if (addCommandLineFlag(flag, list) != 0) {
            return -1;
        }
        if constexpr (sizeof...(rest) == 0) {
            return 0;
        } else {
            return addCommandLineFlags(std::forward<Rest>(rest)...);
        }
    }
    int addCommandLineFlags(std::nullptr_t) { return 0; }
    int addCommandLineFlag(const char* flag, FlagList& list);

    // Reads the command line against the registered flags: 0, or -1 with a
    // line on the error stream for an unknown flag or a missing value.
    // "-h" and "--help" ask for the usage text whether or not the program
    // registered -h; no other word starting with "--" is a flag.
    int parseCommandLine(int argc, char** argv);
    bool helpRequested() const { return help_; }
    const std::vector<std::string>& getCommandArgs() const { return operands_; }

    // Hands one signal to its hook (the framework's signal thread calls it).
    void dispatchSignal(int signal);
    // The signal whose hook runs or last ran, 0 before any.
    int getHandledSignal() const { return handledSignal_.load(); }

private:
    struct Flag {
        char letter;
        bool takesValue;
        FlagList* list;
    };

    // A command line that cannot be read: a line on the error stream and in
    // the log; -1.
    int commandLineError(const std::string& what);

    std::string name_;
    int flags_;
    std::atomic<bool> exitState_{false};
    std::atomic<int> exitStatus_{0};
    int usageExitStatus_;
    std::atomic<int> handledSignal_{0};
    mutable std::mutex exitMutex_;
    mutable std::condition_variable exitChanged_;
    std::vector<Flag> registered_;
    std::vector<std::string> operands_;
    bool help_ = false;
};

// The application object the framework made (null before it exists).
namespace hux {
extern Application* theApplication;  // in namespace hux, like every platform global
}  // namespace hux
using hux::theApplication;
