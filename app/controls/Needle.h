#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The play-head: a thin red strip that the waveform view moves over itself. */
class Needle : public juce::Component
{
public:
    /** Lets clicks through to the waveform view underneath. Message thread. */
    Needle();

    /** Fills the strip red. Message thread. */
    void paint(juce::Graphics& g) override;

    /** The play-head's x in the waveform view's pixels. Written by the audio thread and the
        message thread, read by the waveform's timer, always under `lock`. */
    int position = 0;

    /** Guards `position` and nothing else; held only for one store or load. */
    juce::CriticalSection lock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Needle)
};
