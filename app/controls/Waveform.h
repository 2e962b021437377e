#pragma once

#include "ChannelPeaks.h"
#include "Needle.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

/** The strip that shows the loaded sample: one black lane per channel drawn from per-column
    peaks, the file name, a translucent shade outside the loop region and the play-head. Before
    any audio it shows a pale background with the logo in its centre.

    Lanes, separators and the file name are drawn once into a cached image by `setAudio`, so
    painting only copies that image. Mouse presses and drags are handed to the parent component
    unchanged. All operations run on the message thread except `setPlayPosition`.
*/
class Waveform : public juce::Component, public juce::Timer
{
public:
    /** Creates the play-head and starts the 25 ms timer that moves it. */
    Waveform();
    ~Waveform() override;

    /** Shows `audio` (one lane per channel; samples of magnitude 1 fill a lane) with `name` in
        the top-left corner: rebuilds the peaks and the cached image at the current size,
        recomputes the marker pixels and repaints. Message thread; allocates. */
    void setAudio(const juce::AudioBuffer<float>& audio, const juce::String& name);

    /** Moves the loop-start marker to a sample index, clamped to the audio, and parks the
        play-head on it. Does not repaint. Message thread. */
    void setStart(juce::int64 sample);

    /** Moves the loop-end marker (exclusive end, a sample index), clamped like `setStart`.
        Does not repaint or move the play-head. Message thread. */
    void setEnd(juce::int64 sample);

    /** Moves the play-head to a sample index; positions outside the audio are ignored. The
        needle follows at the next timer tick. Called by the audio thread once per block;
        real-time safe: no allocation, one short lock also taken by the message thread. */
    void setPlayPosition(juce::int64 sample);

    /** Redraws the cached image, at the view's size, as the empty background with the logo.
        Does nothing while the view has no area. Message thread. */
    void drawBackground();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void timerCallback() override;

    /** The loop-start and loop-end markers in pixels of this view; read by the main view's
        mouse handling. */
    int startX = 0;
    int endX = 0;

private:
    /** x in pixels of a sample index for a view `width` pixels wide; 0 without samples. */
    int xOf(juce::int64 sample, int width) const;
    void moveNeedleTo(int x);

    // Read by the audio thread in setPlayPosition.
    std::atomic<juce::int64> length{0};
    std::atomic<int> viewWidth{0};
    juce::int64 startSample = 0;
    juce::int64 endSample = 0;
    std::unique_ptr<Needle> needle;
    juce::OwnedArray<ChannelPeaks> peaks;
    juce::Image image;
    juce::String fileName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Waveform)
};
