// peerconsole run as a process against platsim: the command line and exit
// statuses, the power check and power-on, and the console session with a
// stand-in terminal program. Answers come through a pipe on the standard
// input.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommandProcess.h"
#include "HuxDoors.h"
#include "MsgIds.h"
#include "PlatsimControl.h"
#include "SCCSRProxy.h"
#include "SimProcess.h"

namespace fs = std::filesystem;

namespace {

const std::string kUsage = "\nusage:\n   peerconsole [-y|-n]\n   peerconsole -h\n\n";
const std::string kFindPower = "Attempting to determine remote SC power state. This may take some time.\n";
const std::string kGetTTY = "Attempting to get TTY connection state. This may take some time.\n";
const std::string kSetTTY = "Attempting to set TTY connection state. This may take some time.\n";
const std::string kConnectYes = "About to connect to other SC. Do you want to continue(yes/no)? Yes\n";
const std::string kConnectNo = "About to connect to other SC. Do you want to continue(yes/no)? No\n";
const std::string kPowerOnQuestion = "The other SC is not powered on.\nDo you want to try to power it on ";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> readRecord(const std::string& path) {
    std::map<std::string, std::string> rec;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) rec[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return rec;
}

// Sets "NAME=value" in an environment, replacing the variable's entry.
void setVariable(std::vector<std::string>& env, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (auto& e : env) {
        if (e.compare(0, name.size(), name) == 0) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

bool waitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Leaves at `path` nothing (`stale` false) or a socket file that nobody
// serves (`stale` true): a door that cannot be reached.
void makeDoorUnreachable(const std::string& path, bool stale) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!stale) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

// A copy of the command and of the build's libraries it loads, under `base`.
// The build tree may lie where another user cannot enter (a checkout under a
// private directory); a copy under a directory the test opens to every user
// is theirs to run.
struct ProgramCopy {
    std::string program;
    std::string libraryPath;  // the loader's "LD_LIBRARY_PATH=" entry for the copies
};

ProgramCopy copyForOtherUsers(const std::string& base) {
    const fs::path bin = fs::path(base) / "bin";
    const fs::path lib = fs::path(base) / "lib";
    for (const auto& d : {bin, lib}) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms(0755));
    }
    const auto copy = [](const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to / from.filename(), fs::copy_options::overwrite_existing);
        fs::permissions(to / from.filename(), fs::perms(0755));
    };
    copy(PEERCONSOLE_PATH, bin);
    std::istringstream libs(PEERCONSOLE_LIBS);
    for (std::string path; std::getline(libs, path, ':');) copy(path, lib);
    return {(bin / fs::path(PEERCONSOLE_PATH).filename()).string(), "LD_LIBRARY_PATH=" + lib.string()};
}

class Peerconsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << sim.error();
        ctl = std::make_unique<platsim::PlatsimControl>();
        ASSERT_TRUE(ctl->bound());
        dir = sim.dir();
        lock = dir + "/.peerconsole";
        record = dir + "/tip.rec";
        groups = dir + "/groups";
        log = dir + "/peerconsole.log";
        grantAdmin(true);
    }

    // The group file: the platform administrators are root's group, or a
    // group that root is not in.
    void grantAdmin(bool granted) {
        std::ofstream(groups) << "# test groups\nplatform-admin " << (granted ? "root" : "nogroup") << "\n";
    }

    std::vector<std::string> env(const std::string& tip = FAKE_TIP_PATH) const {
        return {"HUX_RUNTIME_DIR=" + sim.runtimeDir(),
                "HUX_LOG_FILE=" + log,
                "PEERCONSOLE_LOCK=" + lock,
                "PEERCONSOLE_TIP=" + tip,
                "PEERCONSOLE_POLL_MS=1",
                "PEERCONSOLE_GROUP_FILE=" + groups,
                "FAKE_TIP_RECORD=" + record};
    }

    CommandResult run(const std::vector<std::string>& flags, const std::string& input = "",
                      const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> args{PEERCONSOLE_PATH};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<std::string> e = env();
        e.insert(e.end(), extraEnv.begin(), extraEnv.end());
        CommandResult r = runCommand(args, e, input);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    void scpower(const std::string& command) {
        std::string reply;
        ASSERT_EQ(ctl->serviceControl("scpower", command, reply), 0) << reply;
    }

    // The values setTTYConnect was called with, in order.
    std::vector<std::string> ttySets() {
        std::vector<std::string> sets;
        for (const auto& e : ctl->journalFor("nokd", 592, 53)) {
            if (!e.values.empty()) sets.push_back(e.values[0]);
        }
        return sets;
    }

    int ttyState() {
        SCCSRProxy sc(592, NOKD_DOOR);
        hux::OnOff s = hux::ON;
        EXPECT_EQ(sc.getTTYConnect(s), 0);
        return s;
    }

    void setTTY(hux::OnOff state) {
        SCCSRProxy sc(592, NOKD_DOOR);
        ASSERT_EQ(sc.setTTYConnect(state), 0);
        ctl->clearJournal();
    }

    bool logHas(const std::string& text) { return readFile(log).find(text) != std::string::npos; }

    std::string powerDoor() const { return sim.runtimeDir() + "/scpower_door"; }

    SimProcess sim;
    std::unique_ptr<platsim::PlatsimControl> ctl;
    std::string dir, lock, record, groups, log;
};

}  // namespace

