// The global logging record and the output of log lines to the system
// logger and, when HUX_LOG_FILE is set, to that file.
//
// Lines go to the system logger's socket directly, each datagram carrying
// its own tag and process id, rather than through openlog and syslog: this
// library lives in other programs too (inside libkavex), and openlog would
// change the host program's own syslog identity, options and facility.
#include "MsgLib.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <forward_list>
#include <memory>
#include <string_view>
#include <thread>

namespace hux {
std::mutex msgPartsMutex;
MsgParts_t msgParts{};
int msgAction = 0;
}  // namespace hux

namespace {

// The thread that filled the record and holds msgPartsMutex, so that logMsg
// can tell a caller that forgot to take it.
std::atomic<std::thread::id> recordOwner{};

std::mutex outputMutex;     // serialises the output, the hook and setting the tag
MsgCaptureHook captureHook;
// The program's name at the head of every line, read by logging threads
// without the lock. Every name set is kept (each distinct one once) and
// never freed: a line being built, or syslog, may still use the one before,
// and a thread may log while the program loads or ends.
const std::string& defaultTag() {
    static const auto* tag = new std::string("hux");
    return *tag;
}
std::forward_list<std::string>& programTags() {  // the names set, under outputMutex
    static auto* tags = new std::forward_list<std::string>;
    return *tags;
}
std::atomic<const std::string*> programTag{nullptr};  // null: the default
const std::string& currentTag() {
    const std::string* tag = programTag.load(std::memory_order_acquire);
    return tag != nullptr ? *tag : defaultTag();
}
std::string logFilePath;

// This process's id for the line prefix: asking the system for it on every
// line costs a system call, so it is taken once, and again in a child of fork.
std::atomic<pid_t> cachedPid{0};
[[maybe_unused]] const int pidAtFork = pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0); });

