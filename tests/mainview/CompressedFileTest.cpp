/*
 * Checks how the main view loads MP3, FLAC and Ogg Vorbis files. Some files are made by sox or
 * writeTone and then patched byte by byte, so that a header claims more samples than the file
 * holds, claims a rate that is too low, or holds a damaged setup header. The helpers in the
 * anonymous namespace find a marker in raw bytes, ask JUCE's own reader what length it claims, run
 * JUCE's reader to the end in a forked child to see whether it dies, and write a FLAC STREAMINFO
 * total. Each test loads through view->loadFile and then checks player().sampleBuffer. For refused
 * files, the tests also check that the previous buffer pointer and the previous file name stay in
 * place.
 */
#include "AudioPathTest.h"

#include "OggChildDecoder.h"
#include "OggPages.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

using namespace MainViewSignals;

namespace
{
using CompressedFiles = AudioPathTest;

/** Where `text` first starts in `bytes`, or -1. */
int find(const juce::MemoryBlock& bytes, const char* text)
{
    // The loop bound keeps every memcmp inside the block, so a block shorter than text returns -1
    // without comparing anything.
    const auto length = static_cast<int>(std::strlen(text));
    for (int i = 0; i + length <= static_cast<int>(bytes.getSize()); ++i)
        if (std::memcmp(static_cast<const char*>(bytes.getData()) + i, text, static_cast<size_t>(length)) == 0)
            return i;
    return -1;
}

/** The length JUCE's own reader gives `file`, or -1 when none opens it. */
juce::int64 claimedLength(const juce::File& file)
{
    // lengthInSamples is the length the file's header claims, not what its frames decode to. The
    // FLAC tests check it against their patched total before loading.
    const auto reader = AudioPathTest::jucesReader(file);
    return reader == nullptr ? -1 : reader->lengthInSamples;
}

/** Whether decoding `file` whole with JUCE's own reader, in a child process, ends that process
    by anything but a clean exit. */
bool killsJucesReader(const juce::File& file)
{
    // The decode runs in a forked child so that a signal or crash inside JUCE's decoder ends only
    // the child, and the test process can read its exit status.
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Resets SIGFPE to its default action in the child, so that a floating-point trap ends the
        // child instead of reaching a handler inherited from the parent.
        std::signal(SIGFPE, SIG_DFL);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader != nullptr)
        {
            // Reads the whole claimed length in steps of 4096 samples into one reused block; the
            // last step may ask for samples past the end.
            juce::AudioBuffer<float> block(static_cast<int>(reader->numChannels), 4096);
            for (juce::int64 at = 0; at < reader->lengthInSamples; at += 4096)
                reader->read(&block, 0, 4096, at, true, true);
        }
        ::_exit(0);
    }
    int status = 0;
    // True when waitpid reports a signal or a nonzero exit. A failed fork (child below 0) or a
    // failed waitpid gives false, so the bit search in the Ogg test moves on to the next
    // candidate.
    return child > 0 && ::waitpid(child, &status, 0) == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/** Sets the total sample count in the STREAMINFO of the FLAC file `bytes`: the low 4 bits of
    byte 21 and bytes 22 to 25 of the file. */
void setFlacTotal(juce::MemoryBlock& bytes, juce::uint64 claimed)
{
    // STREAMINFO's total is 36 bits: bits 32 to 35 go in the low nibble of byte 21, whose high
    // nibble is kept, and the rest go big-endian in bytes 22 to 25. For 200,000,000 (0x0BEBC200),
    // the nibble gets 0 and bytes 22 to 25 get 0B EB C2 00.
    bytes[21] = static_cast<char>((bytes[21] & 0xf0) | static_cast<int>(claimed >> 32));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(22 + i)] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xff);
}
} // namespace

