#include "CommandProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

CommandProcess::~CommandProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

bool CommandProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& input, Input after) {
    // Everything the child needs is built before fork.
    std::vector<std::string> envText = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::size_t n = eq != nullptr ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const auto& mine : env) replaced = replaced || mine.compare(0, n, *e, n) == 0;
        if (!replaced) envText.emplace_back(*e);
    }
    std::vector<std::string> argText = args;
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // The test's ends are not inherited by the program, nor by another
    // program a test starts meanwhile: a kept input must end when the test
    // closes it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    if (closeOutputAtStart_) closeFd(out[0]);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (switchUser_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // The answers are short: they fit the pipe, so this never blocks.
    if (!input.empty() && write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        closeFd(in_);
        return false;
    }
    if (after == CLOSE_INPUT) closeFd(in_);
    return true;
}

bool CommandProcess::readSome(int timeoutMs) {
    if (out_ < 0 && err_ < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return n == 0;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(got));
        } else {
            closeFd(i == 0 ? out_ : err_);
        }
    }
    return true;
}

bool CommandProcess::waitForOutput(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result_.out.find(text) == std::string::npos) {
        if (msLeft(deadline) == 0 || !readSome(msLeft(deadline))) return false;
    }
    return true;
}

void CommandProcess::closeOutput() { closeFd(out_); }

CommandResult CommandProcess::finish(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (msLeft(deadline) > 0 && readSome(msLeft(deadline))) {
    }
    int status = 0;
    while (pid_ > 0) {
        const pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            pid_ = -1;
            result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (msLeft(deadline) == 0) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    closeFd(in_);
    return result_;
}

CommandResult runCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs) {
    CommandProcess p;
    // If the input could not be written, the child is already running; the destructor ends it.
    if (!p.start(args, env, input)) return {};
    return p.finish(timeoutMs);
}