// Every command line the command cannot use ends with the usage text on the
// error stream and status 9, a status no failure of the platform has.
TEST_F(Peerconsole, CommandLine) {
    const std::string bothFlags = "Invalid flag combination. Both -y and -n flags set.\n";
    struct Case {
        std::vector<std::string> flags;
        int status;
        std::string err;  // the error stream before the usage text; the usage
                          // text goes to the standard output on status 0 only
    };
    const std::vector<Case> cases = {
        {{"-h"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"-y", "-n"}, 9, bothFlags},
        {{"-yn"}, 9, bothFlags},
        {{"-n", "-y", "-h"}, 9, bothFlags},
        {{"-x"}, 9, "peerconsole: unknown flag -x\n"},
        {{"--yes"}, 9, "peerconsole: unknown flag --yes\n"},
        {{"-y", "extra"}, 9, "peerconsole: unexpected argument extra\n"},
        {{"-h", "extra"}, 9, "peerconsole: unexpected argument extra\n"},
        {{"--", "-y"}, 9, "peerconsole: unexpected argument -y\n"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& f : c.flags) what += f + " ";
        SCOPED_TRACE(what);
        CommandResult r = run(c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.status == 0 ? kUsage : "");
        EXPECT_EQ(r.err, c.status == 0 ? "" : c.err + kUsage);
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(ctl->journalFor("scpower", 0).empty());
    }
}

TEST_F(Peerconsole, WithoutAdministratorRightsNothingIsTouched) {
    grantAdmin(false);
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: You must have platform administrator service privileges to run this command.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(ctl->journalFor("scpower", 0).empty());
    EXPECT_TRUE(ttySets().empty());
}

