// Throughput of the bitwise CRCs against their table-driven forms, over a
// whole container image and over a full section header. Prints the speed-up
// of each fast form over its bitwise baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crcutils.h"

namespace {

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    return data;
}

template <class Fn>
void run(benchmark::State& state, Fn fn) {
    const auto data = pattern(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_crc32_bitwise(benchmark::State& s) { run(s, compute_crc32); }
void BM_crc32_fast(benchmark::State& s) { run(s, compute_crc32_fast); }
void BM_crc8_bitwise(benchmark::State& s) { run(s, compute_crc8); }
void BM_crc8_fast(benchmark::State& s) { run(s, compute_crc8_fast); }
void BM_checksum32(benchmark::State& s) { run(s, compute_checksum32); }

BENCHMARK(BM_crc32_bitwise)->Arg(8192)->Arg(2048);
BENCHMARK(BM_crc32_fast)->Arg(8192)->Arg(2048);
BENCHMARK(BM_crc8_bitwise)->Arg(246);
BENCHMARK(BM_crc8_fast)->Arg(246);
BENCHMARK(BM_checksum32)->Arg(8192);

// Keeps each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        const char* pairs[][2] = {{"BM_crc32_bitwise/8192", "BM_crc32_fast/8192"},
                                  {"BM_crc32_bitwise/2048", "BM_crc32_fast/2048"},
                                  {"BM_crc8_bitwise/246", "BM_crc8_fast/246"}};
        for (const auto& p : pairs) {
            const auto base = times_.find(p[0]);
            const auto fast = times_.find(p[1]);
            if (base != times_.end() && fast != times_.end() && fast->second > 0) {
                std::printf("ratio %s / %s: %.1fx faster\n", p[0], p[1], base->second / fast->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
