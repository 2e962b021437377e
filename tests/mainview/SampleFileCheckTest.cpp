/*
 * Tests SampleFileCheck on WAV and AIFF byte images built with the CraftedFiles helpers, and on
 * files written by JUCE's own WAV and AIFF writers. Each case wraps its bytes in a memory stream
 * through checkBytes, then asserts on isRefused, getRefusal and boundLength. A file that passes
 * bounds a reader length to the whole frames its audio chunk holds. A refused file leaves any
 * length unchanged, and bytes in another format are neither refused nor bounded. The last test
 * ties the XML nesting limit to what JUCE's WAV reader parses.
 */
#include "SampleFileCheck.h"
#include "CraftedFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace CraftedFiles;

namespace
{
// The largest length boundLength can be given, so its result shows the check's own bound, and a
// file the check does not bound returns it unchanged.
constexpr juce::int64 unbounded = std::numeric_limits<juce::int64>::max();

// The stream reads the block in place without its own copy. The returned check is queried after
// the stream is gone, so these tests rely on the check having judged the bytes while it was being
// built.
SampleFileCheck checkBytes(const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in(bytes, false);
    return SampleFileCheck(in);
}

// Builds a LIST chunk whose body is the "adtl" id followed by the entries as given. The flag and
// claimedSize go straight to chunk, and a case passes claimedSize to declare a size the body does
// not have.
juce::MemoryBlock adtl(const std::vector<juce::MemoryBlock>& entries, juce::int64 claimedSize = -1)
{
    Bytes body;
    body.id("adtl");
    for (const auto& e : entries)
        body.raw(e);
    return chunk("LIST", body.block(), false, claimedSize);
}

// A labl entry with a 32-bit identifier of 1 followed by textBytes zero bytes, so label(3) has a
// 7-byte body.
juce::MemoryBlock label(int textBytes, juce::int64 claimedSize = -1)
{
    return chunk("labl", Bytes().u32(1).zeros(textBytes).block(), false, claimedSize);
}
} // namespace

