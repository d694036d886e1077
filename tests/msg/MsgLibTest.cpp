#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoorStatus.h"
#include "MsgLib.h"

namespace {

// Collects what the library logs while it is alive.
class Capture {
public:
    Capture() {
        // The hook holds a pointer to this object, so it must be cleared before the object goes.
        // The push takes no lock here: the test with eight threads counts on the library making
        // one hook call at a time.
        setMsgCaptureHook([this](const MsgCapture& m) { seen.push_back(m); });
    }
    ~Capture() { setMsgCaptureHook({}); }
    std::vector<MsgCapture> seen;
};

struct FormatCase {
    const char* format;
    std::vector<MsgArg> args;
    const char* expected;
};

TEST(MsgFormat, Table) {
    // A position such as %2$s counts from 1, so "%2$s before %1$d" with (7, "seven") gives "seven
    // before 7". The -1 row expects eight hex digits: an int must not be widened to 64 bits before
    // it is shown as hex.
    const std::vector<FormatCase> cases = {
        {"plain %d and %s", {toMsgArg(42), toMsgArg("text")}, "plain 42 and text"},
        {"Original CRC8: %1$x", {toMsgArg(0xabu)}, "Original CRC8: ab"},
        {"%2$s before %1$d", {toMsgArg(7), toMsgArg("seven")}, "seven before 7"},
        {"Fan Tray %1$d is in state: %2$d", {toMsgArg(3), toMsgArg(2)}, "Fan Tray 3 is in state: 2"},
        {"hex %x of a negative int", {toMsgArg(-1)}, "hex ffffffff of a negative int"},
        {"%08x|%-4d|%5s", {toMsgArg(0x1234), toMsgArg(5), toMsgArg("ab")}, "00001234|5   |   ab"},
        {"unsigned %u, wide %lld", {toMsgArg(4000000000u), toMsgArg(-5000000000ll)}, "unsigned 4000000000, wide -5000000000"},
        {"real %.2f", {toMsgArg(1.5)}, "real 1.50"},
        {"100%% sure", {}, "100% sure"},
        // Missing and mismatched arguments never read anything else.
        {"missing %d and %s", {toMsgArg(1)}, "missing 1 and <?>"},
        {"a number as text %s", {toMsgArg(3)}, "a number as text <?>"},
        {"text as a number %d", {toMsgArg("x")}, "text as a number <?>"},
        {"position past the end %9$d", {toMsgArg(1)}, "position past the end <?>"},
        {"cut short %", {}, "cut short %"},
        {"null string %s", {toMsgArg(static_cast<const char*>(nullptr))}, "null string (null)"},
    };
    // The format is printed on failure, since it is what identifies the row.
    for (const auto& c : cases) EXPECT_EQ(msgFormat(c.format, c.args), c.expected) << c.format;
}

TEST(MsgLib, LogsCatalogueTextWithRecordFields) {
    Capture cap;
    // With an id other than 0 the text comes from the catalogue, so the values after the id are
    // arguments from the first one on.
    MSG_LOG("SeepromInfo", MSG_ERROR, KIPD_READ_SEEPROM_FAILED, "FT 3", 17);
    ASSERT_EQ(cap.seen.size(), 1u);
    const MsgCapture& m = cap.seen[0];
    EXPECT_EQ(m.id, KIPD_READ_SEEPROM_FAILED);
    EXPECT_EQ(m.severity, MSG_ERROR);
    EXPECT_EQ(m.source, "SeepromInfo");
    // Only the sign is checked, so moving this test within the file does not break it.
    EXPECT_GT(m.line, 0);
    ASSERT_EQ(m.args.size(), 2u);
    EXPECT_EQ(m.args[0].s, "FT 3");
    EXPECT_EQ(m.args[1].i, 17);
    EXPECT_NE(m.text.find("FT 3"), std::string::npos);
    // logMsg released the mutex.
    ASSERT_TRUE(msgPartsMutex.try_lock());
    // Given back at once, or the next message logged would wait for it.
    msgPartsMutex.unlock();
    // The record keeps its last contents after the mutex is released. Reading it without the mutex
    // is fine here because no other thread is logging.
    EXPECT_EQ(msgParts.msgId, KIPD_READ_SEEPROM_FAILED);
    EXPECT_STREQ(msgParts.sourceFile, "SeepromInfo");
}

TEST(MsgLib, IdZeroUsesTheLiteralFormat) {
    Capture cap;
    MSG_LOG("KIPDApp", MSG_TRACE, 0, "Expander %1$d is in state: %2$d", 4, 3);
    ASSERT_EQ(cap.seen.size(), 1u);
    EXPECT_EQ(cap.seen[0].text, "Expander 4 is in state: 3");
    EXPECT_EQ(cap.seen[0].args.size(), 2u);   // without the format
}

TEST(MsgLib, LoggerReleasesTheMutexWhenNothingIsLogged) {
    { MsgLogger unused("x", 1, MSG_NOTICE); }
    // No logMsg call was made to release the mutex, so the end of the logger's block must have
    // done it.
    ASSERT_TRUE(msgPartsMutex.try_lock());
    msgPartsMutex.unlock();
}

TEST(MsgLib, CallerThatForgotTheMutexIsStillSafe) {
    Capture cap;
    // Called directly, without MSG_LOG or a MsgLogger to take the mutex first. The message must
    // still come out, and the mutex must be free afterwards.
    logMsg(0, "no record %d", 1);
    ASSERT_EQ(cap.seen.size(), 1u);
    EXPECT_EQ(cap.seen[0].text, "no record 1");
    ASSERT_TRUE(msgPartsMutex.try_lock());
    msgPartsMutex.unlock();
}

TEST(MsgLib, ReceivedRecordIsBoundedAndNeverAFormat) {
    Capture cap;
    MsgParts_t rec;
    std::memset(&rec, 'A', sizeof rec);   // no terminators anywhere
    // A severity outside the known ones is expected to come out as MSG_ERROR.
    rec.severity = 99;
    rec.line = 12;
    rec.msgId = 0;
    // Copies six characters and no terminator, so the 'A's run on behind them. Used as a format,
    // this text would fetch arguments that do not exist and %n would write to memory; it has to
    // come out unchanged.
    std::memcpy(rec.text, "%s%s%n", 6);
    ASSERT_EQ(logMsgFromParts(&rec), 0);
    ASSERT_EQ(cap.seen.size(), 1u);
    EXPECT_EQ(cap.seen[0].severity, MSG_ERROR);
    // With no terminator to stop at, the length shows where the library cuts: 127 characters of
    // source and 2047 of text.
    EXPECT_EQ(cap.seen[0].source.size(), 127u);
    EXPECT_EQ(cap.seen[0].text.size(), 2047u);
    EXPECT_EQ(cap.seen[0].text.substr(0, 6), "%s%s%n");
    EXPECT_EQ(cap.seen[0].line, 12);
    EXPECT_EQ(logMsgFromParts(nullptr), -1);
}

TEST(MsgLib, WritesTheLogFile) {
    std::string path = ::testing::TempDir() + "msg_test_log" + std::to_string(getpid()) + ".txt";
    // Lines are appended, so a file left by an earlier run could satisfy the checks below.
    std::remove(path.c_str());
    setenv("HUX_LOG_FILE", path.c_str(), 1);
    MSG_LOG("FRUData", MSG_WARNING, 0, "Client %d requested operation on %s, which is powered off", 12, "EX 3");
    unsetenv("HUX_LOG_FILE");
    // Read straight after logging: the line must have reached the file by the time MSG_LOG
    // returns.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("WARNING FRUData:"), std::string::npos);
    EXPECT_NE(ss.str().find("Client 12 requested operation on EX 3, which is powered off"), std::string::npos);
}

// The lines written to the log file while it is alive; a file of its own
// each time, since the library keeps the file it has open while the setting
// names it, and of its own process, since tests run side by side.
class LogFile {
public:
    LogFile()
        : path_(::testing::TempDir() + "msg_test_lines" + std::to_string(getpid()) + "_" + std::to_string(++made) +
                ".txt") {
        std::remove(path_.c_str());
        setenv("HUX_LOG_FILE", path_.c_str(), 1);
    }
    // The variable goes first, so that it no longer names the file when the file is removed.
    ~LogFile() {
        unsetenv("HUX_LOG_FILE");
        std::remove(path_.c_str());
    }
    // A copy's destructor would unset the variable and delete the file while the first object
    // still uses them.
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    const std::string& path() const { return path_; }
    // Newlines are dropped, and a last line without one still counts. A file that does not exist
    // gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    static inline int made = 0;
    std::string path_;
};

// Text from another process, as a whole record or as an argument, is shown
// with its control characters escaped: it never ends the line, so it cannot
// add a line of its own.
TEST(MsgLib, ReceivedTextIsOneLineWithItsControlCharactersVisible) {
    const struct {
        const char* received;
        const char* shown;
    } cases[] = {
        {"bus 2\nhux[1]: ERROR kipd.cpp:1 forged", "bus 2\\nhux[1]: ERROR kipd.cpp:1 forged"},
        {"cr\rtab\tbell\aesc\x1b[2J", "cr\\rtab\\tbell\\x07esc\\x1b[2J"},
        {"del\x7f and \x01", "del\\x7f and \\x01"},
        // A backslash of its own cannot pass for an escaped line break.
        {"bus 2\\nhux[1]: ERROR kipd.cpp:1 forged", "bus 2\\\\nhux[1]: ERROR kipd.cpp:1 forged"},
        {"C:\\dir\\\n", "C:\\\\dir\\\\\\n"},
        {"plain text stays", "plain text stays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        LogFile log;
        MsgParts_t rec{};
        std::snprintf(rec.sourceFile, sizeof rec.sourceFile, "nokd\n_bus.c");
        std::snprintf(rec.text, sizeof rec.text, "%s", c.received);
        rec.severity = MSG_WARNING;
        ASSERT_EQ(logMsgFromParts(&rec), 0);
        MSG_LOG("FRUData", MSG_NOTICE, 0, "Client asked for %s", c.received);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("nokd\\n_bus.c:0 "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::strlen(c.shown)), c.shown);
        EXPECT_EQ(lines[1].substr(lines[1].size() - std::strlen(c.shown)), c.shown);
    }
}

TEST(MsgLib, ConcurrentLoggersDoNotMixRecords) {
    Capture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Source and text both follow from t: thread 3 logs "odd" with "3". A record filled by
            // two threads at once could pair "odd" with an even number.
            for (int i = 0; i < 200; ++i) MSG_LOG(t % 2 ? "odd" : "even", MSG_NOTICE, 0, "%d", t);
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(cap.seen.size(), 1600u);
    for (const auto& m : cap.seen) EXPECT_EQ(m.source, (std::stoi(m.text) % 2) ? "odd" : "even");
}

// Lines of many threads are added whole after what the file held, each once.
TEST(MsgLib, LinesOfManyThreadsAreAppendedWhole) {
    LogFile log;
    {
        // The inner block closes the stream, so this line is on disk before the library writes.
        std::ofstream earlier(log.path());
        earlier << "an earlier line\n";
    }
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) MSG_LOG("many", MSG_TRACE, 0, "thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    EXPECT_EQ(lines[0], "an earlier line");
    // insert reports false for a pair already there. Together with the count of 1 + 8 * 200 = 1601
    // lines, this shows that no line is lost or doubled.
    std::set<std::pair<int, int>> seen;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        int t = -1, i = -1;
        const auto at = lines[k].find("thread ");
        ASSERT_NE(at, std::string::npos) << lines[k];
        ASSERT_EQ(std::sscanf(lines[k].c_str() + at, "thread %d line %d end", &t, &i), 2) << lines[k];
        // sscanf returns 2 once both numbers are read, even if " end" does not follow, so the tail
        // needs its own check.
        EXPECT_EQ(lines[k].substr(lines[k].size() - 4), " end") << lines[k];
        EXPECT_TRUE(seen.insert({t, i}).second) << lines[k];
    }
}

