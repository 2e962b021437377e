#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The main view's look-and-feel: JUCE's V4 look with linear sliders drawn as a dark track with
    five tick marks, scale labels under them, a thin centre line and a fader-cap image as the
    thumb. The colour table is set by the owner with `setColour`; nothing else is configurable.

    Message thread only (construction, installation and painting); not used by the audio thread.
*/
class DravelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Parses the embedded fader-cap SVG once; when that fails, sliders are drawn without a
        thumb. Allocates. */
    DravelLookAndFeel();
    ~DravelLookAndFeel() override;

    /** Draws a `juce::Slider::LinearHorizontal` slider in the track rectangle (x, y, width,
        height), in pixels of the slider; `sliderPos` is the thumb's pixel x. The labels are the
        semitone set when the slider is a `juce::SnapSlider` with `labelSet` 1 or more, the
        percentage set when its `labelSet` is 0, and none for other sliders. Every other style
        is drawn by `juce::LookAndFeel_V4`. */
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    /** 20 pixels for every slider: JUCE insets a linear slider's track by this much at each end. */
    int getSliderThumbRadius(juce::Slider& slider) override;

    /** Colours (ARGB) that several components share, beside the table the owner sets. */
    static constexpr juce::uint32 lightGrey = 0xffd3d3d3;     // button text, the settings window
    static constexpr juce::uint32 darkGoldenrod = 0xffb8860b; // paused, a stream waiting for play
    static constexpr juce::uint32 red = 0xffff0000;           // a stream recording, the needle

private:
    std::unique_ptr<juce::Drawable> thumbDrawable;
    const juce::String speedLabels[5] = {"-100", "25", "", "200", "400"};
    const juce::String semitoneLabels[5] = {"-24", "-12", "", "12", "24"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DravelLookAndFeel)
};
