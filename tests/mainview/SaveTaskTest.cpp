/*
 * Runs the save task's body directly against the player to check what a save renders. It checks
 * five behaviours: the loop region once, a reverse speed saving backwards, near-equal pitches
 * saving set A alone, engines that never move ending after an idle bound, and a full disk ending
 * the save early. save() copies the save command's setup of writer, render bypass and task fields
 * under the audio callback lock, then closes the file. saveFresh reloads the current file first to
 * get fresh engines, and carries the loop points across the reload.
 */
#include "AudioPathTest.h"
#include "FileSizeLimit.h"

#include <chrono>
#include <future>

using namespace MainViewSignals;

namespace
{
/** An engine that has channels but never takes input nor gives output, so a player with it
    plays for ever without moving. Counts the blocks rendered with it. */
class StuckEngine : public Dravel
{
public:
    explicit StuckEngine(int numChannels) : channels(numChannels) {}

    int reset() override
    {
        return 0;
    }
    int process() override
    {
        return 0;
    }
    int flush() override
    {
        return 0;
    }
    int getNumOutputAvailable() override
    {
        return 0;
    }
    int getInputRequired() override
    {
        return 0;
    }
    int readOutput(float*, int) override
    {
        return 0;
    }
    int writeInput(const float*, int, int) override
    {
        return 0;
    }
    int setPitchSemitones(float) override
    {
        ++blocks;
        return 0;
    }
    int getNumChannels() override
    {
        return channels;
    }
    void setFreeze(bool) override {}

    // Atomic because a bounded save renders on another thread while the test reads the count.
    std::atomic<int> blocks{0};

private:
    int channels;
};

class SaveTask : public AudioPathTest
{
protected:
    /** Saves the loop region as the save command does, with the task's body run on this thread,
        and returns whether the file was closed complete. With `bounded`, the body runs on a
        thread of its own and is asked to exit after 10 s. */
    bool save(const juce::File& file, bool bounded = false)
    {
        // Stopped first so the task starts rendering from a known transport state.
        player().stopImmediately();
        // The file is opened at the device rate, with as many channels as the loaded sample.
        streamWriter() =
            WavBlockWriter::create(wavFormat(), file, deviceRate, player().sampleBuffer.getNumChannels());
        EXPECT_NE(streamWriter(), nullptr);
        renderBypass() = true;
        {
            // Holding the callback lock keeps the audio callback from rendering the player while
            // the task renders it.
            const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
            saveTask().writer = streamWriter().get();
            saveTask().source = &player();
            if (bounded)
            {
                // The future's destructor waits for run to return, so the 10 s bound ends the test
                // only if the task honours the exit request.
                auto done = std::async(std::launch::async, [this] { saveTask().run(); });
                if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                {
                    saveTask().signalThreadShouldExit();
                    ADD_FAILURE() << "the save never ended";
                }
            }
            else
            {
                saveTask().run();
            }
            // The writer and bypass are cleared before the file is closed, as the save command
            // does once its task ends.
            saveTask().writer = nullptr;
            renderBypass() = false;
        }
        return closeOutputFile();
    }

    /** Saves into a new file with fresh engines (a reset keeps what the last run left of the
        parameters) and reads it back. */
    FileAudio saveFresh(const juce::String& name)
    {
        // Loading the file again resets the loop points, so they are read first and set back
        // afterwards.
        const auto start = player().loopStart.load();
        const auto end = player().loopEnd.load();
        EXPECT_TRUE(view->loadFile(currentFilePath()));
        player().setLoopStart(start);
        player().setLoopEnd(end);
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(save(file));
        return readFile(file);
    }
};
} // namespace

