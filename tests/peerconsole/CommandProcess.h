// Runs a program as a process for a test: its standard input is a pipe fed
// with a given text (then closed, unless the test keeps it open to answer
// later), its standard output and error are captured apart. Every wait is
// bounded; a process still running when the object goes is killed.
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
    // What happens to the standard input once `input` is written.
    enum Input { CLOSE_INPUT, KEEP_INPUT_OPEN };

    CommandProcess() = default;
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // Starts `args[0]` with the test's environment plus `env` ("NAME=value",
    // replacing a variable of the same name).
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input, Input after = CLOSE_INPUT);
    // Reads the output until the standard output holds `text` (true) or
    // `timeoutMs` has passed or the output ended (false).
    bool waitForOutput(const std::string& text, int timeoutMs = 20000);
    // Closes the reading end of the standard output: the program's next
    // write to it fails as on a pipe whose reader has gone.
    void closeOutput();
    // The next start gives the program a standard output whose reader has
    // already gone: its first write to it fails.
    void closeOutputAtStart() { closeOutputAtStart_ = true; }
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
    // Reads whatever output arrives within `timeoutMs`: false when both
    // streams have ended.
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    bool switchUser_ = false;
    bool closeOutputAtStart_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    CommandResult result_;
};

// start and finish in one.
CommandResult runCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs = 30000);
