/*
 * Maps slider positions to speeds and back. exponentOf decodes a position and sets inReverse, and
 * positionOf encodes a speed. getTextFromValue and snapValue read inReverse right after exponentOf
 * has set it.
 */
#include "TimeSlider.h"

#include <cmath>

namespace juce
{

namespace
{
// One semitone as a speed ratio.
constexpr double semitoneRatio = 1.059463094359;

double percentOf(double exponent)
{
    return 100.0 * std::pow(semitoneRatio, exponent);
}

double positionOf(double percent, bool reverse)
{
    const auto e = std::log(percent / 100.0) / std::log(semitoneRatio);
    const auto x = reverse ? -48.0 - e : e;
    // Reverse 50 % has exponent -12, so x is -36 and the position is -18. Forward 50 % gives -6,
    // and reverse 100 % gives -24.
    return x < 0.0 ? x / 2.0 : x;
}
} // namespace

TimeSlider::TimeSlider() = default;

double TimeSlider::exponentOf(double position)
{
    const auto x = position < 0.0 ? 2.0 * position : position;
    // Left positions are doubled, so x runs from -48 to 24; below -24.1 the exponent folds back.
    // For example -18 gives x -36, exponent -12, which is 50 % in reverse.
    inReverse = x < -24.1;
    return inReverse ? -48.0 - x : x;
}

double TimeSlider::getValueFromText(const String& text)
{
    auto p = parseNumber(text);

    // Zero counts as forward, so both 0 and 10 become 25 %.
    if (p >= 0.0 && p < 25.0)
        p = 25.0;
    else if (p > -25.0 && p < 0.0)
        p = -25.0;

    inReverse = p < 0.0;
    noSnapOnce = true;
    return positionOf(std::abs(p), inReverse);
}

String TimeSlider::getTextFromValue(double value)
{
    const auto p = percentOf(exponentOf(value));
    return (inReverse ? "-" : "") + String(p, 3) + getTextValueSuffix();
}

double TimeSlider::snapValue(double attemptedValue, DragMode)
{
    if (noSnapOnce || ModifierKeys::currentModifiers.isShiftDown())
    {
        noSnapOnce = false;
        return attemptedValue;
    }

    // Position 1.3 is about 107.80 %, which rounds to 108 % and returns a position of about 1.332.
    const auto q = roundToHalf(percentOf(exponentOf(attemptedValue)));
    return positionOf(q, inReverse);
}

} // namespace juce
