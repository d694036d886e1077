/*
 * Drives an Application through its command-line parser, its exit state and its handling of
 * signals. Flag lists are registered first, then a whole argv is parsed into them, and the result
 * code, the lists, the operands and the help request are compared with a table. A new Application
 * is built for each table row, so nothing parsed for one row can reach the next. The signal cases
 * end the process, so they run as death tests and are judged by their exit code.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

#include "Application.h"

namespace {

using FlagList = Application::FlagList;

// One command line and the state that parsing it must leave behind, also when the parse is
// refused.
struct Case {
    std::vector<std::string> args;  // after the program name
    int result;
    FlagList y, n, d;
    std::vector<std::string> operands;
    bool help;
};

// A flag without a value adds an empty string each time it is given, so "-y -y" leaves two empty
// entries. "-d 7" and "-d7" both leave "7". Parsing runs left to right and keeps what it has done:
// "-yx" is refused with -1 at x, yet y already holds its entry.
const Case kCases[] = {
    {{}, 0, {}, {}, {}, {}, false},
    {{"-y"}, 0, {""}, {}, {}, {}, false},
    {{"-y", "-n"}, 0, {""}, {""}, {}, {}, false},
    {{"-yn"}, 0, {""}, {""}, {}, {}, false},
    {{"-y", "-y"}, 0, {"", ""}, {}, {}, {}, false},
    {{"-d", "7"}, 0, {}, {}, {"7"}, {}, false},
    {{"-d7", "-dx"}, 0, {}, {}, {"7", "x"}, {}, false},
    {{"-yd", "val"}, 0, {""}, {}, {"val"}, {}, false},
    {{"-h"}, 0, {}, {}, {}, {}, true},
    {{"--help"}, 0, {}, {}, {}, {}, true},
    {{"--", "--help"}, 0, {}, {}, {}, {"--help"}, false},
    {{"--yes"}, -1, {}, {}, {}, {}, false},
    {{"--help=all"}, -1, {}, {}, {}, {}, false},
    {{"one", "-y", "two"}, 0, {""}, {}, {}, {"one", "two"}, false},
    {{"--", "-y"}, 0, {}, {}, {}, {"-y"}, false},
    {{"-"}, 0, {}, {}, {}, {"-"}, false},
    {{"-x"}, -1, {}, {}, {}, {}, false},
    {{"-yx"}, -1, {""}, {}, {}, {}, false},
    {{"-d"}, -1, {}, {}, {}, {}, false},
};

TEST(CommandLine, FlagsFillTheirListsAndUnknownOnesAreRefused) {
    for (const auto& c : kCases) {
        std::string shown;
        for (const auto& a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        Application app("tool", 0);
        FlagList y, n, d;
        ASSERT_EQ(app.addCommandLineFlags("y", y, "n", n, "d:", d, nullptr), 0);
        std::vector<std::string> words = {"tool"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // These pointers lead into the strings of words, so words must not change once this loop
        // has begun.
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        // The array ends with a null pointer as the argv of main does, and the count passed below
        // leaves it out.
        argv.push_back(nullptr);
        EXPECT_EQ(app.parseCommandLine(static_cast<int>(words.size()), argv.data()), c.result);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(app.getCommandArgs(), c.operands);
        EXPECT_EQ(app.helpRequested(), c.help);
    }
}

TEST(CommandLine, MalformedOrRepeatedFlagsAreNotRegistered) {
    Application app("tool", 0);
    FlagList a, b;
    EXPECT_EQ(app.addCommandLineFlag("a", a), 0);
    EXPECT_EQ(app.addCommandLineFlag("a", b), -1);
    for (const char* bad : {"", "ab", "-", "b::", ":", "b:x"}) {
        EXPECT_EQ(app.addCommandLineFlag(bad, b), -1) << bad;
    }
    EXPECT_EQ(app.addCommandLineFlag(nullptr, b), -1);
    // A bad flag stops the list: nothing after it is registered.
    FlagList c;
    // "bb" is malformed, so the list stops before "c". The next line proves it: had "c" been
    // registered here, registering it again would give -1, as the repeated "a" does above.
    EXPECT_EQ(app.addCommandLineFlags("bb", b, "c", c), -1);
    EXPECT_EQ(app.addCommandLineFlag("c", c), 0);
}

TEST(ExitState, SettingItWakesAWaiter) {
    Application app("tool", 0);
    EXPECT_FALSE(app.waitForExitState(std::chrono::milliseconds(1)));
    app.setExitState(true);
    EXPECT_TRUE(app.waitForExitState(std::chrono::milliseconds(0)));
    EXPECT_EQ(app.getExitStatus(), 0);
    app.setExitStatus(9);
    EXPECT_EQ(app.getExitStatus(), 9);
}

}  // namespace

// How a signal that stops the program ends the process: a command as a
// shell reports a program the signal killed, unless it set its own status;
// a daemon with its status.
TEST(SignalEnd, ACommandEndsWith128PlusTheSignal) {
    // In this style the death test starts the test binary anew for its child instead of going on
    // from a bare fork, which matters once threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int flags;
        int signal;
        int statusSet;  // the program's own status before the signal, 0 for none
        int exit;
    };
    const Case cases[] = {
        {0, SIGTERM, 0, 128 + SIGTERM},
        {0, SIGINT, 0, 128 + SIGINT},
        {0, SIGQUIT, 0, 128 + SIGQUIT},
        {0, SIGHUP, 0, 128 + SIGHUP},
        {0, SIGTERM, 5, 5},
        {Application::APP_DAEMON, SIGTERM, 0, 0},
        {Application::APP_DAEMON, SIGINT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.signal));
        // The block runs in the child, so the end of the process there leaves this loop running.
        // SIGTERM is 15, so the first row expects 143, while the row that sets status 5 expects 5.
        EXPECT_EXIT(
            {
                Application app("tool", c.flags);
                app.setExitStatus(c.statusSet);
                app.dispatchSignal(c.signal);
            },
            ::testing::ExitedWithCode(c.exit), "");
    }
}
