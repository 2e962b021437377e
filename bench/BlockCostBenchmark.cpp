#include "Benchmarks.h"
#include "Scenario.h"
#include "Streaming.h"
#include "Stretcher.h"
#include "TestSignal.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Per-block cost of Dravel in the audio callback: wall time of each 512-frame block (parameters,
// writes, processing, read) over several passes of the test signal, as a share of the block's
// duration. Real-time safety is about the worst blocks, so percentiles and the maximum are shown.

namespace
{
constexpr int runs = 5;
constexpr double signalSeconds = 20.0;
constexpr double barP99 = 0.05;

double percentile(const std::vector<double>& sorted, double p)
{
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}
} // namespace

void runBlockCostBenchmark()
{
    const Scenario scenario{"A", 48000, 2, 7.0f, 100.0f, 0.0f, false};
    const TestSignal signal(scenario.sampleRate, scenario.channels, signalSeconds);
    const double blockDuration = static_cast<double>(bench::blockFrames) / scenario.sampleRate;

    std::vector<double> blocks;
    blocks.reserve(static_cast<std::size_t>(runs) *
                   static_cast<std::size_t>(signal.frames() / bench::blockFrames + 64));
    for (int r = 0; r < runs; ++r)
    {
        const std::unique_ptr<Stretcher> dravel =
            Stretcher::create(Stretcher::Library::dravel, scenario, signal);
        bench::StreamOptions options;
        options.blockSeconds = &blocks;
        bench::stream(*dravel, signal, options);
    }
    std::sort(blocks.begin(), blocks.end());

    std::printf("Block cost: Dravel, scenario A (+7 st, 100 %%), 48 kHz stereo, %d-frame blocks (%.2f ms);\n"
                "wall time per block over %d passes of the %g s signal (%zu blocks)\n",
                bench::blockFrames, 1e3 * blockDuration, runs, signalSeconds, blocks.size());
    std::printf("%-10s %10s %14s\n", "", "us", "% of block");
    const struct
    {
        const char* label;
        double seconds;
    } rows[] = {
        {"median", percentile(blocks, 0.5)},
        {"99th", percentile(blocks, 0.99)},
        {"99.9th", percentile(blocks, 0.999)},
        {"maximum", blocks.back()},
    };
    for (const auto& row : rows)
        std::printf("%-10s %10.1f %13.2f%%\n", row.label, 1e6 * row.seconds,
                    100.0 * row.seconds / blockDuration);
    const double p99 = percentile(blocks, 0.99) / blockDuration;
    std::printf("Bar: 99th percentile under %.0f %% of the block: %s\n", 100.0 * barP99,
                p99 < barP99 ? "met" : "MISSED");
}
