/*
 * Tests loading audio files into the main view and how a change of the device's sample rate acts
 * on the sample already loaded. Each test writes or crafts files in the fixture's temporary folder
 * and calls view->loadFile or startDevice. It then checks the player's sample buffer, loop region,
 * engines, file name and buttons. For a refusal, a Snapshot taken before is compared with one
 * taken after, so the same buffer, engines and region must still be in place. ProbeFormat runs a
 * callback in the middle of a read, and a crafted meminfo given to AvailableMemory sets the memory
 * limit a load must fit in.
 */
#include "AudioPathTest.h"

#include "CraftedFiles.h"
#include "DravelState.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

using namespace MainViewSignals;

namespace
{
using LoadFile = AudioPathTest;
using DeviceRate = AudioPathTest;

/** A /proc/meminfo of a machine with `availableKb` kB available. */
juce::MemoryBlock craftedMeminfo(int availableKb)
{
    // MemFree and MemAvailable both carry availableKb so the two agree; MemTotal and Buffers are
    // fixed filler lines.
    const auto text = "MemTotal:       24682156 kB\nMemFree:        " + juce::String(availableKb) +
                      " kB\nMemAvailable:   " + juce::String(availableKb) +
                      " kB\nBuffers:          124100 kB\n";
    // Only the UTF-8 bytes are copied, with no terminating zero, as the contents of a real file
    // would be.
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** Whether one of JUCE's readers takes the file. */
bool opens(const juce::File& file)
{
    // A fresh manager with JUCE's basic formats, apart from the view's own manager, so a
    // ProbeFormat registered with the view is not seen here.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The reader is freed at once by the unique_ptr; only whether one was created counts.
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file)) != nullptr;
}

/** Files named *.probe: a second of a 2-channel 44,100 Hz tone, whose reader runs `duringRead`
    once, in the middle of the load, and keeps its answer. */
class ProbeFormat : public juce::AudioFormat
{
public:
    // answer stays empty until the first readSamples call.
    explicit ProbeFormat(std::function<bool()> probe)
        : juce::AudioFormat("Probe", ".probe"), duringRead(std::move(probe))
    {
    }

    juce::Array<int> getPossibleSampleRates() override
    {
        return {44100};
    }
    juce::Array<int> getPossibleBitDepths() override
    {
        return {32};
    }
    bool canDoStereo() override
    {
        return true;
    }
    bool canDoMono() override
    {
        return true;
    }

    // The reader is built whatever the stream holds, so any *.probe file, even 64 zero bytes,
    // opens as the same one-second tone; the flag is ignored because opening never fails.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* in, bool) override
    {
        return new Reader(in, *this);
    }

    using juce::AudioFormat::createWriterFor;
    // Writing is not offered.
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // Runs on the thread doing the load, from inside readSamples.
    std::function<bool()> duringRead;
    // Holds the first result of duringRead; empty if no sample was ever read.
    std::optional<bool> answer;

private:
    struct Reader : juce::AudioFormatReader
    {
        Reader(juce::InputStream* in, ProbeFormat& f) : juce::AudioFormatReader(in, "Probe"), format(f)
        {
            // These header fields alone decide what is loaded: 44,100 frames of stereo float at
            // 44,100 Hz, whatever the stream holds.
            sampleRate = 44100.0;
            bitsPerSample = 32;
            lengthInSamples = 44100;
            numChannels = 2;
            usesFloatingPointData = true;
        }

        bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start,
                         int numSamples) override
        {
            // Only the first block of a load runs the probe, so later blocks neither repeat it nor
            // overwrite its answer.
            if (!format.answer.has_value())
                format.answer = format.duringRead();
            // usesFloatingPointData makes the destination channels hold floats, hence the cast;
            // channels passed as null are skipped, and the phase follows the absolute frame start
            // + i so consecutive blocks continue one sine at amplitude 0.5.
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < numSamples; ++i)
                        reinterpret_cast<float*>(dest[c])[offset + i] =
                            0.5f * std::sin(0.0628f * static_cast<float>(start + i));
            return true;
        }

        // The reader writes its answer back into the format that created it, so that format must
        // outlive the reader.
        ProbeFormat& format;
    };
};

