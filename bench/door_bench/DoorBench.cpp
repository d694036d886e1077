// Door call round trip against a bare Unix-socket ping-pong of the same
// sizes, measured in the same run; prints door time / bare time per size.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorService.h"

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

void BM_DoorCall(benchmark::State& state) {
    static DoorFixture f;
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> out(size, 0x5a), in(size);
    for (auto _ : state) {
        f.client.setMethodID(0);
        if (size > 0) f.client.setVoidParam(out.data(), static_cast<long long>(size));
        if (f.client.MakeDoorCall() != 0) state.SkipWithError("door call failed");
        if (size > 0) f.client.getVoidReturn(in.data(), static_cast<long long>(size));
        int result;
        f.client.getReturn(result);
        benchmark::DoNotOptimize(result);
    }
}

// One request and one reply of the same size over a stream socket pair,
// served by a thread that echoes what it reads.
void BM_BarePingPong(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) + 24;  // a header's worth, as a door frame has
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    std::thread echo([fd = sv[1], size] {
        std::vector<unsigned char> b(size);
        for (;;) {
            std::size_t got = 0;
            while (got < size) {
                ssize_t n = ::recv(fd, b.data() + got, size - got, 0);
                if (n <= 0) return;
                got += static_cast<std::size_t>(n);
            }
            if (::send(fd, b.data(), size, MSG_NOSIGNAL) < 0) return;
        }
    });
    std::vector<unsigned char> b(size, 0x5a);
    for (auto _ : state) {
        ::send(sv[0], b.data(), size, MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::recv(sv[0], b.data() + got, size - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

// Repeated, and the fastest repetition of each kept for the ratio: the
// round trip is mostly thread wake-ups, which other load on the machine
// slows at random. The CPU time is the whole process's (both ends of the
// call), which load disturbs far less than the elapsed time.
BENCHMARK(BM_BarePingPong)->Arg(0)->Arg(64)->Arg(8192)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5);
BENCHMARK(BM_DoorCall)->Arg(0)->Arg(64)->Arg(8192)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5);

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
            double c = r.GetAdjustedCPUTime();
            auto ct = cpu.find(name);
            if (ct == cpu.end() || c < ct->second) cpu[name] = c;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio door call / bare ping-pong (fastest repetitions):\n");
    std::printf("  %11s  %8s  %12s\n", "block", "elapsed", "process CPU");
    for (const char* size : {"0", "64", "8192"}) {
        const std::string bare = std::string("BM_BarePingPong/") + size + "/repeats:5/process_time/real_time";
        const std::string door = std::string("BM_DoorCall/") + size + "/repeats:5/process_time/real_time";
        if (!reporter.times.count(bare) || !reporter.times.count(door) || reporter.times[bare] <= 0 || reporter.cpu[bare] <= 0) continue;
        std::printf("  %5s bytes  %8.2f  %12.2f\n", size, reporter.times[door] / reporter.times[bare], reporter.cpu[door] / reporter.cpu[bare]);
    }
    benchmark::Shutdown();
    return 0;
}
