// FRU data queries per second against a running kipd (with platsim behind
// it, both as processes) with 1, 4 and 16 client threads, each with a client
// of its own, against the daemon's cheapest call (the failover role, door
// object 3) measured in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

BENCHMARK(BM_FanTrayManRec)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_RoleQuery)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatio(argc, argv, "BM_FanTrayManRec", "BM_RoleQuery", "role query");
}
