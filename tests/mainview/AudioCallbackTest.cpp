/*
 * Drives the main view's audio callback through the AudioPathTest fixture. Each test writes a
 * synthetic signal as a WAV file, loads it, presses play, and pulls 512-frame blocks that are
 * handed in full of noise. It then checks the output: the frequency each set's pitch gives, how
 * the two sets blend, silence once engine A runs dry, cleared blocks on every early return, pause
 * and resume, and a play-head one block behind engine B. Cases share one player, so each case
 * stops it before the next one presses play again.
 */
#include "AudioPathTest.h"

#include <cmath>
#include <functional>

using namespace MainViewSignals;

namespace
{
using AudioCallback = AudioPathTest;

// Everything the mix depends on, for one rendering from the start of the sample.
struct Settings
{
    // renderWith copies these into the player field by field. The pitches are in semitones: +12
    // doubles the 440 Hz tone to 880 Hz in the test below.
    float pitchA;
    float pitchB;
    float formantA;
    float formantB;
    float mix;
};
} // namespace

TEST_F(AudioCallback, PitchOfSetAOrSetBSetsTheFrequencyHeard)
{
    load("tone.wav", tone(1, 48000, 48000.0, 440.0), 48000.0);
    struct Case
    {
        float pitchA;
        float pitchB;
        float mix;
        double expected;
    };
    // The expected frequency is 440·2^(semitones/12) of the set that is heard. With mix 0 only set
    // A's pitch counts, so in the third case B's −7 is ignored and A's +7 gives about 659.3 Hz.
    // With mix 1 only set B's pitch counts.
    const Case cases[] = {
        {12.0f, 0.0f, 0.0f, 880.0},
        {-12.0f, 0.0f, 0.0f, 220.0},
        {7.0f, -7.0f, 0.0f, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {0.0f, 12.0f, 1.0f, 880.0},
        {0.0f, -5.0f, 1.0f, 440.0 * std::pow(2.0, -5.0 / 12.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "A " << c.pitchA << ", B " << c.pitchB << ", mix " << c.mix);
        player().pitchA = c.pitchA;
        player().pitchB = c.pitchB;
        player().mixAmount = c.mix;
        pressPlay();
        // 60 blocks are 30720 frames. Skipping 12000 at each end leaves 6720 frames to measure,
        // within 0.5% of the expected frequency.
        const auto out = play(60);
        // Past the engines' start-up delay.
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(frequency(out, channel, 12000, out.getNumSamples() - 12000, deviceRate), c.expected,
                        c.expected * 0.005);
        // pressPlay toggles Play and Stop, so the player must be stopped here or the next case's
        // press would stop it instead of starting it.
        player().stopImmediately();
    }
}

TEST_F(AudioCallback, PitchesEqualToAThousandthOfASemitoneGiveSetAAloneElseTheMixBlends)
{
    load("voice.wav", voiceLike(1, 24000, 48000.0), 48000.0);
    // Each call plays 30 blocks (15360 frames) from the start of the sample and stops, so every
    // rendering is comparable sample by sample.
    const auto renderWith = [this](const Settings& s)
    {
        // Fresh engines: a reset keeps what the last run left of the parameters.
        EXPECT_TRUE(view->loadFile(currentFilePath()));
        player().pitchA = s.pitchA;
        player().pitchB = s.pitchB;
        player().formantA = s.formantA;
        player().formantB = s.formantB;
        player().mixAmount = s.mix;
        pressPlay();
        auto out = play(30);
        player().stopImmediately();
        return out;
    };

    // The first two cases expect set A alone even with mix 0.7 and 1.0. The third, with B's pitch
    // at 0.0011, expects its mix of 0.5 to blend.
    struct Case
    {
        Settings settings;
        float expectedMix; // share of set B in what is heard
    };
    // Set B's formant differs, so that B alone sounds unlike A alone whatever the pitches.
    const Case cases[] = {
        {{0.0004f, 0.0009f, 0.0f, 12.0f, 0.7f}, 0.0f}, {{-0.0009f, 0.0009f, 0.0f, 12.0f, 1.0f}, 0.0f},
        {{0.0004f, 0.0011f, 0.0f, 12.0f, 0.5f}, 0.5f}, {{0.0f, 12.0f, 0.0f, 12.0f, 1.0f}, 1.0f},
        {{0.0f, 12.0f, 0.0f, 12.0f, 0.25f}, 0.25f},
    };
    for (const auto& c : cases)
    {
        const auto& s = c.settings;
        SCOPED_TRACE(testing::Message() << "A " << s.pitchA << ", B " << s.pitchB << ", mix " << s.mix);
        const auto heard = renderWith(s);
        // Engine A alone with each set's values: what set A and set B sound like by themselves.
        const auto setA = renderWith({s.pitchA, s.pitchA + 1.0f, s.formantA, s.formantA, 0.0f});
        const auto setB = renderWith({s.pitchB, s.pitchB + 1.0f, s.formantB, s.formantB, 0.0f});

        // largestError is the worst departure, over both channels, from the linear blend. For
        // expectedMix 0.25 the expected sample is 0.75·a + 0.25·b.
        double largestError = 0.0, differenceOfSets = 0.0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < heard.getNumSamples(); ++i)
            {
                const double a = setA.getSample(channel, i);
                const double b = setB.getSample(channel, i);
                const double expected = a * (1.0 - c.expectedMix) + b * c.expectedMix;
                largestError = std::max(largestError, std::abs(heard.getSample(channel, i) - expected));
                differenceOfSets = std::max(differenceOfSets, std::abs(a - b));
            }
        EXPECT_LT(largestError, 1e-5);
        EXPECT_GT(differenceOfSets, 0.05) << "set B must sound unlike set A for the case to show anything";
    }
}

TEST_F(AudioCallback, SamplesAfterEngineARunsDryAreSilentWhateverSetBStillPlays)
{
    // A short file with looping off, so engine A reaches the end within the 200-block limit below.
    load("chirp.wav", chirp(2, 12000, 48000.0, 300.0, 900.0), 48000.0);
    player().looping = false;
    player().pitchB = 3.0f;
    player().mixAmount = 0.5f;
    // The counting engine's framesRead tells how many frames engine A delivered in each block.
    auto& engineA = useCountingEngines();
    pressPlay();
    play(4);
    {
        // Engine B goes back to the start, so it still has plenty to play when A runs dry.
        const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
        // The same lock that useCountingEngines holds while it swaps the engines.
        player().positionB = 0;
    }

    int blocksEndingBeforeB = 0;
    for (int b = 0; b < 200 && player().transportState.load() != TransportState::stopped; ++b)
    {
        const auto before = engineA.framesRead;
        const auto& out = renderBlock();
        // A block where engine A delivers all 512 frames has nothing to check. In a shorter block,
        // every frame from nA on must be silent.
        const int nA = static_cast<int>(engineA.framesRead - before);
        if (nA >= blockSize)
            continue;
        EXPECT_TRUE(silentFrom(out, nA)) << "block " << b << ", engine A delivered " << nA;
        // Counts blocks where tempBuffer still holds signal past engine A's last frame, to show
        // the silence above was not just an idle engine B.
        if (player().transportState.load() != TransportState::stopped &&
            player().tempBuffer.getMagnitude(0, nA, blockSize - nA) > 0.01f)
            ++blocksEndingBeforeB;
    }
    EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    EXPECT_GE(blocksEndingBeforeB, 1) << "no block in which set B played on after engine A's last frame";
    // Once stopped, a further block comes back wholly silent, not left full of the noise it was
    // handed.
    EXPECT_TRUE(silentFrom(renderBlock(), 0));
}

TEST_F(AudioCallback, EveryEarlyReturnClearsTheBlockAndLeavesThePlayHead)
{
    load("tone.wav", tone(1, 24000, 48000.0, 440.0), 48000.0);
    struct Case
    {
        const char* name;
        bool playing;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // Each case has an arrange step that brings about one early return, and an undo step that
    // restores normal playing. Undo for the last case reloads the file, which builds both engines
    // again.
    const Case cases[] = {
        {"stopped", false, [] {}, [] {}},
        {"paused", true, [this] { player().paused = true; }, [this] { player().paused = false; }},
        {"save running", true, [this] { renderBypass() = true; }, [this] { renderBypass() = false; }},
        {"playing without engines", true,
         [this]
         {
             player().engineA.reset();
             player().engineB.reset();
         },
         [this] { view->loadFile(currentFilePath()); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.playing)
        {
            pressPlay();
            play(8);
        }
        c.arrange();
        // Blocks of 1, 2 and 3 channels must all come back silent, and both read positions and the
        // needle must stay where they were.
        const auto positions = std::make_pair(player().positionA.load(), player().positionB.load());
        const int x = needleX();
        for (int b = 0; b < 4; ++b)
        {
            for (int channels : {1, 2, 3})
                EXPECT_TRUE(silentFrom(renderBlock(channels), 0)) << channels << " channels";
        }
        EXPECT_EQ(std::make_pair(player().positionA.load(), player().positionB.load()), positions);
        EXPECT_EQ(needleX(), x);
        player().stopImmediately();
        c.undo();
    }
}

TEST_F(AudioCallback, PausedPlaybackGoesOnWhereItStopped)
{
    load("tone.wav", tone(1, 24000, 48000.0, 440.0), 48000.0);
    pressPlay();
    play(10);
    pauseButton().setToggleState(true, juce::sendNotification);
    const auto position = player().positionA.load();
    // While paused, blocks are silent even though they are handed in full of noise.
    EXPECT_TRUE(silentFrom(play(5), 0));
    pauseButton().setToggleState(false, juce::sendNotification);
    const auto out = play(1);
    // 0.5/√2 ≈ 0.354 is the RMS of a sine with amplitude 0.5, so the first block after resuming is
    // already full signal.
    EXPECT_NEAR(out.getRMSLevel(0, 0, blockSize), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_GT(player().positionA.load(), position);
    // Resuming continues near where playback paused: at most 4096 frames (8 blocks) past the
    // paused position.
    EXPECT_LE(player().positionA.load(), position + 4096);
}

TEST_F(AudioCallback, PlayHeadTrailsEngineBByOneBlock)
{
    // Half a second across the view: one block moves the play-head some 20 pixels.
    load("tone.wav", tone(1, 24000, 48000.0, 440.0), 48000.0);
    player().pitchB = 5.0f;
    pressPlay();
    int differing = 0;
    for (int b = 0; b < 60; ++b)
    {
        renderBlock();
        const auto positionB = player().positionB.load();
        // The needle shows engine B's position one block earlier, clamped at frame 0 for the first
        // block.
        EXPECT_EQ(needleX(), xOf(std::max<juce::int64>(positionB - blockSize, 0))) << "block " << b;
        // Counts blocks where a one-block lag moves the needle by more than 10 pixels. Without
        // such blocks, the lag check above could pass by chance.
        if (xOf(positionB) - xOf(std::max<juce::int64>(positionB - blockSize, 0)) > 10)
            ++differing;
    }
    EXPECT_GT(differing, 30);
}
