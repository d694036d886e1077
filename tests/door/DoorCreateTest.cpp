// Creating doors at a path, asking whether a path is served, binding a
// client, and the door path globals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "DoorClient.h"
#include "DoorIPC.h"
#include "DoorServer.h"
#include "DoorStatus.h"
#include "DoorTestSupport.h"
#include "HuxDoors.h"

using namespace doortest;

namespace {

// A socket file nobody listens on, as a server that died leaves it.
void makeStaleSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed struct and the copy of one byte less than the array keep the path NUL-terminated;
    // a path too long would be cut, not refused.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // bind creates the file and no listen follows. Closing the descriptor does not unlink it, so a
    // later connect finds a socket that refuses it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

// The stream is a temporary, so the content is flushed and the file closed before this returns.
void makeFile(const std::string& path, const char* content) {
    std::ofstream(path) << content;
}

// A file that cannot be opened reads as an empty string, so comparing with known content also
// catches a deleted file.
std::string fileContent(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DoorCreate, LiveDoorIsNeverReplaced) {
    EchoServer first;
    ASSERT_EQ(first.created, 0);
    EchoService other;
    DoorServer second(first.path.c_str());
    second.registerObj(1, &other);
    EXPECT_EQ(second.doorCreate(0), DOORERR_EXISTS);
    // The first server still owns the path and answers.
    DoorClient c;
    ASSERT_EQ(c.doorClientInit(first.path.c_str(), 1), 0);
    c.setMethodID(M_PID);
    EXPECT_EQ(c.MakeDoorCall(), 0);
    // Destroying the refused server leaves the live door's file alone.
    second.doorRevoke();
    // A revoke may remove only a file its own server made; second never got the path, so first
    // must still be reachable.
    EXPECT_EQ(DoorServer::doorStatus(first.path.c_str()), DOOR_SERVED);
}

TEST(DoorCreate, StaleSocketIsCleared) {
    TempDir dir;
    std::string path = dir.file("stale_door");
    makeStaleSocket(path);
    // The file exists, yet the status is 0: a door counts as served only when somebody answers
    // behind it.
    EXPECT_EQ(DoorServer::doorStatus(path.c_str()), 0);
    EchoService svc;
    DoorServer server(path.c_str());
    server.registerObj(1, &svc);
    // A plain bind on an existing path fails with EADDRINUSE, so success here means the dead file
    // was taken out of the way.
    ASSERT_EQ(server.doorCreate(0), 0);
    EXPECT_EQ(DoorServer::doorStatus(path.c_str()), DOOR_SERVED);
}

TEST(DoorCreate, NonSocketFileIsLeftAlone) {
    TempDir dir;
    std::string path = dir.file("file_door");
    makeFile(path, "precious");
    DoorServer server(path.c_str());
    EXPECT_EQ(server.doorCreate(0), DOORERR_EXISTS);
    EXPECT_EQ(fileContent(path), "precious");

    std::string target = dir.file("target");
    makeFile(target, "target data");
    std::string link = dir.file("link_door");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    DoorServer viaLink(link.c_str());
    // A link is refused as it stands, even though its target is a plain file that could be
    // replaced.
    EXPECT_EQ(viaLink.doorCreate(0), DOORERR_EXISTS);
    EXPECT_EQ(fileContent(target), "target data");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the target, hiding a
    // replaced link.
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(DoorCreate, SocketModeAndDirectoryRules) {
    TempDir dir;
    // A missing directory is made 0755, whatever the umask.
    const mode_t oldMask = ::umask(077);
    // Two levels are missing, run and run/hux, and the mode of both is checked.
    std::string sub = dir.file("run/hux");
    std::string path = sub + "/a_door";
    {
        // The server lives in this inner block so that its destructor has run by the time the path
        // is looked up again.
        DoorServer server(path.c_str());
        ASSERT_EQ(server.doorCreate(0), 0);
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // bind alone would leave 0777 less the mask, that is 0700, so 0660 has to be set
        // explicitly.
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        ASSERT_EQ(::stat(sub.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(::stat(dir.file("run").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    ::umask(oldMask);
    struct stat st;
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the destructor left the door file";

    // A directory others may write is refused.
    for (mode_t mode : {0770, 0777, 01777, 0722}) {
        // to_string writes the mode in decimal, so 0770 gives open504; the names only need to
        // differ.
        std::string open = dir.file("open" + std::to_string(mode));
        ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask: under 022, 0777 would become 0755 and no longer test
        // the rule. chmod is not cut.
        ASSERT_EQ(::chmod(open.c_str(), mode), 0);
        DoorServer server((open + "/door").c_str());
        EXPECT_EQ(server.doorCreate(0), DOORERR_INVALID) << std::oct << mode;
        // The refusal must come before anything is made at the path.
        EXPECT_NE(::lstat((open + "/door").c_str(), &st), 0);
    }
}

TEST(DoorCreate, BadPathsAndRegistrations) {
    // That is 125 characters, more than the 108 bytes of sun_path on Linux.
    std::string longPath = "/tmp/" + std::string(120, 'x');
    DoorServer tooLong(longPath.c_str());
    EXPECT_EQ(tooLong.doorCreate(0), DOORERR_INVALID);
    // Constructing with a null path is allowed; the error appears when the door is created.
    DoorServer none(nullptr);
    EXPECT_EQ(none.doorCreate(0), DOORERR_INVALID);

    EchoService a, b;
    // Registration needs no door, so the path's missing directory does not matter here.
    DoorServer s("/nonexistent/door");
    EXPECT_EQ(s.registerObj(1, nullptr), DOORERR_INVALID);
    // The refused null before this did not use up id 1. Once taken, the id keeps its first object
    // and a second is refused.
    EXPECT_EQ(s.registerObj(1, &a), 0);
    EXPECT_EQ(s.registerObj(1, &b), DOORERR_EXISTS);
}

TEST(DoorCreate, SecondCreateOnOneServerIsRefused) {
    EchoServer srv;
    ASSERT_EQ(srv.created, 0);
    EXPECT_EQ(srv.server.doorCreate(0), DOORERR_EXISTS);
    // The refused create must not mistake the server's own socket for something to clear.
    EXPECT_EQ(DoorServer::doorStatus(srv.path.c_str()), DOOR_SERVED);
}

// One row of the table: make prepares the path in a fresh directory, and err is compared only when
// served is 0.
struct InfoCase {
    const char* what;
    std::function<std::string(TempDir&)> make;  // returns the path to ask about
    int served;                                 // doorStatus
    int err;                                    // errno of door_info when not served
};

TEST(DoorInfo, PathsTable) {
    EchoServer live;
    ASSERT_EQ(live.created, 0);
    const std::vector<InfoCase> cases = {
        {"missing path", [](TempDir& d) { return d.file("missing"); }, 0, ENOENT},
        {"regular file",
         [](TempDir& d) {
             makeFile(d.file("plain"), "x");
             return d.file("plain");
         },
         0, ENOTSOCK},
        {"fifo (never opened)",
         [](TempDir& d) {
             ::mkfifo(d.file("fifo").c_str(), 0600);
             // Opening a fifo with no peer blocks, so a check that opened the path would hang
             // here.
             return d.file("fifo");
         },
         0, ENOTSOCK},
        {"directory", [](TempDir& d) { return d.path(); }, 0, ENOTSOCK},
        {"stale socket",
         [](TempDir& d) {
             makeStaleSocket(d.file("stale"));
             return d.file("stale");
         },
         0, ECONNREFUSED},
        {"live door", [&](TempDir&) { return live.path; }, DOOR_SERVED, 0},
    };
    for (const InfoCase& k : cases) {
        // A new directory for each row keeps "missing" missing, and it lasts until the checks on
        // its path are done.
        TempDir d;
        std::string p = k.make(d);
        EXPECT_EQ(DoorServer::doorStatus(p.c_str()), k.served) << k.what;
        door_info_t info{};
        // Cleared so that an error left by an earlier call cannot pass for this one's.
        errno = 0;
        int rc = door_info(p.c_str(), &info);
        if (k.served) {
            EXPECT_EQ(rc, 0) << k.what;
            // The live server runs inside the test process, so its pid and uid are our own.
            EXPECT_EQ(info.di_target, ::getpid()) << k.what;
            EXPECT_EQ(info.di_uid, ::geteuid()) << k.what;
        } else {
            EXPECT_EQ(rc, -1) << k.what;
            EXPECT_EQ(errno, k.err) << k.what;
            // info starts zeroed, so -1 shows that a failed call also writes the target.
            EXPECT_EQ(info.di_target, -1) << k.what;
        }
    }
    door_info_t info{};
    EXPECT_EQ(door_info(nullptr, &info), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(DoorServer::doorStatus(nullptr), 0);
}

TEST(DoorClientInit, BindingTable) {
    EchoServer live;
    ASSERT_EQ(live.created, 0);
    TempDir d;
    makeStaleSocket(d.file("stale"));
    makeFile(d.file("plain"), "x");
    const std::string longPath = "/tmp/" + std::string(110, 'y');
    struct Case {
        const char* what;
        const char* path;
        int rc;
        int err;
    };
    // Named strings, because the rows keep bare c_str() pointers that would dangle if taken from
    // temporaries.
    const std::string missing = d.file("missing"), stale = d.file("stale"), plain = d.file("plain");
    // A regular file gives ECONNREFUSED here, as connect reports it, while door_info tells it
    // apart with ENOTSOCK.
    const Case cases[] = {
        {"null path", nullptr, -1, EINVAL},
        {"empty path", "", -1, EINVAL},
        {"path that does not fit", longPath.c_str(), -1, ENAMETOOLONG},
        {"missing", missing.c_str(), -1, ENOENT},
        {"stale socket", stale.c_str(), -1, ECONNREFUSED},
        {"regular file", plain.c_str(), -1, ECONNREFUSED},
        {"live door", live.path.c_str(), 0, 0},
    };
    for (const Case& k : cases) {
        DoorClient c;
        errno = 0;
        // Binding does not check the object id: UnknownObjectIsRefusedAndLogged binds id 42 and
        // only its call fails.
        EXPECT_EQ(c.doorClientInit(k.path, 5), k.rc) << k.what;
        EXPECT_EQ(c.isBound(), k.rc == 0) << k.what;
        if (k.rc != 0) {
            EXPECT_EQ(errno, k.err) << k.what;
        } else {
            EXPECT_EQ(c.getObjectID(), 5u);
        }
    }
}

TEST(DoorPaths, AllFollowTheRuntimeDirectory) {
    // Kept as a copy, since the setter may change what the returned pointer refers to.
    const std::string before = huxRuntimeDir();
    huxSetRuntimeDir("/tmp/some/where/");
    EXPECT_STREQ(huxRuntimeDir(), "/tmp/some/where");
    // All seven pointers are held before the first is compared, so names sharing one buffer would
    // all read as the last.
    const std::pair<const char*, const char*> doors[] = {
        {NOKD_DOOR, "nokd_door"},   {KIPD_DOOR, "kipd_door"}, {FRU_EVENT_DOOR, "fru_event_door"},
        {TISD_DOOR, "tisd_door"},   {QVAD_DOOR, "qvad_door"}, {ZUVD_DOOR, "zuvd_door"},
        {PLATSIM_CTL_DOOR, "platsim_ctl_door"},
    };
    for (const auto& [path, name] : doors) EXPECT_EQ(std::string(path), std::string("/tmp/some/where/") + name);
    // Null goes back to the default directory, and the door names follow at once.
    huxSetRuntimeDir(nullptr);
    EXPECT_STREQ(huxRuntimeDir(), "/var/run/hux");
    EXPECT_STREQ(NOKD_DOOR, "/var/run/hux/nokd_door");
    // The directory is shared by the whole process, so later tests need the old one back.
    huxSetRuntimeDir(before.c_str());
}

}  // namespace
