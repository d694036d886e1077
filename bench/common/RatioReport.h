// The main of the benchmarks that measure one call against a cheaper one on
// the same door: runs every registered benchmark, then prints for each
// thread count the measured rate and its share of the cheaper call's rate.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            const std::string name = r.benchmark_name();
            if (name.rfind(measured_, 0) == 0) measuredRate[static_cast<int>(r.threads)] = it->second;
            if (name.rfind(baseline_, 0) == 0) baselineRate[static_cast<int>(r.threads)] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<int, double> measuredRate, baselineRate;

private:
    std::string measured_, baseline_;
};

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
