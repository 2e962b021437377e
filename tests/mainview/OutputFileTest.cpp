/*
 * Tests the WAV output path: `WavBlockWriter` files built block by block, and the main view's
 * stream recording that feeds one from rendered audio. Writer tests check that an old file is
 * replaced, that the file on disk is readable after every block, that it matches JUCE's own WAV
 * writer byte for byte below the RIFF limit, that it turns RF64 past the limit, and that a
 * `FileSizeLimit` too small for the audio fails the writer while keeping the whole frames already
 * written. Stream tests set `streamWriter()` before pressing play, render blocks by hand, and rely
 * on pumping messages or calling the timer to close the writer.
 */
#include "AudioPathTest.h"
#include "FileSizeLimit.h"

#include <cmath>

using namespace MainViewSignals;

namespace
{
using StreamFile = AudioPathTest;
using OutputFile = AudioPathTest;

// Tolerance for comparing a float signal with its 16-bit reading: one quantisation step, with 1%
// slack for float rounding.
constexpr float oneStep = 1.0f / 32768.0f; // one step of a 16-bit file

/** `blocks` blocks of a 0.5-amplitude tone, 512 frames each, `channels` channels. */
juce::AudioBuffer<float> toneBlocks(int channels, int blocks)
{
    // Always 48 kHz and 440 Hz; for example 3 blocks give 1,536 frames.
    return tone(channels, blocks * 512, 48000.0, 440.0);
}

/** Largest difference between `file`'s audio and the first channels of `expected`. */
float largestDifference(const FileAudio& file, const juce::AudioBuffer<float>& expected)
{
    // Loops over the file's channels and samples only, so `expected` must have at least as many of
    // each; a mono file is checked against channel 0 of a stereo `expected`.
    float largest = 0.0f;
    for (int c = 0; c < file.audio.getNumChannels(); ++c)
        for (int i = 0; i < file.audio.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(file.audio.getSample(c, i) - expected.getSample(c, i)));
    return largest;
}

// Used to turn byte counts into frame counts: a 64 KiB limit leaves 65,536 - 104 = 65,432 bytes,
// 16,358 stereo frames of 4 bytes.
constexpr juce::int64 headerBytes = 104; // JUCE's WAV header, RIFF or RF64

/** `audio` written at 48,000 Hz by JUCE's own WAV writer into `file`, with the channel layout
    the output files use. */
void writeWithJuce(const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // `juce::FileOutputStream` writes after whatever an existing file holds, so the reference left
    // from a previous loop pass must go first.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer owns the stream; 16 bits and an empty metadata set, as the byte-for-byte
    // comparison needs identical settings.
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        new juce::FileOutputStream(file), 48000.0,
        juce::AudioChannelSet::canonicalChannelSet(audio.getNumChannels()), 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    // The header is finished when the writer is destroyed, so the reference is only complete once
    // this helper returns.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

/** Writes `audio` in blocks of 512 frames (the last one shorter) until a write fails; returns
    the frames accepted. */
int writeBlocks(WavBlockWriter& writer, const juce::AudioBuffer<float>& audio)
{
    // Counts frames only after a write succeeds, so a failed block adds nothing and the result
    // falls short of the buffer's length.
    int done = 0;
    while (done < audio.getNumSamples())
    {
        // 3,684 frames give seven blocks of 512 and a last one of 100.
        const int frames = std::min(512, audio.getNumSamples() - done);
        // A fresh buffer per block, so the writer sees exactly `frames` samples per channel.
        juce::AudioBuffer<float> one(audio.getNumChannels(), frames);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            one.copyFrom(c, 0, audio, c, done, frames);
        if (!writer.write(one, frames))
            break;
        done += frames;
    }
    return done;
}

/** Frames among the first `frames` of `a` and `b` that differ in any channel, counting frames
    either lacks. */
juce::int64 differingFrames(const FileAudio& a, const FileAudio& b, juce::int64 frames)
{
    // Channel counts that differ make every frame count as differing.
    if (a.audio.getNumChannels() != b.audio.getNumChannels())
        return frames;
    // Frames past the shorter file count too: with `frames` 1,000 and lengths 900 and 950, 100
    // differ before any sample is compared.
    juce::int64 differing = std::max<juce::int64>(0, frames - std::min(a.length, b.length));
    for (int i = 0; i < std::min<juce::int64>(frames, std::min(a.length, b.length)); ++i)
        for (int c = 0; c < a.audio.getNumChannels(); ++c)
            if (a.audio.getSample(c, i) != b.audio.getSample(c, i))
            {
                ++differing;
                // One differing frame is counted once, however many of its channels differ.
                break;
            }
    return differing;
}

/** `file` as sox reads it, converted to a plain WAV beside it and read back with JUCE. */
FileAudio readWithSox(const juce::File& file)
{
    // For `rf64.wav` the copy is `rf64-sox.wav`, deleted first so a stale copy from an earlier
    // pass is never read.
    const auto copy = file.getSiblingFile(file.getFileNameWithoutExtension() + "-sox.wav");
    copy.deleteFile();
    juce::ChildProcess sox;
    // A failure to start sox, a run over 60 seconds or a nonzero exit all give a default
    // `FileAudio`.
    if (!sox.start(juce::StringArray{"sox", file.getFullPathName(), copy.getFullPathName()}) ||
        !sox.waitForProcessToFinish(60000) || sox.getExitCode() != 0)
        return {};
    return readFile(copy);
}

// True when the modal component has this name; it is then dismissed so later pumping is not held
// by it.
bool modalBoxTitled(const juce::String& title)
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    if (modal == nullptr || modal->getName() != title)
        return false;
    modal->exitModalState(0);
    return true;
}
} // namespace