pid_t processId() {
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

void appendNumber(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::uint64_t hrTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

const char* severityName(int severity) {
    switch (severity) {
    case MSG_TRACE: return "TRACE";
    case MSG_NOTICE: return "NOTICE";
    case MSG_WARNING: return "WARNING";
    default: return "ERROR";
    }
}

int syslogPriority(int severity) {
    switch (severity) {
    case MSG_TRACE: return LOG_DEBUG;
    case MSG_NOTICE: return LOG_NOTICE;
    case MSG_WARNING: return LOG_WARNING;
    default: return LOG_ERR;
    }
}

int clampSeverity(int severity) {
    switch (severity) {
    case MSG_TRACE:
    case MSG_NOTICE:
    case MSG_WARNING:
    case MSG_ERROR: return severity;
    default: return MSG_ERROR;
    }
}

void copyBounded(char* dst, size_t size, const char* src) {
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
}

// The log file, kept open while a line is being written to it even when
// the setting changes meanwhile.
struct LogFile {
    explicit LogFile(int d) : fd(d) {
        struct stat st {};
        regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    ~LogFile() { close(fd); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    int fd;
    bool regular;  // a file, not a pipe or a terminal
};
std::shared_ptr<LogFile> logFile;

// The file HUX_LOG_FILE names, reopened when the setting changes; null when
// there is none. Caller holds outputMutex.
std::shared_ptr<LogFile> currentLogFile() {
    const char* path = secure_getenv("HUX_LOG_FILE");
    if (!path || !*path) return nullptr;
    if (!logFile || logFilePath != path) {
        logFile.reset();
        logFilePath = path;
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd >= 0) logFile = std::make_shared<LogFile>(fd);
    }
    return logFile;
}

// Appends one whole line. Not under outputMutex: an O_APPEND write of a
// line is placed whole at the end, so lines of several threads do not mix,
// and logging threads do not queue behind each other's writes.
//
// To a regular file the line goes by pwrite, which Linux places at the end
// of a file opened with O_APPEND whatever the offset given. Unlike write it
// does not take the descriptor's file position lock, which every logging
// thread of the process would otherwise queue on behind the file's own lock.
void writeLine(const LogFile& file, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = file.regular ? pwrite(file.fd, p, left, 0) : write(file.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The system logger's socket.
constexpr char kLogSocket[] = "/dev/log";

// Whether a system logger listens. Without one every line would try to
// connect again, which costs more than the rest of logging together, so
// the answer is taken once.
bool syslogPresent() {
    static const bool present = [] {
        struct stat st {};
        return stat(kLogSocket, &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return present;
}

// The connection to the system logger, made on the first line and made
// again once when the logger has gone (restarted). Used under outputMutex.
// A child of fork shares it, which a datagram socket allows.
class LogSocket {
public:
    ~LogSocket() { disconnect(); }

    // Sends one record: "<priority>timestamp tag[pid]: text", the form the
    // system logger expects from syslog().
    void send(int priority, std::string_view tagged) {
        record_.clear();
        record_ += '<';
        appendNumber(record_, priority);
        record_ += '>';
        appendTimestamp(record_);
        record_ += tagged;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !connectSocket()) return;
            // A stream socket takes each record ended by a NUL byte.
            const std::size_t size = record_.size() + (stream_ ? 1 : 0);
            ssize_t n;
            do {
                n = ::send(fd_, record_.c_str(), size, MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n >= 0) return;
            disconnect();
        }
    }

private:
    bool connectSocket() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, kLogSocket, sizeof kLogSocket);
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return false;
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                stream_ = type == SOCK_STREAM;
                return true;
            }
            const bool wrongType = errno == EPROTOTYPE;
            disconnect();
            if (!wrongType) return false;
        }
        return false;
    }

    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // "Mmm dd hh:mm:ss " in local time, with the English month names the
    // logger reads whatever the program's locale.
    static void appendTimestamp(std::string& out) {
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d ", months[t.tm_mon % 12], t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
        out += buf;
    }

    int fd_ = -1;
    bool stream_ = false;
    std::string record_;  // its capacity is kept from record to record
};

LogSocket& logSocket() {
    static auto* socket = new LogSocket;  // never destroyed: threads may log while the program ends
    return *socket;
}

// Appends `text` with its control characters shown as escapes, so that a
// text from another process (a record it sent, a name in a request) can
// neither end the line nor move the terminal that shows it. The backslash
// is escaped as well, so no received text reads as an escape it is not.
void appendVisible(std::string& line, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    auto shown = [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c != 0x7f && c != '\\';
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && shown(text[run])) ++run;
        line.append(text.data() + i, run - i);
        if (run == text.size()) break;
        auto c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        line += '\\';
        switch (c) {
        case '\n': line += 'n'; break;
        case '\r': line += 'r'; break;
        case '\t': line += 't'; break;
        case '\\': line += '\\'; break;
        default:
            line += 'x';
            line += hex[c >> 4];
            line += hex[c & 0xf];
        }
    }
}

// Writes one message: to syslog, to the log file, and to the capture hook.
// The line is always one line, whatever its parts hold.
void emit(const MsgCapture& m) {
    thread_local std::string line;  // its capacity is kept from line to line
    line.clear();
    const std::string& tag = currentTag();
    line += tag;
    line += '[';
    appendNumber(line, processId());
    line += "]: ";
    line += severityName(m.severity);
    line += ' ';
    appendVisible(line, m.source);
    line += ':';
    appendNumber(line, m.line);
    line += ' ';
    if (const char* name = msgIdName(m.id)) {
        line += name;
        line += ": ";
    }
    appendVisible(line, m.text);
    line += '\n';
    std::shared_ptr<LogFile> file;
    {
        std::lock_guard<std::mutex> g(outputMutex);
        if (syslogPresent()) logSocket().send(LOG_DAEMON | syslogPriority(m.severity), {line.data(), line.size() - 1});
        file = currentLogFile();
        if (captureHook) captureHook(m);
    }
    if (file) writeLine(*file, line);
}

std::string formatMessage(int id, const std::vector<MsgArg>& args, std::vector<MsgArg>& shown) {
    if (id == 0) {
        if (args.empty() || args[0].kind != MsgArg::TEXT) return "<?>";
        shown.assign(args.begin() + 1, args.end());
        return msgFormat(args[0].s, shown);
    }
    shown = args;
    if (const char* text = msgCatalogText(id)) return msgFormat(text, shown);
    std::string s = "message " + std::to_string(id);
    for (const auto& a : shown) s += " " + msgFormat(a.kind == MsgArg::TEXT ? "%s" : (a.kind == MsgArg::REAL ? "%g" : "%lld"), {a});
    return s;
}

}  // namespace

