// Load on kipd (with platsim behind it, both as processes), by hand:
//  - five rounds of 64 client threads, each making FRU data queries and
//    role queries on clients of its own, then ending; kipd's resident size
//    after each round shows whether repeated load reaches a plateau;
//  - 100 queries that each wait on one container whose device answers
//    after 100 ms (a container that cannot be read, so each query reads it
//    again under its lock: served one at a time), beside a role query whose
//    time is printed against its time alone;
//  - 300 connections that each pipeline 200 container dumps and read no
//    reply, beside a role query (its time against its time alone);
//  - 2,000 connections that each send a frame header claiming the largest
//    frame, and kipd's resident size with them open;
//  - a flood of 10,000 idle connections, and kipd's resident size while it
//    is open, after it has closed, and after one more round.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ContainerNum.h"
#include "ContainerType.h"
#include "DoorClient.h"
#include "FRUDataProxy.h"
#include "FanTrayRecords.h"
#include "HuxDoors.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
#include "SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFanTrays = 8;
constexpr int kRounds = 5;
constexpr int kClients = 64;
constexpr int kCallsPerClient = 400;
constexpr int kIdleConnections = 10000;

// A field of /proc/PID/status, in its unit (kB for sizes), or -1.
long statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

double mb(long kb) { return kb / 1024.0; }

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

bool roleQuery(const DoorClient& c) { return c.setMethodID(0) == 0 && c.MakeDoorCall() == 0; }