TEST_F(StreamFile, HoldsEveryBlockRenderedFromStartToTheEndOfDrainingAndNothingWhilePaused)
{
    // The cases cover mono, a file rate that differs from the device and a device slower than the
    // file; the written file always takes the device rate.
    struct Case
    {
        int channels;
        double fileRate;
        double device;
    };
    for (const auto& c : {Case{1, 48000.0, 48000.0}, Case{2, 44100.0, 48000.0}, Case{2, 48000.0, 44100.0}})
    {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, " << c.fileRate << " Hz on " << c.device);
        startDevice(c.device);
        ASSERT_TRUE(view->loadFile(writeTone("tone.wav", c.fileRate, c.channels, 0.3, 440.0)));
        // Looping off lets playback reach the end, drain and stop by itself.
        loopButton().setToggleState(false, juce::sendNotification);
        player().pitchB = 4.0f;
        player().mixAmount = 0.3f;

        const auto output = folder.getChildFile("stream.wav");
        // Installed before play starts, so the recording must begin with the first rendered block.
        streamWriter() = WavBlockWriter::create(wavFormat(), output, deviceRate, c.channels);
        ASSERT_NE(streamWriter(), nullptr);
        pressPlay();
        pump(10);
        EXPECT_EQ(streamButton().getButtonText(), "RECORDING");

        juce::AudioBuffer<float> expected(2, 0);
        int pausedBlocks = 0;
        // At most 200 blocks; the loop ends as soon as the transport reports stopped.
        for (int b = 0; b < 200 && player().transportState.load() != TransportState::stopped; ++b)
        {
            // Pauses at block 10 and resumes at block 15, so blocks 10 to 14 are paused: the five
            // counted below.
            if (b == 10 || b == 15)
                pauseButton().setToggleState(b == 10, juce::sendNotification);
            // Read before rendering, so a block rendered while paused is left out of `expected`.
            const bool heard = !player().paused.load();
            pausedBlocks += heard ? 0 : 1;
            renderBlock();
            if (!heard)
                continue;
            // Grows by one block keeping the contents already copied.
            expected.setSize(2, expected.getNumSamples() + blockSize, true);
            for (int ch = 0; ch < 2; ++ch)
                expected.copyFrom(ch, expected.getNumSamples() - blockSize, block, ch, 0, blockSize);
        }
        ASSERT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_EQ(pausedBlocks, 5);
        // Blocks rendered after the stop must not reach the file, or its length would exceed
        // `expected`.
        play(3);

        // The stop's change message closes the file.
        pump(20);
        EXPECT_EQ(streamWriter(), nullptr);
        EXPECT_EQ(streamButton().getButtonText(), "stream output");

        const auto written = readFile(output);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.bitsPerSample, 16);
        EXPECT_EQ(written.sampleRate, c.device);
        EXPECT_EQ(written.audio.getNumChannels(), c.channels);
        EXPECT_EQ(written.length, expected.getNumSamples());
        EXPECT_LE(largestDifference(written, expected), oneStep * 1.01f);
        // Rules out a silent `expected`, which would make the comparison pass trivially.
        EXPECT_GT(expected.getRMSLevel(0, 0, expected.getNumSamples()), 0.2f);
    }
}