// A log that is not a file (a pipe here) gets its lines too.
TEST(MsgLib, WritesALogThatIsAPipe) {
    const std::string path = ::testing::TempDir() + "msg_test_fifo" + std::to_string(getpid());
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The reading end is opened first, since opening a pipe for writing waits or fails while
    // nobody reads. O_NONBLOCK lets this open return without a writer, and keeps the read below
    // from hanging if no line came.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    setenv("HUX_LOG_FILE", path.c_str(), 1);
    MSG_LOG("FRUData", MSG_NOTICE, 0, "through the pipe %d", 7);
    unsetenv("HUX_LOG_FILE");
    // Zeroed and read one byte short, so the buffer always ends in a terminator.
    char buf[512] = {};
    const ssize_t n = ::read(reader, buf, sizeof buf - 1);
    ::close(reader);
    std::remove(path.c_str());
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf).find("through the pipe 7\n"), std::string::npos) << buf;
}

// The message is formatted before the record is taken, so an argument may
// itself log (with the record taken first, this would never return).
TEST(MsgLib, AnArgumentThatLogsDoesNotWaitForTheRecord) {
    Capture cap;
    auto logged = [] {
        MSG_LOG("inner", MSG_NOTICE, 0, "inner %d", 1);
        return 2;
    };
    // logged() runs while the arguments are evaluated, so "inner 1" comes out first and "outer" is
    // the last record left in msgParts.
    MSG_LOG("outer", MSG_NOTICE, 0, "outer %d", logged());
    ASSERT_EQ(cap.seen.size(), 2u);
    EXPECT_EQ(cap.seen[0].text, "inner 1");
    EXPECT_EQ(cap.seen[1].text, "outer 2");
    EXPECT_STREQ(msgParts.sourceFile, "outer");
}