// The power query's answers, repeated for every query, and how the command
// ends on them.
TEST_F(Peerconsole, PowerStateFailures) {
    struct Case {
        const char* what;
        int result;  // what every query answers
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no system lock", FAILED_TO_GET_SYSTEM_LOCK, 3, "Unable to determine other SC presence\n"},
        {"presence unknown", POWER_FAILED_DETERMINING_PRESENCE, 3, "Unable to determine other SC presence\n"},
        {"not present", COMPONENT_NOT_PRESENT, 4, "Other SC is not present. Unable to connect other SC\n"},
        {"other failure", 42, 5,
         "Unable to determine power state of other SC. Make sure the breaker is on.\n"
         "peerconsole: the power state query failed at " + powerDoor() + ": the service answered result 42\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = "script";
        for (int i = 0; i < 10; ++i) script += " " + std::to_string(c.result) + ":0";
        scpower(script);
        ctl->clearJournal();
        CommandResult r = run({"-y"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, kFindPower);
        EXPECT_EQ(ctl->journalFor("scpower", 0, 0).size(), 10u);
        EXPECT_TRUE(ctl->journalFor("scpower", 0, 1).empty());
        EXPECT_TRUE(ttySets().empty());
        EXPECT_FALSE(fs::exists(lock));
    }
}

// A power control service that fails or cannot be reached is a power state
// that cannot be determined; the operator learns the door and why beside the
// breaker. A door that nobody serves is told at once instead of after ten
// rounds of queries (the rounds here are a minute apart).
TEST_F(Peerconsole, UnreachablePowerControlIsAnUnknownPowerState) {
    const std::string breaker = "Unable to determine power state of other SC. Make sure the breaker is on.\n";
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* pollMs;
        std::size_t queries;  // the queries the service saw
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"every call dropped",
         [&] {
             platsim::FaultSpec f;
             f.service = "scpower";
             f.kind = platsim::FAULT_DROP;
             f.count = platsim::ALWAYS;
             ASSERT_EQ(ctl->injectFault(f), 0);
         },
         "1", 10,
         "peerconsole: the power state query failed at " + powerDoor() +
             ": DOORERR_SERVER_FAULT: service failed while serving\n"},
        {"nobody serves the door", [&] { makeDoorUnreachable(powerDoor(), true); }, "60000", 0,
         "peerconsole: cannot reach the SC power control service at " + powerDoor() + ": Connection refused\n"},
        {"no door", [&] { makeDoorUnreachable(powerDoor(), false); }, "60000", 0,
         "peerconsole: cannot reach the SC power control service at " + powerDoor() +
             ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->clearJournal();
        fs::remove(log);
        c.fault();
        std::vector<std::string> e = env();
        setVariable(e, std::string("PEERCONSOLE_POLL_MS=") + c.pollMs);
        CommandResult r = runCommand({PEERCONSOLE_PATH, "-y"}, e, "", 10000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, breaker + c.detail);
        EXPECT_EQ(ctl->journalFor("scpower", 0, 0).size(), c.queries);
        EXPECT_TRUE(logHas("Unable to determine the power state of the other SC"));
        EXPECT_TRUE(ttySets().empty());
        EXPECT_FALSE(fs::exists(lock));
    }
}

TEST_F(Peerconsole, PoweredOnTheThirdQueryGoesStraightToTheSession) {
    scpower("script 0:0 0:0 0:1");
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("not powered on"), std::string::npos);
    EXPECT_EQ(ctl->journalFor("scpower", 0, 0).size(), 3u);
    EXPECT_TRUE(fs::exists(record));
}

TEST_F(Peerconsole, DecliningThePowerOnLeavesEverythingAlone) {
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        std::string input;
        std::string answer;  // what follows the question on the standard output
    };
    const std::vector<Case> cases = {
        {"-n", {"-n"}, "", "(yes/no)? No\n"},
        {"typed no", {}, "no\n", "(yes/no)? "},
        {"unclear, then n", {}, "maybe\nN\n", "(yes/no)? (yes/no)? "},
        {"end of input", {}, "", "(yes/no)? \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scpower("powered 0");
        ctl->clearJournal();
        CommandResult r = run(c.flags, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kFindPower + kPowerOnQuestion + c.answer);
        EXPECT_EQ(r.err, "");
        // Asked every round before the question came.
        EXPECT_EQ(ctl->journalFor("scpower", 0, 0).size(), 10u);
        EXPECT_TRUE(ctl->journalFor("scpower", 0, 1).empty());
        EXPECT_TRUE(ctl->journalFor("nokd", 592).empty());
        EXPECT_TRUE(logHas("Other SC is powered off"));
        EXPECT_FALSE(fs::exists(lock));
    }
}

// A refused or failed power-on: the service's answer beside the breaker,
// and the resource lock freed.
TEST_F(Peerconsole, FailedPowerOnEndsWithStatus6AndFreesTheResourceLock) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { scpower("poweron 99"); }, "the service answered result 99"},
        {"refused with a message id", [&] { scpower("poweron " + std::to_string(COMPONENT_NOT_PRESENT)); },
         "the service answered result " + std::to_string(COMPONENT_NOT_PRESENT) + " (COMPONENT_NOT_PRESENT)"},
        {"call dropped",
         [&] {
             scpower("poweron 0");
             platsim::FaultSpec f;
             f.service = "scpower";
             f.method = 1;
             f.kind = platsim::FAULT_DROP;
             ASSERT_EQ(ctl->injectFault(f), 0);
         },
         "DOORERR_SERVER_FAULT: service failed while serving"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scpower("powered 0");
        ctl->clearJournal();
        fs::remove(log);
        c.fault();
        CommandResult r = run({"-y"});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, kFindPower + kPowerOnQuestion + "(yes/no)? Yes\n");
        EXPECT_EQ(r.err, "Unable to power on other SC.Verify the breaker is on.\n"
                         "peerconsole: the power-on failed at " + powerDoor() + ": " + c.reason + "\n");
        EXPECT_TRUE(logHas("Unable to power on the other SC: "));
        EXPECT_TRUE(logHas(c.reason));
        std::string reply;
        ASSERT_EQ(ctl->serviceControl("nokd", "resource 111", reply), 0);
        EXPECT_EQ(reply.substr(0, 3), "-1 ");
        EXPECT_EQ(ctl->journalFor("nokd", 111, 0).size(), 1u);
        EXPECT_EQ(ctl->journalFor("nokd", 111, 1).size(), 1u);
        EXPECT_TRUE(ttySets().empty());
        EXPECT_FALSE(fs::exists(lock));
    }
}

