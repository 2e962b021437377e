#pragma once

#include "FuzzSeed.h"

/** Makes damaged files from a seed, as a hostile user or a broken disk would: header fields,
    chunk sizes and counts, metadata chunks with counts that do not fit, truncation, bit flips,
    Ogg pages damaged under a valid checksum, MP3 frame headers and Xing counts, FLAC stream
    information, and wrong extensions. The mutant depends on the seed and the key alone. */
class FuzzMutator
{
public:
    struct Mutant
    {
        std::vector<std::uint8_t> bytes;
        juce::String extension;  // without the dot: the seed's, or another format's
        juce::String operations; // what was done, for the report and the saved file's name
    };

    /** Mutant number `key` of `seed`: one to three mutations drawn from a generator seeded by
        `key`. Any thread. */
    static Mutant mutate(const FuzzSeed& seed, juce::int64 key);
};
