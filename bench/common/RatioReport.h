// The main of the benchmarks that measure one call against a cheaper one on
// the same door: runs every registered benchmark, then prints for each
// thread count the measured rate and its share of the cheaper call's rate.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

// Collects the rate of each run of the two benchmarks, by thread count.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string measured, std::string baseline)
        : measured_(std::move(measured)), baseline_(std::move(baseline)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration)
                for (const auto& [name, counter] : r.counters) runCounters[r.run_name.function_name][name].push_back(counter.value);
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            const std::string name = r.benchmark_name();
            if (name.rfind(measured_, 0) == 0) measuredRate[static_cast<int>(r.threads)] = it->second;
            if (name.rfind(baseline_, 0) == 0) baselineRate[static_cast<int>(r.threads)] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<int, double> measuredRate, baselineRate;
    // Each counter of every run, by benchmark function and counter name.
    std::map<std::string, std::map<std::string, std::vector<double>>> runCounters;

private:
    std::string measured_, baseline_;
};

// Runs `first` and then `second` once per iteration, each timed, and sets
// the counter `ratio` to the first's total time over the second's: load on a
// shared machine then slows both alike, where separate runs may each meet
// another load. Returns the mean time of each in nanoseconds.
template <class First, class Second>
std::pair<double, double> timeInTurn(benchmark::State& state, First first, Second second) {
    double firstNs = 0, secondNs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = first();
        const auto t1 = std::chrono::steady_clock::now();
        ok = second() && ok;
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("a call failed");
        firstNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        secondNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["ratio"] = secondNs > 0 ? firstNs / secondNs : 0;
    const auto n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    return {firstNs / n, secondNs / n};
}

// The middle value, or 0 for none: of repeated ratios on a shared machine
// the median is the one load disturbs least.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints for each thread count the measured rate and its share of the
// cheaper call's rate; `baselineText` names the cheaper call.
inline void printRatios(const RatioReporter& reporter, const char* baselineText) {
    for (const auto& [threads, rate] : reporter.measuredRate) {
        auto it = reporter.baselineRate.find(threads);
        if (it != reporter.baselineRate.end() && it->second > 0)
            std::printf("threads %2d: %.0f records/s, %.2f of the %s rate\n", threads, rate, rate / it->second,
                        baselineText);
    }
}

// `measured` and `baseline` are the benchmarks' names.
inline int runWithRatio(int argc, char** argv, const char* measured, const char* baseline, const char* baselineText) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(measured, baseline);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter, baselineText);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchratio
