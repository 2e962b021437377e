/*
 * Formats the mix knob's text box value with three decimals.
 */
#include "RotSlider.h"

namespace juce
{

RotSlider::RotSlider() = default;

String RotSlider::getTextFromValue(double value)
{
    return String(value, 3);
}

} // namespace juce
