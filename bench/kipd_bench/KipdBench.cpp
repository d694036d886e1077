// FRU data queries per second against a running kipd (with platsim behind
// it, both as processes) with 1, 4 and 16 client threads, each with a client
// of its own, against the daemon's cheapest call (the failover role, door
// object 3) measured in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "DoorClient.h"
#include "FRUDataProxy.h"
#include "HuxDoors.h"
#include "ImgBuild.h"
#include "KipdProcess.h"
#include "SimProcess.h"

namespace {

constexpr int kFanTrays = 8;

// platsim with a manufacturing record on every fan tray, and kipd.
struct Daemons {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<KipdProcess> kipd;

    Daemons() {
        sim = std::make_unique<SimProcess>();
        nlohmann::json seeproms = nlohmann::json::array();
        for (int n = 0; n < kFanTrays; ++n) {
            nlohmann::json image = {
                {"sections",
                 {{{"number", 2},
                   {"segments",
                    {{{"name", "ZQ"},
                      {"offset", 7936},
                      {"length", 256},
                      {"packets", {{{"tag", "f8 00 10"}, {"payloadSize", 183}, {"payloadFill", 'A' + n}}}}}}}}}}};
            const std::string file = sim->dir() + "/ft" + std::to_string(n) + ".img";
            imgbuild::writeImageFile(file, imgbuild::buildImage(image));
            seeproms.push_back({{"object", 703 + n}, {"device", "board"}, {"file", file}});
        }
        sim->platform() = {{"seeproms", seeproms}};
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

std::mutex resultsMutex;
std::map<int, double> manRecRate, roleRate;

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

// Collects the rate of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            std::lock_guard<std::mutex> lock(resultsMutex);
            const std::string name = r.benchmark_name();
            if (name.rfind("BM_FanTrayManRec", 0) == 0) manRecRate[static_cast<int>(r.threads)] = it->second;
            if (name.rfind("BM_RoleQuery", 0) == 0) roleRate[static_cast<int>(r.threads)] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [threads, rate] : manRecRate) {
        auto it = roleRate.find(threads);
        if (it != roleRate.end() && it->second > 0)
            std::printf("threads %2d: %.0f records/s, %.2f of the role query rate\n", threads, rate,
                        rate / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
