#pragma once

#include "CountingEngine.h"
#include "MainContentComponentTest.h"
#include "MainViewSignals.h"
#include "Needle.h"

/** The main view as the audio device drives it: the test starts the "device" at a rate, loads
    files it writes, and pulls blocks through `getNextAudioBlock` on a buffer it owns, filled with
    noise before every call as JUCE does when inputs are enabled. */
class AudioPathTest : public MainContentComponentTest
{
public:
    static juce::MemoryBlock bytesOf(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    }

    /** Runs sox with `arguments`; true when it ends cleanly. */
    static bool sox(const juce::StringArray& arguments)
    {
        juce::StringArray command{"sox"};
        command.addArray(arguments);
        juce::ChildProcess process;
        return process.start(command, 0) && process.waitForProcessToFinish(60000) &&
               process.getExitCode() == 0;
    }

    /** JUCE's own reader for `file`, from the format its extension picks, or nullptr. */
    static std::unique_ptr<juce::AudioFormatReader> jucesReader(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
    }

protected:
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        MainContentComponentTest::SetUp();
        startDevice(48000.0);
    }

    /** The device (re)starts at `rate` Hz. */
    void startDevice(double rate)
    {
        deviceRate = rate;
        view->prepareToPlay(blockSize, rate);
    }

    /** Writes `signal` as a 32-bit float WAV at `rate` into the test's folder and loads it. */
    juce::File load(const juce::String& name, const juce::AudioBuffer<float>& signal, double rate)
    {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(MainViewSignals::writeWav(file, signal, rate)) << name;
        EXPECT_TRUE(view->loadFile(file)) << name;
        return file;
    }

    /** Writes `bytes` as the whole of `file` and returns `file`. */
    static juce::File writeBytes(const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    }

    /** Presses Play (or Stop). */
    void pressPlay()
    {
        view->buttonClicked(&playButton());
    }

    /** One device block of `channels` channels, handed in full of noise. */
    const juce::AudioBuffer<float>& renderBlock(int channels = 2)
    {
        block.setSize(channels, blockSize, false, false, true);
        MainViewSignals::fillWithNoise(block, random);
        view->getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, blockSize));
        return block;
    }

    /** `blocks` device blocks end to end. */
    juce::AudioBuffer<float> play(int blocks, int channels = 2)
    {
        juce::AudioBuffer<float> all(channels, blocks * blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            renderBlock(channels);
            for (int c = 0; c < channels; ++c)
                all.copyFrom(c, b * blockSize, block, c, 0, blockSize);
        }
        return all;
    }

    /** Replaces both engines by counting ones for the loaded sample, as a load makes them. */
    CountingEngine& useCountingEngines()
    {
        const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
        auto& p = player();
        const int channels = p.sampleBuffer.getNumChannels();
        auto a = std::make_unique<CountingEngine>();
        auto* counting = a.get();
        p.engineA = std::move(a);
        p.engineB = std::make_unique<Dravel>();
        p.engineA->initialise(static_cast<int>(deviceRate), channels, 1);
        p.engineB->initialise(static_cast<int>(deviceRate), channels, 1);
        return *counting;
    }

    /** The play-head's x in pixels of the waveform view. */
    int needleX()
    {
        for (auto* child : waveform().getChildren())
            if (auto* needle = dynamic_cast<Needle*>(child))
            {
                const juce::ScopedLock lock(needle->lock);
                return needle->position;
            }
        ADD_FAILURE() << "no play-head";
        return -1;
    }

    /** x in pixels of the waveform view of sample `s`, as the view draws it. */
    int xOf(juce::int64 s)
    {
        return static_cast<int>(static_cast<double>(s) / player().sampleBuffer.getNumSamples() *
                                waveform().getWidth());
    }

    double deviceRate = 0.0;
    juce::Random random{1};
    juce::AudioBuffer<float> block;
};
