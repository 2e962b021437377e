/*
 * Tests WaveToDravel's block rendering and transport rules, mostly with FakeEngine. Its recorded
 * writes, flushes, resets and freeze calls show exactly which sample frames the player fed, with
 * which direction code, and how positions and state moved. PlayerWithFakes loads a ramp sample in
 * which each frame's value gives its index, puts the player straight into a mid-run playing state,
 * and renders A then B as the audio callback does. The remaining tests cover the speed slider
 * mapping, start's refusals, engines that cannot run, the interleave size cap, where change
 * messages are delivered and the full-scale limiter.
 */
#include "WaveToDravel.h"
#include "FakeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
// Blocks start filled with this value, so a test can see which frames the player left unwritten.
constexpr float untouched = 7.0f;

// Channel 0 of sample index i holds i + 1 (so a silent frame, 0, is told apart from index 0);
// channel 1 holds -(i + 1).
std::vector<float> frames(juce::int64 first, juce::int64 last)
{
    // The range is inclusive: frames(1990, 1999) gives 1991 to 2000, the channel 0 values of
    // indices 1990 to 1999.
    std::vector<float> values;
    for (auto i = first; i <= last; ++i)
        values.push_back(static_cast<float>(i + 1));
    return values;
}

// Joins two runs of expected values, as for a block that wraps around the region.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

juce::AudioBuffer<float> block(int channels, int length)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), untouched, length);
    return buffer;
}

class PlayerWithFakes : public ::testing::Test
{
protected:
    // The region is the whole sample, and both engines are fakes with the sample's channel count.
    // a and b are typed views of engines the player owns, valid until the next load.
    void load(int length, int channels)
    {
        player.sampleBuffer.setSize(channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                player.sampleBuffer.setSample(c, i, (c == 0 ? 1.0f : -1.0f) * static_cast<float>(i + 1));
        player.loopStart = 0;
        player.loopEnd = length;
        player.engineA = std::make_unique<FakeEngine>(channels);
        player.engineB = std::make_unique<FakeEngine>(channels);
        a = static_cast<FakeEngine*>(player.engineA.get());
        b = static_cast<FakeEngine*>(player.engineB.get());
    }

    // The state a run is in after its first blocks, without the start's reset.
    void playing(juce::int64 positionA, juce::int64 positionB, bool afterReversed)
    {
        player.positionA = positionA;
        player.positionB = positionB;
        // lastReversed is the direction of the previous block, which decides whether the next
        // block counts as the first after a change of direction.
        player.lastReversed = afterReversed;
        player.transportState = TransportState::playing;
    }

    // One block as the audio callback renders it: direction from the speed control, then A, then B.
    std::pair<int, int> renderBoth(juce::AudioBuffer<float>& outA, juce::AudioBuffer<float>& outB)
    {
        // Called for its side effect of setting reversed from speedControl. The percentage is
        // ignored.
        player.speedPercent();
        const int nA = player.renderBlock(player.positionA, outA, a);
        const int nB = player.renderBlock(player.positionB, outB, b);
        return {nA, nB};
    }

    WaveToDravel player;
    FakeEngine* a = nullptr;
    FakeEngine* b = nullptr;
};
} // namespace

TEST(SpeedPercent, MapsTheSliderToDirectionAndSpeed)
{
    struct Case
    {
        float control;
        bool reversed;
        float percent;
    };
    // Read from the table: from 0 up, speed doubles every 12 (6 gives 141.42 %), and from -12 to 0
    // it halves every 6. Below -12, playback is reversed and mirrored about -12, so -18 plays like
    // -6 at 50 % and -12.5 like -11.5 at 26.49 %.
    const Case cases[] = {{-24.0f, true, 100.0f}, {-18.0f, true, 50.0f},  {-12.5f, true, 26.49f},
                          {-12.0f, false, 25.0f}, {-6.0f, false, 50.0f},  {0.0f, false, 100.0f},
                          {6.0f, false, 141.42f}, {12.0f, false, 200.0f}, {24.0f, false, 400.0f}};
    WaveToDravel player;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.control);
        player.speedControl = c.control;
        EXPECT_NEAR(player.speedPercent(), c.percent, 0.01f);
        EXPECT_EQ(player.reversed.load(), c.reversed);
    }
}