void fillMsgParts(const char* source, int line, int severity) {
    msgParts.timeStamp = hrTime();
    copyBounded(msgParts.sourceFile, sizeof msgParts.sourceFile, source);
    msgParts.line = line;
    msgParts.severity = clampSeverity(severity);
    msgAction = 0;
    recordOwner.store(std::this_thread::get_id());
}

namespace {

// Message `id` with its arguments, formatted.
MsgCapture formatted(int id, const std::vector<MsgArg>& args) {
    MsgCapture m;
    m.id = id;
    m.text = formatMessage(id, args, m.args);
    return m;
}

// Completes the record the caller filled and holds, and releases it. The
// message was formatted beforehand, so the record is held only for copies.
void completeRecord(MsgCapture& m) {
    m.severity = msgParts.severity;
    m.source = msgParts.sourceFile;
    m.line = msgParts.line;
    copyBounded(msgParts.text, sizeof msgParts.text, m.text.c_str());
    msgParts.msgId = m.id;
    msgParts.action = msgAction;
    recordOwner.store(std::thread::id{});
    msgPartsMutex.unlock();
}

}  // namespace

int logMsgArgs(int id, const std::vector<MsgArg>& args) {
    if (recordOwner.load() != std::this_thread::get_id()) {
        // The caller did not take the record: take it now so the record is
        // never written by two threads at once.
        msgPartsMutex.lock();
        fillMsgParts("unknown", 0, MSG_ERROR);
    }
    MsgCapture m = formatted(id, args);
    completeRecord(m);
    emit(m);
    return 0;
}

int logMsgFromParts(const MsgParts_t* record) {
    if (!record) return -1;
    MsgParts_t r;
    std::memcpy(&r, record, sizeof r);
    r.sourceFile[sizeof r.sourceFile - 1] = '\0';
    r.text[sizeof r.text - 1] = '\0';
    MsgCapture m;
    m.id = r.msgId;
    m.severity = clampSeverity(r.severity);
    m.source = r.sourceFile;
    m.line = r.line;
    m.text = r.text;   // already formatted by the sender; never used as a format
    emit(m);
    return 0;
}

MsgLogger::MsgLogger(const char* source, int line, int severity) : source_(source), line_(line), severity_(severity) {}

// Formats first and takes the record only to fill it: every thread that logs
// passes through the one record, so its lock is held as briefly as can be.
int MsgLogger::logArgs(int id, const std::vector<MsgArg>& args) {
    MsgCapture m = formatted(id, args);
    msgPartsMutex.lock();
    fillMsgParts(source_, line_, severity_);
    completeRecord(m);
    emit(m);
    return 0;
}

void setMsgCaptureHook(MsgCaptureHook hook) {
    std::lock_guard<std::mutex> g(outputMutex);
    captureHook = std::move(hook);
}

void setProgramTag(const char* tag) {
    std::lock_guard<std::mutex> g(outputMutex);
    const std::string* chosen = &defaultTag();
    if (tag != nullptr && *tag != '\0' && defaultTag() != tag) {
        auto& tags = programTags();
        auto kept = std::find(tags.begin(), tags.end(), tag);
        if (kept == tags.end()) kept = tags.insert_after(tags.before_begin(), tag);
        chosen = &*kept;
    }
    programTag.store(chosen, std::memory_order_release);
}