TEST_F(SaveTask, HoldsTheLoopRegionOnceAndTheTailsWithTheLoopButtonKept)
{
    struct Case
    {
        int channels;
        double device;
    };
    for (const auto& c : {Case{2, 48000.0}, Case{1, 44100.0}})
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.device << " Hz");
        startDevice(c.device);
        const auto sample = voiceLike(c.channels, static_cast<int>(c.device), c.device);
        load("voice.wav", sample, c.device);
        // From a quarter to three quarters of a second. At 48000 Hz that is frames 12000 to 36000,
        // which is 24000 frames.
        const int start = static_cast<int>(c.device / 4), end = static_cast<int>(c.device * 3 / 4);
        player().setLoopStart(start);
        player().setLoopEnd(end);
        ASSERT_TRUE(loopButton().getToggleState());

        const auto saved = saveFresh("saved.wav");
        ASSERT_TRUE(saved.ok);
        EXPECT_EQ(saved.bitsPerSample, 16);
        EXPECT_EQ(saved.sampleRate, c.device);
        EXPECT_EQ(saved.audio.getNumChannels(), c.channels);

        juce::AudioBuffer<float> region(c.channels, end - start);
        for (int ch = 0; ch < c.channels; ++ch)
            region.copyFrom(ch, 0, sample, ch, start, end - start);
        // Aligns the saved audio with the region to find the lag the engines add and how closely
        // the two match.
        const auto alignment = align(saved.audio, region, 4096);
        EXPECT_GT(alignment.correlation, 0.99);
        // Once: a second pass would at least double the length.
        EXPECT_GE(saved.length, region.getNumSamples() + alignment.lag - 512);
        // The upper bound allows up to two blocks of tail past the region and its lag.
        EXPECT_LE(saved.length, region.getNumSamples() + alignment.lag + 2 * MyTask::blockFrames);

        // The save must keep looping and the loop button on, and leave the player stopped.
        EXPECT_TRUE(player().looping.load());
        EXPECT_TRUE(loopButton().getToggleState());
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    }
}

TEST_F(SaveTask, ASpeedInTheReverseRangeSavesTheRegionBackwards)
{
    // 300 Hz rising to 1,500 Hz over one second.
    load("chirp.wav", chirp(1, 48000, 48000.0, 300.0, 1500.0), 48000.0);
    struct Case
    {
        float speedControl;
        bool falling;
        double lengthRatio;
    };
    // Speed 0 plays forwards at the same length. -24 reverses at the same length, and -18 reverses
    // at twice the length.
    for (const auto& c : {Case{0.0f, false, 1.0}, Case{-24.0f, true, 1.0}, Case{-18.0f, true, 2.0}})
    {
        SCOPED_TRACE(testing::Message() << "speed control " << c.speedControl);
        player().speedControl = c.speedControl;
        const auto saved = saveFresh("saved.wav");
        ASSERT_TRUE(saved.ok);
        EXPECT_NEAR(static_cast<double>(saved.length), 48000.0 * c.lengthRatio, 2048.0);

        // The frequency windows are 2048 frames centred near 20 % and 80 % of the saved length.
        const int fifth = static_cast<int>(saved.length / 5);
        const double early = frequency(saved.audio, 0, fifth - 1024, 2048, 48000.0);
        const double late = frequency(saved.audio, 0, 4 * fifth - 1024, 2048, 48000.0);
        // The chirp at 20 % and 80 % of its length: 540 Hz and 1,260 Hz.
        EXPECT_NEAR(c.falling ? late : early, 540.0, 30.0);
        EXPECT_NEAR(c.falling ? early : late, 1260.0, 30.0);
    }
}

