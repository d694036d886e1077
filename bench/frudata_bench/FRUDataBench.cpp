// Manufacturing-record queries per second through the FRU data door with 1,
// 4 and 16 client threads sharing one client, over an in-memory container
// store, against an empty call to the same door object (an unknown method,
// answered with no values) measured in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DoorServer.h"
#include "FRUData.h"
#include "FRUDataProxy.h"
#include "FakeContainerReader.h"
#include "HuxDoors.h"

namespace {

struct Service {
    std::string dir;
    FakeContainerReader store;
    std::unique_ptr<FRUData> data;
    std::unique_ptr<DoorServer> server;
    std::unique_ptr<FRUDataProxy> proxy;
    Service() {
        char tmpl[] = "/tmp/frudatabenchXXXXXX";
        dir = ::mkdtemp(tmpl);
        huxSetRuntimeDir(dir.c_str());
        for (int exp = 0; exp < 18; ++exp)
            store.add(ContainerNum::getContainerNumInfo(CT_EXPANDER, exp, 0), manRecContainer(patternPayload()));
        data = std::make_unique<FRUData>(store);
        server = std::make_unique<DoorServer>(KIPD_DOOR);
        if (server->registerObj(0, data.get()) != 0 || server->doorCreate() != 0) std::abort();
        proxy = std::make_unique<FRUDataProxy>();
    }
    ~Service() {
        proxy.reset();
        server.reset();
        ::rmdir(dir.c_str());
    }
};

Service& service() {
    static Service s;
    return s;
}

std::mutex resultsMutex;
std::map<int, double> manRecRate, emptyRate;

void BM_ManRec(benchmark::State& state) {
    Service& s = service();
    man_rec rec{};
    int exp = state.thread_index() % 18;
    for (auto _ : state) {
        if (s.proxy->getEXBManRec(hux::ExpNum(exp), rec) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(rec);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EmptyCall(benchmark::State& state) {
    Service& s = service();
    for (auto _ : state) {
        s.proxy->setMethodID(FRUDATA_LAST_METHOD + 1);
        if (s.proxy->MakeDoorCall() != 0) state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManRec)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_EmptyCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Collects the rate of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            std::lock_guard<std::mutex> l(resultsMutex);
            const std::string name = r.benchmark_name();
            if (name.rfind("BM_ManRec", 0) == 0) manRecRate[static_cast<int>(r.threads)] = it->second;
            if (name.rfind("BM_EmptyCall", 0) == 0) emptyRate[static_cast<int>(r.threads)] = it->second;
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
        auto it = emptyRate.find(threads);
        if (it != emptyRate.end() && it->second > 0)
            std::printf("threads %2d: %.0f records/s, %.2f of the empty call rate\n", threads, rate,
                        rate / it->second);
    }
    benchmark::Shutdown();
    return 0;
}
