/*
 * Draws horizontal sliders as a thick track with five tick marks, optional labels and an SVG fader
 * cap, and passes every other slider style to LookAndFeel_V4. The cap drawable is parsed once in
 * the constructor from embedded data; the fixed thumb radius sets the width of the drawn cap.
 */
#include "DravelLookAndFeel.h"

#include "BinaryData.h"
#include "SnapSlider.h"

DravelLookAndFeel::DravelLookAndFeel()
{
    // Null when the data does not parse; drawLinearSlider then draws no cap but still draws the
    // track and ticks.
    thumbDrawable =
        juce::Drawable::createFromImageData(BinaryData::faderCap_svg, BinaryData::faderCap_svgSize);
}

DravelLookAndFeel::~DravelLookAndFeel() = default;

void DravelLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float minSliderPos, float maxSliderPos,
                                         juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                               style, slider);
        return;
    }

    const auto left = static_cast<float>(x);
    const auto length = static_cast<float>(width);
    const auto cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    // Track width is a quarter of the height, at most 8: a 20 pixel tall slider gets 5, a 40 pixel
    // one gets 8.
    const juce::PathStrokeType trackStroke(juce::jmin(8.0f, static_cast<float>(height) * 0.25f),
                                           juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.startNewSubPath(left, cy);
    background.lineTo(left + length, cy);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.strokePath(background, trackStroke);

    juce::Path value;
    value.startNewSubPath(left, cy);
    // The filled part runs from the left end to sliderPos, which is in the same pixel coordinates
    // as x.
    value.lineTo(sliderPos, cy);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.strokePath(value, trackStroke);

    const auto thumbSize = static_cast<float>(getSliderThumbRadius(slider));

    auto font = g.getCurrentFont();
    // Squeezed to 85 percent width so each label fits its 32 pixel box.
    font.setHorizontalScale(0.85f);
    g.setFont(font);

    const juce::String* labels = nullptr;
    // Only a SnapSlider gets labels: labelSet 1 or more picks the semitone set, anything lower the
    // speed set, and the chosen set must hold at least five entries.
    if (const auto* snapSlider = dynamic_cast<const juce::SnapSlider*>(&slider))
        labels = snapSlider->labelSet >= 1 ? semitoneLabels : speedLabels;

    for (int i = 0; i < 5; ++i)
    {
        // Ticks at 0, a quarter, a half, three quarters and the full length: a 200 pixel track
        // puts them at x, x+50, x+100, x+150 and x+200.
        const auto tx = left + static_cast<float>(i) * length / 4.0f;
        g.setColour(juce::Colours::black);
        g.drawLine(tx, cy - 12.0f, tx, cy + 12.0f);

        if (labels != nullptr)
        {
            g.setColour(juce::Colours::lightgrey);
            g.drawText(labels[i], juce::Rectangle<float>(tx - 16.0f, cy + 12.0f, 32.0f, 9.0f),
                       juce::Justification::centred, true);
        }
    }

    g.setColour(juce::Colours::black);
    g.drawLine(left, cy, left + length, cy);

    // The 54 x 30 artwork squeezed into 34 x 21 puts the cap's centre line on sliderPos.
    if (thumbDrawable != nullptr)
        thumbDrawable->drawWithin(g,
                                  juce::Rectangle<float>(sliderPos - (thumbSize + 10.0f) / 2.0f, cy - 9.0f,
                                                         thumbSize + 14.0f, 21.0f),
                                  juce::RectanglePlacement::stretchToFit, 1.0f);
}

int DravelLookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    // With 20 the cap box starts 15 pixels left of sliderPos, (20 + 10) / 2, and is 34 wide.
    return 20;
}
