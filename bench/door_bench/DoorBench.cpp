// Door call round trip against a bare Unix-socket ping-pong of the same
// sizes, measured in the same run; prints door time / bare time per size.
// Then the same empty call with many clients holding a partial frame on
// the server, against that call without them; prints that ratio too.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "BareChain.h"
#include "RatioReport.h"

namespace {

// Echoes one block, as a SEEPROM read or write call carries one.
class BlockEcho : public DoorService {
public:
    void methodDispatch() override {
        long long n = peekVoidParamLength();
        if (n < 0) {
            setReturn(0);
            return;
        }
        buf_.resize(static_cast<std::size_t>(n));
        getVoidParam(buf_.data(), n);
        setVoidReturn(buf_.data(), n);
        setReturn(0);
    }

private:
    static thread_local std::vector<unsigned char> buf_;
};
thread_local std::vector<unsigned char> BlockEcho::buf_;

struct DoorFixture {
    std::string dir;
    std::string path;
    BlockEcho echo;
    std::unique_ptr<DoorServer> server;
    DoorClient client;
    DoorFixture() {
        char tmpl[] = "/tmp/doorbenchXXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/bench_door";
        server = std::make_unique<DoorServer>(path.c_str());
        server->registerObj(1, &echo);
        if (server->doorCreate(0) != 0 || client.doorClientInit(path.c_str(), 1) != 0) std::abort();
    }
    ~DoorFixture() {
        server.reset();
        ::rmdir(dir.c_str());
    }
};

// One door call carrying a block of `size` bytes each way.
bool doorRoundTrip(DoorFixture& f, std::vector<unsigned char>& out, std::vector<unsigned char>& in) {
    const auto size = static_cast<long long>(out.size());
    f.client.setMethodID(0);
    if (size > 0) f.client.setVoidParam(out.data(), size);
    if (f.client.MakeDoorCall() != 0) return false;
    if (size > 0) f.client.getVoidReturn(in.data(), size);
    int result = -1;
    f.client.getReturn(result);
    benchmark::DoNotOptimize(result);
    return result == 0;
}

DoorFixture& fixture() {
    static DoorFixture f;
    return f;
}

void BM_DoorCall(benchmark::State& state) {
    DoorFixture& f = fixture();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> out(size, 0x5a), in(size);
    for (auto _ : state)
        if (!doorRoundTrip(f, out, in)) state.SkipWithError("door call failed");
}

void BM_BarePingPong(benchmark::State& state) {
    benchratio::BareChain bare(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state)
        if (!bare.roundTrip()) state.SkipWithError("ping-pong failed");
}

// A door call and a bare round trip in turn, each timed.
void BM_Interleaved(benchmark::State& state) {
    DoorFixture& f = fixture();
    const auto size = static_cast<std::size_t>(state.range(0));
    benchratio::BareChain bare(size, 1);
    std::vector<unsigned char> out(size, 0x5a), in(size);
    const auto [doorNs, bareNs] =
        benchratio::timeInTurn(state, [&] { return doorRoundTrip(f, out, in); }, [&] { return bare.roundTrip(); });
    state.counters["bare_ns"] = bareNs;
    state.counters["door_ns"] = doorNs;
}

// Clients that each send part of a frame's header and then nothing.
class StalledClients {
public:
    StalledClients(const std::string& path, int count) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        const unsigned char part[10] = {0x48, 0x58, 0x44, 0x52, 1, 0, 1, 0, 1, 0};
        for (int k = 0; k < count; ++k) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                ::send(fd, part, sizeof part, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof part))
                std::abort();
            fds_.push_back(fd);
        }
    }
    ~StalledClients() {
        for (int fd : fds_) ::close(fd);
    }
    StalledClients(const StalledClients&) = delete;
    StalledClients& operator=(const StalledClients&) = delete;

private:
    std::vector<int> fds_;
};

// Mean time of `calls` empty door calls, in microseconds.
double meanCallUs(DoorFixture& f, int calls) {
    std::vector<unsigned char> none;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k)
        if (!doorRoundTrip(f, none, none)) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// Empty calls without, then with, 256 stalled partial frames on the server;
// each round well inside the server's time-out for completing a frame.
void BM_StalledPartialFrames(benchmark::State& state) {
    DoorFixture& f = fixture();
    constexpr int kCalls = 2000;
    double plain = 0, stalled = 0;
    for (auto _ : state) {
        plain = meanCallUs(f, kCalls);
        StalledClients clients(f.path, 256);
        // Let the server take in the partial frames before calling.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stalled = meanCallUs(f, kCalls);
    }
    if (plain <= 0 || stalled <= 0) state.SkipWithError("door call failed");
    state.counters["plain_us"] = plain;
    state.counters["stalled_us"] = stalled;
    state.counters["stalled_ratio"] = plain > 0 ? stalled / plain : 0;
}

// Repeated, and the fastest repetition of each kept for the ratio: the
// round trip is mostly thread wake-ups, which other load on the machine
// slows at random. The CPU time is the whole process's (both ends of the
// call), which load disturbs far less than the elapsed time.
BENCHMARK(BM_BarePingPong)->Arg(0)->Arg(64)->Arg(8192)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5);
BENCHMARK(BM_DoorCall)->Arg(0)->Arg(64)->Arg(8192)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Interleaved)->Arg(0)->Arg(64)->Arg(8192)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StalledPartialFrames)->Iterations(1)->UseRealTime()->Repetitions(5);

// Keeps each benchmark's fastest repetition to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            std::string name = r.benchmark_name();
            double t = r.GetAdjustedRealTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
            auto ratio = r.counters.find("ratio");
            if (ratio != r.counters.end()) interleaved[name].push_back(ratio->second.value);
            auto stall = r.counters.find("stalled_ratio");
            if (stall != r.counters.end()) stalled.push_back(stall->second.value);
            double c = r.GetAdjustedCPUTime();
            auto ct = cpu.find(name);
            if (ct == cpu.end() || c < ct->second) cpu[name] = c;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
    std::map<std::string, std::vector<double>> interleaved;
    std::vector<double> stalled;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio door call / bare ping-pong (separate runs: fastest repetitions; interleaved: median):\n");
    std::printf("  %11s  %8s  %12s  %11s\n", "block", "elapsed", "process CPU", "interleaved");
    for (const char* size : {"0", "64", "8192"}) {
        const std::string bare = std::string("BM_BarePingPong/") + size + "/repeats:5/process_time/real_time";
        const std::string door = std::string("BM_DoorCall/") + size + "/repeats:5/process_time/real_time";
        if (!reporter.times.count(bare) || !reporter.times.count(door) || reporter.times[bare] <= 0 || reporter.cpu[bare] <= 0) continue;
        const double mixed = benchratio::median(reporter.interleaved[std::string("BM_Interleaved/") + size + "/repeats:5/real_time"]);
        std::printf("  %5s bytes  %8.2f  %12.2f  %11.2f\n", size, reporter.times[door] / reporter.times[bare], reporter.cpu[door] / reporter.cpu[bare], mixed);
    }
    if (!reporter.stalled.empty())
        std::printf("\nempty call with 256 stalled partial frames / without them (median of %zu rounds; goal at most 2): %.2f\n",
                    reporter.stalled.size(), benchratio::median(reporter.stalled));
    benchmark::Shutdown();
    return 0;
}