/** What a refused load must leave as it was. */
struct Snapshot
{
    // Keeps the read pointer of channel 0 and the engine addresses rather than their contents, so
    // an equal snapshot means the very same buffer and engines are still installed, not equal
    // copies.
    Snapshot(const WaveToDravel& p, juce::File path, juce::String name)
        : data(p.sampleBuffer.getReadPointer(0)), length(p.sampleBuffer.getNumSamples()),
          channels(p.sampleBuffer.getNumChannels()), engineA(p.engineA.get()), engineB(p.engineB.get()),
          loopStart(p.loopStart.load()), loopEnd(p.loopEnd.load()), currentFilePath(std::move(path)),
          fileName(std::move(name))
    {
    }

    // Every field must match; a load that rebuilt identical audio would still compare unequal
    // because the data pointer changes.
    bool operator==(const Snapshot& o) const
    {
        return data == o.data && length == o.length && channels == o.channels && engineA == o.engineA &&
               engineB == o.engineB && loopStart == o.loopStart && loopEnd == o.loopEnd &&
               currentFilePath == o.currentFilePath && fileName == o.fileName;
    }

    const float* data;
    int length;
    int channels;
    Dravel* engineA;
    Dravel* engineB;
    juce::int64 loopStart;
    juce::int64 loopEnd;
    juce::File currentFilePath;
    juce::String fileName;
};
} // namespace

// The expected length is the file's length divided by fileRate / deviceRate and truncated: on a
// 48,000 Hz device, a 0.25 s file at 44,100 Hz has 11,025 frames and gives 11,025 / 0.91875 =
// 12,000.
TEST_F(LoadFile, EveryFormatWrittenHereLoadsAtTheDeviceRate)
{
    for (const char* extension : {"wav", "aiff", "flac", "ogg"})
        for (const double fileRate : {22050.0, 44100.0, 48000.0})
        {
            SCOPED_TRACE(testing::Message() << extension << " at " << fileRate << " Hz");
            // Channel 0 at 441 Hz, channel 1 at 882 Hz.
            const auto file = writeTone(juce::String("tone-") + juce::String(fileRate) + "." + extension,
                                        fileRate, 2, 0.25, 441.0);
            ASSERT_TRUE(file.existsAsFile());
            const auto original = readFile(file);
            ASSERT_TRUE(original.ok);

            ASSERT_TRUE(view->loadFile(file));
            const auto& sample = player().sampleBuffer;
            // Computed the same way as in the view so that truncation matches frame for frame.
            const int expectedLength = static_cast<int>(static_cast<double>(original.length) / (fileRate / deviceRate));
            EXPECT_EQ(sample.getNumChannels(), 2);
            EXPECT_EQ(sample.getNumSamples(), expectedLength);
            // A new load sets the region to the whole sample.
            EXPECT_EQ(player().loopStart.load(), 0);
            EXPECT_EQ(player().loopEnd.load(), expectedLength);
            EXPECT_EQ(fileName(), file.getFileName());
            EXPECT_EQ(currentFilePath(), file);
            for (int channel = 0; channel < 2; ++channel)
            {
                // The frequency and level are measured over the middle half, from a quarter in,
                // away from edge effects of the conversion.
                const int middle = expectedLength / 4;
                EXPECT_NEAR(frequency(sample, channel, middle, expectedLength / 2, deviceRate),
                            441.0 * (channel + 1), 1.0);
                // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354; the 0.02 margin allows
                // for conversion and lossy Ogg coding.
                EXPECT_NEAR(sample.getRMSLevel(channel, middle, expectedLength / 2), 0.5 / std::sqrt(2.0),
                            0.02);
            }
            // A successful load enables each transport button.
            for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
                EXPECT_TRUE(button->isEnabled()) << button->getButtonText();
        }
}

TEST_F(LoadFile, ConvertedLengthsOfTheWorkedExamples)
{
    // One rate pair with the exact number of frames the conversion must give.
    struct Case
    {
        double fileRate;
        double device;
        int expected;
    };
    // One second each; the last quotient comes out just below 44,100 and is truncated.
    for (const auto& c :
         {Case{22050.0, 44100.0, 44100}, Case{44100.0, 48000.0, 48000}, Case{48000.0, 44100.0, 44099}})
    {
        SCOPED_TRACE(testing::Message() << c.fileRate << " Hz on " << c.device << " Hz");
        // The device restarts at c.device, which the load converts to.
        startDevice(c.device);
        const auto file = writeTone("tone.wav", c.fileRate, 1, 1.0, 440.0);
        // writeTone truncates rate × seconds, so one second gives exactly fileRate frames.
        ASSERT_EQ(readFile(file).length, static_cast<int>(c.fileRate));
        ASSERT_TRUE(view->loadFile(file));
        EXPECT_EQ(player().sampleBuffer.getNumSamples(), c.expected);
        EXPECT_EQ(player().loopEnd.load(), c.expected);
        // Measured between frame 1000 and 1000 frames before the end.
        EXPECT_NEAR(frequency(player().sampleBuffer, 0, 1000, c.expected - 2000, c.device), 440.0, 0.2);
        ASSERT_NE(player().engineA->state, nullptr);
        // The engine is set up for the device rate, stored as float.
        EXPECT_EQ(player().engineA->state->sampleRate, static_cast<float>(c.device));
    }
}

