// Manufacturing-record queries per second through the FRU data door with 1,
// 4 and 16 client threads sharing one client, over an in-memory container
// store, against an empty call to the same door object (an unknown method,
// answered with no values) measured in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DoorClient.h"
#include "DoorServer.h"
#include "FRUData.h"
#include "FRUDataProxy.h"
#include "FakeContainerReader.h"
#include "HuxDoors.h"
#include "RatioReport.h"

namespace {

struct Service {
    std::string dir;
    FakeContainerReader store;
    std::unique_ptr<FRUData> data;
    std::unique_ptr<DoorServer> server;
    std::unique_ptr<FRUDataProxy> proxy;
    std::unique_ptr<DoorClient> empty;  // the empty calls, to the same door object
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
        empty = std::make_unique<DoorClient>();
        if (empty->doorClientInit(KIPD_DOOR, 0) != 0) std::abort();
    }
    ~Service() {
        empty.reset();
        proxy.reset();
        server.reset();
        ::rmdir(dir.c_str());
    }
};

Service& service() {
    static Service s;
    return s;
}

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
        s.empty->setMethodID(FRUDATA_LAST_METHOD + 1);
        if (s.empty->MakeDoorCall() != 0) state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManRec)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_EmptyCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatio(argc, argv, "BM_ManRec", "BM_EmptyCall", "empty call");
}
