/*
 * Runs the simulator in a temporary directory of its own that holds its description, state, log
 * and runtime directory. The constructor only creates the directory; start writes the description,
 * spawns the program and polls until the control door answers. Stopping goes through ChildProcess,
 * and the destructor removes the directory with the log in it, so logText has to be read before
 * then.
 */
#include "SimProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated buffer. On failure
    // dir_ stays empty, which start reports.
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
        // With an error code remove_all reports a failed removal without throwing a filesystem
        // error out of the destructor.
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
    if (child_.pid() > 0) {
        error_ = "already running";
        return false;
    }
    std::filesystem::create_directories(stateDir_);
    std::string description = dir_ + "/platform.json";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the child is spawned to read it.
    std::ofstream(description) << platform_.dump(2);
    // Sets the runtime directory for this process; the child gets the same one through
    // HUX_RUNTIME_DIR, so both sides use the same doors.
    huxSetRuntimeDir(runtimeDir_.c_str());

    const std::string program = programPath();
    if (!child_.spawn(program, {"--platform", description, "--state", stateDir_, "--log", logFile_},
                      {"HUX_RUNTIME_DIR=" + runtimeDir_}, error_))
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        door_info_t info{};
        if (door_info(PLATSIM_CTL_DOOR, &info) == 0) return true;
        int status = 0;
        // An early exit ends the wait at once, with the log as the reason, instead of using up the
        // timeout.
        if (child_.exited(status)) {
            error_ = "platsim exited at start-up: " + logText();
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    error_ = "platsim did not serve its control door in time: " + logText();
    kill();
    return false;
}

int SimProcess::stop(int timeoutMs) { return child_.stop(timeoutMs); }

void SimProcess::kill() { child_.kill(); }

bool SimProcess::running() { return child_.running(); }

std::string SimProcess::logText() const { return fileText(logFile_); }