// Frame counts below follow from each audio chunk's byte count and its frame size. For example,
// 960 bytes of 16-bit mono is 480 frames, and 400 bytes of 32-bit float is 100 frames.
TEST(SampleFileCheck, SoundFilesPassAndTheirLengthIsBoundedByTheFramesTheyHold)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 frames; // the bound of an unbounded reader length
    };
    // Built in the same field order as the fmt cases in the next test, which start with the format
    // tag, channels, rate and bits. Stereo 8-bit is 2 bytes a frame, so data(100) holds 50 frames.
    const Format stereo8{1, 2, 44100, 8};
    const Format float32{3, 1, 48000, 32};
    // The reader takes the FORM size as signed and stops at the end of the file.
    auto formSizeOfMostBytes = form("AIFF", {comm(1, 10, 16, 48000), ssnd(20)});
    // Overwrites bytes 4 to 7, the FORM size field, with 0x7f 0xff 0xff 0xff, which is 0x7fffffff
    // read big-endian.
    for (int i = 0; i < 4; ++i)
        formSizeOfMostBytes[static_cast<size_t>(4 + i)] = static_cast<char>(i == 0 ? 0x7f : 0xff);
    // Cut-short cases count only whole frames that are present. 101 bytes of 16-bit mono give 50
    // frames whatever size the chunk claims, and 44-byte files that claim a huge data size give 0
    // frames.
    const std::vector<Case> cases = {
        {"16-bit PCM", wave({fmt({}), data(960)}), 480},
        {"8-bit stereo", wave({fmt(stereo8), data(100)}), 50},
        {"32-bit float", wave({fmt(float32), data(400)}), 100},
        {"rate of 1000 Hz", wave({fmt({1, 1, 1000, 16}), data(20)}), 10},
        {"empty", wave({fmt({}), data(0)}), 0},
        {"data cut short", wave({fmt({}), data(101, 100000)}), 50},
        {"44 bytes claiming 0x40000000 data bytes", wave({fmt({}), data(0, 0x40000000)}), 0},
        {"44 bytes claiming 0xffffffff data bytes", wave({fmt({}), data(0, 0xffffffff)}), 0},
        {"metadata that fits",
         wave({fmt({}), chunk("cue ", Bytes().u32(1).zeros(24).block()),
               chunk("smpl", Bytes().zeros(28).u32(1).u32(0).zeros(24).block()), adtl({label(3), label(8)}),
               data(40)}),
         20},
        {"an unknown empty chunk ends what the reader walks",
         wave({fmt({}), data(40), chunk("junk", {}), chunk("cue ", {}, false, 0x7fffffff)}), 20},
        {"AIFF", form("AIFF", {comm(1, 480, 16, 48000), ssnd(960)}), 480},
        {"AIFC little-endian", form("AIFC", {comm(2, 10, 24, 44100, "sowt"), ssnd(60)}), 10},
        {"AIFC float", form("AIFC", {comm(1, 10, 32, 96000, "fl32"), ssnd(40)}), 10},
        {"AIFF sound before its common chunk", form("AIFF", {ssnd(40), comm(2, 10, 16, 48000)}), 10},
        {"AIFF sound cut short", form("AIFF", {comm(1, 100000, 16, 48000), ssnd(101, 200000)}), 50},
        {"AIFF whose FORM size is the largest signed size", formSizeOfMostBytes, 10},
    };
    // Each case must pass, be bounded to its frames, and never raise a shorter length. With a
    // limit of 3, an empty file still gives 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto check = checkBytes(c.bytes);
        EXPECT_FALSE(check.isRefused()) << check.getRefusal();
        EXPECT_EQ(check.boundLength(unbounded), c.frames);
        EXPECT_EQ(check.boundLength(3), std::min<juce::int64>(3, c.frames));
    }
}

