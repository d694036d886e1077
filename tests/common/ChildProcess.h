// A program a test runs as a child process: started with an environment of
// its own, stopped with SIGTERM and, after a bounded wait, SIGKILL. Every
// wait is bounded; the destructor stops the process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` after its name, in this process's
    // environment with the "NAME=value" entries of `env` in place of the
    // same names. False, with the reason in `error`, when it cannot start.
    bool spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string& error);
    // True and the status as waitpid gives it when the process has ended,
    // without waiting.
    bool exited(int& status);
    // Waits at most `timeoutMs` for the process to end: true and its status,
    // or false while it still runs.
    bool waitExit(int timeoutMs, int& status);
    // SIGTERM, then at most `timeoutMs` (then SIGKILL): the waitpid status,
    // or -1 when it was not running.
    int stop(int timeoutMs = 10000);
    // Ends the process at once with SIGKILL (a daemon that died).
    void kill();
    bool running();

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A whole text file, empty when it cannot be read (a log, for a failure
// message).
std::string fileText(const std::string& path);
