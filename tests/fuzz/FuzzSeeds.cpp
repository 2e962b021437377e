/*
 * Builds the fuzzer's seeds by making one 0.2-second tone and encoding it in each format. `tone`
 * gives the samples. `written` passes them through a JUCE writer into memory. `wav32Integer` and
 * `aifc` assemble their containers with the CraftedFiles helpers. `mp3` round-trips the tone
 * through sox using files in `scratch`, and `fixedSerial` rewrites Ogg page serials and checksums.
 * `make` builds every seed in one fixed list, so any encoder that fails throws before a partial
 * list is returned.
 */
#include "FuzzSeeds.h"

#include "CraftedFiles.h"
#include "OggPages.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <stdexcept>

namespace
{
// Both the seeds' expected length and the base that every tolerance in `make` is added to.
constexpr double toneSeconds = 0.2;

// Rounds to the nearest frame: 22050 Hz gives 4410 frames, 44100 Hz gives 8820 and 11025 Hz gives
// 2205.
int frameCount(double rate)
{
    return static_cast<int>(std::lround(rate * toneSeconds));
}

/** Channel c a sine at 440 x (c + 1) Hz, at half scale. */
juce::AudioBuffer<float> tone(int channels, double rate)
{
    // Sample i of channel c is 0.5·sin(2π·440·(c+1)·i/rate), so channel 0 is 440 Hz, channel 1 is
    // 880 Hz, and no sample goes beyond ±0.5.
    const int length = frameCount(rate);
    juce::AudioBuffer<float> audio(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample(c, i,
                            0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 *
                                                               (c + 1) * i / rate)));
    return audio;
}

std::vector<std::uint8_t> toVector(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return {data, data + block.getSize()};
}

// Encodes the tone through `format` into memory; `quality` is the writer's quality index, and the
// metadata is empty.
std::vector<std::uint8_t> written(juce::AudioFormat& format, double rate, const juce::AudioChannelSet& layout,
                                  int bits, int quality)
{
    const auto audio = tone(layout.size(), rate);
    juce::MemoryBlock block;
    // With `false` the stream starts from an empty block rather than appending to it.
    auto stream = std::make_unique<juce::MemoryOutputStream>(block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, layout, bits, {}, quality));
    // On failure the stream is still owned here, so it is freed as the exception leaves.
    if (writer == nullptr)
        throw std::runtime_error(("no " + format.getFormatName() + " writer").toStdString());
    // Only after a writer exists: the writer now owns and deletes the stream, and keeping the
    // unique_ptr too would free it twice.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    // Destroying the writer flushes it and finishes the header's sizes; reading `block` before
    // this would give an unfinished file.
    writer.reset();
    return toVector(block);
}

/** 32-bit integer PCM, which JUCE's writer does not make (its 32 bits are float). */
std::vector<std::uint8_t> wav32Integer(int channels, int rate)
{
    // Frames are interleaved channel by channel in `writeInt`'s little-endian order; the scale
    // 2147483647 maps the tone's 0.5 peak to about 1073741824.
    const auto audio = tone(channels, rate);
    juce::MemoryOutputStream samples;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            samples.writeInt(static_cast<int>(std::lround(audio.getSample(c, i) * 2147483647.0)));
    using namespace CraftedFiles;
    return toVector(wave({fmt({1, channels, rate, 32}), chunk("data", samples.getMemoryBlock())}));
}

