#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// The sections of dravel_bench. Each section is one run function in its own
// bench/<Name>Benchmark.cpp that prints a table to stdout. To add one: write the file (the CMake
// glob picks it up), declare the function here and add it to the list in BenchMain.cpp.

// Streaming throughput of Dravel and its peers (Rubber Band R3 / R2, SoundTouch), with ratios.
void runThroughputBenchmark();

// Per-block wall time of Dravel at 48 kHz stereo: median, percentiles, maximum.
void runBlockCostBenchmark();

// HartleyTransform::perform against FFTW's single-precision real-to-complex DFT and DHT at the
// engine's sizes.
void runTransformBenchmark();

// Heap bytes Dravel::initialise allocates per channel count and rate.
void runMemoryBenchmark();

// Start-up delay of Dravel and its peers at neutral settings.
void runLatencyBenchmark();

// Time and memory to load a 10-minute file through the main view, the waveform's rebuild per
// resize, and what checking a 20-minute file named .mp3 costs. Built only with the JUCE side;
// needs an X display.
void runLoadBenchmark();

namespace bench
{

// Median of values (the upper one of the middle two for an even count); 0 when empty.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Keeps the compiler from discarding a computation whose result is otherwise unused.
inline void keep(const void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

// Median time of one call of body, in nanoseconds: body is called in runs of n calls, n chosen so
// that one run lasts at least minRunSeconds; the median over `runs` runs is returned.
template <typename Body> double medianNanoseconds(Body&& body, int runs = 7, double minRunSeconds = 0.02)
{
    using Clock = std::chrono::steady_clock;
    const auto timeCalls = [&body](std::int64_t calls)
    {
        const auto start = Clock::now();
        for (std::int64_t k = 0; k < calls; ++k)
            body();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::int64_t calls = 1;
    timeCalls(calls); // warm-up: caches, page faults, lazy initialisation
    while (timeCalls(calls) < minRunSeconds)
        calls *= 2;
    std::vector<double> perCall;
    for (int r = 0; r < runs; ++r)
        perCall.push_back(timeCalls(calls) * 1e9 / static_cast<double>(calls));
    std::nth_element(perCall.begin(), perCall.begin() + runs / 2, perCall.end());
    return perCall[static_cast<std::size_t>(runs / 2)];
}

} // namespace bench
