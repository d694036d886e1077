// Runs a program as a process for a test: its standard input is a pipe fed
// with a given text (then closed), its standard output and error are
// captured apart. Every wait is bounded; a process still running when the
// object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CommandResult {
    int status = -1;       // the exit status, 128 + signal for a signal, -1 if it did not end
    bool timedOut = false;
    std::string out;
    std::string err;
};

class CommandProcess {
public:
    CommandProcess() = default;
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // Starts `args[0]` with the test's environment plus `env` ("NAME=value",
    // replacing a variable of the same name).
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input);
    // Reads the output until the process ends, at most `timeoutMs`.
    CommandResult finish(int timeoutMs = 30000);

    pid_t pid() const { return pid_; }
    // The next start runs the program as this user and group, with no
    // further groups (needs root).
    void runAs(uid_t uid, gid_t gid) {
        uid_ = uid;
        gid_ = gid;
        switchUser_ = true;
    }

private:
    pid_t pid_ = -1;
    bool switchUser_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int out_ = -1;
    int err_ = -1;
};

// start and finish in one.
CommandResult runCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs = 30000);
