/*
 * Runs one child at a time and tracks it through pid_, which is positive from a successful spawn
 * until the child is reaped or given up. exited does the reaping without blocking; waitExit polls
 * it, and stop and kill send a signal and then wait through it. Once the status has been
 * collected, later calls treat the child as not running.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
constexpr auto POLL = std::chrono::milliseconds(10);
}

bool ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::string& error) {
    if (pid_ > 0) {
        error = "already running";
        return false;
    }
    // Everything the child needs is built before fork: between fork and exec
    // a child of a threaded test may call nothing that allocates.
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& own : env) {
            // The compared length takes in the '=', so "PATH=/x" compares 5 characters and
            // replaces PATH but not PATHEXT.
            const std::size_t nameLength = own.find('=') + 1;
            if (std::strncmp(*e, own.c_str(), nameLength) == 0) replaced = true;
        }
        if (!replaced) envStrings.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    // The pointers refer into argStrings and envStrings, so neither vector may change from here
    // until exec.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. The parent's spawn has already returned true, so the
        // failure shows later as exit code 127. _exit skips the exit handlers and stream buffers
        // inherited from the parent.
        _exit(127);
    }
    return true;
}

bool ChildProcess::exited(int& status) {
    if (pid_ <= 0) return false;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for; it counts as ended, with status left
    // unchanged.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

bool ChildProcess::waitExit(int timeoutMs, int& status) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The check comes before the deadline test, so even a timeout of 0 looks once.
    do {
        if (exited(status)) return true;
        std::this_thread::sleep_for(POLL);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int ChildProcess::stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    int status = -1;
    const pid_t pid = pid_;
    ::kill(pid, SIGTERM);
    if (!waitExit(timeoutMs, status)) {
        ::kill(pid, SIGKILL);
        // The wait after SIGKILL gets the full timeout again, so stop can take about twice
        // timeoutMs.
        waitExit(timeoutMs, status);
    }
    pid_ = -1;
    return status;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    int status = 0;
    ::kill(pid_, SIGKILL);
    waitExit(10000, status);
    pid_ = -1;
}

bool ChildProcess::running() {
    int status = 0;
    // Asking reaps a child that has ended and drops its status, after which stop returns -1.
    return pid_ > 0 && !exited(status);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
