#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <memory>
#include <vector>

/** A reader over audio that was decoded elsewhere and is held in memory, one block of float
    samples per channel, all of one length. Reads past the end give silence. Owned and used by
    one thread at a time. Not real-time safe (the reading is, but nothing here is meant for the
    audio callback). */
class DecodedAudioReader : public juce::AudioFormatReader
{
public:
    struct Free
    {
        void operator()(float* samples) const noexcept { std::free(samples); }
    };
    /** One channel's samples, allocated with malloc or realloc. */
    using Channel = std::unique_ptr<float, Free>;

    /** Takes `channels` (at least one), each holding `length` samples at `rate` Hz;
        `decodedFormatName` is what `getFormatName` reports, the name of the format the audio was
        decoded from. */
    DecodedAudioReader(const juce::String& decodedFormatName, double rate,
                       std::vector<Channel> channels, juce::int64 length);

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    std::vector<Channel> samples;
};
