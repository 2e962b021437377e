/*
 * Uses the heap counter to check two things about the engine. First, every allocation made while
 * building it is released when it is deleted. Second, none of its processing calls touch the heap
 * once `initialise` has run. Each check wraps only the work under test in `countDuring`, so
 * buffers the test needs are made outside the counted span.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"
#include "HeapCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{
using Counts = HeapCounter::Counts;

// Forwards the callable to `HeapCounter::during`; only the heap calls made inside `work` appear in
// the returned counts.
template <typename Work> Counts countDuring(Work&& work)
{
    return HeapCounter::during(std::forward<Work>(work));
}

TEST(DravelAllocation, EngineReleasesWhatItAllocates)
{
    Dravel* engine = nullptr;
    // Building and deleting are counted apart, so `held`, the allocations minus the releases, is
    // what a built engine keeps; deleting it must release exactly that many.
    const Counts built = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(96000, 3, 1);
        });
    ASSERT_NE(engine->state, nullptr);
    // Proves the counting sees the engine at all.
    EXPECT_GT(built.allocations, 10);
    const long held = built.allocations - built.releases;
    EXPECT_EQ(countDuring([&] { delete engine; }).releases, held);

    // The state is released, deleted and nulled by hand before the engine goes; every allocation
    // in this span must still be matched by a release.
    const Counts owned = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(44100, 2, 0);
            engine->state->release();
            delete engine->state;
            engine->state = nullptr;
            delete engine;
        });
    EXPECT_EQ(owned.releases, owned.allocations);

    // Rate changes, one as low as 10 Hz, and a second `initialise` with another channel count must
    // not leave behind anything the earlier setup allocated.
    const Counts rebuilt = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(44100, 2, 1);
            engine->setSampleRate(64000);
            engine->setSampleRate(10);
            engine->initialise(32000, 1, 1);
            delete engine;
        });
    EXPECT_EQ(rebuilt.releases, rebuilt.allocations);
}

TEST(DravelAllocation, ProcessingAllocatesNothing)
{
    struct Config
    {
        int sampleRate;
        int channels;
        int quality;
    };
    for (const Config& config : {Config{44100, 2, 1}, Config{96000, 3, 0}})
    {
        SCOPED_TRACE(config.sampleRate);
        Dravel engine;
        engine.initialise(config.sampleRate, config.channels, config.quality);
        ASSERT_NE(engine.state, nullptr);
        const std::size_t stride = static_cast<std::size_t>(config.channels);
        const int longFrame = engine.state->longFrameSize;
        // The material and output are sized from the engine's long frame and ring size here,
        // before counting starts.
        const std::vector<float> material =
            enginetest::makeTones(std::vector<double>(stride, 440.0), config.sampleRate, 16 * longFrame);
        std::vector<float> output(stride * 65536);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        int failures = 0;

        const Counts counts = countDuring(
            [&]
            {
                for (int block = 0; block < 300; ++block)
                {
                    // Block lengths run from 256 to 1023 frames, from a fixed seed so every run is
                    // the same.
                    const int n = 256 + static_cast<int>(random() % 768);
                    failures += engine.setPitchSemitones(48.0f * unit(random) - 24.0f) != 0;
                    failures += engine.setFormantSemitones(48.0f * unit(random) - 24.0f) != 0;
                    // 25 x 16^u covers 25 to 400 percent on a log scale; u = 0.5 gives 25 x 4 =
                    // 100.
                    failures += engine.setSpeedPercent(25.0f * std::pow(16.0f, unit(random))) != 0;
                    if (block % 37 == 5)
                        failures += engine.setPitchPercent(150.0f) != 0;
                    if (block % 41 == 7)
                        failures += engine.setFormantPercent(70.0f) != 0;
                    // Freeze is on for blocks whose index mod 50 is 45 to 49, five of every fifty.
                    engine.setFreeze(block % 50 > 44);
                    if (block % 97 == 96)
                        failures += engine.reset() != 0;
                    // Feeds what the engine asks for and processes until `n` frames are ready,
                    // giving up after 32 rounds.
                    for (int round = 0; round < 32 && engine.getNumOutputAvailable() < n; ++round)
                    {
                        const int required = engine.getInputRequired();
                        failures += engine.writeInput(material.data(), required, block % 4) != 0;
                        failures += engine.process() < 0;
                    }
                    failures +=
                        engine.readOutput(output.data(), std::min(n, engine.getNumOutputAvailable())) != 0;
                }
                // With freeze off, eight flushes read out the tail; then a reset followed by a
                // flush must report nothing left.
                engine.setFreeze(false);
                for (int call = 0; call < 8; ++call)
                {
                    const int available = engine.flush();
                    failures += engine.readOutput(output.data(), available) != 0;
                }
                failures += engine.reset() != 0;
                failures += engine.flush() != 0;
            });
        // `failures` counts every nonzero status and every negative `process` result over the
        // whole run.
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.releases, 0);
    }
}

} // namespace
