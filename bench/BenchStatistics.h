#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// The aggregates our benches report over their repetitions.
namespace BenchStatistics {

inline double percentile95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95));
    return sorted[index];
}

inline double median(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

// One run per repetition, timed by the bench itself in milliseconds, reported as its median and 95th percentile.
inline void timedRuns(benchmark::internal::Benchmark* b, int repetitions)
{
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("p50", median)
        ->ComputeStatistics("p95", percentile95)
        ->ReportAggregatesOnly(true);
}

} // namespace BenchStatistics
