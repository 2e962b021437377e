#include "MainContentComponentTest.h"
#include "MainViewSignals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
class MainViewStress : public MainContentComponentTest
{
protected:
    void SetUp() override
    {
        // The fixture probes no device, so no ALSA plugin starts threads of its own in libraries
        // the sanitizer cannot see into.
        MainContentComponentTest::SetUp();
        ASSERT_EQ(deviceManager().getCurrentAudioDevice(), nullptr);
    }
};

/** A press on the view at `x`, `y`: plain, or with the right button (the loop end). */
void press(MainContentComponent& view, float x, float y, bool right)
{
    const juce::Point<float> at(x, y);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), at,
                                 right ? juce::ModifierKeys::rightButtonModifier
                                       : juce::ModifierKeys::leftButtonModifier,
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, now, at, now, 1, false);
    view.mouseDown(event);
}
} // namespace

// The device thread pulls blocks as JUCE does, under the audio callback lock, while this thread,
// the message thread, does what a user does: play, pause, freeze, loop, sliders, presses on the
// waveform, loads, streams and saves. Built with ThreadSanitizer, this shows that nothing the two
// threads (and the save thread) share is raced on.
TEST_F(MainViewStress, TheDeviceThreadRendersWhileTheMessageThreadLoadsSeeksStreamsAndSaves)
{
    constexpr int blockSize = 256;
    view->prepareToPlay(blockSize, 48000.0);
    juce::File files[2] = {writeTone("stereo.wav", 48000.0, 2, 0.3, 330.0),
                           writeTone("mono.wav", 44100.0, 1, 0.2, 500.0)};
    ASSERT_TRUE(view->loadFile(files[0]));

    std::atomic<bool> quit{false};
    std::atomic<long> renderedBlocks{0};
    std::atomic<long> audibleBlocks{0};
    std::atomic<bool> allInRange{true};
    std::thread device(
        [&]
        {
            juce::AudioBuffer<float> out(2, blockSize);
            juce::Random noise(9);
            while (!quit.load())
            {
                MainViewSignals::fillWithNoise(out, noise);
                {
                    const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
                    view->getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, blockSize));
                }
                const float peak = out.getMagnitude(0, blockSize);
                if (!std::isfinite(peak) || peak > 100.0f)
                    allInRange = false;
                ++renderedBlocks;
                audibleBlocks += peak > 0.0f ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    juce::Random random(2025);
    int loads = 0, streams = 0, saves = 0, presses = 0;
    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - begin; };
    while (elapsed() < std::chrono::seconds(120) &&
           (elapsed() < std::chrono::seconds(2) || audibleBlocks.load() < 200 || loads < 5 || streams < 5 ||
            saves < 3 || presses < 10))
    {
        const bool loaded = player().sampleBuffer.getNumSamples() > 0;
        switch (random.nextInt(30))
        {
            case 0:
                view->buttonClicked(&playButton());
                break;
            case 1:
                pauseButton().setToggleState(!pauseButton().getToggleState(), juce::sendNotification);
                break;
            case 2:
                freezeButton().setToggleState(!freezeButton().getToggleState(), juce::sendNotification);
                break;
            case 3:
                loopButton().setToggleState(!loopButton().getToggleState(), juce::sendNotification);
                break;
            case 4:
                (random.nextBool() ? aButton() : bButton()).setToggleState(true, juce::sendNotification);
                pitchSlider().setValue(random.nextDouble() * 48.0 - 24.0, juce::sendNotification);
                formantSlider().setValue(random.nextDouble() * 48.0 - 24.0, juce::sendNotification);
                break;
            case 5:
                speedSlider().setValue(random.nextDouble() * 48.0 - 24.0, juce::sendNotification);
                mixSlider().setValue(random.nextDouble(), juce::sendNotification);
                break;
            case 6: // a seek while playing, the region while stopped
            {
                const auto bounds = waveform().getBounds().toFloat();
                press(*view, bounds.getX() + random.nextFloat() * bounds.getWidth(), bounds.getCentreY(),
                      random.nextBool());
                ++presses;
                break;
            }
            case 7:
                loads += view->loadFile(files[random.nextInt(2)]) ? 1 : 0;
                break;
            case 8: // stream output on or off
                if (streamWriter() == nullptr && loaded)
                {
                    auto writer =
                        WavBlockWriter::create(wavFormat(), folder.getChildFile("stream.wav"),
                                               player().sampleRate, player().sampleBuffer.getNumChannels());
                    if (writer == nullptr)
                    {
                        ADD_FAILURE() << "stream file not created";
                        break;
                    }
                    const juce::ScopedLock lock(writerLock());
                    streamWriter() = std::move(writer);
                    ++streams;
                }
                else
                {
                    closeOutputFile();
                }
                break;
            case 9: // save output, as the command does, with the task on a thread of its own
            {
                if (streamWriter() != nullptr || !loaded)
                    break;
                player().stopImmediately();
                // A short region keeps the save brief under the sanitizer.
                player().setLoopStart(0);
                player().setLoopEnd(4800);
                auto writer =
                    WavBlockWriter::create(wavFormat(), folder.getChildFile("save.wav"), player().sampleRate,
                                           player().sampleBuffer.getNumChannels());
                if (writer == nullptr)
                {
                    ADD_FAILURE() << "save file not created";
                    break;
                }
                {
                    const juce::ScopedLock lock(writerLock());
                    streamWriter() = std::move(writer);
                }
                renderBypass() = true;
                {
                    const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
                    saveTask().writer = streamWriter().get();
                    saveTask().source = &player();
                    std::thread task([this] { saveTask().run(); });
                    task.join();
                    saveTask().writer = nullptr;
                    renderBypass() = false;
                }
                EXPECT_TRUE(closeOutputFile());
                player().stopImmediately();
                ++saves;
                break;
            }
            default: // messages and timers arrive; the user plays again what has ended or paused
                pump(1);
                if (player().transportState.load() == TransportState::stopped)
                    view->buttonClicked(&playButton());
                if (pauseButton().getToggleState())
                    pauseButton().setToggleState(false, juce::sendNotification);
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    quit = true;
    device.join();
    pump(20);

    EXPECT_GE(audibleBlocks.load(), 200);
    EXPECT_GT(renderedBlocks.load(), audibleBlocks.load());
    EXPECT_GE(loads, 5);
    EXPECT_GE(streams, 5);
    EXPECT_GE(saves, 3);
    EXPECT_GE(presses, 10);
    EXPECT_TRUE(allInRange.load());
}
