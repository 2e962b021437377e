/*
 * Checks that files named .mp3 load only when they hold MPEG audio. WAVs, ADTS AAC, random bytes,
 * non-MP3 fuzz seeds and MP3s with rewritten layer bits must be refused while the previously
 * loaded sample stays and plays. Genuine MP3s (tagged, cut, short, or decoding past full scale)
 * must load with exactly the samples and length that JUCE's own reader gives. Inputs are built in
 * memory by the helpers below, some from sox output, then written into the fixture's folder under
 * one fixed name per test, so each case overwrites the last. A third test runs the stream detector
 * over ten thousand random byte strings.
 */
#include "AudioPathTest.h"

#include "CompressedFileCheck.h"
#include "FuzzSeeds.h"
#include "Mp3Frames.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace MainViewSignals;

namespace
{
using FilesNamedMp3 = AudioPathTest;

// Copies a fuzz seed's byte vector into a MemoryBlock, so seeds and built files share one type.
juce::MemoryBlock toBlock(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.data(), bytes.size()};
}

// Deterministic noise: the same `key` always yields the same bytes, so a failing case reproduces;
// adts passes the frame index as key so each frame differs.
juce::MemoryBlock randomBytes(size_t size, juce::int64 key)
{
    juce::MemoryBlock bytes(size);
    juce::Random random(key);
    random.fillBitsRandomly(bytes.getData(), bytes.getSize());
    return bytes;
}

/** `signal` as a WAV of `bits` bits (32: float). */
juce::MemoryBlock wav(const juce::AudioBuffer<float>& signal, double rate, int bits)
{
    // Goes through a temporary file because writeWav writes to disk; the bytes are read back
    // before the file is deleted at the end of the scope.
    const juce::TemporaryFile file(".wav");
    EXPECT_TRUE(writeWav(file.getFile(), signal, rate, bits));
    return AudioPathTest::bytesOf(file.getFile());
}

/** AAC as an ADTS stream: 7-byte headers (MPEG-4, no CRC, 44,100 Hz, stereo), whose layer bits
    are 0, on frames of 200 to 400 bytes of coded-looking data. */
juce::MemoryBlock adts(int frames)
{
    juce::MemoryOutputStream out;
    // Fixed seed, so the payload sizes repeat from call to call.
    juce::Random random(5);
    for (int f = 0; f < frames; ++f)
    {
        // nextInt(201) gives 0 to 200, so payloads run from 200 to 400 bytes inclusive.
        const int payload = 200 + random.nextInt(201);
        const auto length = static_cast<juce::uint64>(payload + 7);
        // The header is built in one integer: the 12-bit sync word at the top, the fields named
        // above, and the frame length at bit 13, which counts the 7 header bytes too (307 for a
        // 300-byte payload).
        const juce::uint64 header = (0xfffull << 44) | (1ull << 40) | (1ull << 38) | (4ull << 34) |
                                    (2ull << 30) | (length << 13) | (0x7ffull << 2);
        // Only the 7 low bytes of the 64-bit value are written, most significant first.
        for (int b = 6; b >= 0; --b)
            out.writeByte(static_cast<char>((header >> (8 * b)) & 0xff));
        const auto data = randomBytes(static_cast<size_t>(payload), f);
        out.write(data.getData(), data.getSize());
    }
    return out.getMemoryBlock();
}