TEST(SampleFileCheck, FilesTheReaderWouldChokeOnAreRefusedForTheirFault)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* refusal;
    };
    // Refusal texts shared by several cases, compared as exact strings.
    const char* const bitDepth = "a bit depth the reader cannot convert";
    const char* const pastTheEnd = "a chunk runs past the end of the file";
    const char* const rate = "a rate below 1000 Hz or beyond an int";
    const char* const aiffRate = "a rate below 1000 Hz or beyond the reader";
    const char* const encoding = "an encoding the reader cannot convert";
    const std::vector<Case> cases = {
        {"12-bit WAV", wave({fmt({1, 1, 48000, 12, 2}), data(100)}), bitDepth},
        {"65 bits, 1 Hz, byte rate 0x20000000, data size 0xffffffff",
         wave({fmt({1, 1, 1, 65, 8, 0x20000000}), data(100, 0xffffffff)}), bitDepth},
        {"float tag on 16 bits", wave({fmt({3, 1, 48000, 16}), data(100)}), bitDepth},
        {"ADPCM", wave({fmt({2, 1, 48000, 4, 1}), data(100)}), encoding},
        {"extensible without its extension", wave({fmt({0xfffe, 1, 48000, 16}), data(100)}),
         "extensible format chunk too short"},
        {"no channels", wave({fmt({1, 0, 48000, 16, 0}), data(100)}),
         "a channel count the reader cannot hold"},
        {"block align", wave({fmt({1, 2, 48000, 16, 2}), data(100)}),
         "block align disagrees with channels and bit depth"},
        {"byte rate", wave({fmt({1, 1, 48000, 16, 2, 48000}), data(100)}),
         "byte rate disagrees with rate and block align"},
        {"1 Hz", wave({fmt({1, 1, 1, 16}), data(17000)}), rate},
        {"999 Hz", wave({fmt({1, 1, 999, 16}), data(100)}), rate},
        {"LIST/adtl running past the end of the file",
         wave({fmt({}), data(100), adtl({label(4)}, 0x7ffffff0)}), pastTheEnd},
        {"adtl entry running past its list", wave({fmt({}), adtl({label(4, 400)}), data(100)}),
         "an adtl entry does not fit its list"},
        {"adtl label shorter than its identifier",
         wave({fmt({}), adtl({chunk("labl", Bytes().u16(1).block())}), data(100)}),
         "an adtl entry does not fit its list"},
        {"cue size and count 0x7fffffff",
         wave({fmt({}), data(100),
               chunk("cue ", Bytes().u32(0x7fffffff).zeros(24).block(), false, 0x7fffffff)}),
         pastTheEnd},
        {"cue count 0x7fffffff",
         wave({fmt({}), chunk("cue ", Bytes().u32(0x7fffffff).zeros(24).block()), data(100)}),
         "cue points do not fit their chunk"},
        {"smpl count 0x7fffffff",
         wave(
             {fmt({}), chunk("smpl", Bytes().zeros(28).u32(0x7fffffff).u32(0).zeros(24).block()), data(100)}),
         "sample loops do not fit their chunk"},
        {"format chunk cut short",
         []
         {
             // After the 12-byte RIFF header and the 8-byte fmt header, 30 bytes leave only 10
             // bytes of the format chunk's body.
             auto b = wave({fmt({}), data(100)});
             b.setSize(30);
             return b;
         }(),
         pastTheEnd},
        {"audio before the format", wave({data(100), fmt({})}),
         "an audio chunk before the format chunk, or two of them"},
        {"two audio chunks", wave({fmt({}), data(100), data(100)}),
         "an audio chunk before the format chunk, or two of them"},
        {"no audio chunk", wave({fmt({})}), "no format chunk or no audio chunk"},
        {"RF64 without ds64",
         []
         {
             auto b = wave({fmt({}), data(100)});
             // Renames the RIFF id in place, so the file claims the RF64 layout without the ds64
             // chunk it needs first.
             std::memcpy(b.getData(), "RF64", 4);
             return b;
         }(),
         "RF64 without a whole ds64 chunk first"},
        {"AIFF 0 bits without sound", form("AIFF", {comm(1, 1000, 0, 48000)}), bitDepth},
        {"AIFF 4 bits without sound", form("AIFF", {comm(1, 1000, 4, 48000)}), bitDepth},
        {"AIFF 24,000 bits", form("AIFF", {comm(1, 1000, 24000, 48000), ssnd(100)}), bitDepth},
        {"AIFF 65,535 bits", form("AIFF", {comm(2, 1000, 65535, 48000), ssnd(100)}), bitDepth},
        {"AIFF 12 bits", form("AIFF", {comm(1, 50, 12, 48000), ssnd(100)}), bitDepth},
        {"AIFC float on 16 bits", form("AIFC", {comm(1, 50, 16, 48000, "fl32"), ssnd(100)}), bitDepth},
        {"AIFC mu-law", form("AIFC", {comm(1, 50, 16, 48000, "ulaw"), ssnd(100)}), encoding},
        {"38-byte AIFF claiming 200 M frames without sound", form("AIFF", {comm(1, 200000000, 16, 48000)}),
         "no common chunk or no sound chunk"},
        {"AIFF at 999 Hz", form("AIFF", {comm(1, 50, 16, 999), ssnd(100)}), aiffRate},
        {"AIFF at 1 Hz", form("AIFF", {comm(1, 50, 16, 1), ssnd(100)}), aiffRate},
        {"AIFF frame count beyond an int", form("AIFF", {comm(1, 0x80000000, 16, 48000), ssnd(100)}),
         "a frame count beyond an int"},
        {"AIFF sound offset beyond its chunk",
         form("AIFF",
              {comm(1, 50, 16, 48000), Bytes(true).id("SSND").u32(108).u32(200).u32(0).zeros(100).block()}),
         "sound chunk header or offset outside its chunk"},
        {"AIFF markers beyond their chunk",
         form("AIFF", {comm(1, 50, 16, 48000),
                       chunk("MARK", Bytes(true).u16(0xffff).u16(1).u32(0).byte(0).byte(0).block(), true),
                       ssnd(100)}),
         "markers do not fit their chunk"},
        {"AIFF comments beyond their chunk",
         form("AIFF", {comm(1, 50, 16, 48000),
                       chunk("COMT", Bytes(true).u16(2).u32(0).u16(0).u16(0).block(), true), ssnd(100)}),
         "comments do not fit their chunk"},
        {"AIFF category without a closing NUL",
         form("AIFF", {comm(1, 50, 16, 48000), chunk("cate", Bytes(true).u32(0).id("Drum").block(), true),
                       ssnd(100)}),
         "category chunk without a closing NUL"},
        {"AIFF chunk past the end of the file",
         form("AIFF",
              {comm(1, 50, 16, 48000), chunk("MARK", Bytes(true).u16(0).block(), true, 1000), ssnd(100)}),
         pastTheEnd},
    };
    // ASSERT_TRUE returns from the whole test, so the first case that is not refused also skips
    // every case after it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto check = checkBytes(c.bytes);
        ASSERT_TRUE(check.isRefused());
        EXPECT_STREQ(check.getRefusal(), c.refusal);
        // A refused file leaves the length it is given unchanged.
        EXPECT_EQ(check.boundLength(12345), 12345);
    }
}

