// The control door of the simulated platform (PLATSIM_CTL_DOOR, object 0):
// what tests use to read the journal, inject faults, set power state and SC
// numbers, and hand a command to one service by name. Every reply ends with
// an int result, 0 for success.
#pragma once

namespace platsim {

constexpr unsigned CTL_OBJECT = 0;

enum CtlMethod : unsigned {
    CTL_PING = 0,             // > result
    CTL_GET_JOURNAL = 1,      // unsigned first entry > string (JSON array), result
    CTL_CLEAR_JOURNAL = 2,    // > result
    CTL_INJECT_FAULT = 3,     // string service, unsigned object, int method, int kind, int code,
                              // int count, int delay ms > result
    CTL_CLEAR_FAULTS = 4,     // > result
    CTL_SET_POWER = 5,        // unsigned object, int hux::OnOff > result
    CTL_SET_SC_NUM = 6,       // unsigned object, int SC number > result
    CTL_SERVICE_CONTROL = 7,  // string service, string command > string reply, result
};

// What an injected fault does to a matching call.
enum FaultKind : int {
    FAULT_RESULT = 1,   // answer with the method's reply values and this result code
    FAULT_DROP = 2,     // give up the call: the caller gets a door failure, no reply
    FAULT_SHORT = 3,    // leave out the last reply value
    FAULT_MISTYPE = 4,  // send the last reply value as a string
    FAULT_DELAY = 5,    // answer normally after `delay` milliseconds
};

// Wildcards of a fault's object and method.
constexpr unsigned ANY_OBJECT = 0xffffffffu;
constexpr int ANY_METHOD = -1;
// A fault's count for "every matching call".
constexpr int ALWAYS = -1;

// What the SEEPROM write at which a crash is armed does to the device (the
// hardware access daemon's "crash" command), and the names of the modes in
// that command.
enum class CrashMode {
    NONE,  // nothing is written
    HALF,  // the first half of its bytes (rounded down) are written
    FULL,  // it is written whole
};
struct CrashModeName {
    CrashMode mode;
    const char* name;
};
inline constexpr CrashModeName CRASH_MODES[] = {
    {CrashMode::NONE, "none"}, {CrashMode::HALF, "half"}, {CrashMode::FULL, "full"}};
constexpr const char* crashModeName(CrashMode mode) {
    for (const auto& m : CRASH_MODES) {
        if (m.mode == mode) return m.name;
    }
    return "?";
}

// Results of the control methods besides 0.
constexpr int CTL_ERR_ARGS = 1;       // a request value missing or out of range
constexpr int CTL_ERR_NO_SERVICE = 2; // no service of that name
constexpr int CTL_ERR_COMMAND = 3;    // the service refused the command

}  // namespace platsim