TEST_F(PlayerWithFakes, GathersAndMovesThePositionInEveryDirection)
{
    struct Case
    {
        const char* name;
        bool looping;
        float speedControl;
        bool afterReversed;
        juce::int64 regionStart, regionEnd, position;
        int request;
        int preloaded;
        std::vector<float> written;
        int direction;
        juce::int64 positionAfter;
        TransportState stateAfter;
        int returned;
    };
    // Direction codes here are 0 forwards, 1 backwards, 3 for the first reversed block after
    // forwards and 2 for the first forwards block after reversed. A backwards block at position p
    // covers indices p - 19 to p and leaves the position at p - 20. From 1005 in region 1000 to
    // 2000, that is 1000 to 1005 plus 1986 to 1999 wrapped, ending at 1985. Unlooped, the block
    // from 1019 would touch index 1000, the region start. So nothing is written, draining begins,
    // and the 5 preloaded frames are returned.
    const Case cases[] = {
        {"looping forwards wraps at the region end", true, 0, false, 1000, 2000, 1990, 20, 0,
         frames(1990, 1999) + frames(1000, 1009), 0, 1010, TransportState::playing, 20},
        {"looping backwards wraps at the region start", true, -24, true, 1000, 2000, 1005, 20, 0,
         frames(1986, 1999) + frames(1000, 1005), 1, 1985, TransportState::playing, 20},
        {"first reversed block after forwards wraps too", true, -24, false, 1000, 2000, 1990, 20, 0,
         frames(1990, 1999) + frames(1000, 1009), 3, 1970, TransportState::playing, 20},
        {"forwards: the last frames go in and draining begins", false, 0, false, 0, 1000, 960, 100, 0,
         frames(960, 999), 0, 960, TransportState::draining, 40},
        {"backwards: a block reaching the region start is not written",
         false,
         -24,
         true,
         1000,
         2000,
         1019,
         20,
         5,
         {},
         1,
         1019,
         TransportState::draining,
         5},
        {"backwards: the block just above the region start is written", false, -24, true, 1000, 2000, 1020,
         20, 0, frames(1001, 1020), 1, 1000, TransportState::playing, 20},
        {"first reversed block starts at the position, which stops at the region start", false, -24, false,
         1000, 2000, 1010, 20, 0, frames(1010, 1029), 3, 1000, TransportState::playing, 20},
        {"first forwards block after reversed", false, 0, true, 1000, 2000, 1500, 20, 0, frames(1500, 1519),
         2, 1520, TransportState::playing, 20},
        {"backwards from the sample's end: the frame past it is silent", false, -24, true, 0, 2000, 2000, 20,
         0, frames(1981, 1999) + std::vector<float>{0.0f}, 1, 1980, TransportState::playing, 20},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        load(2000, 2);
        player.looping = c.looping;
        player.speedControl = c.speedControl;
        player.loopStart = c.regionStart;
        player.loopEnd = c.regionEnd;
        a->request = c.request;
        // Preloaded frames are what a draining block can still return.
        if (c.preloaded > 0)
            a->preload(c.preloaded, 0.5f);
        playing(c.position, c.position, c.afterReversed);

        // The block length equals the request, so one engine round fills it and exactly one write
        // is expected.
        auto out = block(2, c.request);
        // Sets reversed from the case's control before rendering, as the callback does.
        player.speedPercent();
        EXPECT_EQ(player.renderBlock(player.positionA, out, a), c.returned);

        ASSERT_EQ(a->writes.size(), 1u);
        EXPECT_EQ(a->writes[0].firstChannel, c.written);
        EXPECT_EQ(a->writes[0].direction, c.direction);
        EXPECT_EQ(player.positionA.load(), c.positionAfter);
        EXPECT_EQ(player.transportState.load(), c.stateAfter);
        EXPECT_EQ(player.lastReversed.load(), c.speedControl < 0);
        // The engine is flushed once, and only in the block where draining begins.
        EXPECT_EQ(a->flushes, c.stateAfter == TransportState::draining ? 1 : 0);
    }
}

