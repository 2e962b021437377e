#pragma once

#include "FuzzSeed.h"

/** Makes the fuzzer's seeds: a short two-tone sine at half scale in every format the application
    reads. WAV (8, 16, 24 bits, float, extensible), AIFF, FLAC and Ogg Vorbis come from JUCE's own
    writers; 32-bit integer WAV and AIFC are written byte by byte, as JUCE writes neither; MP3
    comes from sox (MPEG-1, MPEG-2 and MPEG-2.5 by their rates, and MPEG-1 at a variable bitrate
    with a Xing header). The same bytes every run. */
class FuzzSeeds
{
public:
    /** Every seed, in a fixed order. `scratch` is a folder for sox's input and output. Throws
        std::runtime_error when a seed cannot be made (sox missing, say). Any thread. */
    static std::vector<FuzzSeed> make(const juce::File& scratch);
};
