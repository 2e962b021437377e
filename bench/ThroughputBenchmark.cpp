/*
 * Measures each library's streaming throughput on each scenario and prints a median table, then
 * checks Dravel's ratio against bars. runThroughputBenchmark builds one TestSignal per
 * sample-rate/channel-count pair and reuses it across scenarios. For every run, timesRealtime
 * creates a fresh stretcher and streams the whole signal through it. For Dravel runs only, it also
 * counts heap allocations made during streaming. Per-library medians fill one table row per
 * scenario; the first three rows are then compared with the bars.
 */
#include "Benchmarks.h"
#include "HeapCounter.h"
#include "Scenario.h"
#include "Streaming.h"
#include "Stretcher.h"
#include "TestSignal.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Single-thread throughput of the streaming use: seconds of output audio per CPU second of the
// streaming thread ("x realtime"), over the 20 s test signal, for Dravel and its peers. Runs go
// round by round, each library once per round (Dravel, whose runs are short, three times), so
// load that comes and goes on the machine falls on all of them alike; the median is reported.

namespace
{
constexpr int rounds = 5;
constexpr int dravelRunsPerRound = 3;
constexpr double signalSeconds = 20.0;

// Index order is relied on throughout: 0 is Dravel and the numerator of every ratio, 1 is R3, 2 is
// R2 and 3 is SoundTouch, matching the header columns.
constexpr std::array<Stretcher::Library, 4> libraries = {
    Stretcher::Library::dravel,
    Stretcher::Library::rubberBandFiner,
    Stretcher::Library::rubberBandFaster,
    Stretcher::Library::soundTouch,
};

// The first character of each label is printed as the row letter in the bar summary. The first
// barredRows entries must therefore be A, B and C at 48 kHz stereo.
const Scenario scenarios[] = {
    {"A  +7 st, 100 %, 48k 2ch", 48000, 2, 7.0f, 100.0f, 0.0f, false},
    {"B   0 st,  50 %, 48k 2ch", 48000, 2, 0.0f, 50.0f, 0.0f, false},
    {"C  -5 st, 150 %, 48k 2ch", 48000, 2, -5.0f, 150.0f, 0.0f, false},
    {"D  A + formants, 48k 2ch", 48000, 2, 7.0f, 100.0f, -7.0f, true},
    {"A  96k 2ch", 96000, 2, 7.0f, 100.0f, 0.0f, false},
    {"A  48k 8ch", 48000, 8, 7.0f, 100.0f, 0.0f, false},
};

// Bars on the ratio of Dravel to a peer in scenarios A, B and C (the first three rows).
constexpr double barFiner = 30.0;
constexpr double barFaster = 12.0;
// Unlike the two bars, falling short of this aim prints "below" rather than "MISSED".
constexpr double aimSoundTouch = 0.6;
constexpr int barredRows = 3;

double timesRealtime(Stretcher::Library library, const Scenario& scenario, const TestSignal& signal,
                     long long& allocationsWhileStreaming)
{
    // A library that cannot create a stretcher for a scenario scores 0.0, which the table later
    // prints as n/a.
    const std::unique_ptr<Stretcher> stretcher = Stretcher::create(library, scenario, signal);
    if (stretcher == nullptr)
        return 0.0;
    // Allocations are counted only around Dravel's streaming, not its construction, and accumulate
    // over every Dravel run of every scenario.
    const bool countAllocations = library == Stretcher::Library::dravel;
    if (countAllocations)
        HeapCounter::start();
    const bench::StreamResult result = bench::stream(*stretcher, signal);
    if (countAllocations)
        allocationsWhileStreaming += HeapCounter::stop().allocations;
    // Output seconds per CPU second. For example, 960000 output frames at 48000 Hz are 20 s;
    // streamed in 0.5 CPU s, that is 40× realtime. Because output length is used, a speed change
    // alters the figure.
    return static_cast<double>(result.outputFrames) / scenario.sampleRate / result.cpuSeconds;
}
} // namespace