// Engine A renders first in each round. For the same switch, B gets the plain code 1 or 0 and its
// usual range.
TEST_F(PlayerWithFakes, OnlyEngineASeesAChangeOfDirection)
{
    load(4000, 1);
    a->request = 20;
    b->request = 30;
    playing(1500, 1600, false);
    auto outA = block(1, 20);
    auto outB = block(1, 20);

    player.speedControl = -24.0f;
    renderBoth(outA, outB);
    // Going reversed, A feeds 1500 to 1519 with code 3, yet its position drops by 20 to 1480. B,
    // with request 30, feeds 1571 to 1600 and drops to 1570.
    EXPECT_EQ(a->writes.back().direction, 3);
    EXPECT_EQ(a->writes.back().firstChannel, frames(1500, 1519));
    EXPECT_EQ(player.positionA.load(), 1480);
    EXPECT_EQ(b->writes.back().direction, 1);
    EXPECT_EQ(b->writes.back().firstChannel, frames(1571, 1600));
    EXPECT_EQ(player.positionB.load(), 1570);

    player.speedControl = 0.0f;
    renderBoth(outA, outB);
    // Back to forwards, A feeds 1480 to 1499 with code 2 and returns to 1500.
    EXPECT_EQ(a->writes.back().direction, 2);
    EXPECT_EQ(a->writes.back().firstChannel, frames(1480, 1499));
    EXPECT_EQ(player.positionA.load(), 1500);
    EXPECT_EQ(b->writes.back().direction, 0);
    EXPECT_EQ(b->writes.back().firstChannel, frames(1570, 1599));
    EXPECT_EQ(player.positionB.load(), 1600);
}

TEST_F(PlayerWithFakes, FreezeConsumesNothingAndKeepsOutputComing)
{
    load(4000, 1);
    a->request = 32;
    playing(100, 100, false);
    auto out = block(1, 64);
    // A first 64-frame block with request 32 gives the fake some output, so its frozen hops can
    // begin.
    player.renderBlock(player.positionA, out, a);
    const auto before = player.positionA.load();
    const auto writes = a->writes.size();

    player.frozen = true;
    for (int i = 0; i < 5; ++i)
    {
        auto frozenOut = block(1, 64);
        // While frozen, the fake needs no input and adds a 64-frame hop of marker values per
        // process, so the block fills from those hops.
        EXPECT_EQ(player.renderBlock(player.positionA, frozenOut, a), 64);
        EXPECT_EQ(frozenOut.getSample(0, 63), FakeEngine::frozenMarker);
    }
    EXPECT_EQ(player.positionA.load(), before);
    for (auto i = writes; i < a->writes.size(); ++i)
        EXPECT_TRUE(a->writes[i].firstChannel.empty());

    player.frozen = false;
    const auto firstAfter = a->writes.size();
    player.renderBlock(player.positionA, out, a);
    ASSERT_GT(a->writes.size(), firstAfter);
    // The first write after the thaw starts at the frame where the freeze stopped, so no sample
    // frame is skipped.
    EXPECT_EQ(a->writes[firstAfter].firstChannel.front(), static_cast<float>(before + 1));
}