// Another program holds the power-on lock: the SC is not powered on behind
// its back.
TEST_F(Peerconsole, NoPowerOnWithoutTheResourceLock) {
    scpower("powered 0");
    std::string reply;
    ASSERT_EQ(ctl->serviceControl("nokd", "resource 111 hold 1", reply), 0) << reply;
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 6);
    EXPECT_TRUE(ctl->journalFor("scpower", 0, 1).empty());
    EXPECT_TRUE(ttySets().empty());
}

TEST_F(Peerconsole, PowerOnThenSession) {
    scpower("powered 0");
    CommandResult r = run({}, "yes\nyes\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFindPower + kPowerOnQuestion + "(yes/no)? " + kGetTTY + "TTY connection is OFF.\n" +
                         "About to connect to other SC. Do you want to continue(yes/no)? " + kSetTTY + kSetTTY);
    EXPECT_EQ(ctl->journalFor("scpower", 0, 1).size(), 1u);
    EXPECT_TRUE(logHas("Other SC successfully powered on"));
    std::string reply;
    ASSERT_EQ(ctl->serviceControl("nokd", "resource 111", reply), 0);
    EXPECT_EQ(reply.substr(0, 3), "-1 ");
    EXPECT_EQ(ttySets(), (std::vector<std::string>{"0", "1"}));
}