TEST(SampleFileCheck, FilesOfOtherFormatsAreNeitherJudgedNorBounded)
{
    // 5000 random bytes from a fixed seed, so every run checks the same noise.
    juce::MemoryBlock noise(5000);
    juce::Random(3).fillBitsRandomly(noise.getData(), noise.getSize());
    // Random noise, a RIFF of another form type, a RIFF header with nothing after its size, and an
    // empty block.
    for (const auto& bytes : {noise, Bytes().id("RIFF").u32(100).id("AVI ").zeros(100).block(),
                              Bytes().id("RIFF").u32(4).block(), juce::MemoryBlock()})
    {
        const auto check = checkBytes(bytes);
        EXPECT_FALSE(check.isRefused());
        EXPECT_EQ(check.boundLength(unbounded), unbounded);
    }
    // A path that cannot be opened gives a check that refuses nothing.
    EXPECT_FALSE(SampleFileCheck(juce::File("/nonexistent/file.wav")).isRefused());
}

TEST(SampleFileCheck, EveryLayoutJuceWritesWithItsMetadataPassesAtTheReadersLength)
{
    // Cue points, loops and labels for WAV; markers and comments for AIFF.
    juce::StringPairArray metadata;
    // Cue points, labels, a note, a loop and a broadcast description, under the keys the WAV
    // writer reads from its metadata pairs.
    metadata.set("NumCuePoints", "2");
    metadata.set("Cue0Identifier", "1");
    metadata.set("Cue0Offset", "10");
    metadata.set("Cue1Identifier", "2");
    metadata.set("Cue1Offset", "300");
    metadata.set("NumCueLabels", "2");
    metadata.set("CueLabel0Identifier", "1");
    metadata.set("CueLabel0Text", "odd");
    metadata.set("CueLabel1Identifier", "2");
    metadata.set("CueLabel1Text", "even");
    metadata.set("NumCueNotes", "1");
    metadata.set("CueNote0Identifier", "1");
    metadata.set("CueNote0TimeStamp", "0");
    metadata.set("CueNote0Text", "a note");
    metadata.set("NumSampleLoops", "1");
    metadata.set("Loop0Start", "10");
    metadata.set("Loop0End", "300");
    metadata.set(juce::WavAudioFormat::bwavDescription, "described");

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    // Every bit depth each writer offers, with 1, 2 and 6 channels, each written with and without
    // metadata.
    for (juce::AudioFormat* format :
         {static_cast<juce::AudioFormat*>(&wav), static_cast<juce::AudioFormat*>(&aiff)})
        for (const int bits : format->getPossibleBitDepths())
            for (const int channels : {1, 2, 6})
                for (const bool withMetadata : {false, true})
                {
                    SCOPED_TRACE(testing::Message()
                                 << format->getFormatName() << ", " << bits << " bits, " << channels
                                 << " channels" << (withMetadata ? ", metadata" : ""));
                    juce::MemoryBlock bytes;
                    {
                        // The writer takes the memory stream. The inner scope destroys the writer
                        // before the bytes are checked, so the file is finished when it is judged.
                        std::unique_ptr<juce::AudioFormatWriter> writer(
                            format->createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100.0,
                                                    static_cast<unsigned>(channels), bits,
                                                    withMetadata ? metadata : juce::StringPairArray(), 0));
                        ASSERT_NE(writer, nullptr);
                        // 333 frames of silence, so the only expected length is 333.
                        juce::AudioBuffer<float> audio(channels, 333);
                        audio.clear();
                        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, 333));
                    }
                    const auto check = checkBytes(bytes);
                    EXPECT_FALSE(check.isRefused()) << check.getRefusal();
                    EXPECT_EQ(check.boundLength(unbounded), 333);

                    // Cut in the middle of its 133rd frame, it is bounded to the 132 frames before.
                    const auto frameBytes = static_cast<size_t>(channels * bits / 8);
                    // Assumes the audio is the last chunk, followed by one pad byte when its byte
                    // count is odd. For 8-bit mono that is 333 audio bytes plus 1 pad byte.
                    const auto audioStart = bytes.getSize() - 333 * frameBytes - (333 * frameBytes) % 2;
                    // Keeps 132 whole frames plus all but one byte of the next. For 16-bit stereo
                    // that is 528 + 3 bytes of audio.
                    bytes.setSize(audioStart + 132 * frameBytes + frameBytes - 1);
                    const auto cut = checkBytes(bytes);
                    EXPECT_FALSE(cut.isRefused()) << cut.getRefusal();
                    EXPECT_EQ(cut.boundLength(unbounded), 132);
                }
}