// Frozen with no output yet, the fake never produces anything. The block must end with 0 frames
// and stay untouched, with the position at 0 and the transport still playing.
TEST_F(PlayerWithFakes, FreezeBeforeTheFirstOutputEndsTheBlockInsteadOfSpinning)
{
    load(4000, 1);
    playing(0, 0, false);
    player.frozen = true;
    auto out = block(1, 256);
    EXPECT_EQ(player.renderBlock(player.positionA, out, a), 0);
    EXPECT_EQ(player.transportState.load(), TransportState::playing);
    EXPECT_EQ(player.positionA.load(), 0);
    EXPECT_EQ(out.getSample(0, 0), untouched);
}

TEST_F(PlayerWithFakes, PauseMakesEveryEndImmediate)
{
    struct Case
    {
        const char* name;
        bool paused;
        bool endOfData; // else stop()
        TransportState expected;
    };
    const Case cases[] = {{"stop", false, false, TransportState::draining},
                          {"stop while paused", true, false, TransportState::stopped},
                          {"end of data", false, true, TransportState::draining},
                          {"end of data while paused", true, true, TransportState::stopped}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        load(1000, 1);
        playing(990, 990, false);
        player.paused = c.paused;
        // Frozen in every case, so each kind of end is seen clearing it.
        player.frozen = true;
        if (c.endOfData)
        {
            // Freeze is off so that the block from 990 consumes the last 10 frames and reaches the
            // end of the data.
            player.frozen = false;
            auto out = block(1, 64);
            player.renderBlock(player.positionA, out, a);
        }
        else
        {
            player.stop();
        }
        // When paused, either end goes straight to stopped rather than draining. The paused flag
        // itself is left as it was.
        EXPECT_EQ(player.transportState.load(), c.expected);
        EXPECT_FALSE(player.frozen.load());
        EXPECT_EQ(player.paused.load(), c.paused);
    }

    player.paused = true;
    player.frozen = true;
    // stopImmediately clears both pause and freeze as well.
    player.stopImmediately();
    EXPECT_EQ(player.transportState.load(), TransportState::stopped);
    EXPECT_FALSE(player.paused.load());
    EXPECT_FALSE(player.frozen.load());
}

TEST_F(PlayerWithFakes, TheFirstEngineToRunDryStopsBoth)
{
    for (const bool aRunsDryFirst : {true, false})
    {
        SCOPED_TRACE(aRunsDryFirst ? "A first" : "B first");
        load(4000, 1);
        player.loopStart = 100;
        playing(3000, 3200, false);
        player.transportState = TransportState::draining;
        player.frozen = true; // pressed while draining: the engines must not freeze
        player.paused = true;
        // The engine preloaded with 30 frames runs dry in the third round: 20 frames, then 10,
        // then 0.
        a->preload(aRunsDryFirst ? 30 : 100, 0.5f);
        b->preload(aRunsDryFirst ? 100 : 30, 0.5f);

        auto outA = block(1, 20);
        auto outB = block(1, 20);
        EXPECT_EQ(renderBoth(outA, outB), std::make_pair(20, 20));
        // A partial block while output remains keeps the state at draining.
        EXPECT_EQ(renderBoth(outA, outB), std::make_pair(aRunsDryFirst ? 10 : 20, aRunsDryFirst ? 20 : 10));
        EXPECT_EQ(player.transportState.load(), TransportState::draining);

        outA = block(1, 20);
        outB = block(1, 20);
        // The engine that returns 0 stops the transport, which also clears freeze and pause.
        const auto [nA, nB] = renderBoth(outA, outB);
        EXPECT_EQ(player.transportState.load(), TransportState::stopped);
        EXPECT_FALSE(player.frozen.load());
        EXPECT_FALSE(player.paused.load());
        if (aRunsDryFirst)
        {
            EXPECT_EQ(nA, 0);
            EXPECT_EQ(nB, 20);
            // The transport stopped before B rendered, so B's block is cleared silence of full
            // length even though its engine still had output.
            EXPECT_EQ(outB.getMagnitude(0, 20), 0.0f);
            // The dry engine's position goes back to the region start, 100. B, rendered while
            // stopped, shows 3200 - 20 = 3180.
            EXPECT_EQ(player.positionA.load(), 100);
            EXPECT_EQ(player.positionB.load(), 3200);
            EXPECT_EQ(player.displayPosition.load(), 3180);
        }
        else
        {
            EXPECT_EQ(nA, 20);
            EXPECT_EQ(nB, 0);
            EXPECT_EQ(player.positionA.load(), 3000);
            EXPECT_EQ(player.positionB.load(), 100);
            // B ran dry last, so the display shows its reset position, the region start.
            EXPECT_EQ(player.displayPosition.load(), 100);

            outA = block(1, 20);
            EXPECT_EQ(player.renderBlock(player.positionA, outA, a), 20);
            // A's next block, now stopped, is silence too.
            EXPECT_EQ(outA.getMagnitude(0, 20), 0.0f);
        }
        // Freeze and pause were set while draining, yet the engines were never frozen and were fed
        // nothing.
        for (const bool on : a->freezeCalls)
            EXPECT_FALSE(on);
        EXPECT_TRUE(a->writes.empty());
    }
}