void runThroughputBenchmark()
{
    std::printf("Throughput: x realtime = seconds of output per CPU second of the streaming thread, single\n"
                "thread; %g s test signal; %d-frame blocks, parameters set before each block, output read\n"
                "each block; median of %d runs (Dravel %d). Rubber Band %s real-time mode (R3 finer, R2\n"
                "faster; formants preserved in D), SoundTouch %s (no formant handling: D n/a).\n",
                signalSeconds, bench::blockFrames, rounds, rounds * dravelRunsPerRound, RUBBERBAND_VERSION,
                soundtouch::SoundTouch::getVersionString());
    std::printf("%-26s %8s %8s %8s %10s %9s %9s %9s\n", "scenario", "Dravel", "RB R3", "RB R2", "SoundTouch",
                "Dravel/R3", "Dravel/R2", "Dravel/ST");
    std::fflush(stdout);

    // Signals are keyed by (rate, channels). The four 48 kHz stereo scenarios share one signal,
    // and the reference into the map starts null, which triggers construction the first time.
    std::map<std::pair<int, int>, std::unique_ptr<TestSignal>> signals;
    long long dravelAllocations = 0;
    std::vector<std::array<double, libraries.size()>> medians;
    for (const Scenario& scenario : scenarios)
    {
        std::unique_ptr<TestSignal>& signal = signals[{scenario.sampleRate, scenario.channels}];
        if (signal == nullptr)
            signal = std::make_unique<TestSignal>(scenario.sampleRate, scenario.channels, signalSeconds);

        // Libraries interleave within each round, so Dravel collects rounds × 3 = 15 values and
        // each peer 5.
        std::array<std::vector<double>, libraries.size()> runs;
        for (int round = 0; round < rounds; ++round)
            for (std::size_t l = 0; l < libraries.size(); ++l)
            {
                const int repeats = libraries[l] == Stretcher::Library::dravel ? dravelRunsPerRound : 1;
                for (int r = 0; r < repeats; ++r)
                    runs[l].push_back(timesRealtime(libraries[l], scenario, *signal, dravelAllocations));
            }

        std::array<double, libraries.size()> median{};
        for (std::size_t l = 0; l < libraries.size(); ++l)
            median[l] = bench::median(runs[l]);
        medians.push_back(median);

        // cells[l − 1] holds Dravel's median divided by peer l's median for l = 1..3; a peer with
        // no result shows n/a.
        char cells[3][16];
        for (std::size_t l = 1; l < libraries.size(); ++l)
            if (median[l] > 0.0)
                std::snprintf(cells[l - 1], sizeof cells[0], "%.2f", median[0] / median[l]);
            else
                std::snprintf(cells[l - 1], sizeof cells[0], "n/a");
        char soundTouch[16];
        // SoundTouch's own median goes in its column; zero means no stretcher was created, as for
        // scenario D.
        if (median[3] > 0.0)
            std::snprintf(soundTouch, sizeof soundTouch, "%.1f", median[3]);
        else
            std::snprintf(soundTouch, sizeof soundTouch, "n/a");
        std::printf("%-26s %8.1f %8.1f %8.1f %10s %9s %9s %9s\n", scenario.label, median[0], median[1],
                    median[2], soundTouch, cells[0], cells[1], cells[2]);
        std::fflush(stdout);
    }

    std::printf("Bars in A, B, C at 48 kHz stereo: Dravel/R3 >= %.0f, Dravel/R2 >= %.0f, Dravel/SoundTouch "
                "aim >= %.1f\n",
                barFiner, barFaster, aimSoundTouch);
    // Only the first barredRows scenario rows are judged; the 96 kHz and 8-channel rows are
    // informational.
    for (int row = 0; row < barredRows; ++row)
    {
        const auto& m = medians[static_cast<std::size_t>(row)];
        const double finer = m[0] / m[1], faster = m[0] / m[2], soundTouch = m[0] / m[3];
        std::printf("  %c: R3 %6.2f %-7s R2 %6.2f %-7s SoundTouch %5.3f %s\n", scenarios[row].label[0], finer,
                    finer >= barFiner ? "met" : "MISSED", faster, faster >= barFaster ? "met" : "MISSED",
                    soundTouch, soundTouch >= aimSoundTouch ? "met" : "below");
    }
    // Zero here means Dravel streamed without touching the heap in any run.
    std::printf("Allocations by Dravel while streaming (all runs): %lld\n", dravelAllocations);
}