// When file and device rates match, no conversion runs: ASSERT_EQ on floats demands bit-exact
// copies.
TEST_F(LoadFile, AFileAtTheDeviceRateIsCopiedSampleForSample)
{
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        startDevice(rate);
        const auto signal = voiceLike(2, 10000, rate);
        load("voice.wav", signal, rate);
        const auto& sample = player().sampleBuffer;
        ASSERT_EQ(sample.getNumSamples(), signal.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ(sample.getSample(c, i), signal.getSample(c, i))
                    << "channel " << c << ", sample " << i;
    }
}

// The audio thread waits for the swap of sample and engines, never for a read or a conversion.
TEST_F(LoadFile, ADeviceBlockAskedForDuringTheReadIsServedAtOnceAndSilent)
{
    // A sample is loaded and playing first, so the block asked for during the read would be
    // audible if it came from the old sample.
    load("voice.wav", voiceLike(2, 48000, 48000.0), 48000.0);
    pressPlay();
    ASSERT_GT(renderBlock().getMagnitude(0, blockSize), 0.01f);

    // The lock the device takes around each callback.
    auto& lock = deviceManager().getAudioCallbackLock();
    // The device's thread takes the lock, then asks the view for a block.
    auto* probe = new ProbeFormat(
        [this, &lock] {
            // freeForOtherThreads tries the lock on another thread, so true means the lock was
            // free in the middle of the read and a block rendered while holding it was exactly
            // silent.
            return freeForOtherThreads(lock,
                                       [this] { return renderBlock().getMagnitude(0, blockSize) == 0.0f; });
        });
    // Registered with the view's manager so loadFile picks it for the .probe extension.
    formatManager().registerFormat(probe, false);
    // The bytes are never read; any content opens.
    const auto file = writeBytes(folder.getChildFile("tone.probe"), juce::MemoryBlock(64, true));

    ASSERT_TRUE(view->loadFile(file));
    // An empty answer would mean the probe never ran, and the test would prove nothing.
    ASSERT_TRUE(probe->answer.has_value());
    EXPECT_TRUE(*probe->answer);
    // The probe's 44,100 frames at 44,100 Hz come out as 48,000 frames at the device rate.
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 48000);
    EXPECT_EQ(player().loopEnd.load(), 48000);
}