TEST_F(PlayerWithFakes, MapsEngineChannelsOntoTheBlock)
{
    struct Case
    {
        int engineChannels;
        int blockChannels;
    };
    // A mono engine's channel goes to every block channel. A stereo engine feeding one channel
    // keeps only channel 0. Feeding two, it keeps both, with channel 1 negative as loaded.
    for (const auto& c : {Case{1, 2}, Case{1, 3}, Case{2, 1}, Case{2, 2}})
    {
        SCOPED_TRACE(std::to_string(c.engineChannels) + " into " + std::to_string(c.blockChannels));
        load(1000, c.engineChannels);
        a->request = 16;
        playing(200, 200, false);
        auto out = block(c.blockChannels, 16);
        ASSERT_EQ(player.renderBlock(player.positionA, out, a), 16);
        for (int ch = 0; ch < c.blockChannels; ++ch)
            for (int i = 0; i < 16; ++i)
            {
                const float sign = ch == 1 && c.engineChannels == 2 ? -1.0f : 1.0f;
                // Values 201 to 216 are indices 200 to 215, read forwards from position 200.
                ASSERT_EQ(out.getSample(ch, i), sign * static_cast<float>(200 + i + 1)) << "channel " << ch;
            }
    }
}

TEST_F(PlayerWithFakes, WhileStoppedTheBlockIsClearedAndNothingIsFed)
{
    struct Case
    {
        juce::int64 position;
        int length;
        juce::int64 display;
    };
    // The player is stopped from the start. The display is the position minus the block length,
    // floored at 0: 500 - 100 gives 400, and 50 - 100 gives 0.
    for (const auto& c : {Case{500, 100, 400}, Case{50, 100, 0}})
    {
        load(1000, 2);
        a->preload(200, 0.5f);
        player.positionA = c.position;
        auto out = block(2, c.length);
        EXPECT_EQ(player.renderBlock(player.positionA, out, a), c.length);
        EXPECT_EQ(out.getMagnitude(0, c.length), 0.0f);
        EXPECT_EQ(player.displayPosition.load(), c.display);
        EXPECT_EQ(player.positionA.load(), c.position);
        EXPECT_TRUE(a->writes.empty());
        // The engine's 200 preloaded frames are neither read nor added to.
        EXPECT_EQ(a->getNumOutputAvailable(), 200);
    }
}

