/*
 * Runs the engine through hundreds of random blocks in which pitch, formant and speed change every
 * block, freeze toggles, and resets happen now and then. Each round feeds exactly getInputRequired
 * frames in a random write direction, then checks that both ring counters stay within 0..65536 and
 * that every drained sample is finite. After the blocks, freeze is released and flush is called
 * until it reports no output. A separate test deletes engines with and without their state and
 * drops the state through an out-of-range setSampleRate.
 */
#include "Dravel.h"
#include "DravelState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

// Matches the 65536-frame rings. It bounds the counters and sizes the output buffer so any drain
// fits.
constexpr int ringFrames = 65536;

enum class Input
{
    noise,
    silence,
    nanSpiked,
};

struct FuzzCase
{
    int sampleRate;
    int channels;
    int quality;
    Input input;
    int blocks;
    unsigned seed;
};

// The name array is indexed by the enum's value, so its order must follow Input. The seed and
// block count are not part of the name.
std::string fuzzName(const testing::TestParamInfo<FuzzCase>& info)
{
    const char* inputs[] = {"noise", "silence", "nanSpiked"};
    const FuzzCase& c = info.param;
    return std::to_string(c.sampleRate) + "Hz_" + std::to_string(c.channels) + "ch_q" +
           std::to_string(c.quality) + "_" + inputs[static_cast<int>(c.input)];
}

// Google Test calls this to print the parameter when a case fails.
void PrintTo(const FuzzCase& c, std::ostream* out)
{
    *out << c.sampleRate << " Hz, " << c.channels << " ch, quality " << c.quality << ", " << c.blocks
         << " blocks, seed " << c.seed;
}

class DravelFuzz : public testing::TestWithParam<FuzzCase>
{
};

// Parameters jump every block across the setters' ranges while the input is noise, silence or noise
// with non-finite spikes: the output stays finite and neither ring is ever overfilled.
TEST_P(DravelFuzz, RandomParametersNeverBreakTheEngine)
{
    const FuzzCase& c = GetParam();
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> semitones(-24.0f, 24.0f);
    std::uniform_int_distribution<int> blockSizes(64, 1024);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    Dravel engine;
    engine.initialise(c.sampleRate, c.channels, c.quality);
    ASSERT_NE(engine.state, nullptr);
    const DravelState& s = *engine.state;
    const std::size_t stride = static_cast<std::size_t>(c.channels);
    // Sixteen long frames per channel; the loop asserts that no input request ever exceeds this.
    std::vector<float> input(stride * 16 * static_cast<std::size_t>(s.longFrameSize));
    std::vector<float> output(stride * ringFrames);
    bool frozen = false;

    auto fill = [&](int frames)
    {
        for (std::size_t i = 0; i < stride * static_cast<std::size_t>(frames); ++i)
        {
            float x = c.input == Input::silence ? 0.0f : 2.0f * unit(random) - 1.0f;
            // About 1 % of samples become non-finite: half NaN, a quarter +inf and a quarter −inf.
            if (c.input == Input::nanSpiked && unit(random) < 0.01f)
                x = unit(random) < 0.5f ? nan : (unit(random) < 0.5f ? inf : -inf);
            input[i] = x;
        }
    };
    // ASSERT inside a lambda returns only from the lambda, which is why the loops test
    // HasFatalFailure themselves.
    auto checkRings = [&]
    {
        ASSERT_LE(s.outputAvailable, ringFrames);
        ASSERT_LE(s.inputBuffered, ringFrames);
        ASSERT_GE(s.outputAvailable, 0);
        ASSERT_GE(s.inputBuffered, 0);
    };
    auto drain = [&](int frames)
    {
        ASSERT_EQ(engine.readOutput(output.data(), frames), 0);
        for (std::size_t i = 0; i < stride * static_cast<std::size_t>(frames); ++i)
            ASSERT_TRUE(std::isfinite(output[i])) << i;
    };

    for (int block = 0; block < c.blocks; ++block)
    {
        SCOPED_TRACE(block);
        const int n = blockSizes(random);
        ASSERT_EQ(engine.setPitchSemitones(semitones(random)), 0);
        ASSERT_EQ(engine.setFormantSemitones(unit(random) < 0.3f ? 0.0f : semitones(random)), 0);
        // Speed from 5 % to 800 %, evenly on a log scale.
        ASSERT_EQ(engine.setSpeedPercent(5.0f * std::pow(160.0f, unit(random))), 0);
        if (unit(random) < 0.1f)
            frozen = !frozen;
        engine.setFreeze(frozen);
        if (unit(random) < 0.02f)
        {
            // Reset clears the engine's freeze state, so the local flag is reset to match it.
            ASSERT_EQ(engine.reset(), 0);
            frozen = false;
        }

        // At most 64 rounds per block; the loop ends early once at least n frames are waiting.
        for (int round = 0; round < 64 && engine.getNumOutputAvailable() < n; ++round)
        {
            const int required = engine.getInputRequired();
            ASSERT_GE(required, 0);
            ASSERT_LE(required, static_cast<int>(input.size() / stride));
            fill(required);
            // Directions are drawn from 0..4, which includes a value past the four defined blends.
            ASSERT_EQ(engine.writeInput(input.data(), required, static_cast<int>(random() % 5)), 0);
            ASSERT_GE(engine.process(), 0);
            checkRings();
        }
        // Drains at most n frames; a block that collected fewer drains what there is.
        drain(std::min(n, engine.getNumOutputAvailable()));
        if (HasFatalFailure())
            return;
    }

    // Freeze is released before the flush loop, which stops at the first flush that reports 0 or
    // after 16 calls.
    engine.setFreeze(false);
    for (int call = 0; call < 16; ++call)
    {
        const int available = engine.flush();
        ASSERT_GE(available, 0);
        checkRings();
        if (available == 0 || HasFatalFailure())
            break;
        drain(available);
    }
}

// The last case pairs 8 channels with the top rate at fewer blocks.
INSTANTIATE_TEST_SUITE_P(Inputs, DravelFuzz,
                         testing::Values(FuzzCase{44100, 2, 1, Input::noise, 400, 1u},
                                         FuzzCase{44100, 2, 1, Input::nanSpiked, 400, 2u},
                                         FuzzCase{44100, 1, 1, Input::silence, 400, 3u},
                                         FuzzCase{96000, 3, 0, Input::nanSpiked, 200, 4u},
                                         FuzzCase{196000, 8, 1, Input::noise, 60, 5u}),
                         fuzzName);

TEST(DravelLifecycle, DeletingAnEngineReleasesItsState)
{
    // Deleting an engine that still holds its state must release that state by itself.
    Dravel* engine = new Dravel;
    engine->initialise(44100, 8, 1);
    ASSERT_NE(engine->state, nullptr);
    delete engine;

    // The owners' protocol: release, delete and clear the state, then delete the engine.
    engine = new Dravel;
    engine->initialise(96000, 2, 1);
    ASSERT_NE(engine->state, nullptr);
    // Clearing the pointer after deleting the state is what lets the engine's own deletion skip
    // it.
    engine->state->release();
    delete engine->state;
    engine->state = nullptr;
    delete engine;

    engine = new Dravel;
    engine->initialise(44100, 2, 1);
    EXPECT_EQ(engine->setSampleRate(192000), 0);
    // 10 Hz is refused, so the call drops the state while still returning 0.
    EXPECT_EQ(engine->setSampleRate(10), 0);
    EXPECT_EQ(engine->state, nullptr);
    delete engine;
}

} // namespace