TEST_F(OutputFile, PathsThatCannotBeWrittenGiveNoWriter)
{
    const auto plain = folder.getChildFile("plain.txt");
    plain.replaceWithText("a file, not a folder");
    // A path under /proc, a path inside a regular file, and the folder itself.
    for (const auto& path : {juce::File("/proc/dravel-test/out.wav"), plain.getChildFile("out.wav"), folder})
    {
        SCOPED_TRACE(path.getFullPathName());
        EXPECT_EQ(WavBlockWriter::create(wavFormat(), path, 48000.0, 2), nullptr);
    }
    // The failed attempt must leave the regular file in the way untouched.
    EXPECT_EQ(plain.loadFileAsString(), "a file, not a folder");

    // A disk too full for the header.
    const auto full = folder.getChildFile("full.wav");
    {
        // 50 bytes is less than the 104-byte header, so creation itself fails and must leave no
        // file behind.
        const FileSizeLimit limit(50);
        EXPECT_EQ(WavBlockWriter::create(wavFormat(), full, 48000.0, 2), nullptr);
    }
    EXPECT_FALSE(full.exists());
}

TEST_F(OutputFile, AnExistingFileIsReplacedNeverAppendedTo)
{
    const auto file = folder.getChildFile("old.wav");
    // 1 MiB of random bytes, far more than the new file needs, so any leftover tail would show in
    // the size.
    juce::MemoryBlock old(1 << 20);
    juce::Random(5).fillBitsRandomly(old.getData(), old.getSize());
    file.replaceWithData(old.getData(), old.getSize());

    const auto tone = toneBlocks(2, 3);
    auto writer = WavBlockWriter::create(wavFormat(), file, 48000.0, 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->write(tone, tone.getNumSamples()));
    EXPECT_TRUE(WavBlockWriter::close(std::move(writer)));

    // 1,536 stereo frames take 6,144 bytes, so the file must stay under 6,288 bytes.
    EXPECT_LT(file.getSize(), 44 + tone.getNumSamples() * 4 + 100);
    const auto written = readFile(file);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.length, tone.getNumSamples());
    EXPECT_LE(largestDifference(written, tone), oneStep * 1.01f);
}

TEST_F(OutputFile, TheFileOnDiskIsCompleteAfterEveryBlock)
{
    const auto file = folder.getChildFile("growing.wav");
    const auto tone = toneBlocks(1, 4);
    auto writer = WavBlockWriter::create(wavFormat(), file, 48000.0, 1);
    ASSERT_NE(writer, nullptr);
    for (int b = 0; b < 4; ++b)
    {
        juce::AudioBuffer<float> one(1, 512);
        one.copyFrom(0, 0, tone, 0, b * 512, 512);
        ASSERT_TRUE(writer->write(one, 512));
        // As a process killed now would leave it.
        const auto onDisk = readFile(file);
        ASSERT_TRUE(onDisk.ok);
        EXPECT_EQ(onDisk.length, (b + 1) * 512);
        EXPECT_LE(largestDifference(onDisk, tone), oneStep * 1.01f);
    }
    EXPECT_TRUE(WavBlockWriter::close(std::move(writer)));
}