TEST_F(PlayerWithFakes, StartPlaysTheRegionFromTheRightEndAndResetsBeforeTheFirstBlock)
{
    load(5000, 1);
    player.loopStart = 1000;
    player.loopEnd = 3000;
    for (const float control : {0.0f, -20.0f})
    {
        const bool backwards = control < 0;
        player.speedControl = control;
        // Set to the opposite direction, so the test shows start overwriting it.
        player.lastReversed = !backwards;
        player.positionA = 0;
        player.positionB = 0;
        player.start();
        EXPECT_EQ(player.transportState.load(), TransportState::playing);
        // Forwards starts at the region start and backwards at its end. -20 is below -12, so it
        // plays reversed.
        EXPECT_EQ(player.positionA.load(), backwards ? 3000 : 1000);
        EXPECT_EQ(player.positionB.load(), backwards ? 3000 : 1000);
        EXPECT_EQ(player.lastReversed.load(), backwards);

        const int resets = a->resets;
        auto out = block(1, 64);
        renderBoth(out, out);
        // Each engine is reset exactly once, in the first block after start rather than at start
        // itself.
        EXPECT_EQ(a->resets, resets + 1);
        EXPECT_EQ(b->resets, resets + 1);
        // The first block after start gets the plain code 0 or 1, not a change-of-direction code.
        EXPECT_EQ(a->writes.back().direction, backwards ? 1 : 0);
        player.stopImmediately();
    }

    // An empty region is refused.
    player.loopEnd = 1000;
    player.start();
    EXPECT_EQ(player.transportState.load(), TransportState::stopped);
}

TEST_F(PlayerWithFakes, StartRefusesARegionShorterThanAMillisecond)
{
    load(5000, 1);
    struct Case
    {
        double rate;
        juce::int64 length;
        bool plays;
    };
    // While the rate is unknown only an empty region is refused.
    const Case cases[] = {{48000.0, 1, false},  {48000.0, 47, false}, {48000.0, 48, true},
                          {44100.0, 44, false}, {44100.0, 45, true},  {196000.0, 195, false},
                          {196000.0, 196, true}, {0.0, 0, false},     {0.0, 1, true}};
    // The shortest playable region is the rate in kHz rounded up: 48 samples at 48 kHz, 45 at 44.1
    // kHz and 196 at 196 kHz.
    for (const auto& c : cases)
    {
        player.sampleRate = c.rate;
        player.loopStart = 2000;
        player.loopEnd = 2000 + c.length;
        player.start();
        EXPECT_EQ(player.transportState.load() == TransportState::playing, c.plays)
            << c.length << " samples at " << c.rate << " Hz";
        player.stopImmediately();
    }
}

TEST(WaveToDravel, EnginesWithoutStateNeverPlayNorHang)
{
    WaveToDravel player;
    player.sampleBuffer.setSize(1, 1000);
    player.sampleBuffer.clear();
    player.loopEnd = 1000;
    player.start();
    EXPECT_EQ(player.transportState.load(), TransportState::stopped) << "no engines";

    player.engineA = std::make_unique<Dravel>();
    player.engineB = std::make_unique<Dravel>();
    player.engineA->initialise(31999, 1, 1);
    player.engineB->initialise(31999, 1, 1);
    player.start();
    // Real engines initialised at 31999 Hz cannot run, so start refuses.
    EXPECT_EQ(player.transportState.load(), TransportState::stopped) << "refused rate";

    player.positionA = 300;
    // Forced into playing anyway.
    player.transportState = TransportState::playing;
    juce::AudioBuffer<float> out(2, 128);
    out.clear();
    out.setSample(1, 5, 1.0f);
    // The block is cleared, including the 1.0 planted in channel 1, and reported as full length.
    // The position stays put and the transport stops.
    EXPECT_EQ(player.renderBlock(player.positionA, out, player.engineA.get()), 128);
    EXPECT_EQ(out.getMagnitude(0, 128), 0.0f);
    EXPECT_EQ(player.positionA.load(), 300);
    EXPECT_EQ(player.transportState.load(), TransportState::stopped);
}

