#include "KipdProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "DoorIPC.h"
#include "HuxDoors.h"

namespace {
constexpr auto POLL = std::chrono::milliseconds(20);
}

KipdProcess::KipdProcess(std::string dir, std::string runtimeDir, std::string name)
    : runtimeDir_(std::move(runtimeDir)), logFile_(dir + "/" + name + ".log") {}

KipdProcess::~KipdProcess() { stop(); }

std::string KipdProcess::programPath() {
    const char* env = std::getenv("KIPD");
    return env ? env : KIPD_PATH;
}

bool KipdProcess::launch() {
    if (pid_ > 0) {
        error_ = "already running";
        return false;
    }
    std::string program = programPath();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        setenv("HUX_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        setenv("HUX_LOG_FILE", logFile_.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return true;
}

bool KipdProcess::start(int timeoutMs) {
    if (!launch()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        door_info_t info{};
        if (door_info(KIPD_DOOR, &info) == 0 && info.di_target == pid_ &&
            logText().find("In KIPDApp :: doorStart().") != std::string::npos) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "kipd exited at start-up (status " + std::to_string(status) + "): " + logText();
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    error_ = "kipd did not start in time: " + logText();
    stop(5000);
    return false;
}

bool KipdProcess::waitExit(int timeoutMs, int& status) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(POLL);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int KipdProcess::stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    int status = -1;
    const pid_t pid = pid_;
    ::kill(pid, SIGTERM);
    if (!waitExit(timeoutMs, status)) {
        ::kill(pid, SIGKILL);
        waitExit(timeoutMs, status);
    }
    pid_ = -1;
    return status;
}

bool KipdProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string KipdProcess::logText() const {
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
