/*
 * Plays signals through the main view's player and checks what comes out: a loop region repeated
 * forwards and backwards, a chirp turned back mid-play, lengths and frequencies for speed and
 * pitch settings, and a seek to the end of a file with a short region set. Output is judged by
 * alignment and correlation with an expected signal, by frequency estimates, and by frames the
 * counting engine read.
 */
#include "AudioPathTest.h"

#include "DravelState.h"

#include <chrono>
#include <cmath>

using namespace MainViewSignals;

namespace
{
using PlaybackThroughView = AudioPathTest;
// Files are written and frequencies measured at this rate.
constexpr double rate = 48000.0;
} // namespace

TEST_F(PlaybackThroughView, LoopingRepeatsTheRegionForwardsAndBackwards)
{
    const auto sample = voiceLike(1, 48000, rate);
    load("voice.wav", sample, rate);
    // A 4,800-frame region, a tenth of a second.
    constexpr int regionStart = 12000, regionEnd = 16800;
    juce::AudioBuffer<float> region(1, regionEnd - regionStart);
    region.copyFrom(0, 0, sample, 0, regionStart, regionEnd - regionStart);

    for (const bool backwards : {false, true})
    {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        player().setLoopStart(regionStart);
        player().setLoopEnd(regionEnd);
        player().speedControl = backwards ? -24.0f : 0.0f;
        ASSERT_TRUE(player().looping.load());
        pressPlay();

        // More than ten passes through the region.
        const auto out = play(110);
        EXPECT_GE(player().positionA.load(), regionStart);
        EXPECT_LT(player().positionA.load(), regionEnd);

        const auto expected = tiled(region, out.getNumSamples(), backwards);
        // Lets the alignment search cover up to four of the engine's long frames of delay.
        const int maxLag = 4 * player().engineA->state->longFrameSize;
        const auto alignment = align(out, expected, maxLag);
        EXPECT_GT(alignment.correlation, 0.99) << "lag " << alignment.lag;
        // The same stretch played on past the region's end would not match.
        if (!backwards)
        {
            juce::AudioBuffer<float> onwards(1, 48000 - regionStart);
            onwards.copyFrom(0, 0, sample, 0, regionStart, onwards.getNumSamples());
            // Over 4,800 frames at the same lag, the file's continuation past the region must
            // correlate weakly, so a high match above means repetition, not plain playback.
            EXPECT_LT(correlation(out, onwards, alignment.lag, regionEnd - regionStart, 4800), 0.5);
        }
        player().stopImmediately();
    }
}

TEST_F(PlaybackThroughView, ADirectionChangeWhilePlayingTurnsARisingChirpBackFromWhereItWas)
{
    // 200 Hz rising to 1,400 Hz over one second.
    load("chirp.wav", chirp(1, 48000, rate, 200.0, 1400.0), rate);
    player().looping = false;
    pressPlay();
    const auto forwards = play(40);
    const auto turnedAt = player().positionA.load();
    player().speedControl = -24.0f;
    const auto backwards = play(40);

    const auto frequencyAt = [](const juce::AudioBuffer<float>& out, int at)
    { return frequency(out, 0, at, 2048, rate); };
    // Chirp frequency at the turn: 200 + 1,200 * position / 48,000, so position 9,600 gives 440
    // Hz.
    const double atTurn = 200.0 + 1200.0 * static_cast<double>(turnedAt) / rate;
    EXPECT_LT(frequencyAt(forwards, 8192), frequencyAt(forwards, 16384));
    // Past the engine's delay the pitch falls from where playback turned.
    const double early = frequencyAt(backwards, 8192);
    const double late = frequencyAt(backwards, 16384);
    EXPECT_GT(early, late + 100.0);
    // Below the turn's frequency but within 400 Hz of it: playback ran back from where it was, not
    // from the file's end.
    EXPECT_LT(early, atTurn);
    EXPECT_GT(early, atTurn - 400.0);
    EXPECT_LT(player().positionA.load(), turnedAt);
}

TEST_F(PlaybackThroughView, SpeedAndPitchSetLengthAndFrequency)
{
    constexpr int length = 24000;
    load("tone.wav", tone(1, length, rate, 440.0), rate);
    struct Case
    {
        float speedControl;
        float pitch;
        double speedPercent;
        double frequency;
    };
    // Expected speed percentages per setting; the third row lowers pitch an octave, so 440 Hz
    // becomes 220 Hz.
    const Case cases[] = {
        {12.0f, 0.0f, 200.0, 440.0},
        {-6.0f, 7.0f, 50.0, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {6.0f, -12.0f, 141.42, 220.0},
        {-18.0f, 0.0f, 50.0, 440.0}, // backwards at half speed
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "speed control " << c.speedControl << ", pitch " << c.pitch);
        player().looping = false;
        player().speedControl = c.speedControl;
        player().pitchA = c.pitch;
        // Swapped in before play so `framesRead` counts only this case's reading.
        auto& engineA = useCountingEngines();
        pressPlay();
        juce::AudioBuffer<float> out(2, 0);
        int blocks = 0;
        for (; blocks < 400 && player().transportState.load() != TransportState::stopped; ++blocks)
        {
            renderBlock();
            out.setSize(2, out.getNumSamples() + blockSize, true);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom(ch, out.getNumSamples() - blockSize, block, ch, 0, blockSize);
        }
        ASSERT_EQ(player().transportState.load(), TransportState::stopped);

        // For example 24,000 frames at 200% give 12,000; at 141.42%, about 16,971.
        const double expectedLength = length * 100.0 / c.speedPercent;
        const int frames = static_cast<int>(engineA.framesRead);
        const int delay = player().engineA->state->longFrameSize;
        EXPECT_NEAR(frames, expectedLength, 2 * blockSize);
        // Measured between one engine delay from each end, to avoid the start-up and tail; 0.5%
        // tolerance.
        EXPECT_NEAR(frequency(out, 0, delay, frames - 2 * delay, rate), c.frequency, c.frequency * 0.005);
    }
}

TEST_F(PlaybackThroughView, ASeekFarOutsideAShortRegion)
{
    load("tone.wav", tone(1, 4 * 48000, rate, 440.0), rate);
    const auto length = player().sampleBuffer.getNumSamples();
    for (const bool looping : {true, false})
    {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        // A region shorter than the engine's first request.
        player().setLoopStart(1000);
        player().setLoopEnd(1600);
        player().looping = looping;
        pressPlay();
        // Unlooped, so short a region has run out by the second block.
        play(looping ? 4 : 0);
        {
            // Held so the seek cannot interleave with a block being rendered.
            const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
            // Sets the position to one past the last frame.
            player().setPosition(length);
        }
        EXPECT_EQ(player().positionA.load(), length);

        const auto begin = std::chrono::steady_clock::now();
        const auto out = play(20);
        // Twenty blocks must render in under half a second after the seek.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT(out.getMagnitude(ch, 0, out.getNumSamples()), 1.0f);
        if (looping)
        {
            EXPECT_EQ(player().transportState.load(), TransportState::playing);
            for (const auto position : {player().positionA.load(), player().positionB.load()})
            {
                EXPECT_GE(position, 1000);
                EXPECT_LT(position, 1600);
            }
            // The later half should be the looped tone at full level, about 0.354 RMS for a
            // 0.5-amplitude sine.
            EXPECT_NEAR(out.getRMSLevel(0, out.getNumSamples() / 2, out.getNumSamples() / 2), 0.35, 0.1);
        }
        else
        {
            EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        }
        player().stopImmediately();
    }
}
