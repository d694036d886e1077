// Runs kipd as a separate process beside a running platsim (SimProcess): in
// the simulator's runtime directory, as the invoking user, logging to a file
// of its own. Every wait is bounded; the destructor stops the process.
#pragma once

#include <sys/types.h>

#include <string>

#include "ChildProcess.h"

class KipdProcess {
public:
    // `dir`: the directory of the run (the log goes there); `runtimeDir`:
    // the HUX_RUNTIME_DIR of the doors.
    KipdProcess(std::string dir, std::string runtimeDir, std::string name = "kipd");
    ~KipdProcess();
    KipdProcess(const KipdProcess&) = delete;
    KipdProcess& operator=(const KipdProcess&) = delete;

    // Starts kipd and waits (at most `timeoutMs`) until its door serves and
    // its start-up is done. False, with the reason in error(), otherwise.
    bool start(int timeoutMs = 20000);
    // Starts kipd without waiting for anything.
    bool launch();
    // Waits at most `timeoutMs` for the process to end: true and its status
    // as waitpid gives it, or false while it still runs.
    bool waitExit(int timeoutMs, int& status);
    // SIGTERM, then at most `timeoutMs` (then SIGKILL): the waitpid status,
    // or -1 when it was not running.
    int stop(int timeoutMs = 30000);
    bool running();

    pid_t pid() const { return child_.pid(); }
    const std::string& logFile() const { return logFile_; }
    std::string logText() const;
    // Whether the log holds `needle` within `timeoutMs`.
    bool waitForLog(const std::string& needle, int timeoutMs) const;
    const std::string& error() const { return error_; }

    static std::string programPath();

private:
    std::string runtimeDir_;
    std::string logFile_;
    std::string error_;
    ChildProcess child_;
};
