/*
 * Runs a child process on three pipes and collects what it prints. start builds the arguments and
 * environment, forks, hands over the input and keeps the reading ends in out_ and err_; finish
 * drains both until they close, then reaps the child, all under one deadline. A value of -1 in
 * pid_, out_ or err_ means nothing is left to reap or close, which the destructor relies on. An
 * object serves one start followed by one finish.
 */
#include "CommandProcess.h"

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

CommandProcess::~CommandProcess() {
    // The check matters: kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool CommandProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& input) {
    // Everything the child needs is built before fork.
    std::vector<std::string> envText = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The length includes the '=': "PATH=/bin" gives 5, so "PATHX=1" does not replace it.
        const std::size_t n = eq != nullptr ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const auto& mine : env) replaced = replaced || mine.compare(0, n, *e, n) == 0;
        if (!replaced) envText.emplace_back(*e);
    }
    std::vector<std::string> argText = args;
    std::vector<char*> argv, envp;
    // The pointers lead into argText, which must not change from here on.
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Left open, the child's own copy of in[1] would keep its input from ever ending.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // The user changes last, since the other two calls need root.
        if (switchUser_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held out[1] or err[1], finish would never see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The answers are short: they fit the pipe, so this never blocks.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(in[1]);
        return false;
    }
    close(in[1]);
    out_ = out[0];
    err_ = err[0];
    return true;
}

CommandResult CommandProcess::finish(int timeoutMs) {
    CommandResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    while ((out_ >= 0 || err_ >= 0) && left() > 0) {
        // poll skips an entry whose descriptor is -1, so a closed stream drops out.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int n = poll(fds, 2, left());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& text = i == 0 ? r.out : r.err;
            int& fd = i == 0 ? out_ : err_;
            if (got > 0) {
                text.append(buf, static_cast<std::size_t>(got));
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    int status = 0;
    while (pid_ > 0) {
        const pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            pid_ = -1;
            // Death by SIGKILL (9) gives 137.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Checked after waitpid, so a child that has already ended keeps its status.
        if (left() <= 0) {
            r.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r;
}

CommandResult runCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input, int timeoutMs) {
    CommandProcess p;
    // If the input could not be written, the child is already running; the destructor ends it.
    if (!p.start(args, env, input)) return {};
    return p.finish(timeoutMs);
}