TEST_F(LoadFile, RefusalsLeaveTheLoadedSampleItsRegionAndTheButtonsAsTheyWere)
{
    using namespace CraftedFiles;
    // A region of 100 to 2000 is set so a refusal that reset the region would show up in the
    // snapshot.
    const auto previous = writeTone("previous.wav", 48000.0, 2, 0.5, 300.0);
    ASSERT_TRUE(view->loadFile(previous));
    player().setLoopStart(100);
    player().setLoopEnd(2000);
    const Snapshot before(player(), currentFilePath(), fileName());

    const auto good = writeTone("good.wav", 44100.0, 1, 0.1, 440.0);
    const auto file = [this](const char* name) { return folder.getChildFile(name); };

    struct Case
    {
        const char* name;
        std::function<juce::File()> arrange;
        // Must agree with opens(): where JUCE would read the file, the refusal has to come from
        // the view.
        bool readable = true; // JUCE reads it: the view itself must refuse it
    };
    const std::vector<Case> cases = {
        // 51,200 samples at 1 Hz would become 2.46e9 samples at 48 kHz: more than an int counts.
        {"1 Hz WAV",
         [&] {
             return writeBytes(file("slow.wav"), wave({fmt({1, 1, 1, 16}), data(102400)}));
         }},
        {"9 channels",
         [&] {
             // 86,400 data bytes are 4,800 frames of 9 channels at 2 bytes each; JUCE reads it, so
             // the channel count itself is refused.
             return writeBytes(file("nine.wav"), wave({fmt({1, 9, 48000, 16}), data(9 * 2 * 4800)}));
         }},
        {"random bytes named .wav",
         [&]
         {
             juce::MemoryBlock noise(5000);
             // A fixed seed gives the same noise on each run.
             juce::Random(3).fillBitsRandomly(noise.getData(), noise.getSize());
             return writeBytes(file("noise.wav"), noise);
         },
         false},
        {"header cut short",
         [&]
         {
             juce::MemoryBlock whole;
             good.loadFileAsData(whole);
             // 30 bytes is far too short for JUCE to parse as a WAV header.
             whole.setSize(30);
             return writeBytes(file("cut.wav"), whole);
         },
         false},
        {"missing file", [&] { return file("missing.wav"); }, false},
        {"no format for the extension",
         [&]
         {
             // Same contents under an extension no registered format claims.
             good.copyFileTo(file("good.xyz"));
             return file("good.xyz");
         },
         false},
        // 0.1 s at 44.1 kHz takes 37 KB as floats with the conversion.
        {"more memory than is available",
         [&]
         {
             // 40 kB available gives 0.75 × 40 × 1024 = 30,720 usable bytes; the file needs 4,410
             // floats read plus 4,800 converted, 36,840 bytes.
             availableMemory() = AvailableMemory(writeBytes(file("meminfo"), craftedMeminfo(40)));
             return good;
         }},
        {"no audio device",
         [&]
         {
             // A sample rate of 0 stands for no device.
             player().sampleRate = 0.0;
             return good;
         }},
        {"device at 31,999 Hz",
         [&]
         {
             // One hertz below the lowest supported rate.
             player().sampleRate = 31999.0;
             return good;
         }},
        {"device at 196,001 Hz",
         [&]
         {
             // One hertz above the highest supported rate.
             player().sampleRate = 196001.0;
             return good;
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // arrange may change the player's rate or the memory limit; both are restored at the end
        // of each case.
        const auto target = c.arrange();
        EXPECT_EQ(opens(target), c.readable);

        // Playing beforehand, so the checks can see that a refusal stops playback.
        pressPlay();
        pump(10);
        ASSERT_EQ(playButton().getButtonText(), "stop");
        // Refused before anything is read: a file the machine cannot hold must not be tried.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(view->loadFile(target));
        // The two-second bound catches a load that starts reading or allocating before it refuses.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

        EXPECT_TRUE(Snapshot(player(), currentFilePath(), fileName()) == before);
        // A refusal stops the transport but keeps the buttons enabled, since the previous sample
        // stays loaded.
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_EQ(playButton().getButtonText(), "play");
        EXPECT_FALSE(playButton().getToggleState());
        for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
            EXPECT_TRUE(button->isEnabled()) << button->getButtonText();

        // Restore the device rate and the real memory limit so the next case starts from the same
        // state.
        player().sampleRate = deviceRate;
        availableMemory() = AvailableMemory();
        pump(10);
    }

    // The sample is still there to play.
    pressPlay();
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    // The 300 Hz tone at amplitude 0.5 has an RMS near 0.354, well above 0.2.
    EXPECT_GT(play(10).getRMSLevel(0, 2560, 2560), 0.2f);
}

TEST_F(LoadFile, WhileASaveRunsALoadIsRefusedBeforeItTouchesAnything)
{
    ASSERT_TRUE(view->loadFile(writeTone("previous.wav", 48000.0, 2, 0.5, 300.0)));
    pressPlay();
    freezeButton().setToggleState(true, juce::sendNotification);
    pump(10);
    const Snapshot before(player(), currentFilePath(), fileName());

    // With renderBypass set, the view counts as saving and must refuse before changing anything.
    renderBypass() = true;
    EXPECT_FALSE(view->loadFile(writeTone("good.wav", 44100.0, 1, 0.1, 440.0)));
    renderBypass() = false;

    EXPECT_TRUE(Snapshot(player(), currentFilePath(), fileName()) == before);
    // Playback and freeze carry on as they were: the refused load did not even stop the transport.
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_TRUE(player().frozen.load());
    EXPECT_TRUE(freezeButton().getToggleState());
    EXPECT_EQ(playButton().getButtonText(), "stop");
    player().stopImmediately();
    pump(10);
}

TEST_F(LoadFile, WithoutAnAudioDeviceNothingLoadsAndPlayStaysDisabled)
{
    // The old view is destroyed first; the new one starts with no device, since the fixture leaves
    // ALSA with an empty configuration.
    view.reset();
    view = std::make_unique<MainContentComponent>();
    ASSERT_EQ(player().sampleRate, 0.0);
    EXPECT_FALSE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.1, 440.0)));
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 0);
    EXPECT_EQ(player().engineA, nullptr);
    EXPECT_TRUE(fileName().isEmpty());
    EXPECT_EQ(currentFilePath(), juce::File());
    // With nothing loaded and no device, each transport button stays disabled.
    for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
        EXPECT_FALSE(button->isEnabled()) << button->getButtonText();
}

