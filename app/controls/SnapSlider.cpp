/*
 * Parses and formats semitone text and rounds dragged values to half steps. getValueFromText
 * raises noSnapOnce so that the next snapValue call returns the typed value unchanged and clears
 * the flag.
 */
#include "SnapSlider.h"

namespace juce
{

SnapSlider::SnapSlider() = default;

double SnapSlider::parseNumber(const String& text) const
{
    auto t = text.trimStart();
    const auto suffix = getTextValueSuffix();

    if (suffix.isNotEmpty() && t.endsWith(suffix))
        t = t.dropLastCharacters(suffix.length());

    while (t.startsWith("+"))
        t = t.substring(1).trimStart();

    // For example "+3.25 st" with suffix " st" becomes "+3.25", then "3.25", and reads 3.25; text
    // without a leading number reads 0.
    return t.initialSectionContainingOnly("0123456789.,-").getDoubleValue();
}

double SnapSlider::roundToHalf(double value)
{
    // Doubling turns halves into whole numbers: 1.3 becomes 2.6, rounds to 3 and halves back to
    // 1.5.
    return roundToIntAccurate(2.0 * value) / 2.0;
}

double SnapSlider::getValueFromText(const String& text)
{
    const auto value = parseNumber(text);
    noSnapOnce = true;
    return value;
}

String SnapSlider::getTextFromValue(double value)
{
    return String(value, 3);
}

double SnapSlider::snapValue(double attemptedValue, DragMode)
{
    const bool snap = !noSnapOnce && !ModifierKeys::currentModifiers.isShiftDown();
    // Cleared on every call, so one text entry skips exactly one snap.
    noSnapOnce = false;
    return snap ? roundToHalf(attemptedValue) : attemptedValue;
}

} // namespace juce
