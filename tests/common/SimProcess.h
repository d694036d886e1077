// Runs platsim as a separate process for a test: a fresh temporary
// directory holds the runtime directory (HUX_RUNTIME_DIR, also set in the
// test process so the door globals point there), the state directory, the
// platform description and the log. Every wait is bounded; the destructor
// stops the process and removes the directory.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

class SimProcess {
public:
    explicit SimProcess(nlohmann::json platform = nlohmann::json::object());
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Writes the description, starts platsim and waits (at most
    // `timeoutMs`) until its control door is served. False on failure, with
    // the reason in error().
    bool start(int timeoutMs = 10000);
    // SIGTERM, then waits at most `timeoutMs` (then SIGKILL). The exit
    // status as waitpid gives it, or -1 when it was not running.
    int stop(int timeoutMs = 10000);
    // Ends the process at once with SIGKILL (a daemon that died).
    void kill();
    bool running();

    pid_t pid() const { return child_.pid(); }
    const std::string& dir() const { return dir_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& stateDir() const { return stateDir_; }
    const std::string& logFile() const { return logFile_; }
    const std::string& error() const { return error_; }
    // The log's contents, for a failure message.
    std::string logText() const;

    nlohmann::json& platform() { return platform_; }

    // Where the platsim program is.
    static std::string programPath();

private:
    nlohmann::json platform_;
    std::string dir_;
    std::string runtimeDir_;
    std::string stateDir_;
    std::string logFile_;
    std::string error_;
    ChildProcess child_;
};