TEST_F(LoadFile, AnEmptyWavLoadsWithAnEmptyRegionThatPlayRefuses)
{
    using namespace CraftedFiles;
    // A valid WAV header with a data chunk of zero bytes.
    const auto empty = writeBytes(folder.getChildFile("empty.wav"), wave({fmt({1, 2, 48000, 16}), data(0)}));
    ASSERT_TRUE(readFile(empty).ok);
    ASSERT_TRUE(view->loadFile(empty));
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 0);
    EXPECT_EQ(player().loopStart.load(), 0);
    EXPECT_EQ(player().loopEnd.load(), 0);
    pressPlay();
    // Play is refused on an empty region: the transport stays stopped and the block is silent from
    // frame 0.
    EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    EXPECT_TRUE(silentFrom(renderBlock(), 0));
}

TEST_F(LoadFile, AFileCutShortInItsAudioLoadsTheFramesItHolds)
{
    const auto whole = writeTone("whole.wav", 48000.0, 1, 0.5, 440.0);
    juce::MemoryBlock bytes;
    whole.loadFileAsData(bytes);
    // Half a second of 16-bit mono at 48 kHz is 24,000 frames of 2 bytes, so what precedes the
    // last 48,000 bytes counts as the header.
    const auto headerBytes = bytes.getSize() - 24000 * 2;
    // Keeps the header and the first 12,000 frames.
    bytes.setSize(headerBytes + 12000 * 2);
    const auto cut = writeBytes(folder.getChildFile("cut.wav"), bytes);

    ASSERT_TRUE(view->loadFile(cut));
    const auto& sample = player().sampleBuffer;
    ASSERT_EQ(sample.getNumSamples(), 12000);
    EXPECT_EQ(player().loopEnd.load(), 12000);
    const auto original = readFile(whole);
    // Rates match, so the kept frames equal the first 12,000 of the whole file exactly.
    for (int i = 0; i < 12000; ++i)
        ASSERT_EQ(sample.getSample(0, i), original.audio.getSample(0, i)) << i;
}

