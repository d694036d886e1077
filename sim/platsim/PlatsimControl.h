// Client of the simulated platform's control door, for tests: read the
// journal of requests the services received, inject faults, set power state
// and SC numbers, and send a service a command.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "DoorClient.h"
#include "PlatsimProtocol.h"

namespace platsim {

// One request a service received.
struct JournalEntry {
    unsigned seq = 0;
    std::string service;
    unsigned object = 0;
    unsigned method = 0;
    std::string types;                // one letter per request value: i u b c L Q d S H B
    std::vector<std::string> values;  // each value as text (a block as its length)
    bool accepted = true;             // false when the service refused the request
    std::string note;                 // why it was refused, or the fault applied
    bool cut = false;                 // values or note cut short to fit a reply
};

struct FaultSpec {
    std::string service = "nokd";
    unsigned object = ANY_OBJECT;
    int method = ANY_METHOD;
    FaultKind kind = FAULT_RESULT;
    int code = 0;      // the result of FAULT_RESULT
    int count = 1;     // how many matching calls, or ALWAYS
    int delayMs = 0;   // the wait of FAULT_DELAY
};

// The victim of a crash: the process that made the write.
constexpr pid_t CRASH_WRITER = 0;

class PlatsimControl {
public:
    // Binds to PLATSIM_CTL_DOOR (or `door`); bound() tells whether it worked.
    explicit PlatsimControl(const char* door = nullptr);

    bool bound() const { return bound_; }
    // 0 when the simulator answers, else a door status.
    int ping();
    // The entries from `first` on. Throws std::runtime_error when the
    // journal cannot be read whole, so that no caller takes a failed read
    // for an empty journal.
    std::vector<JournalEntry> journal(unsigned first = 0);
    // The entries of one service and object (and method, if not ANY_METHOD);
    // throws like journal().
    std::vector<JournalEntry> journalFor(const std::string& service, unsigned object,
                                         int method = ANY_METHOD);
    int clearJournal();
    int injectFault(const FaultSpec& fault);
    int clearFaults();
    int setPower(unsigned object, int onOff);
    int setSCNum(unsigned object, int number);
    // The hardware access daemon's crash: the `k`-th SEEPROM write from now
    // (k >= 1, any device) does what `mode` says, then `victim` (or the
    // writing process) is killed with SIGKILL.
    int armCrash(unsigned long long k, CrashMode mode, pid_t victim = CRASH_WRITER);
    int clearCrash();
    // "none", "armed LEFT MODE VICTIM" or "fired WRITE MODE PID object
    // OBJECT DEVICE [SELECTOR] offset OFFSET length LENGTH" (WRITE the count
    // of writes at the crash).
    int crashState(std::string& state);
    // The SEEPROM writes the daemon has been asked for since it started.
    int seepromWrites(unsigned long long& count);
    // Sends `command` to the service `service`; its reply text lands in `reply`.
    int serviceControl(const std::string& service, const std::string& command, std::string& reply);

private:
    int finish(int status);
    DoorClient client_;
    bool bound_ = false;
};

}  // namespace platsim
