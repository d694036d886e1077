// Calls between processes: a helper server is started, killed and started
// again; every wait is bounded and every child is reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CallerCredCheck.h"
#include "DoorClient.h"
#include "DoorIPC.h"
#include "DoorServer.h"
#include "DoorTestSupport.h"
#include "HUXComponent.h"
#include "HelperServer.h"

// Checks door calls whose two ends are different processes: values echoed, the caller's
// credentials, a client that outlives its server, door removal on a stop, and door paths taken
// from the environment. The first two tests share a fixture that has a server running and a client
// bound before the body starts; the later ones manage their own processes because their life and
// death is the subject. The process id a server reports through M_PID shows which process
// answered.
extern char** environ;

using namespace doortest;

namespace {

// A helper server on a door of a private runtime directory, and a client
// bound to its object 1.
class DoorProcessCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(helper.waitServing());
        ASSERT_EQ(c.doorClientInit(door.c_str(), 1), 0);
    }

    // Declaration order matters: the door path needs the directory and the helper needs the path.
    // Destruction runs backwards, so the client and the server go before the directory.
    TempDir dir;
    std::string door = dir.file("echo_door");
    HelperServer helper{door};
    DoorClient c;
};

// Gives -1 when the call fails, and also when the fetch does, since a failed fetch leaves pid
// untouched.
int serverPid(const DoorClient& c) {
    c.setMethodID(M_PID);
    if (c.MakeDoorCall() != 0) return -1;
    int pid = -1;
    c.getReturn(pid);
    return pid;
}

TEST_F(DoorProcessCall, EveryValueTypeCrossesProcesses) {

    HUXComponent comp(LOC_EXPANDER, COMP_EXPANDER, 17);
    std::vector<unsigned char> block(18560);
    // Mixing in the high byte makes neighbouring 256-byte runs differ: index 0 gives 0 but index
    // 256 gives 1, so a run moved or repeated is noticed.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i ^ (i >> 8));
    c.setMethodID(M_ALL_TYPES);
    c.setParam(-1);
    c.setParam(0xffffffffu);
    c.setParam(static_cast<unsigned char>(0));
    c.setParam('z');
    c.setParam(static_cast<long long>(1) << 62);
    c.setParam(~0ull);
    c.setParam(3.141592653589793);
    c.setParam("text");
    c.setParam(comp);
    c.setVoidParam(block.data(), static_cast<long long>(block.size()));
    ASSERT_EQ(c.MakeDoorCall(), 0);
    int i = 0;
    unsigned u = 0;
    // Starts at 1 because the expected value is 0; a fetch that stored nothing would otherwise
    // pass.
    unsigned char b = 1;
    char ch = 0;
    long long l = 0;
    unsigned long long ul = 0;
    double d = 0;
    std::string s;
    HUXComponent back;
    std::vector<unsigned char> blockBack(block.size());
    ASSERT_EQ(c.getReturn(i) | c.getReturn(u) | c.getReturn(b) | c.getReturn(ch) | c.getReturn(l) | c.getReturn(ul) |
                  c.getReturn(d) | c.getReturn(s) | c.getReturn(back) |
                  c.getVoidReturn(blockBack.data(), static_cast<long long>(blockBack.size())),
              0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(u, 0xffffffffu);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(ch, 'z');
    EXPECT_EQ(l, static_cast<long long>(1) << 62);
    EXPECT_EQ(ul, ~0ull);
    EXPECT_EQ(d, 3.141592653589793);
    EXPECT_EQ(s, "text");
    EXPECT_TRUE(back == comp);
    EXPECT_EQ(blockBack, block);
}

TEST_F(DoorProcessCall, ServerSeesTheClientProcessCredentials) {
    expectCallerIsThisProcess(c);
    // The credential check alone would also pass against a server inside this process.
    EXPECT_EQ(serverPid(c), helper.pid());
}

TEST(DoorProcess, ClientObjectSurvivesServerRestart) {
    TempDir dir;
    std::string door = dir.file("echo_door");
    DoorClient c;
    pid_t firstPid;
    {
        HelperServer first(door);
        ASSERT_TRUE(first.waitServing());
        ASSERT_EQ(c.doorClientInit(door.c_str(), 1), 0);
        firstPid = first.pid();
        EXPECT_EQ(serverPid(c), firstPid);
        // Killed outright: its socket file stays behind, stale.
        first.stop(SIGKILL);
    }
    // The file still exists, so a status of 0 shows that the door's state depends on a live server
    // and not on the path.
    EXPECT_EQ(DoorServer::doorStatus(door.c_str()), 0);
    c.setMethodID(M_PID);
    EXPECT_EQ(c.MakeDoorCall(), DOORERR_CONNECT);

    // Starts on a path still occupied by the stale socket file, where a plain bind fails with
    // EADDRINUSE.
    HelperServer second(door);
    ASSERT_TRUE(second.waitServing());
    // No new doorClientInit: the binding made to the first server must reach the second, even
    // after a failed call.
    EXPECT_EQ(serverPid(c), second.pid());
    EXPECT_NE(second.pid(), firstPid);
    EXPECT_EQ(serverPid(c), second.pid());
}

TEST(DoorProcess, ServerStopRemovesItsDoor) {
    TempDir dir;
    std::string door = dir.file("echo_door");
    HelperServer helper(door);
    ASSERT_TRUE(helper.waitServing());
    helper.stop(SIGTERM);
    struct stat st;
    EXPECT_NE(::lstat(door.c_str(), &st), 0);
}

TEST(DoorProcess, RuntimeDirectoryComesFromTheEnvironment) {
    TempDir dir;
    // The trailing slash must not show in the printed paths, which are expected without it.
    std::string var = "HUX_RUNTIME_DIR=" + dir.path() + "/";
    std::vector<char*> env;
    // An inherited setting is left out so that the child sees a single value for the name.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HUX_RUNTIME_DIR=", 0) != 0) env.push_back(*e);
    // The list points into var's own buffer, so var must stay unchanged until the spawn.
    env.push_back(var.data());
    env.push_back(nullptr);

    std::string out = dir.file("paths.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string prog = DOOR_ECHO_SERVER;
    char arg[] = "--print-paths";
    char* argv[] = {prog.data(), arg, nullptr};
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string d = dir.path();
    const std::vector<std::string> expected = {d, d + "/nokd_door", d + "/kipd_door", d + "/fru_event_door", d + "/platsim_ctl_door"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