TEST_F(LoadFile, DamagedOrCraftedWavAndAiffFilesAreRefusedOrLoadOnlyTheFramesTheyHold)
{
    using namespace CraftedFiles;
    const auto previous = writeTone("previous.wav", 48000.0, 2, 0.5, 300.0);
    ASSERT_TRUE(view->loadFile(previous));

    // A frames value of -1 marks a case the view must refuse.
    constexpr int refused = -1;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int frames; // loaded at the device rate, or refused
    };
    const std::vector<Case> cases = {
        // JUCE's readers divide by zero, loop for ever or allocate without end on these.
        {"AIFF of 0 bits without sound", form("AIFF", {comm(1, 1000, 0, 48000)}), refused},
        {"AIFF of 4 bits without sound", form("AIFF", {comm(1, 1000, 4, 48000)}), refused},
        {"AIFF of 65,535 bits", form("AIFF", {comm(2, 1000, 65535, 48000), ssnd(4000)}), refused},
        {"WAV of 65 bits at 1 Hz, byte rate 0x20000000, data size 0xffffffff",
         wave({fmt({1, 1, 1, 65, 8, 0x20000000}), data(4000, 0xffffffff)}), refused},
        {"WAV with a LIST/adtl chunk running past the end",
         wave({fmt({}), data(4000),
               chunk("LIST", Bytes().id("adtl").id("labl").u32(4).u32(1).block(), false, 0x7ffffff0)}),
         refused},
        {"WAV with a cue chunk of size and count 0x7fffffff",
         wave({fmt({}), data(4000),
               chunk("cue ", Bytes().u32(0x7fffffff).zeros(24).block(), false, 0x7fffffff)}),
         refused},
        // Tiny files that claim hours.
        {"38-byte AIFF claiming 200 M frames without sound", form("AIFF", {comm(1, 200000000, 16, 48000)}),
         refused},
        {"17 KB WAV at 1 Hz", wave({fmt({1, 1, 1, 16}), data(17000)}), refused},
        {"44-byte WAV claiming 0x40000000 data bytes", wave({fmt({}), data(0, 0x40000000)}), 0},
        {"44-byte WAV claiming 0xffffffff data bytes", wave({fmt({1, 2, 48000, 16}), data(0, 0xffffffff)}),
         0},
        {"WAV cut short", wave({fmt({}), data(2001, 96000)}), 1000},
        {"AIFF cut short", form("AIFF", {comm(1, 48000, 16, 48000), ssnd(2001, 96000)}), 1000},
        // Bit depths the readers leave the buffer unwritten for, or read as floats.
        {"12-bit WAV of zeros", wave({fmt({1, 1, 48000, 12, 2}), chunk("data", Bytes().zeros(4000).block())}),
         refused},
        {"12-bit AIFF", form("AIFF", {comm(1, 2000, 12, 48000), ssnd(4000)}), refused},
        {"float tag on 16-bit data", wave({fmt({3, 1, 48000, 16}), data(4000)}), refused},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // JUCE picks the reader by the extension.
        const bool aiff = std::memcmp(c.bytes.getData(), "FORM", 4) == 0;
        const auto file = writeBytes(folder.getChildFile(aiff ? "crafted.aiff" : "crafted.wav"), c.bytes);
        const Snapshot before(player(), currentFilePath(), fileName());
        // A refused case must leave the snapshot unchanged and the previous sample still playable.
        if (c.frames == refused)
        {
            EXPECT_FALSE(view->loadFile(file));
            EXPECT_TRUE(Snapshot(player(), currentFilePath(), fileName()) == before);
            pressPlay();
            ASSERT_EQ(player().transportState.load(), TransportState::playing);
            EXPECT_GT(play(10).getRMSLevel(0, 2560, 2560), 0.2f);
            player().stopImmediately();
            pump(10);
            continue;
        }

        ASSERT_TRUE(view->loadFile(file));
        const auto& sample = player().sampleBuffer;
        ASSERT_EQ(sample.getNumSamples(), c.frames);
        EXPECT_EQ(player().loopEnd.load(), c.frames);
        // The square wave the file holds, to its last frame: 0x4040 and 0xc0c0.
        for (int ch = 0; ch < sample.getNumChannels(); ++ch)
            for (int i = 0; i < c.frames; ++i)
                ASSERT_NEAR(std::abs(sample.getSample(ch, i)), 0.5f, 0.01f) << i;
        // Reload the previous sample so every case starts from the same snapshot.
        ASSERT_TRUE(view->loadFile(previous));
    }
}

TEST_F(LoadFile, SamplesThatAreNotFiniteLoadAsZeroAndTheOutputStaysFiniteWithinFullScale)
{
    const float huge = 3e38f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Spike
    {
        int at;
        float value;
        float loaded;
    };
    // NaN and infinities must load as 0, while finite values, however large, pass through
    // unchanged.
    const Spike spikes[] = {{1000, nan, 0.0f},  {2000, inf, 0.0f},    {3000, -inf, 0.0f},
                            {4000, huge, huge}, {5000, -huge, -huge}, {6000, 2.0f, 2.0f}};

    for (const double fileRate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(fileRate);
        // A float file may hold honest audio beyond full scale too.
        auto signal = tone(1, 24000, fileRate, 440.0);
        // Amplitude 1.5, so clipping at the output is exercised by ordinary audio and not only by
        // the spikes.
        signal.applyGain(3.0f);
        for (const auto& s : spikes)
            signal.setSample(0, s.at, s.value);
        load("spikes.wav", signal, fileRate);

        const auto& sample = player().sampleBuffer;
        for (int i = 0; i < sample.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(sample.getSample(0, i))) << i;
        // Only without conversion can the loaded samples be compared value for value.
        if (fileRate == deviceRate)
        {
            auto expected = signal;
            for (const auto& s : spikes)
                expected.setSample(0, s.at, s.loaded);
            for (int i = 0; i < sample.getNumSamples(); ++i)
                ASSERT_EQ(sample.getSample(0, i), expected.getSample(0, i)) << i;
        }

        pressPlay();
        const auto out = play(60);
        int beyondFullScale = 0;
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                ASSERT_TRUE(std::isfinite(out.getSample(c, i))) << c << ", " << i;
                // Every output sample stays finite and within ±1.
                ASSERT_LE(std::abs(out.getSample(c, i)), 1.0f) << c << ", " << i;
                // Counts samples clipped exactly at full scale.
                beyondFullScale += std::abs(out.getSample(c, i)) == 1.0f;
            }
        // The tone at 1.5 comes out clipped at full scale.
        EXPECT_GT(beyondFullScale, 1000);
        EXPECT_GT(out.getRMSLevel(0, 12000, 10000), 0.7f);
        player().stopImmediately();
        pump(10);
    }
}

