#pragma once

// The figures of a round-trip benchmark: median and 99th percentile of the
// times taken (microseconds), and the exchanges that failed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

inline void reportRoundTrips(benchmark::State& state, std::vector<double> micros, size_t failures)
{
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["failures"] = static_cast<double>(failures);
}