TEST_F(OutputFile, BelowTheRiffLimitTheFileIsWhatJucesOwnWriterMakesByteForByte)
{
    for (const int channels : {1, 2, 3})
    {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        // 7 * 512 + 100 frames make the last block partial; three channels cover a layout beyond
        // stereo.
        const auto tone = MainViewSignals::tone(channels, 7 * 512 + 100, 48000.0, 440.0);
        const auto file = folder.getChildFile("blocks.wav");
        auto writer = WavBlockWriter::create(wavFormat(), file, 48000.0, channels);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writeBlocks(*writer, tone), tone.getNumSamples());
        EXPECT_TRUE(WavBlockWriter::close(std::move(writer)));

        const auto reference = folder.getChildFile("juce.wav");
        writeWithJuce(reference, tone);
        juce::MemoryBlock ours, theirs;
        ASSERT_TRUE(file.loadFileAsData(ours));
        ASSERT_TRUE(reference.loadFileAsData(theirs));
        // For two channels, 104 + 3,684 * 4 = 14,840 bytes.
        EXPECT_EQ(ours.getSize(), static_cast<size_t>(headerBytes + tone.getNumSamples() * channels * 2));
        EXPECT_TRUE(ours == theirs);
    }
}

TEST_F(OutputFile, PastTheRiffLimitTheHeaderTurnsRf64AndEveryFrameReadsBack)
{
    constexpr juce::uint64 limit = 32 * 1024;
    for (const int channels : {1, 2, 3})
    {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const int frameBytes = channels * 2;
        // Data twice the limit plus 77 frames, so the crossing falls mid-file: stereo gives 65,536
        // / 4 + 77 = 16,461 frames.
        const int length = static_cast<int>(2 * limit / static_cast<juce::uint64>(frameBytes)) + 77;
        const auto tone = MainViewSignals::tone(channels, length, 48000.0, 440.0);
        const auto file = folder.getChildFile("rf64.wav");
        auto writer = WavBlockWriter::create(wavFormat(), file, 48000.0, channels, limit);
        ASSERT_NE(writer, nullptr);

        // Whole after every block, the one that crosses the limit included.
        for (int done = 0; done < length;)
        {
            const int frames = std::min(512, length - done);
            juce::AudioBuffer<float> one(channels, frames);
            for (int c = 0; c < channels; ++c)
                one.copyFrom(c, 0, tone, c, done, frames);
            ASSERT_TRUE(writer->write(one, frames));
            done += frames;
            const auto onDisk = readFile(file);
            ASSERT_TRUE(onDisk.ok);
            ASSERT_EQ(onDisk.length, done);
        }
        EXPECT_TRUE(WavBlockWriter::close(std::move(writer)));

        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        EXPECT_EQ(bytes.getSize(), static_cast<size_t>(headerBytes + length * frameBytes));
        EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), 4), "RF64");

        const auto reference = folder.getChildFile("juce.wav");
        writeWithJuce(reference, tone);
        const auto expected = readFile(reference);
        // Both readings are compared with JUCE's writer's output of the same tone, sample for
        // sample.
        for (const auto& [reader, written] :
             {std::pair{"JUCE", readFile(file)}, std::pair{"sox", readWithSox(file)}})
        {
            SCOPED_TRACE(reader);
            ASSERT_TRUE(written.ok);
            EXPECT_EQ(written.sampleRate, 48000.0);
            EXPECT_EQ(written.bitsPerSample, 16);
            EXPECT_EQ(written.length, length);
            EXPECT_EQ(differingFrames(written, expected, length), 0);
        }
    }
}

