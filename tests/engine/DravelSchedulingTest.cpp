/*
 * Checks how the engine paces itself: how many frames it asks for, how much output each process
 * call yields, and how freeze, flush and extreme speeds keep both rings bounded. The helpers
 * feedRounds and playAndDrain drive the engine as a host would, writing what getInputRequired asks
 * for and calling process. The tests then read DravelState fields directly to see what was
 * consumed or held back. Most tests build a fresh engine and set it up before feeding it, but
 * DravelFlush reuses one engine and calls reset between cases.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{

using enginetest::makeTones;

// Upper bound for both inputBuffered and outputAvailable; no process or flush call may leave more
// than this many frames in either ring.
constexpr int ringFrames = 65536;

// Writes what the engine asks for and processes, rounds times; returns the frames each round made.
std::vector<int> feedRounds(Dravel& engine, const std::vector<float>& material, int& position, int rounds)
{
    // Material is interleaved, so position counts frames and is scaled by channels to get the
    // float offset.
    const int channels = engine.getNumChannels();
    std::vector<int> made;
    for (int round = 0; round < rounds; ++round)
    {
        // process returns the total output available, not what it added, so the count from before
        // this round is subtracted to get the frames this round made.
        const int before = engine.getNumOutputAvailable();
        const int required = engine.getInputRequired();
        EXPECT_EQ(
            engine.writeInput(material.data() + static_cast<std::size_t>(position * channels), required, 0),
            0);
        // Advancing by exactly what was requested keeps the next write contiguous with this one.
        position += required;
        made.push_back(engine.process() - before);
    }
    return made;
}

// One row of the per-round check: output made per round must equal hopsPerRound * hop / speed.
struct RoundCase
{
    float speedPercent;
    float pitchPercent;
    int hopsPerRound; // input hops the engine asks for per output round
};

TEST(DravelScheduling, EveryRoundConsumesWhatItAskedForAndYieldsInputOverSpeed)
{
    // hopsPerRound is speed over pitch, but never less than one; for example 200 % speed at 50 %
    // pitch asks for 4 hops and 100 % at 200 % asks for 1.
    const RoundCase cases[] = {
        {100, 100, 1}, {200, 100, 2}, {300, 100, 3}, {400, 100, 4}, {800, 100, 8}, {50, 100, 1},
        {25, 100, 1},  {200, 50, 4},  {400, 25, 16}, {100, 200, 1}, {25, 400, 1},  {100, 50, 2},
    };
    // Long enough for the 2048-frame first write plus 30 rounds of up to 16 hops of 256; 29 rounds
    // are fed.
    const std::vector<float> tone = makeTones({440.0}, 44100.0, 2048 + 30 * 16 * 256);
    for (const RoundCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.speedPercent << " % speed, " << c.pitchPercent << " % pitch");
        Dravel engine;
        engine.initialise(44100, 1, 1);
        ASSERT_NE(engine.state, nullptr);
        ASSERT_EQ(engine.setSpeedPercent(c.speedPercent), 0);
        ASSERT_EQ(engine.setPitchPercent(c.pitchPercent), 0);
        const int hop = engine.state->hopSize;

        // Before any input the engine asks for a whole long frame, 2048 frames at 44100 Hz and
        // quality 1.
        EXPECT_EQ(engine.getInputRequired(), 2048);
        int position = 0;
        feedRounds(engine, tone, position, 1);
        // One full write finishes priming, so output appears from the first round.
        EXPECT_EQ(engine.state->primingCountdown, 0);
        EXPECT_GT(engine.getNumOutputAvailable(), 0);
        // The zeros of the reset carried the ratios in force at initialise; let them pass through.
        feedRounds(engine, tone, position, 8);
        std::vector<float> warmUp(static_cast<std::size_t>(engine.getNumOutputAvailable()));
        // Drops the warm-up output so the measured rounds start with an empty output ring.
        ASSERT_EQ(engine.readOutput(warmUp.data(), engine.getNumOutputAvailable()), 0);

        const double speed = c.speedPercent / 100.0;
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE(round);
            // The request is checked before each round, so a round that asked for the wrong amount
            // fails here rather than in the output count.
            ASSERT_EQ(engine.getInputRequired(), c.hopsPerRound * hop);
            const int made = feedRounds(engine, tone, position, 1).front();
            // Each round writes exactly what was asked and process consumes it all, so nothing is
            // left over.
            EXPECT_EQ(engine.state->inputBuffered, 0);
            // For example, 25 % speed with one hop of 256 makes 256 / 0.25 = 1024 frames, and 400
            // % speed with 4 hops makes 1024 / 4 = 256.
            EXPECT_EQ(made, static_cast<int>(c.hopsPerRound * hop / speed));
            // Reading everything each round keeps the output ring from filling across the 20
            // rounds.
            std::vector<float> sink(static_cast<std::size_t>(engine.getNumOutputAvailable()));
            ASSERT_EQ(engine.readOutput(sink.data(), engine.getNumOutputAvailable()), 0);
        }
    }
}

// One engine configuration for the start-up check; pitch is in semitones, speed in percent.
struct StartCase
{
    int sampleRate;
    int quality;
    float speedPercent;
    float pitchSemitones;
};

// Covers unusual rates such as 48001 and 196000 Hz, both qualities, and speed and pitch together,
// so the start-up rule is shown not to depend on them.
TEST(DravelScheduling, OutputStartsOnceTwoFrameSizesHaveBeenWritten)
{
    const StartCase cases[] = {
        {44100, 1, 100, 0},  {32000, 1, 100, 0},   {48001, 1, 100, 0}, {96000, 1, 100, 0},
        {196000, 1, 100, 0}, {44100, 0, 100, 0},   {44100, 1, 50, 0},  {44100, 1, 200, 0},
        {44100, 1, 100, 12}, {44100, 1, 100, -12}, {44100, 1, 25, 24}, {44100, 1, 400, -24},
        {44100, 1, 150, 5},  {44100, 1, 70, -7},   {96000, 0, 300, 7},
    };
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz q" << c.quality << ", " << c.speedPercent
                                        << " %, " << c.pitchSemitones << " st");
        Dravel engine;
        engine.initialise(c.sampleRate, 2, c.quality);
        ASSERT_NE(engine.state, nullptr);
        ASSERT_EQ(engine.setSpeedPercent(c.speedPercent), 0);
        ASSERT_EQ(engine.setPitchSemitones(c.pitchSemitones), 0);
        // The first output needs longFrameSize frames, whatever the rate or quality.
        const int twoN = engine.state->longFrameSize;
        // Two tones in a stereo buffer of exactly twoN frames.
        const std::vector<float> tone = makeTones({440.0, 523.0}, c.sampleRate, twoN);

        ASSERT_EQ(engine.getInputRequired(), twoN);
        ASSERT_EQ(engine.writeInput(tone.data(), twoN - 1, 0), 0);
        EXPECT_EQ(engine.process(), 0);
        // A partial write does not lower the request; the engine still reports the full twoN.
        EXPECT_EQ(engine.getInputRequired(), twoN);
        // The last frame starts at float offset 2 * (twoN - 1) because the buffer holds two
        // interleaved channels.
        ASSERT_EQ(engine.writeInput(tone.data() + 2 * (twoN - 1), 1, 0), 0);
        const int available = engine.process();
        EXPECT_GT(available, 0);
        // Only at unity speed and pitch is the first output exactly one hop.
        if (c.speedPercent == 100.0f && c.pitchSemitones == 0.0f)
        {
            EXPECT_EQ(available, engine.state->hopSize);
        }
    }
}

TEST(DravelScheduling, FreezeKeepsProducingAndConsumesNothing)
{
    Dravel engine;
    engine.initialise(44100, 1, 1);
    ASSERT_NE(engine.state, nullptr);
    const std::vector<float> tone = makeTones({440.0}, 44100.0, 60000);
    int position = 0;
    // Sixty rounds bring the engine to a steady state before the freeze.
    feedRounds(engine, tone, position, 60);
    std::vector<float> before(static_cast<std::size_t>(engine.getNumOutputAvailable()));
    ASSERT_EQ(engine.readOutput(before.data(), static_cast<int>(before.size())), 0);
    // One extra hop buffered: the freeze must hold it back.
    ASSERT_EQ(engine.writeInput(tone.data() + position, 256, 0), 0);

    // inputBuffered and inputReadIndex are captured after the freeze request, so the loop checks
    // that frozen passes move neither.
    engine.setFreeze(true);
    const int buffered = engine.state->inputBuffered;
    const int readIndex = engine.state->inputReadIndex;
    std::vector<float> frozen;
    for (int pass = 0; pass < 50; ++pass)
    {
        // While frozen the engine asks for nothing, yet each process call still yields one
        // 256-frame hop.
        ASSERT_EQ(engine.getInputRequired(), 0);
        ASSERT_EQ(engine.process(), 256) << pass;
        std::vector<float> hop(256);
        ASSERT_EQ(engine.readOutput(hop.data(), 256), 0);
        frozen.insert(frozen.end(), hop.begin(), hop.end());
    }
    EXPECT_EQ(engine.state->inputBuffered, buffered);
    EXPECT_EQ(engine.state->inputReadIndex, readIndex);
    ASSERT_TRUE(enginetest::allFinite(frozen));
    // The repeated frame must keep the 440 Hz tone; the peak is searched between 300 and 600 Hz,
    // with a tolerance of 2.2 Hz.
    EXPECT_NEAR(enginetest::peakFrequency(frozen, 44100.0, 300.0, 600.0), 440.0, 2.2);
    // Reference level from the last 4096 frames before the freeze; frozen output must stay within
    // a factor of 2 of it.
    const double level =
        enginetest::rms(enginetest::slice(before, static_cast<int>(before.size()) - 4096, 4096));
    EXPECT_GT(enginetest::rms(frozen), 0.5 * level);
    EXPECT_LT(enginetest::rms(frozen), 2.0 * level);

    engine.setFreeze(false);
    // Unfreezing releases the hop held back at the freeze: the request returns to one hop and the
    // buffered input drops by 256.
    EXPECT_EQ(engine.getInputRequired(), 256);
    EXPECT_EQ(engine.process(), 256);
    EXPECT_EQ(engine.state->inputBuffered, buffered - 256);
}

// flush must come back even when frozen, both on an empty engine and after real input.
TEST(DravelScheduling, FlushOnAFrozenEngineReturns)
{
    Dravel engine;
    engine.initialise(44100, 2, 1);
    ASSERT_NE(engine.state, nullptr);
    engine.setFreeze(true);
    EXPECT_GE(engine.flush(), 0);
    EXPECT_LE(engine.state->inputBuffered, ringFrames);

    // reset also clears the freeze, so the freeze is requested again after the new input.
    ASSERT_EQ(engine.reset(), 0);
    const std::vector<float> tone = makeTones({440.0, 660.0}, 44100.0, 5000);
    ASSERT_EQ(engine.writeInput(tone.data(), 5000, 0), 0);
    ASSERT_GT(engine.process(), 0);
    engine.setFreeze(true);
    // Repeated flushes while frozen keep returning output, but never more than one ring's worth,
    // and input stays bounded.
    for (int call = 0; call < 4; ++call)
    {
        const int available = engine.flush();
        EXPECT_GT(available, 0);
        EXPECT_LE(available, ringFrames);
        EXPECT_LE(engine.state->inputBuffered, ringFrames);
    }
}

// Plays material of the given length as the player does, then drains it with flush. Returns the
// frames read, or -1 when the drain did not run dry.
int playAndDrain(Dravel& engine, const std::vector<float>& material, int frames, std::vector<float>& sink)
{
    int position = 0;
    int read = 0;
    // Grows the sink only when needed, reads everything available, and checks every sample is
    // finite before counting it.
    auto readAll = [&]
    {
        const int available = engine.getNumOutputAvailable();
        EXPECT_LE(available, ringFrames);
        if (available > static_cast<int>(sink.size()))
            sink.resize(static_cast<std::size_t>(available));
        EXPECT_EQ(engine.readOutput(sink.data(), available), 0);
        EXPECT_TRUE(
            std::all_of(sink.begin(), sink.begin() + available, [](float x) { return std::isfinite(x); }));
        read += available;
    };
    while (position < frames)
    {
        // The last write is capped at what is left, so it can be shorter than the request.
        const int count = std::min(engine.getInputRequired(), frames - position);
        EXPECT_EQ(engine.writeInput(material.data() + position, count, 0), 0);
        position += count;
        // Output is read after every process call so the ring never fills while the material
        // plays.
        engine.process();
        readAll();
    }
    // At most 8 flushes are allowed; a flush that returns 0 means the engine has run dry.
    for (int call = 0; call < 8; ++call)
    {
        const int available = engine.flush();
        EXPECT_LE(engine.state->inputBuffered, ringFrames);
        if (available == 0)
            return read;
        readAll();
    }
    return -1;
}

// Parameterised by speed in percent.
class DravelFlush : public testing::TestWithParam<float>
{
};

// Every pitch of the player's range at one speed, for material lengths across a few 2N: the drain
// runs dry, and the material comes out at its length over the speed, give or take one input hop's
// output and one output hop.
TEST_P(DravelFlush, EndsForEveryPitchAndLengthOfThePlayerRange)
{
    const float speed = GetParam();
    const float pitches[] = {-24.0f, -12.0f, -7.0f, 0.0f, 7.0f, 12.0f, 24.0f};
    const int hop = 256;
    const int twoN = 2048;
    // Long enough for the longest material length in the loop, 3 * 2048 + 256 = 6400 frames.
    const std::vector<float> tone = makeTones({300.0}, 44100.0, 3 * twoN + hop);
    std::vector<float> sink;
    Dravel engine;
    engine.initialise(44100, 1, 1);
    ASSERT_NE(engine.state, nullptr);
    const double speedRatio = speed / 100.0;
    for (float pitch : pitches)
    {
        ASSERT_EQ(engine.setPitchSemitones(pitch), 0);
        const double pitchRatio = std::pow(2.0, pitch / 12.0);
        // Lengths step by 97 below twoN and by 61 above it, from 0 up to 6400 frames.
        for (int frames = 0; frames <= 3 * twoN + hop; frames += frames < twoN ? 97 : 61)
        {
            SCOPED_TRACE(testing::Message() << speed << " %, " << pitch << " st, " << frames << " frames");
            ASSERT_EQ(engine.reset(), 0);
            // reset invalidates the speed cache (see the setter tests), so this call recomputes
            // the ratio rather than skipping it.
            ASSERT_EQ(engine.setSpeedPercent(speed), 0);
            const int read = playAndDrain(engine, tone, frames, sink);
            ASSERT_GE(read, 0) << "flush never ran dry";
            // The tolerance is one input hop's output plus one output hop: at 100 % speed and 0 st
            // it is 256 + 256 + 2 = 514, and at 25 % speed and -24 st it is 1024 + 1024 + 2 =
            // 2050.
            EXPECT_NEAR(read, frames / speedRatio, hop / speedRatio + hop / pitchRatio + 2.0);
        }
    }
}

// Names each instance after the speed truncated to an integer, such as speed141.
INSTANTIATE_TEST_SUITE_P(Speeds, DravelFlush, testing::Values(25.0f, 50.0f, 100.0f, 141.0f, 200.0f, 400.0f),
                         [](const testing::TestParamInfo<float>& param)
                         { return "speed" + std::to_string(static_cast<int>(param.param)); });

TEST(DravelScheduling, OneProcessCallNeverOverfillsTheOutputRing)
{
    // 1 % speed two octaves down: 25 output hops of 1024 frames for every input hop.
    Dravel engine;
    engine.initialise(44100, 2, 1);
    ASSERT_NE(engine.state, nullptr);
    ASSERT_EQ(engine.setSpeedPercent(1.0f), 0);
    ASSERT_EQ(engine.setPitchSemitones(-24.0f), 0);
    const std::vector<float> tone = makeTones({880.0, 660.0}, 44100.0, 2048 + 16 * 256);
    // Writes 6144 stereo frames in one call, without asking, so process has several input hops to
    // work through.
    ASSERT_EQ(engine.writeInput(tone.data(), 2048 + 16 * 256, 0), 0);

    // One ring's worth of stereo frames, so any output within the bound fits.
    std::vector<float> out(2 * ringFrames);
    int total = 0;
    for (int call = 0; call < 4; ++call)
    {
        const int available = engine.process();
        // Each call may stop short of the ring bound but must not exceed it.
        ASSERT_LE(available, ringFrames) << call;
        ASSERT_LE(engine.state->outputAvailable, ringFrames) << call;
        ASSERT_EQ(engine.readOutput(out.data(), available), 0);
        ASSERT_TRUE(enginetest::allFinite(out));
        total += available;
    }
    // Stopping short of the ring must not stall: every call adds output from the held input.
    EXPECT_GT(total, 2 * ringFrames);
    const std::vector<float> left = enginetest::channelOf(out, 2, 0);
    // 880 Hz two octaves down is 220 Hz, checked on the first 16384 left-channel frames.
    EXPECT_NEAR(enginetest::peakFrequency(enginetest::slice(left, 0, 16384), 44100.0, 150.0, 300.0), 220.0,
                1.1);
}

TEST(DravelScheduling, SpeedThatUnderflowsToZeroStillTerminates)
{
    // The first setter call must see the denormal percentage, not the 0 that denormals-are-zero makes
    // of it once process has run on this thread.
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
    Dravel engine;
    engine.initialise(44100, 1, 1);
    ASSERT_NE(engine.state, nullptr);
    const std::vector<float> tone = makeTones({440.0}, 44100.0, 20 * 512);
    // Renders the tone in 512-frame blocks, setting a 1e-44 % speed each time; the setter tests
    // show this is accepted and gives a speed ratio of 0.
    const enginetest::Rendering rendering = enginetest::renderThroughEngine(
        engine, tone, 512,
        [](int)
        {
            enginetest::BlockSettings settings;
            settings.speedPercent = 1e-44f;
            return settings;
        },
        20);
    // The run must finish with good status and finite output even though the speed ratio is zero.
    EXPECT_TRUE(rendering.statusOk);
    EXPECT_TRUE(enginetest::allFinite(rendering.output));
    EXPECT_LE(engine.state->outputAvailable, ringFrames);
    EXPECT_LE(engine.state->inputBuffered, ringFrames);
    EXPECT_GE(engine.flush(), 0);
    EXPECT_LE(engine.state->inputBuffered, ringFrames);
}

} // namespace