TEST_F(SaveTask, PitchesEqualToAThousandthOfASemitoneSaveSetAAloneWhateverTheMix)
{
    load("voice.wav", voiceLike(1, 24000, 48000.0), 48000.0);
    // With set B's formant moved 12 semitones, any share of set B in the mix would change the
    // samples.
    player().formantB = 12.0f;
    player().pitchA = 0.0004f;

    struct Case
    {
        float pitchB;
        bool setAAlone;
    };
    for (const auto& c : {Case{0.0009f, true}, Case{0.0011f, false}})
    {
        SCOPED_TRACE(testing::Message() << "pitch B " << c.pitchB);
        player().pitchB = c.pitchB;
        player().mixAmount = 0.0f;
        const auto setA = saveFresh("a.wav");
        player().mixAmount = 1.0f;
        const auto mixed = saveFresh("mixed.wav");
        ASSERT_EQ(mixed.length, setA.length);

        // Counts the frames that differ at all, with no tolerance.
        int differing = 0;
        for (int i = 0; i < static_cast<int>(setA.length); ++i)
            differing += mixed.audio.getSample(0, i) != setA.audio.getSample(0, i) ? 1 : 0;
        if (c.setAAlone)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_GT(differing, setA.length / 2);
    }
}

TEST_F(SaveTask, ARunWhoseEnginesNeverMoveEndsAfterItsIdleBound)
{
    load("voice.wav", voiceLike(2, 4800, 48000.0), 48000.0);
    struct Case
    {
        const char* name;
        bool emptyRegion;
        int blocks;
    };
    // Stuck engines render exactly maxIdleBlocks blocks before the run gives up. An empty region
    // renders none.
    for (const auto& c : {Case{"stuck engines", false, MyTask::maxIdleBlocks}, Case{"empty region", true, 0}})
    {
        SCOPED_TRACE(c.name);
        auto stuck = std::make_unique<StuckEngine>(2);
        auto* engineA = stuck.get();
        player().engineA = std::move(stuck);
        player().engineB = std::make_unique<StuckEngine>(2);
        if (c.emptyRegion)
            player().loopEnd = player().loopStart.load();

        const auto file = folder.getChildFile("idle.wav");
        // Run bounded, so a run that never ends fails the test instead of hanging it.
        EXPECT_TRUE(save(file, true));
        EXPECT_EQ(engineA->blocks.load(), c.blocks);
        EXPECT_EQ(readFile(file).length, 0);
        EXPECT_TRUE(player().looping.load());
        // Reloading replaces the stuck engines with real ones before the next case.
        ASSERT_TRUE(view->loadFile(currentFilePath()));
    }
}

TEST_F(SaveTask, AFullDiskEndsTheSaveEarlyAndKeepsTheFramesThatReachedTheDisk)
{
    load("voice.wav", voiceLike(2, 48000, 48000.0), 48000.0);
    const auto file = folder.getChildFile("full.wav");
    // A 32 KiB limit on file size, lifted when the FileSizeLimit leaves scope.
    constexpr juce::int64 diskBytes = 32 * 1024;
    bool complete = true;
    {
        const FileSizeLimit limit(diskBytes);
        complete = save(file);
    }
    EXPECT_FALSE(complete);
    // Ended on the failed write, long before the region's end.
    EXPECT_NE(player().transportState.load(), TransportState::stopped);
    // Half the 48000-frame sample is 24000. The failed write ended the render well before that
    // point.
    EXPECT_LT(player().positionA.load(), 24000);
    player().stopImmediately();

    // The start of the same save made whole, frame for frame.
    const auto kept = readFile(file);
    const auto whole = saveFresh("whole.wav");
    ASSERT_TRUE(kept.ok);
    ASSERT_TRUE(whole.ok);
    // At 4 bytes per 16-bit stereo frame, (32768 − 104) / 4 gives 8166 frames.
    const auto frames = (diskBytes - 104) / 4;
    EXPECT_EQ(kept.length, frames);
    ASSERT_GT(whole.length, frames);
    // Every kept frame must equal the same frame of the complete save, sample for sample.
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < static_cast<int>(frames); ++i)
            differing += kept.audio.getSample(c, i) != whole.audio.getSample(c, i) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    // The kept frames are not silence, so the equality above is not two runs of zeros.
    EXPECT_GT(kept.audio.getRMSLevel(0, 0, static_cast<int>(frames)), 0.01f);
}