TEST_F(PlayerWithFakes, NeverHandsTheEngineMoreThanTheInterleaveBlockHolds)
{
    // 5000 frames beyond what the interleave block holds.
    constexpr int huge = WaveToDravel::maxEngineFrames + 5000;
    load(3 * huge, WaveToDravel::maxEngineChannels);
    a->request = huge;
    playing(0, 0, false);
    auto out = block(2, huge);
    EXPECT_EQ(player.renderBlock(player.positionA, out, a), huge);
    // The first write is capped at maxEngineFrames, yet the block still fills through further
    // rounds.
    EXPECT_EQ(a->writes[0].firstChannel.size(), static_cast<size_t>(WaveToDravel::maxEngineFrames));
    // The last sample's value, huge, is index huge - 1, so the capped writes follow on without a
    // gap. Channel 1 holds its negative.
    EXPECT_EQ(out.getSample(0, huge - 1), static_cast<float>(huge));
    EXPECT_EQ(out.getSample(1, huge - 1), -static_cast<float>(huge));
}

namespace
{
// Counts calls and notes whether every one arrived on the message thread.
struct ThreadRecorder : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++calls;
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }
    int calls = 0;
    bool onMessageThread = true;
};
} // namespace

TEST_F(PlayerWithFakes, ChangeMessagesArriveOnTheMessageThread)
{
    load(2000, 1);
    ThreadRecorder listener;
    player.addChangeListener(&listener);
    player.start();

    // renderBlock runs on another thread until the run stops, as the audio callback would.
    std::thread renderer(
        [this]
        {
            juce::AudioBuffer<float> out(1, 256);
            while (player.transportState.load() != TransportState::stopped)
                player.renderBlock(player.positionA, out, a);
        });
    renderer.join();
    // No listener call has happened yet: the broadcast was only queued from the render thread, not
    // delivered there.
    ASSERT_EQ(listener.calls, 0);

    // Up to 5 s of dispatching delivers it on this thread, the message thread.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (listener.calls == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_GE(listener.calls, 1);
    EXPECT_TRUE(listener.onMessageThread);
    player.removeChangeListener(&listener);
}

// limitToFullScale sets NaN and infinities to 0 and clips other values beyond ±1 to ±1. In-range
// values, -0.0 and denormals included, are kept bit for bit. Only the given leading channels and
// samples are touched.
TEST(WaveToDravel, LimitToFullScaleZeroesWhatIsNotANumberClipsTheRestAndKeepsTheSamplesWithin)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float within[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.999999f, 1e-40f, std::nextafter(1.0f, 0.0f)};
    struct Beyond
    {
        float value;
        float limited;
    };
    const Beyond beyond[] = {
        {nan, 0.0f},   {-nan, 0.0f},    {inf, 0.0f},  {-inf, 0.0f},
        {3e38f, 1.0f}, {-3e38f, -1.0f}, {1.5f, 1.0f}, {std::nextafter(1.0f, 2.0f), 1.0f}};

    // Odd lengths, so that the vectorised body and the scalar tail both see every kind of value;
    // the third channel and the samples after the count are left alone.
    for (const int length : {1, 7, 37})
    {
        SCOPED_TRACE(length);
        // One sample beyond the count, and a third channel, check that nothing outside the limited
        // area changes.
        juce::AudioBuffer<float> block(3, length + 1);
        juce::AudioBuffer<float> expected(3, length + 1);
        juce::Random random(static_cast<juce::int64>(length));
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i <= length; ++i)
            {
                // Picks 0 to 7 are in-range values, and 8 to 15 are out-of-range ones.
                const int pick = random.nextInt(16);
                const float value = pick < 8 ? within[pick] : beyond[pick - 8].value;
                block.setSample(c, i, value);
                expected.setSample(c, i, c < 2 && i < length && pick >= 8 ? beyond[pick - 8].limited : value);
            }
        WaveToDravel::limitToFullScale(block, 2, length);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i <= length; ++i)
            {
                const float got = block.getSample(c, i);
                const float want = expected.getSample(c, i);
                // NaN can only remain outside the limited area, and NaN never equals itself, so it
                // is checked with isnan. All other values are compared by bytes, so -0.0 must stay
                // -0.0.
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << c << ", " << i;
                else
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof(float)), 0) << c << ", " << i << ": " << got;
            }
    }
}
