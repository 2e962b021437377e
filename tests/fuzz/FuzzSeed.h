#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** One honest file the fuzzer mutates: its bytes, the format it holds and what an honest load of
    it gives. */
struct FuzzSeed
{
    /** The file's layout, which decides the structure-aware mutations. */
    enum class Container
    {
        riff,
        aiff,
        flac,
        ogg,
        mp3
    };

    juce::String name;      // the format as the report lists it, e.g. "wav24" or "mp3-mpeg2"
    juce::String extension; // without the dot
    Container container;
    std::vector<std::uint8_t> bytes;
    double seconds = 0.0;          // the length of the tone it holds
    double toleranceSeconds = 0.0; // how far an honest load's length may stray from `seconds`
};