std::vector<std::size_t> mp3Frames(const juce::MemoryBlock& bytes)
{
    // Offsets of the frame headers as Mp3Frames finds them; withLayer and the frame-count checks
    // rely on these.
    return Mp3Frames::find(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
}

/** The MP3 `bytes` with the layer field of every frame header set to `layer`. */
juce::MemoryBlock withLayer(juce::MemoryBlock bytes, int layer)
{
    // Byte 1 of an MPEG audio header holds the layer in bits 1 and 2, coded as 4 minus the layer:
    // ~6 clears them, then layer 1 writes 3 << 1 = 6 and layer 2 writes 4. `bytes` is taken by
    // value, so the caller's block is left as it was.
    for (const auto p : mp3Frames(bytes))
        bytes[p + 1] = static_cast<char>((bytes[p + 1] & ~6) | ((4 - layer) << 1));
    return bytes;
}

/** An ID3v2.3 tag holding one picture frame of `pictureBytes` bytes of JPEG-like data. */
juce::MemoryBlock id3v2WithCover(size_t pictureBytes)
{
    // APIC body: text encoding 0, the MIME type with its terminating NUL (11 bytes), picture type
    // 3 and an empty NUL-ended description, then the picture.
    juce::MemoryOutputStream frame;
    frame.writeByte(0);
    frame.write("image/jpeg", 11);
    frame.writeByte(3);
    frame.writeByte(0);
    const char jpeg[] = {'\xff', '\xd8', '\xff', '\xe0'};
    frame.write(jpeg, sizeof(jpeg));
    // The picture is `pictureBytes` long including the 4 marker bytes, so `pictureBytes` must be
    // at least 4; key 300 makes it the same on each call.
    const auto data = randomBytes(pictureBytes - sizeof(jpeg), 300);
    frame.write(data.getData(), data.getSize());

    juce::MemoryOutputStream tag;
    const auto frameSize = static_cast<juce::uint32>(frame.getDataSize());
    // The tag size leaves out the 10-byte tag header but counts the 10-byte frame header: for
    // 300000 picture bytes the frame body is 300014 and the tag size 300024.
    const auto tagSize = frameSize + 10;
    tag.write("ID3\x03\x00\x00", 6);
    // Size as four 7-bit groups, high group first, so no size byte has its top bit set.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.writeByte(static_cast<char>((tagSize >> shift) & 0x7f));
    tag.write("APIC", 4);
    // The frame size is a plain 32-bit big-endian value, followed by two zero flag bytes.
    tag.writeIntBigEndian(static_cast<int>(frameSize));
    tag.writeShort(0);
    tag << frame.getMemoryBlock();
    return tag.getMemoryBlock();
}

/** An APEv2 tag, header and footer, with one item. */
juce::MemoryBlock apeV2()
{
    // Item: value length and flags as little-endian ints, as JUCE's writeInt writes them, then the
    // NUL-ended key and the unterminated value.
    juce::MemoryOutputStream item;
    const char value[] = "Someone";
    item.writeInt(static_cast<int>(std::strlen(value)));
    item.writeInt(0);
    item.write("Artist", 7);
    item.write(value, std::strlen(value));
    // The APEv2 size counts the items and the 32-byte footer but not the header: 4 + 4 + 7 + 7 +
    // 32 = 54 here.
    const auto tagSize = static_cast<int>(item.getDataSize()) + 32;
    juce::MemoryOutputStream tag;
    // The first pass writes the header, the second writes the item and then the footer. Both carry
    // version 2000, the size and one item; they differ only in the flag word, whose top bit marks
    // a tag with a header and whose 0x20000000 bit marks the header itself.
    for (const bool header : {true, false})
    {
        if (!header)
            tag << item.getMemoryBlock();
        tag.write("APETAGEX", 8);
        tag.writeInt(2000);
        tag.writeInt(tagSize);
        tag.writeInt(1);
        tag.writeInt(static_cast<int>(0x80000000u | (header ? 0x20000000u : 0u)));
        tag.writeInt64(0);
    }
    return tag.getMemoryBlock();
}

/** An ID3v1 tag: "TAG" and 125 bytes of title, artist, album, year, comment and genre. */
juce::MemoryBlock id3v1()
{
    // 128 zero bytes, so every field not written is empty.
    juce::MemoryBlock tag(128, true);
    // The marker and a 7-character title; the year, comment and other fields stay zero.
    tag.copyFrom("TAGA title", 0, 10);
    // The last byte is the genre index.
    tag[127] = static_cast<char>(12);
    return tag;
}

juce::MemoryBlock joined(std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& part : parts)
        all.append(part.getData(), part.getSize());
    return all;
}

