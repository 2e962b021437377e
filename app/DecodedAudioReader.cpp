/*
 * Serves channels already decoded into float arrays as an AudioFormatReader without an input
 * stream. readSamples copies whatever part of the requested span lies inside the length and
 * zero-fills the rest.
 */
#include "DecodedAudioReader.h"

#include <algorithm>
#include <cstring>

DecodedAudioReader::DecodedAudioReader(const juce::String& decodedFormatName, double rate,
                                       std::vector<Channel> channels, juce::int64 length)
    : juce::AudioFormatReader(nullptr, decodedFormatName), samples(std::move(channels))
{
    sampleRate = rate;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    numChannels = static_cast<unsigned int>(samples.size());
    lengthInSamples = length;
}

bool DecodedAudioReader::readSamples(int* const* destSamples, int numDestChannels,
                                     int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                     int numSamples)
{
    const juce::int64 begin = std::max<juce::int64>(startSampleInFile, 0);
    const juce::int64 end = std::min<juce::int64>(startSampleInFile + numSamples, lengthInSamples);
    for (int c = 0; c < numDestChannels; ++c)
    {
        if (destSamples[c] == nullptr)
            continue;
        // Float data is written through the int pointers, matching usesFloatingPointData.
        auto* dest = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer;
        // Zero first, so positions before 0 or past the length, and extra destination channels,
        // read as silence.
        std::fill(dest, dest + numSamples, 0.0f);
        if (end > begin && c < static_cast<int>(samples.size()))
            std::memcpy(dest + (begin - startSampleInFile), samples[static_cast<size_t>(c)].get() + begin,
                        static_cast<size_t>(end - begin) * sizeof(float));
    }
    return true;
}