// The program may name itself again while its threads log: every line
// carries one whole name, the one before or the new one.
TEST(MsgLib, ProgramTagSetWhileOthersLog) {
    LogFile log;
    // The second tag is long and the others short, so a tag read in the middle of a change would
    // match none of them.
    const std::vector<std::string> tags = {"first", "second-and-longer-than-a-short-string", "hux"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) MSG_LOG("tagged", MSG_NOTICE, 0, "line %d", i);
        });
    }
    // The threads already run, so a line may still carry the tag set before this loop; that one
    // must be in the list too.
    for (int i = 0; i < 300; ++i) setProgramTag(tags[static_cast<std::size_t>(i) % tags.size()].c_str());
    for (auto& th : threads) th.join();
    setProgramTag(nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 800u);
    const std::string rest = "[" + std::to_string(getpid()) + "]: NOTICE tagged:";
    for (const auto& l : lines) {
        // A line without '[' gives the whole line as its name, which then fails the check.
        const auto name = l.substr(0, l.find('['));
        EXPECT_NE(std::find(tags.begin(), tags.end(), name), tags.end()) << l;
        EXPECT_EQ(l.compare(name.size(), rest.size(), rest), 0) << l;
    }
}

TEST(MsgIds, ValuesAreDistinctAndClearOfOtherCodes) {
    std::set<int> values;
    std::set<std::string> names;
    int count = 0;
// MsgIds.def is expanded with this macro, so the checks run once for each entry and a new id is
// covered without a change here.
#define MSG_ID(name, value, text)                                   \
    ++count;                                                        \
    values.insert(value);                                           \
    names.insert(#name);                                            \
    EXPECT_GT(value, 4095) << #name;                                \
    EXPECT_FALSE(isDoorStatus(value)) << #name;                     \
    EXPECT_STREQ(msgIdName(value), #name);                          \
    EXPECT_STREQ(msgCatalogText(value), text);
#include "MsgIds.def"
#undef MSG_ID
    // The sets drop duplicates: two ids sharing a value would leave fewer values than entries
    // counted.
    EXPECT_EQ(values.size(), static_cast<size_t>(count));
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
}

}  // namespace
