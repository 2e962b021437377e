#include "PlayerTestSignals.h"
#include "WaveToDravel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace
{
// Reads the player's state on every change message, as the main view does.
struct StateReader : juce::ChangeListener
{
    explicit StateReader(WaveToDravel& p) : player(p) {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++messages;
        started = player.transportState.load() != TransportState::stopped && !player.paused.load();
    }
    WaveToDravel& player;
    int messages = 0;
    bool started = false;
};
} // namespace

// The message thread (this one) drives the player as the buttons, sliders and mouse do, while a
// rendering thread runs the audio callback's part. Built with ThreadSanitizer, this shows that
// nothing the two threads share is raced on.
TEST(PlayerStress, TransportAndParametersFromTheMessageThreadWhileRendering)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;
    WaveToDravel player;
    loadSample(player, makeVoiceLikeSignal(2, static_cast<int>(rate), rate), rate);
    const auto length = static_cast<juce::int64>(player.sampleBuffer.getNumSamples());
    StateReader reader(player);
    player.addChangeListener(&reader);

    std::mutex callbackLock; // stands for the audio device manager's audio callback lock
    std::atomic<bool> quit{false};
    std::atomic<long> renderedBlocks{0};
    std::atomic<bool> allFinite{true};
    std::atomic<bool> positionsInside{true};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> out(2, blockSize);
            while (!quit.load())
            {
                {
                    const std::lock_guard<std::mutex> lock(callbackLock);
                    if (player.transportState.load() == TransportState::stopped || player.paused.load())
                    {
                        out.clear();
                    }
                    else
                    {
                        applyParameters(player);
                        player.renderBlock(player.positionA, out, player.engineA.get());
                        player.tempBuffer.setSize(2, blockSize, false, false, true);
                        player.renderBlock(player.positionB, player.tempBuffer, player.engineB.get());
                        out.addFrom(0, 0, player.tempBuffer, 0, 0, blockSize, player.mixAmount.load());
                        ++renderedBlocks;
                        for (const auto position : {player.positionA.load(), player.positionB.load()})
                            if (position < 0 || position > length)
                                positionsInside = false;
                    }
                    if (!std::isfinite(out.getMagnitude(0, blockSize)))
                        allFinite = false;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

    juce::Random random(2024);
    int starts = 0;
    // Long enough for many runs and blocks whatever the build's speed (ThreadSanitizer slows the
    // engine down many times), with a bound in case the renderer stalls.
    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - begin; };
    while (elapsed() < std::chrono::seconds(120) &&
           (elapsed() < std::chrono::seconds(2) || renderedBlocks.load() < 400 || starts < 40))
    {
        switch (random.nextInt(11))
        {
            case 0: // Play / Stop, which also switch freeze and pause off
            case 1:
                if (player.transportState.load() == TransportState::stopped)
                {
                    player.start();
                    ++starts;
                }
                else
                {
                    player.stop();
                }
                player.frozen = false;
                player.paused = false;
                break;
            case 2:
                player.paused = !player.paused.load();
                break;
            case 3:
                player.frozen = !player.frozen.load();
                break;
            case 4:
                player.looping = !player.looping.load();
                break;
            case 5:
                player.pitchA = random.nextFloat() * 48.0f - 24.0f;
                player.formantA = -player.pitchA.load();
                break;
            case 6:
                player.pitchB = random.nextFloat() * 48.0f - 24.0f;
                player.formantB = random.nextFloat() * 48.0f - 24.0f;
                break;
            case 7:
                player.speedControl = random.nextFloat() * 48.0f - 24.0f;
                player.mixAmount = random.nextFloat();
                break;
            case 8: // a mouse press on the waveform: a seek while playing, a new region while stopped
            {
                const std::lock_guard<std::mutex> lock(callbackLock);
                const auto sample = random.nextInt64() % length;
                const auto at = sample < 0 ? -sample : sample;
                if (player.transportState.load() != TransportState::stopped)
                {
                    player.positionA = at;
                    player.positionB = at;
                }
                else
                {
                    player.loopStart = std::min(at, length - 1);
                    player.loopEnd = std::min(length, player.loopStart.load() + 1 + random.nextInt(40000));
                }
                break;
            }
            case 9: // a load or a save begins
            {
                player.stopImmediately();
                const std::lock_guard<std::mutex> lock(callbackLock);
                player.stopImmediately();
                break;
            }
            default:
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    quit = true;
    audio.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    player.removeChangeListener(&reader);

    EXPECT_GE(starts, 40);
    EXPECT_GE(renderedBlocks.load(), 400);
    EXPECT_GT(reader.messages, 10);
    EXPECT_TRUE(allFinite.load());
    EXPECT_TRUE(positionsInside.load());
}
