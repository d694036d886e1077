// FRU data queries per second against a running kipd (with platsim behind
// it, both as processes) with 1, 4 and 16 client threads, each with a client
// of its own, against the daemon's cheapest call (the failover role, door
// object 3) measured in the same run. Prints, with the machine's core
// count: each rate as a share of the role query's, how far each call
// scales from 1 to 16 threads, and one FRU data query in role queries,
// measured apart and in turn, beside what bare sockets cost for the same
// two shapes of call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareChain.h"
#include "DoorClient.h"
#include "FRUDataProxy.h"
#include "FanTrayRecords.h"
#include "HuxDoors.h"
#include "KipdProcess.h"
#include "RatioReport.h"
#include "SimProcess.h"

namespace {

constexpr int kFanTrays = 8;

// platsim with a manufacturing record on every fan tray, and kipd.
struct Daemons {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<KipdProcess> kipd;

    Daemons() {
        sim = std::make_unique<SimProcess>();
        addFanTrayRecords(*sim, kFanTrays, 'A');
        if (!sim->start()) {
            std::fprintf(stderr, "platsim: %s\n", sim->error().c_str());
            std::exit(1);
        }
        kipd = std::make_unique<KipdProcess>(sim->dir(), sim->runtimeDir());
        if (!kipd->start()) {
            std::fprintf(stderr, "kipd: %s\n", kipd->error().c_str());
            std::exit(1);
        }
    }
};

Daemons& daemons() {
    static Daemons d;
    return d;
}

void BM_FanTrayManRec(benchmark::State& state) {
    daemons();
    FRUDataProxy proxy;
    man_rec record{};
    const int n = state.thread_index() % kFanTrays;
    for (auto _ : state) {
        if (proxy.getFanTrayManRec(hux::FanTrays(n), record) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RoleQuery(benchmark::State& state) {
    daemons();
    DoorClient client;
    if (client.doorClientInit(KIPD_DOOR, 3) != 0) state.SkipWithError("cannot bind");
    for (auto _ : state) {
        client.setMethodID(0);
        if (client.MakeDoorCall() != 0) state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// One FRU data query and one role query in turn on one thread, each timed.
void BM_InterleavedOneThread(benchmark::State& state) {
    daemons();
    FRUDataProxy proxy;
    DoorClient client;
    if (client.doorClientInit(KIPD_DOOR, 3) != 0) state.SkipWithError("cannot bind");
    man_rec record{};
    const auto [fruNs, roleNs] = benchratio::timeInTurn(
        state, [&] { return proxy.getFanTrayManRec(hux::FanTrays(0), record) == 0; },
        [&] { return client.setMethodID(0) == 0 && client.MakeDoorCall() == 0; });
    state.counters["fru_us"] = fruNs / 1000;
    state.counters["role_us"] = roleNs / 1000;
}

// The same over bare sockets: a round trip through two servers in a chain
// against one through one server. A FRU data query is such a chain (the
// client, kipd, the hardware access daemon), the role query one hop, so this
// ratio is the least the FRU data query can cost on this machine.
void BM_BareChainInterleaved(benchmark::State& state) {
    constexpr std::size_t kRecord = 200;  // about a manufacturing record's frame
    using benchratio::BareChain;
    BareChain oneHop(kRecord, 1, BareChain::Server::Process), twoHops(kRecord, 2, BareChain::Server::Process);
    benchratio::timeInTurn(state, [&] { return twoHops.roundTrip(); }, [&] { return oneHop.roundTrip(); });
}

BENCHMARK(BM_FanTrayManRec)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_RoleQuery)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_InterleavedOneThread)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_BareChainInterleaved)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);

// The rate at 16 threads over the rate at 1, or 0 when either is missing.
double scaling(const std::map<int, double>& rate) {
    auto one = rate.find(1);
    auto many = rate.find(16);
    return one == rate.end() || many == rate.end() || one->second <= 0 ? 0 : many->second / one->second;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchratio::RatioReporter reporter("BM_FanTrayManRec", "BM_RoleQuery");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchratio::printRatios(reporter, "role query");
    const unsigned cores = std::thread::hardware_concurrency();
    // On a machine of fewer than 15 cores 16 threads cannot run side by side.
    const double goal = cores >= 15 ? 8.0 : 0.55 * cores;
    std::printf("cores %u: 16 threads / 1 thread: FRU data queries %.2f, role queries %.2f (goal %.2f each)\n", cores,
                scaling(reporter.measuredRate), scaling(reporter.baselineRate), goal);
    auto fru = reporter.measuredRate.find(1);
    auto role = reporter.baselineRate.find(1);
    if (fru != reporter.measuredRate.end() && role != reporter.baselineRate.end() && fru->second > 0)
        std::printf("one thread: one FRU data query costs %.2f role queries (goal at most 2)\n", role->second / fru->second);
    const auto& costs = reporter.runCounters["BM_InterleavedOneThread"]["ratio"];
    if (!costs.empty())
        std::printf("one thread, the two queries in turn: one FRU data query costs %.2f role queries (median of %zu runs)\n",
                    benchratio::median(costs), costs.size());
    const auto& floors = reporter.runCounters["BM_BareChainInterleaved"]["ratio"];
    if (!floors.empty())
        std::printf("bare sockets in turn: a round trip through two servers costs %.2f through one (median of %zu runs)\n",
                    benchratio::median(floors), floors.size());
    benchmark::Shutdown();
    return 0;
}
