#pragma once

// One streaming case of the benchmarks: format and the parameters set before every block.
struct Scenario
{
    const char* label;
    int sampleRate;
    int channels;
    float pitchSemitones;
    float speedPercent;     // percent of real time: 50 plays at half speed
    float formantSemitones; // Dravel's formant shift; Rubber Band preserves formants instead
    bool formantHandling;   // false: the library's plain pitch shift
};