/** Runs sox with `input` (the input and the output's options), `output` and `effects`, and
    returns what it wrote. */
juce::MemoryBlock soxOutput(const juce::StringArray& input, const juce::File& output,
                            const juce::StringArray& effects = {})
{
    // Deleted first so that a failed sox run returns no stale bytes left at the same path by an
    // earlier case.
    output.deleteFile();
    auto arguments = input;
    arguments.add(output.getFullPathName());
    arguments.addArray(effects);
    EXPECT_TRUE(AudioPathTest::sox(arguments)) << arguments.joinIntoString(" ");
    return AudioPathTest::bytesOf(output);
}

/** What sox's `synth` makes of `synth` (length, then type and frequency) at half scale, encoded
    as MP3 with `options`. */
juce::MemoryBlock encodedBySox(const juce::File& folder, const juce::StringArray& options,
                               const juce::StringArray& synth)
{
    // `-n` is sox's null input; the options after it apply to the MP3 output, and the synth effect
    // makes the signal.
    juce::StringArray input{"-n"};
    input.addArray(options);
    juce::StringArray effects{"synth"};
    effects.addArray(synth);
    effects.addArray({"vol", "0.5"});
    return soxOutput(input, folder.getChildFile("sox-output.mp3"), effects);
}

juce::AudioBuffer<float> readWhole(juce::AudioFormatReader& reader, juce::int64 length)
{
    // Cleared so any samples the reader does not fill read as zero; `length` must fit in an int.
    juce::AudioBuffer<float> audio(static_cast<int>(reader.numChannels), static_cast<int>(length));
    audio.clear();
    reader.read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

struct Named
{
    juce::String name;
    juce::MemoryBlock bytes;
    juce::int64 length = -1; // the samples it loads, within `tolerance`; -1: any
    // Allowed distance from `length`, in samples.
    juce::int64 tolerance = 0;
};
} // namespace

// Loads a 440 Hz WAV first; every case after it must leave that load in place, with the same
// sample buffer (compared by pointer) and the same file name.
TEST_F(FilesNamedMp3, FilesThatHoldNoMpegAudioOrDecodeFarBeyondFullScaleAreRefusedAndThePreviousSamplePlays)
{
    ASSERT_TRUE(view->loadFile(writeTone("previous.wav", deviceRate, 1, 1.0, 440.0)));
    // A refused load must neither replace nor reallocate this buffer, so its channel-0 pointer
    // stays equal.
    const auto* previous = player().sampleBuffer.getReadPointer(0);

    const auto speech = voiceLike(1, 80000, 22050.0);
    const auto stereo = voiceLike(2, 96000, 48000.0);
    // A half-second 32 kbit/s mono MPEG-1 sine and a two-second 16 kbit/s mono MPEG-2 noise file
    // at 16 kHz; withLayer then rewrites their frame headers.
    const auto mpeg1At32k =
        encodedBySox(folder, {"-r", "44100", "-c", "1", "-C", "32"}, {"0.5", "sine", "440"});
    const auto mpeg2At16k = encodedBySox(folder, {"-r", "16000", "-c", "1", "-C", "16"}, {"2", "whitenoise"});
    std::vector<Named> files = {
        {"speech, 8-bit WAV", wav(speech, 22050.0, 8)},
        {"speech, 16-bit WAV", wav(speech, 22050.0, 16)},
        {"speech, 24-bit WAV", wav(speech, 22050.0, 24)},
        {"speech, float WAV", wav(speech, 22050.0, 32)},
        {"stereo 48 kHz 16-bit WAV", wav(stereo, 48000.0, 16)},
        {"ADTS AAC", adts(600)},
        {"MPEG-1 layer III at 32 kbit/s, headers saying layer II", withLayer(mpeg1At32k, 2)},
        {"MPEG-1 layer III at 32 kbit/s, headers saying layer I", withLayer(mpeg1At32k, 1)},
        {"MPEG-2 layer III at 16 kbit/s, headers saying layer I", withLayer(mpeg2At16k, 1)},
    };
    // Random files at four sizes from 1 KB to 1 MB, each keyed by its own size.
    for (const size_t size : {1024, 5000, 100000, 1 << 20})
        files.push_back(
            {"random, " + juce::String(size) + " bytes", randomBytes(size, static_cast<juce::int64>(size))});
    // Seeds in other containers are added here; the MP3 seeds serve as the honest files of the
    // next test.
    for (const auto& seed : FuzzSeeds::make(folder))
        if (seed.container != FuzzSeed::Container::mp3)
            files.push_back({"fuzz seed " + seed.name, toBlock(seed.bytes)});

    for (const auto& f : files)
    {
        SCOPED_TRACE(f.name);
        // Every case overwrites the same file, so the shown name stays previous.wav only if the
        // load is refused.
        const auto file = writeBytes(folder.getChildFile("named.mp3"), f.bytes);
        EXPECT_FALSE(view->loadFile(file));
        EXPECT_EQ(player().sampleBuffer.getReadPointer(0), previous);
        EXPECT_EQ(fileName(), "previous.wav");
    }

    // Frames of 16 kbit/s layer III chain as layer I ones: that file passes for a stream, and is
    // refused for what it decodes to.
    juce::MemoryInputStream layerOne(withLayer(mpeg2At16k, 1), true);
    EXPECT_TRUE(CompressedFileCheck::holdsMp3Stream(layerOne));

    // After all the refusals, playback still gives the previous tone, within 2 Hz of 440, measured
    // on channel 0 past the first four blocks.
    pressPlay();
    const auto played = play(40);
    EXPECT_NEAR(frequency(played, 0, 4 * blockSize, 16384, deviceRate), 440.0, 2.0);
}

