// Waiting for a child made by fork in a test: every wait is bounded, and a
// child that overstays is killed and reaped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace forked {

// Waits at most `ms` for child `pid`: true and its status once it ended;
// otherwise kills and reaps it and answers false.
inline bool reaped(pid_t pid, int ms, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        ::usleep(2000);
    } while (std::chrono::steady_clock::now() < deadline);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

}  // namespace forked
