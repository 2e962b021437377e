#pragma once

#include <juce_core/juce_core.h>

/** One channel of the waveform view reduced to one peak per pixel column: entry c is the largest
    absolute sample value of column c. */
struct ChannelPeaks
{
    /** `columns` peaks, all 0. */
    explicit ChannelPeaks(int columns)
        : values(static_cast<size_t>(juce::jmax(columns, 0)), true), size(juce::jmax(columns, 0))
    {
    }

    juce::HeapBlock<float> values;
    int size;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelPeaks)
};
