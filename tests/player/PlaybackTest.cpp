/*
 * Plays synthetic voice-like samples through real engines. The first test runs forwards and
 * backwards at normal speed to the region's end and compares the output with the sample,
 * time-reversed when backwards. The output must line up with correlation above 0.99, match the
 * sample's length within the engine delay plus one hop, and keep its level within 10 %. The second
 * test freezes right after start and needs zero-frame blocks without a stop, then progress once
 * thawed. The third swaps in ProbeEngine to record the largest input request and output read of a
 * fast, high-rate run, and holds both to the player's interleave limit.
 */
#include "DravelState.h"
#include "PlayerTestSignals.h"
#include "WaveToDravel.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
constexpr double rate = 44100.0;

juce::AudioBuffer<float> timeReversed(const juce::AudioBuffer<float>& signal)
{
    // Same shape as the input, with sample i of each channel taking sample n - 1 - i, so the
    // backwards run's expected output is the sample read from its end.
    juce::AudioBuffer<float> reversed(signal.getNumChannels(), signal.getNumSamples());
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            reversed.setSample(c, i, signal.getSample(c, signal.getNumSamples() - 1 - i));
    return reversed;
}

// Records the largest request and read the player makes of a real engine.
class ProbeEngine : public Dravel
{
public:
    // Both overrides pass straight through to the engine and only keep running maxima, so what the
    // engine does is unchanged.
    int getInputRequired() override
    {
        const int frames = Dravel::getInputRequired();
        largestRequest = std::max(largestRequest, frames);
        return frames;
    }
    int readOutput(float* destination, int numFrames) override
    {
        largestRead = std::max(largestRead, numFrames);
        return Dravel::readOutput(destination, numFrames);
    }
    int largestRequest = 0;
    int largestRead = 0;
};
} // namespace

TEST(Playback, ForwardsAndBackwardsAtNormalSpeedGiveTheSampleBackWithItsLength)
{
    struct Case
    {
        const char* name;
        float speedControl;
        bool looping; // the region is played once either way: looping is switched off after start
    };
    // Control -24 is reversed at 100 %, so both cases run at normal speed.
    for (const auto& c : {Case{"forwards", 0.0f, false}, Case{"backwards", -24.0f, true}})
    {
        SCOPED_TRACE(c.name);
        const auto sample = makeVoiceLikeSignal(2, static_cast<int>(rate * 2.5), rate);
        WaveToDravel player;
        loadSample(player, sample, rate);
        player.speedControl = c.speedControl;
        player.looping = c.looping;
        player.start();
        ASSERT_EQ(player.transportState.load(), TransportState::playing);
        // Looping is cleared once started, so the run ends at the far end of the region instead of
        // wrapping.
        player.looping = false;

        const auto output = renderUntilStopped(player, 512, 1000);
        ASSERT_EQ(player.transportState.load(), TransportState::stopped);

        const auto expected = c.speedControl < 0 ? timeReversed(sample) : sample;
        const int hop = player.engineA->state->hopSize;
        // Lags of up to four long engine frames are searched, to cover the engine's delay.
        const auto alignment = align(output, expected, 4 * player.engineA->state->longFrameSize);
        EXPECT_GT(alignment.correlation, 0.99);
        // The output may exceed or fall short of the sample by no more than the measured delay
        // plus one hop.
        EXPECT_LE(std::abs(output.getNumSamples() - sample.getNumSamples()), alignment.lag + hop)
            << "output " << output.getNumSamples() << ", sample " << sample.getNumSamples() << ", delay "
            << alignment.lag;

        // Level: the aligned output carries the sample's energy.
        const int overlap = std::min(sample.getNumSamples(), output.getNumSamples() - alignment.lag);
        // RMS is compared from the lag in the output and from 0 in the expected signal, over the
        // frames both have.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(output.getRMSLevel(ch, alignment.lag, overlap) / expected.getRMSLevel(ch, 0, overlap),
                        1.0, 0.1);
    }
}

TEST(Playback, FreezeRightAfterStartNeitherHangsNorStops)
{
    const auto sample = makeVoiceLikeSignal(1, static_cast<int>(rate), rate);
    WaveToDravel player;
    loadSample(player, sample, rate);
    player.start();
    player.frozen = true;

    juce::AudioBuffer<float> out(2, 512);
    for (int block = 0; block < 10; ++block)
    {
        applyParameters(player);
        // Frozen before any output has appeared, each block ends with zero frames rendered. The
        // transport must still be playing afterwards.
        EXPECT_EQ(player.renderBlock(player.positionA, out, player.engineA.get()), 0);
    }
    EXPECT_EQ(player.transportState.load(), TransportState::playing);
    // Kept to show that input is consumed again once the freeze is lifted.
    const auto position = player.positionA.load();

    player.frozen = false;
    int produced = 0;
    for (int block = 0; block < 20; ++block)
    {
        applyParameters(player);
        produced += player.renderBlock(player.positionA, out, player.engineA.get());
    }
    EXPECT_GT(produced, 0);
    EXPECT_GT(player.positionA.load(), position);
}

TEST(Playback, LargestEngineRequestsAndDeviceBlocksFitTheInterleaveBlock)
{
    constexpr double highRate = 192000.0;
    const auto sample =
        makeVoiceLikeSignal(WaveToDravel::maxEngineChannels, static_cast<int>(highRate * 3), highRate);
    WaveToDravel player;
    loadSample<ProbeEngine>(player, sample, highRate);
    auto& probe = static_cast<ProbeEngine&>(*player.engineA);
    // At 400 % and 192 kHz with the most channels, each engine round asks for many frames, pushing
    // requests toward the interleave limit.
    player.speedControl = 24.0f; // 400 %
    player.pitchA = -24.0f;
    player.looping = true;
    player.start();

    juce::AudioBuffer<float> out(2, 16384);
    int produced = 0;
    for (int block = 0; block < 40; ++block)
    {
        applyParameters(player);
        produced += player.renderBlock(player.positionA, out, player.engineA.get());
    }
    // More than 30 full 16384-frame blocks out of 40 shows that the run was not starved.
    EXPECT_GT(produced, 30 * 16384);
    // A request of at least two engine frames shows that the run reached large requests, so the
    // upper bounds below are really exercised.
    EXPECT_GE(probe.largestRequest, 2 * player.engineA->state->frameSize);
    EXPECT_LE(probe.largestRequest, WaveToDravel::maxEngineFrames);
    EXPECT_LE(probe.largestRead, WaveToDravel::maxEngineFrames);
    // A non-finite magnitude would mean NaN or infinity reached the output.
    EXPECT_TRUE(std::isfinite(out.getMagnitude(0, 16384)));
}
