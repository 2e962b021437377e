#include "Benchmarks.h"
#include "Scenario.h"
#include "Streaming.h"
#include "Stretcher.h"
#include "TestSignal.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

// Start-up delay at pitch 0 and speed 100 %, from the first input frame to the moment its output
// frame can be read: the input a library must be given before any output can be read (written
// one frame at a time, so this is exact) plus the lag of input frame t in the output (the lag of
// the strongest input/output cross-correlation, channel 0, on a stretch of the test signal past
// the start). The delay each library reports about itself is shown next to it.

namespace
{
constexpr double signalSeconds = 4.0;
constexpr double windowStartSeconds = 1.0;
constexpr double windowSeconds = 0.5;
constexpr int maxLag = 12000;

struct Lag
{
    int frames;
    double correlation; // normalised, 1 for an exact delayed copy
};

Lag strongestLag(const float* input, const std::vector<float>& output, int start, int length)
{
    Lag best{-1, 0.0};
    double inputEnergy = 0.0;
    for (int t = start; t < start + length; ++t)
        inputEnergy += static_cast<double>(input[t]) * input[t];
    for (int lag = 0; lag <= maxLag && start + lag + length <= static_cast<int>(output.size()); ++lag)
    {
        double dot = 0.0, outputEnergy = 0.0;
        const float* out = output.data() + start + lag;
        for (int t = 0; t < length; ++t)
        {
            dot += static_cast<double>(input[start + t]) * out[t];
            outputEnergy += static_cast<double>(out[t]) * out[t];
        }
        const double c = dot / std::sqrt(inputEnergy * outputEnergy + 1e-30);
        if (c > best.correlation)
            best = {lag, c};
    }
    return best;
}
} // namespace

void runLatencyBenchmark()
{
    const Scenario scenario{"neutral", 48000, 2, 0.0f, 100.0f, 0.0f, false};
    const TestSignal signal(scenario.sampleRate, scenario.channels, signalSeconds);
    const int start = static_cast<int>(windowStartSeconds * scenario.sampleRate);
    const int length = static_cast<int>(windowSeconds * scenario.sampleRate);

    std::printf(
        "Start-up delay at pitch 0, speed 100 %%, 48 kHz stereo, in frames: input written before the\n"
        "first output frame could be read, lag of the input in the output (strongest cross-correlation,\n"
        "channel 0; correlation 1 = exact copy), their sum, and the delay the library reports\n");
    std::printf("%-11s %14s %6s %12s %10s %9s\n", "library", "input before", "lag", "correlation", "delay",
                "reported");
    const std::array<Stretcher::Library, 4> libraries = {
        Stretcher::Library::dravel,
        Stretcher::Library::rubberBandFiner,
        Stretcher::Library::rubberBandFaster,
        Stretcher::Library::soundTouch,
    };
    for (Stretcher::Library library : libraries)
    {
        const std::unique_ptr<Stretcher> stretcher = Stretcher::create(library, scenario, signal);
        const int reported = stretcher->reportedDelay();
        std::vector<float> output;
        bench::StreamOptions options;
        options.channel0 = &output;
        options.maxOutputFrames = start + length + maxLag;
        options.exactFirstOutput = true;
        const bench::StreamResult result = bench::stream(*stretcher, signal, options);
        const Lag lag = strongestLag(signal.channelFrom(0, 0), output, start, length);
        char reportedText[16];
        if (reported >= 0)
            std::snprintf(reportedText, sizeof reportedText, "%d", reported);
        else
            std::snprintf(reportedText, sizeof reportedText, "-");
        std::printf("%-11s %14lld %6d %12.3f %10lld %9s\n", Stretcher::name(library),
                    result.inputBeforeFirstOutput, lag.frames, lag.correlation,
                    result.inputBeforeFirstOutput + lag.frames, reportedText);
    }
}