// sox encodes 0.504 s of a 440 Hz sine and decodes it again to give the reference length. The
// loaded buffer, which runs at deviceRate, is scaled back to the file's rate by ratio and must
// land within one frame plus one sample of that reference.
TEST_F(CompressedFiles, Mp3sLoadAtTheLengthTheirFramesDecodeToWithTheToneToTheEnd)
{
    // MPEG-2.5, MPEG-2 and MPEG-1 layer III, constant (no Xing header) and variable (one).
    for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        for (const bool variable : {false, true})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << (variable ? "variable" : "constant"));
            const auto mp3 = folder.getChildFile("tone.mp3");
            const auto decoded = folder.getChildFile("decoded.wav");
            juce::StringArray make{"-n", "-r", juce::String(rate), "-c", "1"};
            if (variable)
                make.addArray({"-C", "-4.2"});
            make.addArray({mp3.getFullPathName(), "synth", "0.504", "sine", "440", "vol", "0.5"});
            ASSERT_TRUE(sox(make));
            // --ignore-length makes sox decode every frame instead of trusting a header length, so
            // reference.length counts what the frames hold.
            ASSERT_TRUE(sox({"--ignore-length", mp3.getFullPathName(), decoded.getFullPathName()}));
            const auto reference = readFile(decoded);
            ASSERT_TRUE(reference.ok);

            ASSERT_TRUE(view->loadFile(mp3));
            const auto& sample = player().sampleBuffer;
            // Converts device samples to file samples. With a 48000 Hz device, an 8000 Hz file
            // gives a ratio of 1/6, so its 4032 frames load as about 24192 samples.
            const double ratio = rate / deviceRate;
            // Layer III frames hold 1152 samples at the MPEG-1 rates (32, 44.1 and 48 kHz) and 576
            // at the MPEG-2 and 2.5 rates below them.
            const int frame = rate >= 32000 ? 1152 : 576;
            EXPECT_NEAR(sample.getNumSamples() * ratio, static_cast<double>(reference.length), frame + 1);
            if (rate >= 32000)
            {
                // MPEG-1 files keep the length JUCE's reader gives them.
                EXPECT_EQ(sample.getNumSamples(), static_cast<int>(static_cast<double>(claimedLength(mp3)) / ratio));
            }

            // The tone lasts until the encoder's padding, less than two frames before the end.
            const int end = sample.getNumSamples() - static_cast<int>(2 * frame / ratio);
            // A 0.1 s window ending two frames before the end must still hold the tone. A sine at
            // vol 0.5 has an RMS of about 0.354, well above the 0.25 bound.
            const int window = static_cast<int>(0.1 * deviceRate);
            EXPECT_NEAR(frequency(sample, 0, end - window, window, deviceRate), 440.0, 3.0);
            EXPECT_GT(sample.getRMSLevel(0, end - window, window), 0.25f);
        }
}

// Loads a variable-rate encode of 0.2 s once to learn its true length, then raises the frame count
// in its Xing header and expects the same length again.
TEST_F(CompressedFiles, AnMp3WhoseXingHeaderClaimsMoreFramesLoadsTheFramesItHolds)
{
    for (const int rate : {11025, 22050, 44100})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto honest = folder.getChildFile("honest.mp3");
        ASSERT_TRUE(sox({"-n", "-r", juce::String(rate), "-c", "1", "-C", "-4.2", honest.getFullPathName(),
                         "synth", "0.2", "sine", "440", "vol", "0.5"}));
        ASSERT_TRUE(view->loadFile(honest));
        const int honestLength = player().sampleBuffer.getNumSamples();

        auto bytes = bytesOf(honest);
        const int xing = find(bytes, "Xing");
        ASSERT_GT(xing, 0);
        // The Xing tag is followed by four big-endian flag bytes, so byte xing + 7 holds flag bit
        // 0, which marks that a frame count follows at xing + 8.
        auto* frames = static_cast<juce::uint8*>(bytes.getData()) + xing + 8;
        ASSERT_NE(bytes[xing + 7] & 1, 0) << "no frame count";
        // Big-endian 0x0000FFFF, a claim of 65535 frames.
        const juce::uint8 claim[4] = {0, 0, 0xff, 0xff};
        std::memcpy(frames, claim, 4);
        const auto lying = writeBytes(folder.getChildFile("lying.mp3"), bytes);

        ASSERT_TRUE(view->loadFile(lying));
        EXPECT_EQ(player().sampleBuffer.getNumSamples(), honestLength);
    }
}