// Every honest MP3 must load. CompressedFileCheck's reader may give fewer samples than JUCE's, but
// each one it gives must equal JUCE's bit for bit, and the loaded buffer must hold that length
// converted to the device rate.
TEST_F(FilesNamedMp3, HonestMp3sLoadAtTheirLengthSampleForSampleAsJucesReaderDecodesThem)
{
    const auto seeds = FuzzSeeds::make(folder);
    std::vector<Named> files;
    for (const auto& seed : seeds)
        if (seed.container == FuzzSeed::Container::mp3)
            files.push_back({"fuzz seed " + seed.name, toBlock(seed.bytes)});

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The first MP3 seed is the untagged base that the tagged, cut and length cases are built
    // from.
    const auto honest = files.front().bytes;
    const auto honestReader = CompressedFileCheck::createReaderFor(
        formats, writeBytes(folder.getChildFile("untagged.mp3"), honest));
    ASSERT_NE(honestReader, nullptr);
    const auto honestLength = honestReader->lengthInSamples;
    const auto frames = mp3Frames(honest);
    ASSERT_GT(frames.size(), 8u);
    // 100 bytes into the middle frame, so the cut falls inside a frame and not at a header.
    const auto midFrame = frames[frames.size() / 2] + 100;
    // The frames before the cut, to the one cut through and the Xing frame, which holds none.
    const auto cutLength =
        honestLength * static_cast<juce::int64>(frames.size() / 2) / static_cast<juce::int64>(frames.size());
    // A 10 ms sine encodes to fewer frames than the stream threshold; the assert keeps it so, so
    // this case checks that a file too short to count as a stream still loads.
    const auto lone = encodedBySox(folder, {"-r", "44100", "-c", "1"}, {"0.01", "sine", "440"});
    ASSERT_LT(mp3Frames(lone).size(), static_cast<size_t>(CompressedFileCheck::mp3StreamFrames));
    // Tagged files must load at exactly the untagged length (tolerance 0), the cut file within two
    // 1152-sample frames of its estimate, and the short one at any length.
    files.insert(
        files.end(),
        {{"with an ID3v2 tag holding a 300 KB cover", joined({id3v2WithCover(300000), honest}), honestLength},
         {"with an APEv2 tag at its end", joined({honest, apeV2()}), honestLength},
         {"with an ID3v1 tag only", joined({honest, id3v1()}), honestLength},
         {"cut in the middle of a frame", juce::MemoryBlock(honest.getData(), midFrame), cutLength, 2 * 1152},
         {"of two frames with an ID3v1 tag", joined({lone, id3v1()})}});

    // A master of full-scale clipped noise decodes to more than full scale, and plays as it does;
    // as layer II it fills every frame's allocation.
    const auto loud = folder.getChildFile("loud.wav");
    // Fixed seed 3: one second of stereo noise with every sample at exactly +1 or -1.
    juce::Random coin(3);
    juce::AudioBuffer<float> noise(2, 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(c, i, coin.nextBool() ? 1.0f : -1.0f);
    ASSERT_TRUE(writeWav(loud, noise, 44100.0, 16));
    // The output's extension picks sox's format, .mp3 here and .mp2 for the layer II files below.
    files.push_back({"full-scale clipped noise at 64 kbit/s",
                     soxOutput({loud.getFullPathName(), "-C", "64"}, folder.getChildFile("loud.mp3"))});
    // The three layer II rates share one output path; each file's bytes are read before the next
    // run overwrites it.
    for (const char* kbps : {"64", "192", "384"})
        files.push_back({juce::String("full-scale clipped noise, layer II at ") + kbps + " kbit/s",
                         soxOutput({loud.getFullPathName(), "-C", kbps}, folder.getChildFile("loud.mp2"))});

    // Peak over every file as JUCE decodes it; above 1.5 at the end shows that some file decodes
    // well past full scale.
    float loudest = 0.0f;
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.name);
        const auto file = writeBytes(folder.getChildFile("honest.mp3"), f.bytes);
        const auto checked = CompressedFileCheck::createReaderFor(formats, file);
        ASSERT_NE(checked, nullptr);
        const auto length = checked->lengthInSamples;
        ASSERT_GT(length, 0);
        // Only files with a known expected length are checked against it.
        if (f.length >= 0)
        {
            EXPECT_NEAR(static_cast<double>(length), static_cast<double>(f.length),
                        static_cast<double>(f.tolerance));
        }
        const auto plain = jucesReader(file);
        ASSERT_NE(plain, nullptr);
        // The checked reader may stop early, as at a cut frame, but must never report more samples
        // than JUCE's reader.
        EXPECT_LE(length, plain->lengthInSamples);
        const auto expected = readWhole(*plain, length);
        const auto got = readWhole(*checked, length);
        // memcmp compares the floats bit for bit, so even a rounding difference fails.
        for (int c = 0; c < expected.getNumChannels(); ++c)
            ASSERT_EQ(std::memcmp(got.getReadPointer(c), expected.getReadPointer(c),
                                  sizeof(float) * static_cast<size_t>(length)),
                      0);
        loudest = std::max(loudest, expected.getMagnitude(0, expected.getNumSamples()));

        ASSERT_TRUE(view->loadFile(file));
        // The loaded buffer holds the length resampled to the device rate and truncated: 44,100
        // samples at 44,100 Hz into a 48,000 Hz device give 48,000.
        EXPECT_EQ(player().sampleBuffer.getNumSamples(),
                  static_cast<int>(static_cast<double>(length) / (plain->sampleRate / deviceRate)));
    }
    EXPECT_GT(loudest, 1.5f);
}

TEST_F(FilesNamedMp3, NoneOfTenThousandRandomByteStringsHoldsAnMp3Stream)
{
    // Fixed seed, so the same ten thousand sizes come up on every run.
    juce::Random sizes(24);
    int held = 0;
    for (int i = 0; i < 10000; ++i)
    {
        // From 1 KB to 1 MB, as many of each tenfold as of the next.
        const auto size = static_cast<size_t>(1024.0 * std::pow(1024.0, sizes.nextDouble()));
        // Key `i` makes each string differ from the others and reproduce on a rerun.
        juce::MemoryInputStream in(randomBytes(size, i), true);
        held += CompressedFileCheck::holdsMp3Stream(in) ? 1 : 0;
    }
    EXPECT_EQ(held, 0);
}
