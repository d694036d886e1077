#include "SimProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "DoorIPC.h"
#include "HuxDoors.h"

namespace {
constexpr auto POLL = std::chrono::milliseconds(10);
}

SimProcess::SimProcess(nlohmann::json platform) : platform_(std::move(platform)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "platsim-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
        dir_ = buf.data();
        runtimeDir_ = dir_ + "/run";
        stateDir_ = dir_ + "/state";
        logFile_ = dir_ + "/platsim.log";
    }
}

SimProcess::~SimProcess() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string SimProcess::programPath() {
    const char* env = std::getenv("PLATSIM");
    return env ? env : PLATSIM_PATH;
}

bool SimProcess::start(int timeoutMs) {
    if (dir_.empty()) {
        error_ = "no temporary directory";
        return false;
    }
    if (pid_ > 0) {
        error_ = "already running";
        return false;
    }
    std::filesystem::create_directories(stateDir_);
    std::string description = dir_ + "/platform.json";
    std::ofstream(description) << platform_.dump(2);
    huxSetRuntimeDir(runtimeDir_.c_str());

    std::string program = programPath();
    std::vector<std::string> args = {program, "--platform", description, "--state", stateDir_, "--log", logFile_};
    // Everything the child needs is built before fork: between fork and exec
    // a child of a threaded test may call nothing that allocates.
    std::vector<std::string> env = {"HUX_RUNTIME_DIR=" + runtimeDir_};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HUX_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        door_info_t info{};
        if (door_info(PLATSIM_CTL_DOOR, &info) == 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "platsim exited at start-up: " + logText();
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    error_ = "platsim did not serve its control door in time: " + logText();
    kill();
    return false;
}

bool SimProcess::reap(int timeoutMs, int& status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(POLL);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int SimProcess::stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    int status = -1;
    ::kill(pid_, SIGTERM);
    if (!reap(timeoutMs, status)) {
        ::kill(pid_, SIGKILL);
        reap(timeoutMs, status);
    }
    pid_ = -1;
    return status;
}

void SimProcess::kill() {
    if (pid_ <= 0) return;
    int status = 0;
    ::kill(pid_, SIGKILL);
    reap(10000, status);
    pid_ = -1;
}

bool SimProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string SimProcess::logText() const {
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