TEST_F(CompressedFiles, AFlacWhoseStreamInfoClaimsMoreSamplesLoadsTheSamplesItHolds)
{
    const auto honest = writeTone("honest.flac", deviceRate, 2, 1.0, 441.0);
    const auto whole = bytesOf(honest);
    ASSERT_EQ(find(whole, "fLaC"), 0);
    const auto original = readFile(honest);
    // One second at deviceRate; the 48000 here shows that deviceRate is 48000.
    ASSERT_EQ(original.length, 48000);

    struct Case
    {
        const char* name;
        size_t keptBytes;
    };
    // The whole file and its first half both carry the false total, so the load must trust neither
    // the claim nor the end of a full stream.
    for (const auto& c : {Case{"whole", whole.getSize()}, Case{"cut in half", whole.getSize() / 2}})
    {
        SCOPED_TRACE(c.name);
        juce::MemoryBlock bytes(whole.getData(), c.keptBytes);
        const juce::uint64 claimed = 200000000;
        setFlacTotal(bytes, claimed);
        const auto lying = writeBytes(folder.getChildFile("lying.flac"), bytes);
        // Confirms that JUCE's own reader believes the patched total, so the view's shorter result
        // cannot come from that reader's claimed length.
        ASSERT_EQ(claimedLength(lying), static_cast<juce::int64>(claimed));

        ASSERT_TRUE(view->loadFile(lying));
        const auto& sample = player().sampleBuffer;
        // What the kept bytes hold, to the block of 4,096 samples cut through.
        const double held = 48000.0 * static_cast<double>(c.keptBytes) / static_cast<double>(whole.getSize());
        EXPECT_NEAR(sample.getNumSamples(), held, 4096.0 * 1.5);
        EXPECT_LE(sample.getNumSamples(), 48000);
        // Stops one block short of held, so the sample-for-sample check skips the block that the
        // cut went through.
        const int end = std::min(sample.getNumSamples(), static_cast<int>(held) - 4096);
        for (int channel = 0; channel < 2; ++channel)
        {
            // Channel 0 must carry 441 Hz and channel 1 882 Hz, over the last 4800 samples (0.1 s
            // at 48000) before end.
            EXPECT_NEAR(frequency(sample, channel, end - 4800, 4800, deviceRate), 441.0 * (channel + 1), 1.0);
            for (int i = 0; i < end; ++i)
                ASSERT_EQ(sample.getSample(channel, i), original.audio.getSample(channel, i)) << i;
        }
    }
}

// STREAMINFO is cut off at its end and followed by a block header whose length runs past the file,
// so no frame can be found; loading must give an empty buffer.
TEST_F(CompressedFiles, AFlacWhoseMetadataRunsPastItsEndLoadsNoSamples)
{
    auto bytes = bytesOf(writeTone("honest.flac", deviceRate, 2, 1.0, 441.0));
    ASSERT_EQ(find(bytes, "fLaC"), 0);
    // STREAMINFO claims 200,000,000 samples and is not the last block; the next block's header
    // claims more bytes than the file has left, so no frame follows.
    const juce::uint64 claimed = 200000000;
    setFlacTotal(bytes, claimed);
    // Clears the top bit of the first block header, the last-metadata-block flag, so a reader
    // expects another block after STREAMINFO.
    bytes[4] = static_cast<char>(bytes[4] & 0x7f);
    // A 4-byte block header (type 4, big-endian 24-bit length 40), then only three body bytes.
    const char nextBlock[] = {4, 0, 0, 40, 'r', 'e', 'f'};
    // Bytes 0 to 41 are "fLaC", the 4-byte header and the 34-byte STREAMINFO body; everything
    // after them is dropped.
    bytes.setSize(42);
    bytes.append(nextBlock, sizeof(nextBlock));
    const auto cut = writeBytes(folder.getChildFile("cut.flac"), bytes);
    ASSERT_EQ(claimedLength(cut), static_cast<juce::int64>(claimed));

    // The return value is not checked; only the empty buffer is required.
    view->loadFile(cut);
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 0);
}

// The previous sample is 1 s at deviceRate, so 48000 samples must remain after each refused FLAC.
TEST_F(CompressedFiles, AFlacWhoseRateIsBelowAThousandHertzIsRefusedAndThePreviousSamplePlays)
{
    ASSERT_TRUE(view->loadFile(writeTone("previous.wav", deviceRate, 2, 1.0, 441.0)));
    auto bytes = bytesOf(writeTone("honest.flac", 8000.0, 1, 0.5, 441.0));
    ASSERT_EQ(find(bytes, "fLaC"), 0);
    // STREAMINFO's rate: bytes 18 and 19 and the high 4 bits of byte 20 of the file.
    for (const int claimedRate : {1, 999})
    {
        SCOPED_TRACE(claimedRate);
        // The rate is a 20-bit field. For 999 (0x3E7), byte 18 gets 0x00, byte 19 gets 0x3E, and
        // the high nibble of byte 20 gets 7, with its low nibble kept.
        bytes[18] = static_cast<char>((claimedRate >> 12) & 0xff);
        bytes[19] = static_cast<char>((claimedRate >> 4) & 0xff);
        bytes[20] = static_cast<char>((bytes[20] & 0x0f) | ((claimedRate & 0x0f) << 4));
        EXPECT_FALSE(view->loadFile(writeBytes(folder.getChildFile("slow.flac"), bytes)));
        EXPECT_EQ(player().sampleBuffer.getNumSamples(), 48000);
    }
}