// Each file must keep exactly the whole frames that fit in `diskBytes` after the header, and a
// writer with nothing whole on disk must leave no file.
TEST_F(OutputFile, AFullDiskFailsTheWriterAndKeepsTheWholeFramesThatReachedTheDisk)
{
    struct Case
    {
        int channels;
        juce::uint64 rf64From;
        rlim_t diskBytes;
    };
    // Three channels leave a partial frame at the limit; the third case fails in an RF64 file,
    // the last one before a whole frame reached the disk.
    for (const auto& c :
         {Case{2, WavBlockWriter::riffLimit, 64 * 1024}, Case{3, WavBlockWriter::riffLimit, 64 * 1024},
          Case{2, 32 * 1024, 64 * 1024}, Case{2, WavBlockWriter::riffLimit, headerBytes + 3}})
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, RF64 from " << c.rf64From << " bytes, "
                                        << c.diskBytes << " bytes on disk");
        const auto file = folder.getChildFile("full.wav");
        const auto tone = MainViewSignals::tone(c.channels, 100 * 512, 48000.0, 440.0);
        bool complete = true;
        {
            // Scoped so the limit is lifted before the reference is written and the files are
            // read.
            const FileSizeLimit limit(c.diskBytes);
            auto writer = WavBlockWriter::create(wavFormat(), file, 48000.0, c.channels, c.rf64From);
            ASSERT_NE(writer, nullptr);
            EXPECT_LT(writeBlocks(*writer, tone), tone.getNumSamples());
            EXPECT_TRUE(writer->hasFailed());
            // Once failed, the writer refuses further blocks.
            EXPECT_FALSE(writer->write(tone, 512));
            complete = WavBlockWriter::close(std::move(writer));
        }
        EXPECT_FALSE(complete);

        const juce::int64 frameBytes = c.channels * 2;
        // Two channels on 64 KiB keep 65,432 / 4 = 16,358 frames; three keep 65,432 / 6 = 10,905
        // with 2 bytes dropped; the last case has 3 bytes, 0 frames.
        const auto kept = (static_cast<juce::int64>(c.diskBytes) - headerBytes) / frameBytes;
        if (kept == 0)
        {
            EXPECT_FALSE(file.exists());
            continue;
        }
        EXPECT_EQ(file.getSize(), headerBytes + kept * frameBytes);
        const auto reference = folder.getChildFile("juce.wav");
        writeWithJuce(reference, tone);
        const auto written = readFile(file);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.length, kept);
        EXPECT_EQ(differingFrames(written, readFile(reference), kept), 0);
    }
}

TEST_F(OutputFile, AStreamThatFailsIsClosedByTheTimerWhichResetsTheButtonAndTellsTheUser)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 2, 1.0, 440.0)));
    const auto file = folder.getChildFile("stream.wav");
    {
        // The limit stays only while blocks render; the timer below closes the file after it is
        // lifted.
        const FileSizeLimit limit(64 * 1024);
        streamWriter() = WavBlockWriter::create(wavFormat(), file, deviceRate, 2);
        ASSERT_NE(streamWriter(), nullptr);
        pressPlay();
        pump(10);
        ASSERT_EQ(streamButton().getButtonText(), "RECORDING");
        // Up to 300 blocks, stopping at the first that fails the writer.
        for (int b = 0; b < 300 && !streamWriter()->hasFailed(); ++b)
            renderBlock();
        ASSERT_TRUE(streamWriter()->hasFailed());
    }

    // Called directly rather than waited for: closing a failed stream is the timer's job.
    view->timerCallback();
    EXPECT_EQ(streamWriter(), nullptr);
    // What reached the disk stays, under a header that counts it.
    const auto kept = readFile(file);
    ASSERT_TRUE(kept.ok);
    // 16,358 stereo frames: header and data fill the 65,536 bytes exactly.
    EXPECT_EQ(kept.length, (64 * 1024 - headerBytes) / 4);
    EXPECT_EQ(file.getSize(), 64 * 1024);
    EXPECT_GT(kept.audio.getRMSLevel(0, 0, static_cast<int>(kept.length)), 0.2f);
    EXPECT_EQ(streamButton().getButtonText(), "stream output");
    EXPECT_EQ(streamButton().findColour(juce::TextButton::buttonColourId), juce::Colour(0xff2f4f4f));
    pump(20);
    // The box is checked only after pumping, as it appears once messages are delivered.
    EXPECT_TRUE(modalBoxTitled("Error saving file"));
    pump(20);

    // Playback goes on without the file.
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_GT(play(4).getRMSLevel(0, 0, 2048), 0.2f);
}
