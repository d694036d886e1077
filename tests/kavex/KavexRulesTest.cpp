// The rules every query follows, with no daemon running: null pointers,
// defaults and untouched outputs, the static empty string, the daemon table
// and the door availability tests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HuxDoors.h"
#include "KavexUnitEnv.h"

namespace {

// Every query given a null pointer answers 0 and writes nothing.
TEST(KavexRules, NullPointersGiveZeroAndWriteNothing) {
    kvx_ComponentID id{};
    id.type = 9;
    char* text = reinterpret_cast<char*>(0x1);
    const struct {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"getRole", [] { return KVX(kvx_getRole)(nullptr); }},
        {"getFailoverState", [] { return KVX(kvx_getFailoverState)(nullptr); }},
        {"huxDaemonStr", [] { return KVX(kvx_huxDaemonStr)(3, nullptr); }},
        {"getGroupName null output", [] { return KVX(kvx_getGroupName)(KVXDATA(KVX_PLATFORM_ADMIN_NAME), nullptr); }},
        {"getGroupName null key", [&] { return KVX(kvx_getGroupName)(nullptr, &text); }},
        {"getFruManRec null record", [&] { return KVX(kvx_getFruManRec)(&id, nullptr); }},
        {"getFruManRec null component", [] {
             kvx_ManRec rec;
             std::memset(&rec, 0x5a, sizeof rec);
             int rc = KVX(kvx_getFruManRec)(nullptr, &rec);
             return rc != 0 || rec.timestamp != 0x5a5a5a5a ? 1 : 0;  // record untouched
         }},
        {"getDomainPostInfo", [] { return KVX(kvx_getDomainPostInfo)(0, nullptr); }},
        {"getDomainSignature", [] { return KVX(kvx_getDomainSignature)(0, nullptr); }},
    };
    const int tisd = KVXDATA(kvx_TisdError) = 77;
    for (const auto& c : cases) EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1)) << "a null key leaves the output alone";
    EXPECT_EQ(KVXDATA(kvx_TisdError), tisd) << "a null output leaves kvx_TisdError alone";
}