TEST_F(Peerconsole, SessionWithTheConnectionSwitchedOnAndOff) {
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFindPower + kGetTTY + "TTY connection is OFF.\n" + kConnectYes + kSetTTY + kSetTTY);
    EXPECT_EQ(r.err, "");
    auto rec = readRecord(record);
    EXPECT_EQ(rec["argc"], "2");
    EXPECT_EQ(rec["argv0"], "tip");
    EXPECT_EQ(rec["argv1"], "hardwire");
    // The connection was on while the terminal program ran, and the program
    // got the keyboard's signals as any program would.
    EXPECT_EQ(rec["tty_state"], "0");
    EXPECT_EQ(rec["sigint_blocked"], "0");
    EXPECT_EQ(rec["sigint_ignored"], "0");
    EXPECT_EQ(rec["sigpipe_ignored"], "0");
    // The lock file held the command's id, owner-only.
    EXPECT_EQ(rec["lock"], rec["parent"]);
    EXPECT_EQ(rec["lock_mode"], std::to_string(0600));
    EXPECT_EQ(ttySets(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(ttyState(), hux::OFF);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(logHas("Successfully connect->disconnect to other SC"));
}

TEST_F(Peerconsole, ConnectionAlreadyOnIsNotSwitchedOnAgain) {
    setTTY(hux::ON);
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFindPower + kGetTTY + "TTY connection is ON.\n" + kConnectYes + kSetTTY);
    EXPECT_TRUE(logHas("TTY connection is already ON."));
    EXPECT_EQ(ttySets(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(readRecord(record)["tty_state"], "0");
    EXPECT_EQ(ttyState(), hux::OFF);
}

TEST_F(Peerconsole, DecliningTheConnectionSwitchesItOff) {
    struct Case {
        const char* what;
        bool failSwitchOff;
        int status;
    };
    const std::vector<Case> cases = {{"switched off", false, 0}, {"switch-off fails", true, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->clearFaults();
        setTTY(hux::ON);
        fs::remove(record);
        fs::remove(log);
        if (c.failSwitchOff) {
            platsim::FaultSpec f;
            f.object = 592;
            f.method = 53;
            f.code = NOKDERR;
            ASSERT_EQ(ctl->injectFault(f), 0);
        }
        CommandResult r = run({"-n"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, kFindPower + kGetTTY + "TTY connection is ON.\n" + kConnectNo + kSetTTY);
        EXPECT_EQ(ttySets(), (std::vector<std::string>{"1"}));
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_EQ(logHas("Successfully connect->disconnect to other SC"), c.status == 0);
    }
}

TEST_F(Peerconsole, FailuresOfTheSwitch) {
    struct Case {
        const char* what;
        int method;     // the SC method that fails
        int count;      // how many of its calls
        int status;
        std::string err;
        bool sessionRan;
    };
    const std::vector<Case> cases = {
        // An unreadable state counts as off: the connection is switched on.
        {"state unreadable", 52, 1, 0, "Unable to obtain tty connection status.\n", true},
        {"switch-on fails", 53, 1, 7, "Unable to create tty connection.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->clearFaults();
        setTTY(hux::OFF);
        fs::remove(record);
        platsim::FaultSpec f;
        f.object = 592;
        f.method = c.method;
        f.code = NOKDERR;
        f.count = c.count;
        ASSERT_EQ(ctl->injectFault(f), 0);
        CommandResult r = run({"-y"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(record), c.sessionRan);
        EXPECT_FALSE(fs::exists(lock));
    }
}

TEST_F(Peerconsole, SwitchOffFailingAfterTheSessionIsStatus7) {
    // The first setTTYConnect (on) works, the second (off) fails.
    platsim::FaultSpec f;
    f.object = 592;
    f.method = 53;
    f.code = NOKDERR;
    f.count = 1;
    // The fault applies to the next call: switch the connection on first
    // so that the command's only call is the switch-off.
    setTTY(hux::ON);
    ASSERT_EQ(ctl->injectFault(f), 0);
    CommandResult r = run({"-y"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "Failed to drop the tty connection.\n");
    EXPECT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(lock));
}

// A terminal program that cannot be started: no session was held, so the
// command fails, after switching the connection off again.
TEST_F(Peerconsole, TerminalProgramThatCannotRunIsAFailedConnection) {
    const std::string plain = dir + "/plain-tip";
    std::ofstream(plain) << "not a program\n";
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    struct Case {
        std::string tip;
        std::string why;
    };
    const std::vector<Case> cases = {
        {dir + "/no-such-tip", "No such file or directory"},
        {plain, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        ctl->clearJournal();
        fs::remove(log);
        CommandResult r = runCommand({PEERCONSOLE_PATH, "-y"}, env(c.tip), "");
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "Unable to invoke tip console session. " + c.tip + ": " + c.why + "\n");
        EXPECT_EQ(ttySets(), (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(ttyState(), hux::OFF);
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_FALSE(fs::exists(record));
        // The parent says what the child could not.
        EXPECT_TRUE(logHas("Cannot run " + c.tip));
        EXPECT_TRUE(logHas("In child process."));
    }
}

// The hardware access daemon's door is gone or nobody serves it: one line
// with the door and the system error, and no question to the operator. With
// the other SC off, the power-on under the daemon's lock fails, and the
// operator learns why.
TEST_F(Peerconsole, HardwareAccessDaemonThatCannotBeReached) {
    const std::string door = sim.runtimeDir() + "/nokd_door";
    const std::string powerOnFailed = "Unable to power on other SC.Verify the breaker is on.\n";
    struct Case {
        const char* what;
        bool staleSocket;
        bool scOff;
        int status;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"no door", false, false, 7, "No such file or directory"},
        {"nobody serves the door", true, false, 7, "Connection refused"},
        {"no door, the other SC off", false, true, 6, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeDoorUnreachable(door, c.staleSocket);
        scpower(c.scOff ? "powered 0" : "powered 1");
        ctl->clearJournal();
        CommandResult r = run({"-y"});
        const std::string line = "peerconsole: cannot reach the hardware access daemon at " + door + ": " + c.why + "\n";
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kFindPower + (c.scOff ? kPowerOnQuestion + "(yes/no)? Yes\n" : ""));
        EXPECT_EQ(r.err, c.scOff ? powerOnFailed + line : line);
        EXPECT_TRUE(ctl->journalFor("scpower", 0, 1).empty());
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(lock));
    }
}

// A signal that ends the command before the session: the status a shell
// gives a program the signal killed, and the lock file removed.
TEST_F(Peerconsole, SignalBeforeTheSessionEndsWith128PlusItsNumber) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        // The other SC stays off, and the wait after each query is long: the
        // command is between two queries when the signal comes.
        scpower("powered 0");
        ctl->clearJournal();
        CommandProcess p;
        std::vector<std::string> e = env();
        setVariable(e, "PEERCONSOLE_POLL_MS=60000");
        ASSERT_TRUE(p.start({PEERCONSOLE_PATH, "-y"}, e, ""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ctl->journalFor("scpower", 0, 0).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(ctl->journalFor("scpower", 0, 0).empty());
        ASSERT_TRUE(fs::exists(lock));
        ASSERT_EQ(kill(p.pid(), signal), 0);
        CommandResult r = p.finish();
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(ttySets().empty());
    }
}

// A signal at either question ends the command at once with the status a
// shell gives a program the signal killed, though no answer comes and the
// standard input stays open: nothing powered or switched, the lock file
// held until the end and gone after it.
TEST_F(Peerconsole, SignalAtAPromptEndsTheCommandAtOnce) {
    // The command ends within this of the signal (it takes well under a
    // millisecond; a sanitizer's exit takes seconds); it would wait for ever
    // for an answer if the end took the standard input's lock.
    constexpr int kEndMs = 5000;
    struct Prompt {
        const char* what;
        const char* power;  // the other SC's power, which decides the question
        std::string question;
    };
    const std::vector<Prompt> prompts = {
        {"power-on question", "powered 0", kPowerOnQuestion + "(yes/no)? "},
        {"connect question", "powered 1", "Do you want to continue(yes/no)? "},
    };
    for (const auto& prompt : prompts) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(prompt.what) + ", signal " + std::to_string(signal));
            scpower(prompt.power);
            ctl->clearJournal();
            fs::remove(log);
            CommandProcess p;
            ASSERT_TRUE(p.start({PEERCONSOLE_PATH}, env(), "", CommandProcess::KEEP_INPUT_OPEN));
            ASSERT_TRUE(p.waitForOutput(prompt.question));
            EXPECT_EQ(readFile(lock), std::to_string(p.pid()) + "\n");
            ASSERT_EQ(kill(p.pid(), signal), 0);
            CommandResult r = p.finish(kEndMs);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, 128 + signal);
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(fs::exists(lock));
            EXPECT_TRUE(ctl->journalFor("scpower", 0, 1).empty());
            EXPECT_TRUE(ttySets().empty());
            EXPECT_TRUE(logHas("exiting with status " + std::to_string(128 + signal)));
        }
    }
}

// A signal while the connection is being switched on: the switch completes,
// no session starts, the connection is switched off again, and then the
// command ends as the signal asks.
TEST_F(Peerconsole, SignalWhileTheConnectionIsSwitchedOnLeavesItOff) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ctl->clearFaults();
        setTTY(hux::OFF);
        fs::remove(record);
        // The switch-on takes a while, long enough for the signal to come
        // while it runs.
        platsim::FaultSpec f;
        f.object = 592;
        f.method = 53;
        f.kind = platsim::FAULT_DELAY;
        f.delayMs = 1000;
        ASSERT_EQ(ctl->injectFault(f), 0);
        CommandProcess p;
        ASSERT_TRUE(p.start({PEERCONSOLE_PATH, "-y"}, env(), ""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ttySets().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(ttySets(), (std::vector<std::string>{"0"}));
        ASSERT_EQ(kill(p.pid(), signal), 0);
        // The command still acts (the switch-on runs), so it still holds its
        // lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(fs::exists(lock));
        CommandResult r = p.finish();
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ttySets(), (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(ttyState(), hux::OFF);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(lock));
    }
}

// An output that is closed (the reader of a pipe gone, as after
// "peerconsole -y | head -n 5") ends the command as a termination does: the
// connection off again, the lock file removed, the reason logged, and the
// status a shell gives a program that a closed pipe killed.
TEST_F(Peerconsole, ClosedOutputEndsTheCommandLikeATermination) {
    const std::string hold = dir + "/release";
    struct Case {
        const char* what;
        bool duringSession;  // closed while the terminal program runs, else from the start
        std::vector<std::string> sets;
    };
    const std::vector<Case> cases = {
        {"before the session", false, {}},
        {"during the session", true, {"0", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctl->clearJournal();
        fs::remove(record);
        fs::remove(hold);
        fs::remove(log);
        CommandProcess p;
        std::vector<std::string> e = env();
        e.push_back("FAKE_TIP_HOLD=" + hold);
        if (!c.duringSession) p.closeOutputAtStart();
        ASSERT_TRUE(p.start({PEERCONSOLE_PATH, "-y"}, e, ""));
        if (c.duringSession) {
            ASSERT_TRUE(waitForFile(record, 20000));
            ASSERT_TRUE(p.waitForOutput(kConnectYes + kSetTTY));
            p.closeOutput();
            std::ofstream(hold) << "go\n";
        }
        CommandResult r = p.finish();
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, "peerconsole: cannot write to the standard output: Broken pipe\n");
        EXPECT_EQ(fs::exists(record), c.duringSession);
        EXPECT_EQ(ttySets(), c.sets);
        EXPECT_EQ(ttyState(), hux::OFF);
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(logHas("Cannot write to the standard output: Broken pipe"));
        EXPECT_TRUE(logHas("exiting with status " + std::to_string(128 + SIGPIPE)));
    }
}

// Signals that reach the command while the terminal program runs: the
// keyboard's belong to the program, a termination is passed on to it; the
// connection is switched off in every case.
TEST_F(Peerconsole, SignalsDuringTheSession) {
    struct Case {
        const char* mode;
        bool programTerminated;
    };
    const std::vector<Case> cases = {{"keyboard", false}, {"term", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ctl->clearJournal();
        fs::remove(record);
        fs::remove(record + ".term");
        fs::remove(log);
        CommandResult r = run({"-y"}, "", {std::string("FAKE_TIP_SIGNAL=") + c.mode});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::exists(record + ".term"), c.programTerminated);
        EXPECT_EQ(ttySets(), (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(ttyState(), hux::OFF);
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(logHas("Successfully connect->disconnect to other SC"));
    }
}

TEST_F(Peerconsole, TerminalProgramsStatusIsNotTheCommands) {
    CommandResult r = run({"-y"}, "", {"FAKE_TIP_STATUS=3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(record));
}

// A second instance while the first holds a session: refused with a status
// of its own, the first one's lock file untouched.
TEST_F(Peerconsole, SecondInstanceDuringASessionIsRefused) {
    const std::string hold = dir + "/release";
    CommandProcess first;
    std::vector<std::string> e = env();
    e.push_back("FAKE_TIP_HOLD=" + hold);
    ASSERT_TRUE(first.start({PEERCONSOLE_PATH, "-y"}, e, ""));
    ASSERT_TRUE(waitForFile(record, 20000));
    const std::string before = readFile(lock);
    EXPECT_EQ(before, std::to_string(first.pid()) + "\n");

    CommandResult second = run({"-y"});
    EXPECT_EQ(second.status, 10);
    // The holder named, so the operator knows which process to look at.
    const std::string holder = std::to_string(first.pid());
    EXPECT_EQ(second.err, "\nUnable to obtain a lock.\n\npeerconsole: the lock is held through the file " + lock +
                              ": process " + holder + " holds it\n");
    EXPECT_TRUE(logHas("is held by process " + holder));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(readFile(lock), before);

    std::ofstream(hold) << "go\n";
    CommandResult r = first.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(lock));
}

// What the command finds at the lock file's path, and the line and status
// it ends with when it cannot use it.
TEST_F(Peerconsole, LockFileCases) {
    const std::string target = dir + "/target";
    const std::string defaultLock = lock;
    struct Case {
        const char* what;
        std::string path;  // the lock file's path
        std::function<void()> plant;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"stale pid", lock, [&] { std::ofstream(lock) << "2147483000\n"; }, 0, ""},
        {"our own test process (not an instance)", lock, [&] { std::ofstream(lock) << getpid() << "\n"; }, 0, ""},
        {"symlink", lock, [&] { ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0); }, 10,
         "peerconsole: cannot open the lock file " + lock + ": it is a symbolic link\n"},
        {"directory", lock, [&] { ASSERT_TRUE(fs::create_directory(lock)); }, 10,
         "peerconsole: cannot open the lock file " + lock + ": Is a directory\n"},
        {"missing directory", dir + "/missing/.peerconsole", [] {}, 10,
         "peerconsole: cannot create the lock file " + dir + "/missing/.peerconsole: No such file or directory\n"},
        {"path through a plain file", target + "/.peerconsole", [] {}, 10,
         "peerconsole: cannot read the status of the lock file " + target + "/.peerconsole: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(lock, ec);
        fs::remove(record, ec);
        ctl->clearJournal();
        std::ofstream(target) << "precious\n";
        c.plant();
        lock = c.path;
        CommandResult r = run({"-y"});
        lock = defaultLock;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(record), c.status == 0);
        EXPECT_EQ(readFile(target), "precious\n");
        if (c.status == 0) {
            EXPECT_FALSE(fs::exists(lock));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(ttySets().empty());
        }
    }
}

// A stale lock file that another user left in the shared directory. Root
// replaces it; any other administrator is refused with a line that names
// the file and its owner (only that user or root may remove it from a
// sticky directory).
TEST_F(Peerconsole, AnotherUsersLockFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away and to run the command as another user";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    // A sticky directory every user can write to, as the default one is.
    const std::string shared = dir + "/shared";
    ASSERT_TRUE(fs::create_directory(shared));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    lock = shared + "/.peerconsole";
    const std::string sharedLog = shared + "/peerconsole.log";
    const std::string sharedGroups = shared + "/groups";
    std::ofstream(sharedGroups) << "platform-admin nogroup\n";
    ASSERT_EQ(chmod(sharedGroups.c_str(), 0644), 0);

    // The other user runs a copy; one that it cannot even start (the
    // temporary directory's own path is closed to it) is a place this test
    // cannot be run from. A copy that starts but fails is a fault.
    const ProgramCopy program = copyForOtherUsers(dir);
    {
        CommandProcess probe;
        std::vector<std::string> e = env();
        e.push_back(program.libraryPath);
        probe.runAs(nobody, nogroup);
        ASSERT_TRUE(probe.start({program.program, "-h"}, e, ""));
        const CommandResult r = probe.finish();
        if (r.status == 127 && r.err.empty()) {
            GTEST_SKIP() << "user " << nobody << " cannot execute " << program.program
                         << ": a directory on the temporary directory's path is closed to that user,"
                            " or its file system allows no programs";
        }
        ASSERT_EQ(r.status, 0) << "the copy run as user " << nobody << " failed: " << r.err;
    }

    struct Case {
        const char* what;
        uid_t fileOwner;
        mode_t fileMode;
        bool asNobody;  // the command runs as an administrator who is not root
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"root meets nobody's file", nobody, 0644, false, 0, ""},
        {"an administrator meets root's readable file", 0, 0644, true, 10,
         "peerconsole: cannot replace the lock file " + lock + " of user root (uid 0): Operation not permitted\n"},
        {"an administrator meets root's owner-only file", 0, 0600, true, 10,
         "peerconsole: cannot open the lock file " + lock + " of user root (uid 0): Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(lock, ec);
        fs::remove(record, ec);
        std::ofstream(lock) << "2147483000\n";
        ASSERT_EQ(chown(lock.c_str(), c.fileOwner, c.fileOwner == 0 ? 0 : nogroup), 0);
        ASSERT_EQ(chmod(lock.c_str(), c.fileMode), 0);
        CommandProcess p;
        std::vector<std::string> e = env();
        e.push_back(program.libraryPath);
        if (c.asNobody) {
            setVariable(e, "PEERCONSOLE_GROUP_FILE=" + sharedGroups);
            setVariable(e, "HUX_LOG_FILE=" + sharedLog);
            p.runAs(nobody, nogroup);
        }
        ASSERT_TRUE(p.start({program.program, "-y"}, e, ""));
        CommandResult r = p.finish();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(record), c.status == 0);
        struct stat st {};
        if (c.status == 0) {
            EXPECT_FALSE(fs::exists(lock));
        } else {
            // The other user's file is left as it was.
            ASSERT_EQ(lstat(lock.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.fileOwner);
            EXPECT_EQ(readFile(lock), "2147483000\n");
        }
    }
}