/** AIFC, which JUCE's writer does not make: 16-bit big-endian ("NONE") or 32-bit float ("fl32"). */
std::vector<std::uint8_t> aifc(int channels, int rate, bool floatingPoint)
{
    // Interleaved like the WAV version but big-endian; 16-bit samples scale by 32767, so 0.5
    // becomes 16384.
    const auto audio = tone(channels, rate);
    juce::MemoryOutputStream samples;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float v = audio.getSample(c, i);
            if (floatingPoint)
                samples.writeFloatBigEndian(v);
            else
                samples.writeShortBigEndian(static_cast<short>(std::lround(v * 32767.0)));
        }

    using namespace CraftedFiles;
    // The compression's name as a Pascal string, padded to an even length.
    const juce::String description = floatingPoint ? "32-bit float" : "not compressed";
    // COMM holds channels, frame count, bits, the rate as an 80-bit extended float, the
    // compression ID and its name.
    Bytes comm(true);
    comm.u16(channels)
        .u32(audio.getNumSamples())
        .u16(floatingPoint ? 32 : 16)
        .raw(extended(rate))
        .id(floatingPoint ? "fl32" : "NONE")
        .byte(description.length())
        .raw(juce::MemoryBlock(description.toRawUTF8(), static_cast<size_t>(description.length())));
    // The name takes one length byte plus its characters; "not compressed" (14) makes 15 bytes and
    // "32-bit float" (12) makes 13, so both get one zero byte to reach an even size.
    if (description.length() % 2 == 0)
        comm.zeros(1);
    // SSND's two leading zero words are the offset and block size that come before the sample
    // data.
    return toVector(form(
        "AIFC", {chunk("FVER", Bytes(true).u32(0xa2805140u).block(), true), chunk("COMM", comm.block(), true),
                 chunk("SSND", Bytes(true).u32(0).u32(0).raw(samples.getMemoryBlock()).block(), true)}));
}

/** Gives every page one stream serial number (JUCE's writer draws it at random) and a checksum
    to match, so that the seed is the same every run. */
std::vector<std::uint8_t> fixedSerial(std::vector<std::uint8_t> bytes)
{
    // Page offsets are found once on the unchanged bytes; rewriting the serial does not move any
    // page, so the offsets stay valid.
    for (const auto& page : OggPages::find(bytes))
    {
        // Bytes 14 to 17 of a page hold its serial; byte i gets bits 8i to 8i+7, so the number is
        // stored least significant byte first.
        for (std::size_t i = 0; i < 4; ++i)
            bytes[page.start + 14 + i] = static_cast<std::uint8_t>(0x5eed0000u >> (8 * i));
        // The page checksum covers the serial, so without this every page would fail its check.
        OggPages::setChecksum(bytes, page);
    }
    return bytes;
}

/** An MP3 encoded by sox from a 16-bit WAV of the tone: at 128 kbit/s, or at the variable bitrate
    of LAME's quality `variableQuality` (with a Xing header) when one is given. */
std::vector<std::uint8_t> mp3(const juce::File& scratch, int channels, int rate,
                              const char* variableQuality = nullptr)
{
    // sox reads a 16-bit WAV of the tone from `scratch`, and its output is read back from there.
    juce::WavAudioFormat wav;
    const auto input = written(wav, rate, juce::AudioChannelSet::canonicalChannelSet(channels), 16, 0);
    const auto in = scratch.getChildFile("mp3-input.wav");
    const auto out = scratch.getChildFile("mp3-output.mp3");
    in.replaceWithData(input.data(), input.size());
    // Removes any earlier output, so the file read below is the one this run's sox wrote.
    out.deleteFile();
    juce::ChildProcess sox;
    // "-C" takes "128" for constant bitrate or a negative value such as "-4.2" for variable
    // bitrate.
    const juce::String compression = variableQuality != nullptr ? juce::String("-") + variableQuality : "128";
    const juce::StringArray command{"sox", in.getFullPathName(), "-C", compression, out.getFullPathName()};
    // A failure to start, a run over 60 seconds or a nonzero exit status each throw, with whatever
    // sox printed.
    if (!sox.start(command) || !sox.waitForProcessToFinish(60000) || sox.getExitCode() != 0)
        throw std::runtime_error("sox could not make an MP3 seed (scripts/install-deps.sh installs it): " +
                                 sox.readAllProcessOutput().toStdString());
    juce::MemoryBlock block;
    out.loadFileAsData(block);
    return toVector(block);
}
} // namespace

