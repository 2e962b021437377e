/*
 * Checks that the player's real-time path touches the heap only when it must. heapCallsIn counts
 * allocations plus releases while a callable runs. The first test shows that the count does
 * register heap use. The second drives a full looping, pitch- and formant-shifted run through
 * speed, direction and freeze changes to its unlooped end. It requires zero heap calls from every
 * parameter hand-off and every render, except the render calls that change the transport state.
 */
#include "HeapCounter.h"
#include "PlayerTestSignals.h"
#include "WaveToDravel.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
// Allocations and releases are summed, so either kind of heap call breaks a zero expectation.
template <typename Function> long heapCallsIn(Function&& function)
{
    const HeapCounter::Counts counts = HeapCounter::during(std::forward<Function>(function));
    return counts.allocations + counts.releases;
}

// A listener that does nothing, so the run's state changes have a registered listener to broadcast
// to.
struct Listener : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
};
} // namespace

// If the counter saw nothing, every zero expectation below would pass. Each container allocates
// when built and frees when it goes out of scope, hence at least two calls.
TEST(PlayerAllocations, TheCounterSeesHeapUse)
{
    // Calls into library code, which the compiler cannot optimise away.
    EXPECT_GE(heapCallsIn([] { juce::MemoryBlock block(1000); }), 2);
    EXPECT_GE(heapCallsIn([] { juce::StringArray strings{"an", "array"}; }), 2);
}

TEST(PlayerAllocations, AWholeRunAllocatesNothingButTheBroadcastsThatEndIt)
{
    constexpr double rate = 48000.0;
    WaveToDravel player;
    loadSample(player, makeVoiceLikeSignal(2, static_cast<int>(rate * 1.5), rate), rate);
    Listener listener;
    player.addChangeListener(&listener);
    player.pitchA = 3.0f;
    player.pitchB = -5.0f;
    player.formantA = 2.0f;
    player.formantB = -1.0f;
    player.looping = true;
    player.start();

    juce::AudioBuffer<float> out(2, 512);
    // Sized here, outside every measured call, so engine B's measured renders into it find it
    // already at 2 by 512.
    player.tempBuffer.setSize(2, 512);
    int broadcastingCalls = 0;
    int block = 0;
    // The 2000-block bound ends the loop if the run never stops.
    for (; block < 2000 && player.transportState.load() != TransportState::stopped; ++block)
    {
        // What the user does between blocks: faster, reversed, frozen, then to the end unlooped.
        if (block == 40)
            player.speedControl = 12.0f;
        if (block == 80)
            player.speedControl = -20.0f;
        if (block == 120)
            player.frozen = true;
        if (block == 140)
            player.frozen = false;
        // Speed control 0 is normal forward speed. With looping off, the play runs to the region
        // end, drains and stops.
        if (block == 160)
        {
            player.speedControl = 0.0f;
            player.looping = false;
        }

        EXPECT_EQ(heapCallsIn([&] { applyParameters(player); }), 0) << "block " << block;
        for (auto* engine : {player.engineA.get(), player.engineB.get()})
        {
            auto& position = engine == player.engineA.get() ? player.positionA : player.positionB;
            auto& buffer = engine == player.engineA.get() ? out : player.tempBuffer;
            const auto before = player.transportState.load();
            const long calls = heapCallsIn([&] { player.renderBlock(position, buffer, engine); });
            // A render that changes the transport state is the one that sends the change
            // broadcast, which may allocate, so it is counted rather than held to zero.
            if (player.transportState.load() != before)
                ++broadcastingCalls;
            else
                EXPECT_EQ(calls, 0) << "block " << block;
        }
    }
    EXPECT_EQ(player.transportState.load(), TransportState::stopped);
    EXPECT_GT(block, 160);
    // Exactly two such renders are expected: playing to draining, then draining to stopped.
    EXPECT_EQ(broadcastingCalls, 2) << "draining begins, then an engine runs dry";

    // Delivers the queued change messages before the listener is removed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    player.removeChangeListener(&listener);
}
