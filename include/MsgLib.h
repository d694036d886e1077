// The message library: one global logging record guarded by msgPartsMutex,
// logMsg() that formats a message id's catalogue text (or a literal format for
// id 0) and releases the mutex, and logMsgFromParts() for a whole record that
// arrived from another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "MsgIds.h"

// Severities of the logging record.
enum MsgSeverity : int { MSG_TRACE = 0, MSG_NOTICE = 1, MSG_WARNING = 2, MSG_ERROR = 4 };

// The logging record; 2200 bytes, the layout other processes send it in.
struct MsgParts_t {
    std::uint64_t timeStamp;        // high-resolution time (ns, monotonic)
    char sourceFile[128];           // NUL-terminated, at most 127 characters
    char text[2048];                // the library's part: the formatted text
    std::int32_t severity;          // MsgSeverity
    std::int32_t line;              // source line
    std::int32_t msgId;             // the library's part: the message id
    std::int32_t action;            // the library's part: msgAction at the time
};
static_assert(sizeof(MsgParts_t) == 2200, "MsgParts_t is a 2200-byte wire record");
static_assert(offsetof(MsgParts_t, severity) == 2184 && offsetof(MsgParts_t, line) == 2188);

namespace hux {
extern std::mutex msgPartsMutex;   // taken by the caller, released by logMsg
extern MsgParts_t msgParts;        // the global record the caller fills
extern int msgAction;              // the global action word; callers set it to 0
}  // namespace hux
using hux::msgPartsMutex;
using hux::msgParts;
using hux::msgAction;

// One argument of a message, taken by value so that formatting never reads
// memory the caller did not pass.
struct MsgArg {
    enum Kind { SIGNED, UNSIGNED, REAL, TEXT };
    Kind kind = SIGNED;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string s;
};

template <class T>
MsgArg toMsgArg(const T& v) {
    MsgArg a;
    if constexpr (std::is_same_v<T, bool>) {
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_enum_v<T>) {
        a.i = static_cast<long long>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        a.i = v;
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = MsgArg::UNSIGNED;
        a.u = v;
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = MsgArg::REAL;
        a.d = v;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        a.kind = MsgArg::TEXT;
        std::string_view sv = v;
        a.s.assign(sv.data() ? sv : std::string_view{});
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = MsgArg::UNSIGNED;
        a.u = reinterpret_cast<std::uintptr_t>(v);
    } else {
        static_assert(!sizeof(T*), "unsupported message argument type");
    }
    return a;
}
inline MsgArg toMsgArg(const char* v) {
    MsgArg a;
    a.kind = MsgArg::TEXT;
    a.s = v ? v : "(null)";
    return a;
}
inline MsgArg toMsgArg(char* v) { return toMsgArg(static_cast<const char*>(v)); }

// Formats `format` (printf conversions, positional %1$d or plain %d) with the
// given arguments. A conversion with no argument, or of a kind the argument
// cannot give, prints "<?>" rather than reading anything else.
std::string msgFormat(std::string_view format, const std::vector<MsgArg>& args);

// The catalogue text of a message id, or nullptr for an unknown id.
const char* msgCatalogText(int id);
// The name of a message id ("KIPD_BAD_CRC"), or nullptr.
const char* msgIdName(int id);

// Logs the global record with message `id` and releases msgPartsMutex, which
// the caller holds. For id 0 the first argument is the literal format.
int logMsgArgs(int id, const std::vector<MsgArg>& args);
template <class... A>
int logMsg(int id, const A&... args) {
    return logMsgArgs(id, std::vector<MsgArg>{toMsgArg(args)...});
}

// Logs a whole record received from another process. The record is not
// trusted: its strings are bounded and terminated here, its severity clamped.
// Does not use msgPartsMutex or the global record.
int logMsgFromParts(const MsgParts_t* record);

// Fills the global record: caller holds msgPartsMutex.
void fillMsgParts(const char* source, int line, int severity);

// One message from a source line: log() formats it, then takes msgPartsMutex,
// fills the global record with it as a caller of logMsg would, and releases
// the mutex. The arguments are evaluated before the mutex is taken, so they
// may themselves log.
class MsgLogger {
public:
    MsgLogger(const char* source, int line, int severity);
    MsgLogger(const MsgLogger&) = delete;
    MsgLogger& operator=(const MsgLogger&) = delete;

    template <class... A>
    int log(int id, const A&... args) {
        return logArgs(id, std::vector<MsgArg>{toMsgArg(args)...});
    }

private:
    int logArgs(int id, const std::vector<MsgArg>& args);
    const char* source_;
    int line_;
    int severity_;
};

// The usual way to log: MSG_LOG("SeepromInfo", MSG_ERROR, KIPD_BAD_CRC, ...).
#define MSG_LOG(source, severity, ...) MsgLogger((source), __LINE__, (severity)).log(__VA_ARGS__)

// What a test sees of each logged message.
struct MsgCapture {
    int id;
    int severity;
    std::string source;
    int line;
    std::string text;              // the formatted text
    std::vector<MsgArg> args;      // the arguments (for id 0 without the format)
};
using MsgCaptureHook = std::function<void(const MsgCapture&)>;
// Installs (or, with an empty function, removes) the capture hook.
void setMsgCaptureHook(MsgCaptureHook hook);

// Sets the program tag written in front of every line (default "hux").
void setProgramTag(const char* tag);