TEST(SampleFileCheck, XmlMetadataIsLetThroughOnlyAsDeepAsTheReaderCanParseIt)
{
    // Each XML chunk id is tried at the limit and one tag past it.
    for (const char* id : {"iXML", "axml"})
        for (const int tags : {SampleFileCheck::mostXmlTags, SampleFileCheck::mostXmlTags + 1})
        {
            SCOPED_TRACE(testing::Message() << id << ", " << tags << " nested tags");
            // Nested, unclosed tags, one "<a>" for each level of depth.
            const auto xml = juce::String::repeatedString("<a>", tags);
            const auto bytes = wave(
                {fmt({}), chunk(id, juce::MemoryBlock(xml.toRawUTF8(), xml.getNumBytesAsUTF8())), data(100)});
            const auto check = checkBytes(bytes);
            // One tag past the limit must be refused with this exact text, and nothing more is
            // checked for that case.
            if (tags > SampleFileCheck::mostXmlTags)
            {
                EXPECT_STREQ(check.getRefusal(), "more XML tags than the reader can parse safely");
                continue;
            }
            // The deepest nesting let through is parsed on this thread's stack, in the
            // sanitizer build too.
            EXPECT_FALSE(check.isRefused()) << check.getRefusal();
            // A stream that copies the bytes, handed to JUCE's reader, shows that the deepest
            // nesting let through really parses.
            std::unique_ptr<juce::AudioFormatReader> reader(
                juce::WavAudioFormat().createReaderFor(new juce::MemoryInputStream(bytes, true), true));
            ASSERT_NE(reader, nullptr);
            // 100 data bytes of 16-bit mono make 50 frames.
            EXPECT_EQ(reader->lengthInSamples, 50);
        }
}
