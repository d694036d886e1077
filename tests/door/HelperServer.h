// The helper echo server as a process of its own, for the tests that need a
// real server process: started on a door, killed and reaped at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "DoorIPC.h"

extern char** environ;

namespace doortest {

// A running helper server; killed and reaped at the end.
class HelperServer {
public:
    explicit HelperServer(const std::string& door, char** env = environ) {
        std::string prog = DOOR_ECHO_SERVER;
        char* argv[] = {prog.data(), const_cast<char*>(door.c_str()), nullptr};
        if (::posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, env) != 0) pid_ = -1;
        door_ = door;
    }
    ~HelperServer() { stop(SIGTERM); }
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    pid_t pid() const { return pid_; }

    // Waits (at most 10 s) until this process serves the door.
    bool waitServing() {
        for (int i = 0; i < 1000; ++i) {
            door_info_t info{};
            if (door_info(door_.c_str(), &info) == 0 && info.di_target == pid_) return true;
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends `sig` and reaps the process (SIGKILL after 10 s).
    void stop(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        for (int i = 0; i < 1000; ++i) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string door_;
};

}  // namespace doortest
