#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

/** A semitone slider: dragging and the mouse wheel snap the value to half semitones unless
    Shift is held, and a value typed into the text box is kept exactly as typed.

    Message thread only; nothing here is called from the audio thread.
*/
class SnapSlider : public Slider
{
public:
    SnapSlider();
    ~SnapSlider() override = default;

    /** Parses the text box text: leading '+' signs and the text value suffix are ignored, the
        number ends at the first character that cannot continue it, no number reads as 0.
        Marks the next snap to leave the parsed value as it is. */
    double getValueFromText(const String& text) override;

    /** The value with exactly three decimals and no suffix, e.g. "-12.500". */
    String getTextFromValue(double value) override;

    /** The nearest multiple of 0.5 (exact halves go up), or the value itself when Shift is held
        or when it comes from the text box. */
    double snapValue(double attemptedValue, DragMode dragMode) override;

    /** Which scale labels the look-and-feel draws under the slider: 0 percentages, 1 semitones. */
    int32 labelSet = 0;

protected:
    /** The number at the start of a text box entry, after removing leading whitespace, the text
        value suffix and leading '+' signs; 0 when there is none. */
    double parseNumber(const String& text) const;

    /** Rounds to the nearest multiple of 0.5, exact halves going up. */
    static double roundToHalf(double value);

    bool noSnapOnce = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SnapSlider)
};

} // namespace juce