TEST_F(LoadFile, ALoadOrAConversionIsRefusedWhenTheAvailableMemoryCannotHoldIt)
{
    const auto meminfo = writeBytes(folder.getChildFile("meminfo"), craftedMeminfo(600));
    // 0.75 × 600 × 1024 = 460,800 usable bytes.
    EXPECT_EQ(AvailableMemory(meminfo).usableBytes(), 0.75 * 600 * 1024);
    // Without the line, the machine's whole memory stands for it.
    const auto noLine = writeBytes(folder.getChildFile("no-line"), juce::MemoryBlock("MemTotal: 1 kB\n", 15));
    // With no MemAvailable line, three quarters of the machine's memory, in megabytes × 1,048,576,
    // is used instead.
    EXPECT_EQ(AvailableMemory(noLine).usableBytes(),
              0.75 * juce::SystemStats::getMemorySizeInMegabytes() * 1048576.0);
    // The default reads the real machine.
    EXPECT_GT(AvailableMemory().usableBytes(), 0.0);

    // 0.5 s of stereo at 48 kHz, copied: 384,000 bytes as floats, within three quarters of the
    // 600 kB available (460,800 bytes).
    const auto file = writeTone("tone.wav", 48000.0, 2, 0.5, 440.0);
    availableMemory() = AvailableMemory(meminfo);
    ASSERT_TRUE(view->loadFile(file));
    const Snapshot before(player(), currentFilePath(), fileName());

    // 1 s needs 768,000 bytes.
    EXPECT_FALSE(view->loadFile(writeTone("longer.wav", 48000.0, 2, 1.0, 440.0)));
    EXPECT_TRUE(Snapshot(player(), currentFilePath(), fileName()) == before);

    // At 96 kHz the file cannot be read again, and the conversion in memory needs 576,000 bytes.
    ASSERT_TRUE(file.deleteFile());
    startDevice(96000.0);
    // The 24,000 frames at 48 kHz stay, but no engine is left to play them and play is disabled.
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 24000);
    EXPECT_EQ(player().engineA, nullptr);
    EXPECT_FALSE(playButton().isEnabled());

    availableMemory() = AvailableMemory();
    startDevice(44100.0);
    // With the real memory, 24,000 frames at 48 kHz convert to about 22,050 at 44.1 kHz, and the
    // engines return.
    EXPECT_NEAR(player().sampleBuffer.getNumSamples(), 22050, 1);
    EXPECT_NE(player().engineA, nullptr);
    EXPECT_TRUE(playButton().isEnabled());
}

TEST_F(DeviceRate, ARestartAtTheSameRateKeepsTheSampleAndPlayback)
{
    load("voice.wav", voiceLike(1, 24000, 48000.0), 48000.0);
    player().setLoopStart(1000);
    player().setLoopEnd(9000);
    const auto* data = player().sampleBuffer.getReadPointer(0);
    const auto* engine = player().engineA.get();
    pressPlay();
    play(4);
    const auto position = player().positionA.load();

    // A restart at the same rate must keep the buffer, engine, region and play position untouched,
    // and keep playing.
    startDevice(48000.0);
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_EQ(player().sampleBuffer.getReadPointer(0), data);
    EXPECT_EQ(player().engineA.get(), engine);
    EXPECT_EQ(player().loopStart.load(), 1000);
    EXPECT_EQ(player().loopEnd.load(), 9000);
    EXPECT_EQ(player().positionA.load(), position);
}