std::vector<FuzzSeed> FuzzSeeds::make(const juce::File& scratch)
{
    using Container = FuzzSeed::Container;
    using Layout = juce::AudioChannelSet;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // PCM loads to the frame; the conversion to the device rate may lose one. Vorbis and MP3
    // frames add the encoder's delay and padding; an MPEG-2 frame is 576 samples, MPEG-1 1152.
    constexpr double pcm = 0.001;
    // PCM seeds allow 1 ms. Vorbis allows 30 ms. MP3 allows two frames plus 30 ms: MPEG-1 at 44100
    // Hz gives 2·1152/44100 ≈ 0.052 + 0.03 ≈ 0.082 s, and MPEG-2.5 at 11025 Hz gives 2·576/11025 ≈
    // 0.104 + 0.03 ≈ 0.134 s. Both "aif" and "aiff" are used, so both extensions are tried.
    std::vector<FuzzSeed> seeds = {
        {"wav8", "wav", Container::riff, written(wav, 22050, Layout::mono(), 8, 0), toneSeconds, pcm},
        {"wav16", "wav", Container::riff, written(wav, 44100, Layout::stereo(), 16, 0), toneSeconds, pcm},
        {"wav24", "wav", Container::riff, written(wav, 48000, Layout::mono(), 24, 0), toneSeconds, pcm},
        {"wav32", "wav", Container::riff, wav32Integer(1, 32000), toneSeconds, pcm},
        {"wav-float", "wav", Container::riff, written(wav, 48000, Layout::stereo(), 32, 0), toneSeconds, pcm},
        {"wav-ext24", "wav", Container::riff, written(wav, 48000, Layout::quadraphonic(), 24, 0), toneSeconds,
         pcm},
        {"wav-ext-float", "wav", Container::riff, written(wav, 44100, Layout::createLCR(), 32, 0),
         toneSeconds, pcm},
        {"aiff8", "aiff", Container::aiff, written(aiff, 22050, Layout::stereo(), 8, 0), toneSeconds, pcm},
        {"aiff16", "aiff", Container::aiff, written(aiff, 44100, Layout::mono(), 16, 0), toneSeconds, pcm},
        {"aiff24", "aif", Container::aiff, written(aiff, 48000, Layout::stereo(), 24, 0), toneSeconds, pcm},
        {"aifc16", "aiff", Container::aiff, aifc(2, 44100, false), toneSeconds, pcm},
        {"aifc-float", "aif", Container::aiff, aifc(1, 48000, true), toneSeconds, pcm},
        {"flac16", "flac", Container::flac, written(flac, 44100, Layout::stereo(), 16, 5), toneSeconds, pcm},
        {"flac24", "flac", Container::flac, written(flac, 48000, Layout::mono(), 24, 5), toneSeconds, pcm},
        {"ogg", "ogg", Container::ogg, fixedSerial(written(ogg, 44100, Layout::stereo(), 16, 4)), toneSeconds,
         0.03},
        {"ogg-mono", "ogg", Container::ogg, fixedSerial(written(ogg, 22050, Layout::mono(), 16, 2)),
         toneSeconds, 0.03},
        {"mp3-mpeg1", "mp3", Container::mp3, mp3(scratch, 2, 44100), toneSeconds, 2 * 1152 / 44100.0 + 0.03},
        {"mp3-mpeg2", "mp3", Container::mp3, mp3(scratch, 1, 22050), toneSeconds, 2 * 576 / 22050.0 + 0.03},
        {"mp3-mpeg25", "mp3", Container::mp3, mp3(scratch, 1, 11025), toneSeconds, 2 * 576 / 11025.0 + 0.03},
        {"mp3-vbr", "mp3", Container::mp3, mp3(scratch, 2, 48000, "4.2"), toneSeconds,
         2 * 1152 / 48000.0 + 0.03},
    };
    return seeds;
}