// The median time (ms) of `n` role queries on one client.
double medianRoleMs(int n = 21) {
    DoorClient c;
    if (c.doorClientInit(KIPD_DOOR, 3) != 0) return -1;
    c.setCallTimeout(60000);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        if (!roleQuery(c)) return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void loadRound() {
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([t] {
            FRUDataProxy proxy;
            DoorClient role;
            role.doorClientInit(KIPD_DOOR, 3);
            man_rec record{};
            for (int i = 0; i < kCallsPerClient; ++i) {
                proxy.getFanTrayManRec(hux::FanTrays((t + i) % kFanTrays), record);
                roleQuery(role);
            }
        });
    for (auto& c : clients) c.join();
}

int connectRaw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, KIPD_DOOR, sizeof a.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Prints the role query's time beside a load against its time alone,
// taken before and after the load (the server's pool differs: the load
// grows it); the ratio is to the mean of the two.
void reportBeside(const char* load, double loaded, double before, double after) {
    std::printf("role query beside %s: %.3f ms; alone %.3f ms before, %.3f ms after; ratio %.2f\n", load, loaded, before,
                after, loaded / ((before + after) / 2));
}

void putLE(std::vector<unsigned char>& v, std::uint64_t x, int width) {
    for (int i = 0; i < width; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A request frame as the door transport writes it, to object `object`.
std::vector<unsigned char> requestFrame(unsigned object, unsigned method, const std::vector<unsigned char>& payload,
                                        std::uint32_t claimed) {
    std::vector<unsigned char> f;
    putLE(f, 0x52445848, 4);  // magic
    putLE(f, 1, 2);           // version
    putLE(f, 1, 2);           // request
    putLE(f, object, 4);
    putLE(f, method, 4);
    putLE(f, 0, 4);
    putLE(f, claimed, 4);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Raw connections to kipd's door, closed at the end.
struct RawConnections {
    std::vector<int> fds;
    explicit RawConnections(int n) {
        for (int i = 0; i < n; ++i)
            if (int fd = connectRaw(); fd >= 0) fds.push_back(fd);
    }
    ~RawConnections() {
        for (int fd : fds) ::close(fd);
    }
    void sendAll(const std::vector<unsigned char>& bytes) {
        for (int fd : fds) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)n;  // what the socket does not take is never sent: enough to fill it
        }
    }
};

void unreadDumps(pid_t kipd) {
    DoorClient container;
    unsigned long long handle = 0;
    int rc = -1;
    if (container.doorClientInit(KIPD_DOOR, 1) == 0) {
        container.setMethodID(2);  // openContainer
        container.setParam(ContainerNum::getContainerNumInfo(CT_FAN_TRAY, 0, 0));
        if (container.MakeDoorCall() == 0) container.getReturn(handle), container.getReturn(rc);
    }
    if (rc != 0) {
        std::printf("unread dumps: the fan tray's container did not open (%d)\n", rc);
        return;
    }
    std::vector<unsigned char> dump;
    putLE(dump, 6, 1);  // an unsigned 64-bit value: the handle
    putLE(dump, handle, 8);
    putLE(dump, 2, 1);  // an unsigned 32-bit value: the buffer's length
    putLE(dump, 8192, 4);
    const std::vector<unsigned char> one = requestFrame(1, 4, dump, static_cast<std::uint32_t>(dump.size()));
    std::vector<unsigned char> pipelined;
    for (int i = 0; i < 200; ++i) pipelined.insert(pipelined.end(), one.begin(), one.end());
    const double before = medianRoleMs();
    double loaded = 0;
    {
        RawConnections deaf(300);
        deaf.sendAll(pipelined);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        loaded = medianRoleMs();
        std::printf("%zu connections with 200 unread dumps each: kipd threads %ld, %.1f MB\n", deaf.fds.size(),
                    statusField(kipd, "Threads:"), mb(statusField(kipd, "VmRSS:")));
    }
    settle();
    const double after = medianRoleMs();
    reportBeside("them", loaded, before, after);
}

void claimedLengths(pid_t kipd) {
    const long before = statusField(kipd, "VmRSS:");
    RawConnections claims(2000);
    claims.sendAll(requestFrame(1, 4, {}, 262120));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%zu headers claiming 262,120 bytes each: kipd %.1f MB, %.1f MB before\n", claims.fds.size(),
                mb(statusField(kipd, "VmRSS:")), mb(before));
}

void slowResource(pid_t kipd) {
    const double before = medianRoleMs();
    platsim::PlatsimControl ctl;
    platsim::FaultSpec delay;
    delay.kind = platsim::FAULT_DELAY;
    delay.count = platsim::ALWAYS;
    delay.delayMs = 100;
    ctl.injectFault(delay);
    constexpr int kSlow = 100;
    std::vector<std::thread> slow;
    auto start = Clock::now();
    for (int i = 0; i < kSlow; ++i)
        slow.emplace_back([] {
            FRUDataProxy proxy;
            man_rec record{};
            proxy.getCPManRec(hux::CSBNum(0), record);  // the centerplane: no image, read again each time
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long threads = statusField(kipd, "Threads:");
    const double loaded = medianRoleMs();
    for (auto& t : slow) t.join();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    ctl.clearFaults();
    const double after = medianRoleMs();
    std::printf("%d queries on one slow container: %.1f s in all, kipd threads %ld meanwhile\n", kSlow, total, threads);
    reportBeside("them", loaded, before, after);
}

}  // namespace

int main() {
    // Room for the flood, on this side and (inherited) on kipd's.
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);

    SimProcess sim;
    addFanTrayRecords(sim, kFanTrays, 'A');
    if (!sim.start()) {
        std::fprintf(stderr, "platsim: %s\n", sim.error().c_str());
        return 1;
    }
    KipdProcess kipd(sim.dir(), sim.runtimeDir());
    if (!kipd.start()) {
        std::fprintf(stderr, "kipd: %s\n", kipd.error().c_str());
        return 1;
    }
    const pid_t pid = kipd.pid();
    std::printf("kipd resident size at start: %.1f MB\n", mb(statusField(pid, "VmRSS:")));
    for (int r = 1; r <= kRounds; ++r) {
        loadRound();
        settle();
        std::printf("after round %d (%d clients x %d queries): %.1f MB\n", r, kClients, 2 * kCallsPerClient,
                    mb(statusField(pid, "VmRSS:")));
    }

    // Server threads that have nothing to do end after 10 s, so the count
    // taken beside the slow queries is theirs alone.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    slowResource(pid);
    unreadDumps(pid);
    claimedLengths(pid);

    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        int fd = connectRaw();
        if (fd < 0) break;
        idle.push_back(fd);
    }
    settle();
    std::printf("with %zu idle connections: %.1f MB\n", idle.size(), mb(statusField(pid, "VmRSS:")));
    for (int fd : idle) ::close(fd);
    settle();
    std::printf("after they closed: %.1f MB (%ld threads)\n", mb(statusField(pid, "VmRSS:")), statusField(pid, "Threads:"));
    // Server threads that have nothing to do end after 10 s, and the last
    // one joins them when it too has had nothing to do for 10 s.
    std::this_thread::sleep_for(std::chrono::seconds(21));
    std::printf("once idle server threads ended: %.1f MB (%ld threads)\n", mb(statusField(pid, "VmRSS:")),
                statusField(pid, "Threads:"));
    loadRound();
    settle();
    std::printf("after one more round: %.1f MB\n", mb(statusField(pid, "VmRSS:")));
    return 0;
}