// The loaded Ogg must match readFile's decode of the same file in length and in every sample of
// both channels.
TEST_F(CompressedFiles, AnHonestOggLoadsSampleForSampleAsJucesReaderDecodesIt)
{
    const auto file = writeTone("tone.ogg", deviceRate, 2, 1.0, 441.0);
    const auto original = readFile(file);
    ASSERT_TRUE(original.ok);
    ASSERT_TRUE(view->loadFile(file));
    const auto& sample = player().sampleBuffer;
    ASSERT_EQ(sample.getNumSamples(), original.length);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < sample.getNumSamples(); ++i)
            ASSERT_EQ(sample.getSample(channel, i), original.audio.getSample(channel, i)) << i;
}

TEST_F(CompressedFiles, AnOggWhoseDamagedSetupHeaderKillsTheDecoderIsRefusedAndThePreviousSamplePlays)
{
    ASSERT_TRUE(view->loadFile(writeTone("previous.wav", deviceRate, 2, 0.5, 300.0)));
    // The buffer's data pointer is kept so the test can later show that the refused load did not
    // replace the buffer.
    const auto* previous = player().sampleBuffer.getReadPointer(0);
    const auto honestBlock = bytesOf(writeTone("honest.ogg", deviceRate, 2, 0.5, 441.0));
    const auto* first = static_cast<const std::uint8_t*>(honestBlock.getData());
    const std::vector<std::uint8_t> honest(first, first + honestBlock.getSize());

    // The second page holds the comment packet, then the setup packet.
    const auto pages = OggPages::find(honest);
    ASSERT_GE(pages.size(), 2u);
    const auto& page = pages[1];
    // In an Ogg page header, byte 26 is the segment count and the lacing table starts at byte 27.
    const auto* laces = honest.data() + page.start + 27;
    const int segments = honest[page.start + 26];
    size_t setup = page.bodyStart;
    int lace = 0;
    // A packet's length is the sum of its lacing values up to the first one below 255. Skipping
    // that run past the comment packet leaves setup at the setup packet's first byte.
    for (; lace < segments && laces[lace] == 255; ++lace)
        setup += 255;
    setup += laces[lace];
    // A Vorbis setup packet starts with type byte 5 followed by "vorbis".
    ASSERT_EQ(std::memcmp(honest.data() + setup, "\x05vorbis", 7), 0);

    // One bit flipped in the codebooks, the checksum made good again: the first such file that
    // kills a process decoding it with JUCE's reader, as loading did.
    juce::File damaged;
    // Starts 3 bits past the 7-byte packet header and steps 61 bits at a time across the rest of
    // the page, stopping at the first file that kills JUCE's reader.
    for (size_t bit = 8 * 7 + 3; bit < 8 * (page.end - setup) && damaged == juce::File(); bit += 61)
    {
        auto bytes = honest;
        bytes[setup + bit / 8] ^= static_cast<juce::uint8>(1 << (bit % 8));
        // The page CRC is recomputed after the flip, so the damage lies in the codebooks and the
        // page checksum is not what rejects the file.
        OggPages::setChecksum(bytes, page);
        const auto candidate =
            writeBytes(folder.getChildFile("damaged.ogg"), juce::MemoryBlock(bytes.data(), bytes.size()));
        if (killsJucesReader(candidate))
            damaged = candidate;
    }
    ASSERT_NE(damaged, juce::File()) << "no flipped bit kills the decoder";

    // Playback is started before the damaged load, and play is pressed again after it.
    pressPlay();
    EXPECT_FALSE(view->loadFile(damaged));
    EXPECT_EQ(player().sampleBuffer.getReadPointer(0), previous);
    EXPECT_EQ(fileName(), "previous.wav");
    pressPlay();
    // After the refused load, the previous sample must play and be audible: an RMS above 0.2 over
    // samples 2560 to 5120 of play(10).
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_GT(play(10).getRMSLevel(0, 2560, 2560), 0.2f);
}

// A FIFO with no writer: loadFile must return false without hanging, while the child decoder on
// its own gives up only after its stall limit.
TEST_F(CompressedFiles, ANamedPipeIsRefusedAtOnceAndAnOggDecoderThatSendsNothingIsGivenUp)
{
    ASSERT_TRUE(view->loadFile(writeTone("previous.wav", deviceRate, 2, 0.5, 300.0)));
    const auto* previous = player().sampleBuffer.getReadPointer(0);
    // Nobody writes to the pipe: opening it blocks for good.
    const auto pipe = folder.getChildFile("pipe.ogg");
    // Creates the FIFO with owner read and write permission (0600); nothing ever opens it for
    // writing.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE(view->loadFile(pipe));
    EXPECT_EQ(player().sampleBuffer.getReadPointer(0), previous);
    EXPECT_EQ(fileName(), "previous.wav");

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OggChildDecoder::decode(pipe), nullptr);
    // Checks that the decoder waited at least stallLimitMs before returning nullptr.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(OggChildDecoder::stallLimitMs));
}