// With nothing serving, the queries with defaults leave them, the others
// leave the caller's bytes.
TEST(KavexRules, FailedQueriesLeaveDefaultsOrUntouchedOutputs) {
    int role = 9, state = 9;
    KVXDATA(kvx_TisdError) = 5;
    EXPECT_EQ(KVX(kvx_getRole)(&role), 0);
    EXPECT_EQ(role, 0);
    EXPECT_EQ(KVXDATA(kvx_TisdError), 0);
    KVXDATA(kvx_TisdError) = 5;
    EXPECT_EQ(KVX(kvx_getFailoverState)(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(KVXDATA(kvx_TisdError), 0);

    kvx_ComponentID id{};
    id.type = 10;
    kvx_ManRec rec;
    std::memset(&rec, 0x5a, sizeof rec);
    EXPECT_EQ(KVX(kvx_getFruManRec)(&id, &rec), 0);
    EXPECT_EQ(rec.timestamp, 0u);
    EXPECT_EQ(rec.code_word, 0u);
    for (const char* t : {rec.description, rec.extra_text, rec.part_number, rec.serial_number, rec.code_a, rec.code_b,
                          rec.short_name})
        EXPECT_EQ(t[0], '\0');
    EXPECT_EQ(static_cast<unsigned char>(rec.pad1), 0x5a) << "pad bytes are not written";

    auto post = std::make_unique<kvx_gdcd>();
    std::memset(post.get(), 0x5a, sizeof *post);
    auto before = std::make_unique<kvx_gdcd>(*post);
    EXPECT_EQ(KVX(kvx_getDomainPostInfo)(2, post.get()), 0);
    EXPECT_EQ(std::memcmp(post.get(), before.get(), sizeof *post), 0);
    kvx_sig_state sig{{1, 2, 3, 4}};
    EXPECT_EQ(KVX(kvx_getDomainSignature)(2, &sig), 0);
    EXPECT_EQ(sig.bytes[0], 1);
    EXPECT_EQ(sig.bytes[3], 4);
}

// The empty string of failed string queries is one static string.
TEST(KavexRules, FailedStringQueriesShareOneStaticEmptyString) {
    const char* a = nullptr;
    const char* b = nullptr;
    char* c = nullptr;
    EXPECT_EQ(KVX(kvx_huxDaemonStr)(49, &a), 0);
    EXPECT_EQ(KVX(kvx_huxDaemonStr)(-1, &b), 0);
    std::string copy = KVXDATA(KVX_PLATFORM_SVC_NAME);
    EXPECT_EQ(KVX(kvx_getGroupName)(copy.c_str(), &c), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

// The daemon table: each id with its door path, as the globals were at load;
// ids without a row answer the empty string.
TEST(KavexRules, DaemonStrGivesTheTablesDoorPaths) {
    std::map<int, const char*> expected = {
        {0, YELD_DOOR}, {1, IKOX_DOOR}, {2, QVAD_DOOR}, {3, NOKD_DOOR},   {4, RUKD_DOOR},
        {5, BYDO_DOOR}, {6, ZUVD_DOOR}, {7, LYVD_DOOR}, {8, GUVD_DOOR},   {45, JEXD_DOOR},
        {46, TISD_DOOR}, {47, VYXD_DOOR}, {48, KIPD_DOOR}, {50, FRU_EVENT_DOOR},
    };
    for (int d = 0; d < HUX_DOMAIN_DOORS; ++d) {
        expected[9 + d] = HULQ_DOORS[d];
        expected[27 + d] = WOBX_DOORS[d];
    }
    // The library's platform layer is its own, so its paths are the same
    // texts at addresses of its own; each call gives the table's entry, never
    // a fresh copy.
    for (const auto& [id, path] : expected) {
        const char* got = nullptr;
        const char* again = nullptr;
        EXPECT_EQ(KVX(kvx_huxDaemonStr)(id, &got), 1) << id;
        EXPECT_STREQ(got, path) << id;
        EXPECT_EQ(KVX(kvx_huxDaemonStr)(id, &again), 1) << id;
        EXPECT_EQ(got, again) << "id " << id << " points into the table, not at a copy";
    }
    for (int id : {49, 51, -1, 100, INT_MIN, INT_MAX}) {
        const char* got = nullptr;
        EXPECT_EQ(KVX(kvx_huxDaemonStr)(id, &got), 0) << id;
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "") << id;
    }
}

// A bare listening socket at a door path: a live server as door_info sees
// it, which tells whether anybody knocked.
class Listener {
public:
    explicit Listener(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return ok_; }
    // Whether a connection came since the last call (and takes them all).
    bool knocked() {
        bool any = false;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            ::close(c);
            any = true;
        }
        return any;
    }
    // Closes the socket but leaves its file: a door whose server went.
    void die() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

TEST(KavexRules, DaemonAvailFollowsTheDoor) {
    EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_VYXD), 0) << "no door file";
    {
        Listener door(VYXD_DOOR);
        ASSERT_TRUE(door.ok());
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_VYXD), 1);
        EXPECT_TRUE(door.knocked());
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_YELD), 0) << "id 0 has a row and its own door";
        door.die();
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_VYXD), 0) << "a door file without a server";
    }
    {
        std::ofstream(VYXD_DOOR) << "not a door";
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_VYXD), 0) << "a plain file";
        ::unlink(VYXD_DOOR);
    }
    for (int id : {49, 51, -1}) EXPECT_EQ(KVX(kvx_huxDaemonAvail)(id), 0) << id;
    Listener yeld(YELD_DOOR);
    ASSERT_TRUE(yeld.ok());
    EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_YELD), 1);
    EXPECT_TRUE(yeld.knocked());
}

TEST(KavexRules, DaemonAvailKeepsNoDescriptorOpen) {
    Listener door(JEXD_DOOR);
    ASSERT_TRUE(door.ok());
    const int before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_JEXD), 1);
        EXPECT_EQ(KVX(kvx_huxDaemonAvail)(KVX_DAEMON_RUKD), 0);
        EXPECT_TRUE(door.knocked());  // keeps the backlog empty
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The core daemons are tested in a fixed order and the first one down ends
// the test: which doors were knocked at shows how far it went.
TEST(KavexRules, AvailabilityStopsAtTheFirstDaemonDown) {
    const std::vector<std::pair<int, const char*>> core = {
        {KVX_DAEMON_NOKD, NOKD_DOOR}, {KVX_DAEMON_QVAD, QVAD_DOOR}, {KVX_DAEMON_ZUVD, ZUVD_DOOR},
        {KVX_DAEMON_IKOX, IKOX_DOOR}, {KVX_DAEMON_TISD, TISD_DOOR}};
    const struct {
        int down;       // index into core of the daemon that is down, -1 none
        int result;
    } cases[] = {{-1, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<Listener>> up(core.size());
        for (std::size_t i = 0; i < core.size(); ++i) {
            if (static_cast<int>(i) == c.down) continue;
            up[i] = std::make_unique<Listener>(core[i].second);
            ASSERT_TRUE(up[i]->ok());
        }
        EXPECT_EQ(KVX(kvx_huxAvailability)(), c.result) << "down " << c.down;
        for (std::size_t i = 0; i < core.size(); ++i) {
            if (!up[i]) continue;
            const bool reached = c.down < 0 || static_cast<int>(i) < c.down;
            EXPECT_EQ(up[i]->knocked(), reached) << "down " << c.down << ", daemon " << core[i].first;
        }
    }
}

}  // namespace
