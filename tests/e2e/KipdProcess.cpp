/*
 * Spawns the daemon through child_ and follows it from outside, by polling its door and rereading
 * its log; launch() passes both paths in the child's environment, so start() and waitForLog()
 * search the file the child was told to write.
 */
#include "KipdProcess.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "DoorIPC.h"
#include "HuxDoors.h"

namespace {
constexpr auto POLL = std::chrono::milliseconds(20);
}

KipdProcess::KipdProcess(std::string dir, std::string runtimeDir, std::string name)
    : runtimeDir_(std::move(runtimeDir)), logFile_(dir + "/" + name + ".log") {}

KipdProcess::~KipdProcess() { stop(); }

std::string KipdProcess::programPath() {
    // A KIPD that is set but empty still overrides the built-in path.
    const char* env = std::getenv("KIPD");
    return env ? env : KIPD_PATH;
}

bool KipdProcess::launch() {
    return child_.spawn(programPath(), {}, {"HUX_RUNTIME_DIR=" + runtimeDir_, "HUX_LOG_FILE=" + logFile_}, error_);
}

bool KipdProcess::start(int timeoutMs) {
    if (!launch()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        door_info_t info{};
        // The pid comparison keeps a door served by another process from passing for this child's.
        if (door_info(KIPD_DOOR, &info) == 0 && info.di_target == child_.pid() &&
            logText().find("In KIPDApp :: doorStart().") != std::string::npos) {
            return true;
        }
        int status = 0;
        // Without this check an early exit would use up the whole timeout and lose its status.
        if (child_.exited(status)) {
            error_ = "kipd exited at start-up (status " + std::to_string(status) + "): " + logText();
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    error_ = "kipd did not start in time: " + logText();
    // The child may still be running; ending it can add to timeoutMs.
    stop(5000);
    return false;
}

bool KipdProcess::waitExit(int timeoutMs, int& status) { return child_.waitExit(timeoutMs, status); }

int KipdProcess::stop(int timeoutMs) { return child_.stop(timeoutMs); }

bool KipdProcess::running() { return child_.running(); }

std::string KipdProcess::logText() const { return fileText(logFile_); }

bool KipdProcess::waitForLog(const std::string& needle, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks before checking the clock, so a timeout of 0 still searches once; 50 ms gives looks
    // near 0, 20 and 40 ms.
    do {
        if (logText().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(POLL);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
