// The crash the simulated hardware access daemon can be told to cause at a
// SEEPROM write: armed for the k-th write from now, it lets that write not
// happen, happen half (its first half of bytes reaches the image) or happen
// whole, then kills a process with SIGKILL, as a daemon dying in the middle
// of an update would. Every SEEPROM write request is counted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "PlatsimProtocol.h"

namespace platsim {

class WriteCrash {
public:
    using Mode = CrashMode;
    // The process killed: a given pid, or the process that made the write
    // (from the door's peer credentials).
    static constexpr pid_t CALLER = 0;

    // What happens to the write that was picked.
    struct Action {
        Mode mode;
        pid_t victim;
    };

    // Arms the crash for the k-th write from now (k >= 1).
    void arm(unsigned long long k, Mode mode, pid_t victim);
    void disarm();
    // Counts one write by `caller` (`what` names it); the action when it is
    // the picked one.
    std::optional<Action> onWrite(pid_t caller, const std::string& what);

    unsigned long long writes() const;
    // "none", "armed LEFT MODE VICTIM" or "fired WRITE MODE PID WHAT".
    std::string state() const;

    // A mode by its name in CRASH_MODES.
    static bool parseMode(const std::string& text, Mode& mode);
    // The bytes of an `n`-byte write that reach the device.
    static std::size_t bytesWritten(Mode mode, std::size_t n);

private:
    mutable std::mutex mutex_;
    unsigned long long writes_ = 0;
    unsigned long long left_ = 0;  // 0: not armed
    Mode mode_ = Mode::NONE;
    pid_t victim_ = CALLER;
    // The last crash that fired.
    unsigned long long firedAt_ = 0;
    pid_t firedPid_ = -1;
    Mode firedMode_ = Mode::NONE;
    std::string firedWhat_;
};

}  // namespace platsim
