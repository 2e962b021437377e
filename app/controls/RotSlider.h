#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

/** The A-to-B mix knob: a slider whose text box shows the value with three decimals.
    Message thread only. */
class RotSlider : public Slider
{
public:
    RotSlider();
    ~RotSlider() override = default;

    /** The value with exactly three decimals and no suffix, e.g. "0.500". */
    String getTextFromValue(double value) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RotSlider)
};

} // namespace juce
