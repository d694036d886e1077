// FRU data queries per second against a running kipd (with platsim behind
// it, both as processes) with 1, 4 and 16 client threads, each with a client
// of its own, against the daemon's cheapest call (the failover role, door
// object 3) measured in the same run. Prints, with the machine's core
// count: each rate as a share of the role query's, how far each call
// scales from 1 to 16 threads, and one FRU data query in role queries,
// measured apart and in turn, beside what bare sockets cost for the same
// two shapes of call.
//
// Then a reader among writers of one container: a listing of a segment's
// packets while appenders and as many deleters change that segment without
// pause, against the same listing with no writers, as a ratio (and against
// one update's own time: the reader waits behind the update inside).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BareChain.h"
#include "ContainerDoorClient.h"
#include "ContainerNum.h"
#include "DoorClient.h"
#include "FRUDataProxy.h"
#include "FanTrayRecords.h"
#include "HuxDoors.h"
#include "KipdProcess.h"
#include "PlatsimControl.h"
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

// The writers' container: the last fan tray, whose record no other
// benchmark reads.
const unsigned kWritersWord = ContainerNum::getContainerNumInfo(CT_FAN_TRAY, kFanTrays - 1, 0);

// Updates need the main role.
bool becomeMain() {
    static const bool main = [] {
        platsim::PlatsimControl ctl;
        std::string reply;
        return ctl.serviceControl("events", "send-event 13 3 main", reply) == 0 && reply == "result 0";
    }();
    return main;
}

double medianOf(std::vector<double> v) { return benchratio::median(std::move(v)); }

// Appenders of a small packet to a segment, and as many deleters of its
// second packet (the first stays), each on a client of its own, until
// stopped. Appenders keep the segment's handle; deleters list its packets
// before each deletion.
class SegmentWriters {
public:
    SegmentWriters(int each, unsigned long long segment) : segment_(segment) {
        for (int i = 0; i < 2 * each; ++i) threads_.emplace_back([this, append = i % 2 == 0] { run(append); });
    }
    ~SegmentWriters() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    long long updates() const { return updates_.load(); }
    // The mean time of one update that was done, in nanoseconds.
    double meanUpdateNs() const { return updates_ > 0 ? static_cast<double>(updateNs_.load()) / updates_.load() : 0; }

private:
    void run(bool append) {
        crashsweep::ContainerDoorClient client;
        const crashsweep::Bytes tag{0x02}, payload{0x55, 0xAA};
        std::vector<packet_t> listed;
        while (!stop_) {
            const auto t0 = std::chrono::steady_clock::now();
            int rc = -1;
            if (append) {
                rc = client.appendPacket(segment_, tag, payload);
            } else if (client.packets(segment_, listed) == 0 && listed.size() > 1) {
                rc = client.deletePacket(listed[1].handle);
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            if (rc == 0) {
                updates_.fetch_add(1);
                updateNs_.fetch_add(ns.count());
            } else if (rc != -1) {
                // -1: the segment is full, or holds no packet to delete.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    const unsigned long long segment_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> updates_{0}, updateNs_{0};
    std::vector<std::thread> threads_;
};

// A listing of the writers' segment's packets, alone and then among
// state.range(0) appenders and as many deleters.
void BM_ReaderAmongWriters(benchmark::State& state) {
    daemons();
    if (!becomeMain()) {
        state.SkipWithError("kipd did not become main");
        return;
    }
    crashsweep::ContainerDoorClient reader;
    segment_t seg{};
    if (reader.segment(kWritersWord, 2, "ZQ", seg) != 0) {
        state.SkipWithError("no segment ZQ");
        return;
    }
    std::vector<packet_t> list;
    auto listOnce = [&]() -> double {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = reader.packets(seg.handle, list);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        return rc == 0 ? ns : -1;
    };
    std::vector<double> alone;
    for (int i = 0; i < 200; ++i)
        if (double ns = listOnce(); ns >= 0) alone.push_back(ns);

    std::vector<double> among;
    double updateNs = 0;
    long long updates = 0;
    {
        SegmentWriters writers(static_cast<int>(state.range(0)), seg.handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (auto _ : state) {
            if (double ns = listOnce(); ns >= 0) among.push_back(ns);
            else state.SkipWithError("listing failed");
        }
        updateNs = writers.meanUpdateNs();
        updates = writers.updates();
    }
    if (alone.empty() || among.empty()) return;
    const double aloneNs = medianOf(alone);
    state.counters["alone_us"] = aloneNs / 1000;
    state.counters["among_us"] = medianOf(among) / 1000;
    state.counters["worst_us"] = *std::max_element(among.begin(), among.end()) / 1000;
    state.counters["update_us"] = updateNs / 1000;
    state.counters["updates"] = static_cast<double>(updates);
    state.counters["ratio"] = medianOf(among) / aloneNs;
    state.counters["worst_ratio"] = *std::max_element(among.begin(), among.end()) / aloneNs;
}

BENCHMARK(BM_FanTrayManRec)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_RoleQuery)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_InterleavedOneThread)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_BareChainInterleaved)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
// Run last: the writers' packets stay on their fan tray.
BENCHMARK(BM_ReaderAmongWriters)->Arg(1)->Arg(16)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    // The runs of the reader among writers, in their order: 1, then 16
    // writers of each kind.
    const auto& readers = reporter.runCounters["BM_ReaderAmongWriters"];
    const auto counter = [&](const char* name, std::size_t i) {
        auto it = readers.find(name);
        return it != readers.end() && i < it->second.size() ? it->second[i] : 0.0;
    };
    const int writerCounts[] = {1, 16};
    const std::size_t runs = readers.count("ratio") != 0 ? readers.at("ratio").size() : 0;
    for (std::size_t i = 0; i < runs && i < 2; ++i) {
        std::printf("a packet listing among %d appenders and %d deleters of its segment: median %.2f, worst %.2f of the "
                    "same listing alone (%.0f us alone, %.0f us median among them, %.0f us worst; an update call took "
                    "%.0f us, %.0f updates meanwhile)\n",
                    writerCounts[i], writerCounts[i], counter("ratio", i), counter("worst_ratio", i),
                    counter("alone_us", i), counter("among_us", i), counter("worst_us", i), counter("update_us", i),
                    counter("updates", i));
    }
    benchmark::Shutdown();
    return 0;
}