TEST_F(DeviceRate, ANewRateConvertsTheSampleFromTheFileOrFromMemoryAndPlaysInTune)
{
    struct Case
    {
        double from;
        double to;
        bool deleteFile;
    };
    for (const auto& c : {Case{44100.0, 48000.0, false}, Case{48000.0, 44100.0, false},
                          Case{48000.0, 44100.0, true}, Case{44100.0, 96000.0, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << c.from << " -> " << c.to << (c.deleteFile ? ", file deleted" : ""));
        startDevice(c.from);
        const auto file = writeTone("tone.wav", c.from, 1, 0.5, 440.0);
        ASSERT_TRUE(view->loadFile(file));
        player().setLoopStart(1000);
        player().setLoopEnd(9000);
        pressPlay();
        play(2);
        if (c.deleteFile)
        {
            ASSERT_TRUE(file.deleteFile());
        }

        startDevice(c.to);
        // Half a second at the new rate: 44,100 → 48,000 gives 24,000 frames.
        const int expected = static_cast<int>(c.from * 0.5 * c.to / c.from);
        // A rate change stops the transport and resets the region to the whole converted sample.
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_NEAR(player().sampleBuffer.getNumSamples(), expected, 1);
        EXPECT_EQ(player().loopStart.load(), 0);
        EXPECT_EQ(player().loopEnd.load(), player().sampleBuffer.getNumSamples());
        ASSERT_NE(player().engineA->state, nullptr);
        EXPECT_EQ(player().engineA->state->sampleRate, static_cast<float>(c.to));
        EXPECT_EQ(player().engineB->state->sampleRate, static_cast<float>(c.to));

        pressPlay();
        const auto out = play(30);
        // 440 Hz within 2 Hz at the new rate shows the conversion kept the pitch.
        EXPECT_NEAR(frequency(out, 0, 4096, out.getNumSamples() - 4096, c.to), 440.0, 2.0);
        player().stopImmediately();
    }
}

TEST_F(DeviceRate, ARateTheEnginesCannotRunAtKeepsTheSampleWarnsOnceAndDisablesTheTransport)
{
    struct Case
    {
        double unsupported;
        double returning;
        // Both unsupported rates are below the 32,000 Hz minimum.
        bool deleteFile; // so that the returning rate converts from the sample in memory
    };
    for (const auto& c : {Case{16000.0, 44100.0, true}, Case{22050.0, 48000.0, false}})
    {
        SCOPED_TRACE(testing::Message() << c.unsupported << " Hz, then " << c.returning << " Hz");
        startDevice(48000.0);
        const auto file = writeTone("tone.wav", 48000.0, 1, 0.5, 440.0);
        ASSERT_TRUE(view->loadFile(file));
        pressPlay();
        play(2);
        if (c.deleteFile)
        {
            ASSERT_TRUE(file.deleteFile());
        }
        const Snapshot before(player(), currentFilePath(), fileName());

        startDevice(c.unsupported);
        // An unsupported rate keeps the sample and engines as they were, stops playback and
        // disables each transport button.
        EXPECT_TRUE(Snapshot(player(), currentFilePath(), fileName()) == before);
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_EQ(playButton().getButtonText(), "play");
        for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
            EXPECT_FALSE(button->isEnabled()) << button->getButtonText();

        auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Unsupported sample rate");
        EXPECT_EQ(box->getDescription(), "Unsupported sample rate. The audio device runs at " +
                                             juce::String(juce::roundToInt(c.unsupported)) +
                                             " Hz; Dravel needs 32000 to 196000 Hz.");
        // Dismiss the warning before the next restart.
        box->exitModalState(0);
        pump(10);

        // A restart at the same rate warns no more; the keys of disabled buttons do nothing.
        startDevice(c.unsupported);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
        // Clicking the disabled play button must not start the transport, and the output stays
        // silent.
        playButton().triggerClick();
        pump(10);
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_TRUE(silentFrom(renderBlock(), 0));

        // Back at a supported rate, no new warning appears and the sample is converted from the
        // file or, if deleted, from memory.
        startDevice(c.returning);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
        for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
            EXPECT_TRUE(button->isEnabled()) << button->getButtonText();
        // 0.5 s at the returning rate, converted from 48,000 Hz.
        EXPECT_NEAR(player().sampleBuffer.getNumSamples(), c.returning / 2, 1);
        ASSERT_NE(player().engineA->state, nullptr);
        EXPECT_EQ(player().engineA->state->sampleRate, static_cast<float>(c.returning));
        playButton().triggerClick();
        pump(10);
        ASSERT_EQ(player().transportState.load(), TransportState::playing);
        const auto out = play(30);
        EXPECT_NEAR(frequency(out, 0, 4096, out.getNumSamples() - 4096, c.returning), 440.0, 2.0);
        // 0.5 / √2 ≈ 0.354 is the RMS of the 0.5-amplitude tone.
        EXPECT_NEAR(out.getRMSLevel(0, 4096, out.getNumSamples() - 4096), 0.354, 0.05);
        player().stopImmediately();
        pump(10);
    }
}
