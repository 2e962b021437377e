#pragma once

#include "SnapSlider.h"

namespace juce
{

/** The speed slider. Its value is a position from -24 to 24: the right half maps to 100 % to
    400 % and the left half to 25 % to 100 %, except its lowest quarter (positions below -12.05),
    which is reverse playback from 25 % up to 100 % at the far left. The text box shows and
    accepts the speed in percent, negative for reverse, and dragging snaps to steps of 0.5 %.

    Message thread only.
*/
class TimeSlider : public SnapSlider
{
public:
    TimeSlider();
    ~TimeSlider() override = default;

    /** Parses a percentage (negative for reverse) and returns the position for it. Forward
        speeds below 25 % give 25 %, reverse speeds below 25 % give -25 %; values beyond the
        ends are left to the slider's range to clamp. Leaves the next snap out. */
    double getValueFromText(const String& text) override;

    /** The speed at a position in percent with three decimals, "-" first in reverse, then the
        text value suffix, e.g. "-50.000%". */
    String getTextFromValue(double value) override;

    /** The position whose speed is the nearest multiple of 0.5 %, in the same direction; the
        position itself when Shift is held or when it comes from the text box. */
    double snapValue(double attemptedValue, DragMode dragMode) override;

private:
    /** Works out inReverse for a position and returns the exponent of its speed. */
    double exponentOf(double position);

    bool inReverse = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimeSlider)
};

} // namespace juce
