/*
 * Tests the text the three custom slider classes show and parse, and how their snapValue rounds
 * drags. configure sets each slider up like the main view's linear sliders, and type stands in for
 * confirming an edit. ShiftHeld changes the global modifier state for its lifetime, so snapping
 * can be checked both with and without Shift.
 */
#include "RotSlider.h"
#include "SnapSlider.h"
#include "TimeSlider.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The configuration the main view gives its linear sliders.
void configure(juce::Slider& slider, const juce::String& suffix = {})
{
    slider.setTextValueSuffix(suffix);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 16);
    slider.setSliderSnapsToMousePosition(true);
    slider.setRange(-24.0, 24.0, 0.0);
    slider.setValue(0.0);
}

juce::Label& textBoxOf(juce::Slider& slider)
{
    // The text box is taken to be the slider's first Label child. Throwing makes a missing box
    // fail the test with a message instead of handing back an invalid reference.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return *label;

    throw std::runtime_error("slider has no text box");
}

// Confirms an edit of the text box, as pressing Return does.
void type(juce::Slider& slider, const juce::String& text)
{
    // The synchronous notification makes the slider parse the text before this call returns, so
    // the new value can be checked straight away.
    textBoxOf(slider).setText(text, juce::sendNotificationSync);
}

struct ShiftHeld
{
    ShiftHeld()
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    }
    ~ShiftHeld()
    {
        // The modifier state is global, so it must be restored here, or later snapValue calls
        // would still see Shift held.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
};

struct TextCase
{
    double value;
    const char* text;
};

struct TypedCase
{
    const char* typed;
    double value;
    const char* shown;
};

} // namespace

TEST(SnapSlider, ShowsSemitonesWithThreeDecimals)
{
    juce::SnapSlider slider;
    configure(slider);

    for (const auto& c : {TextCase{0.0, "0.000"}, TextCase{-12.5, "-12.500"}, TextCase{0.25, "0.250"},
                          TextCase{-24.0, "-24.000"}, TextCase{24.0, "24.000"}})
    {
        slider.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(textBoxOf(slider).getText(), c.text) << c.value;
    }
}

TEST(SnapSlider, KeepsTypedValuesExactlyAndReadsOnlyTheLeadingNumber)
{
    // Only the leading number is read: plus signs and spaces before it are skipped, a comma or
    // second sign ends it, and text with no number reads as 0. The result is clamped to -24..24
    // but otherwise kept exactly as typed, with no snapping.
    const TypedCase cases[] = {
        {"2.26", 2.26, "2.260"}, {"+5", 5.0, "5.000"},   {"+ +4", 4.0, "4.000"},    {"  7", 7.0, "7.000"},
        {"3,7", 3.0, "3.000"},   {"1-2", 1.0, "1.000"},  {"-3.3x", -3.3, "-3.300"}, {"abc", 0.0, "0.000"},
        {"", 0.0, "0.000"},      {"30", 24.0, "24.000"}, {"-99", -24.0, "-24.000"},
    };

    for (const auto& c : cases)
    {
        juce::SnapSlider slider;
        configure(slider);
        slider.setValue(1.5, juce::dontSendNotification);

        type(slider, c.typed);

        EXPECT_DOUBLE_EQ(slider.getValue(), c.value) << '"' << c.typed << '"';
        EXPECT_EQ(textBoxOf(slider).getText(), c.shown) << '"' << c.typed << '"';
    }
}

TEST(SnapSlider, SnapsDragsToHalfSemitonesUnlessShiftIsHeldOrAValueWasTyped)
{
    juce::SnapSlider slider;
    configure(slider);

    // Without Shift, drags round to the nearest 0.5. Ties round upward: -0.25 becomes 0.0, 0.25
    // becomes 0.5 and -3.75 becomes -3.5.
    for (const auto& [attempt, snapped] :
         {std::pair{3.26, 3.5}, std::pair{3.24, 3.0}, std::pair{-0.25, 0.0}, std::pair{0.25, 0.5},
          std::pair{-3.75, -3.5}, std::pair{23.9, 24.0}})
        EXPECT_EQ(slider.snapValue(attempt, juce::Slider::absoluteDrag), snapped) << attempt;

    {
        const ShiftHeld shift;
        EXPECT_EQ(slider.snapValue(3.26, juce::Slider::absoluteDrag), 3.26);
        EXPECT_EQ(slider.snapValue(-0.25, juce::Slider::notDragging), -0.25);
    }

    type(slider, "2.26");
    EXPECT_EQ(slider.getValue(), 2.26);
    // A typed value is exempt from snapping only once; the next drag snaps again.
    EXPECT_EQ(slider.snapValue(3.26, juce::Slider::absoluteDrag), 3.5) << "the next drag snaps again";
}

TEST(RotSlider, ShowsTheMixWithThreeDecimals)
{
    juce::RotSlider knob;
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 48, 16);
    knob.setRange(0.0, 1.0, 0.0);

    for (const auto& c : {TextCase{0.5, "0.500"}, TextCase{0.0, "0.000"}, TextCase{1.0, "1.000"}})
    {
        knob.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(textBoxOf(knob).getText(), c.text);
    }

    type(knob, "7");
    EXPECT_EQ(knob.getValue(), 1.0);
}

TEST(TimeSlider, ShowsPositionsAsPercentagesWithReverseBelowTheQuarter)
{
    juce::TimeSlider slider;
    configure(slider, "%");

    // A forward speed is 100 % times 2 to the power position/12, so 12 shows 200 % and -12 shows
    // 25 %. Just below -12 the display switches to a reverse speed whose size is 100 % times 2 to
    // the power -(2 × position + 48)/12. This gives -25.174 % at -12.06 and -100 % at -24.
    const TextCase cases[] = {
        {24.0, "400.000%"},  {12.0, "200.000%"},   {0.0, "100.000%"},   {-6.0, "50.000%"},
        {-12.0, "25.000%"},  {-12.05, "24.856%"},  {-12.04, "24.885%"}, {-12.06, "-25.174%"},
        {-18.0, "-50.000%"}, {-24.0, "-100.000%"},
    };

    for (const auto& c : cases)
    {
        slider.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(textBoxOf(slider).getText(), c.text) << c.value;
    }
}

TEST(TimeSlider, AcceptsTypedPercentagesAndClampsThemToTheRange)
{
    const auto reverse255 = -(48.0 + std::log(0.255) / std::log(1.059463094359)) / 2.0;
    // Any typed speed between -25 % and 25 %, including 0 and text with no number, lands on the 25
    // % boundary at -12. A speed of -25.5 % is a true reverse speed, and 1000 and -300 clamp to
    // the ends of the range.
    const TypedCase cases[] = {
        {"150%", 7.019550008653874, "150.000%"},
        {"150", 7.019550008653874, "150.000%"},
        {"+150 %", 7.019550008653874, "150.000%"},
        {"-50", -18.0, "-50.000%"},
        {"10", -12.0, "25.000%"},
        {"0", -12.0, "25.000%"},
        {"-10", -12.0, "25.000%"},
        {"-25", -12.0, "25.000%"},
        {"-25.5", reverse255, "-25.500%"},
        {"1000", 24.0, "400.000%"},
        {"-300", -24.0, "-100.000%"},
        {"fast", -12.0, "25.000%"},
        {"100", 0.0, "100.000%"},
    };

    for (const auto& c : cases)
    {
        juce::TimeSlider slider;
        configure(slider, "%");
        slider.setValue(3.0, juce::dontSendNotification);

        type(slider, c.typed);

        EXPECT_NEAR(slider.getValue(), c.value, 1e-9) << '"' << c.typed << '"';
        EXPECT_EQ(textBoxOf(slider).getText(), c.shown) << '"' << c.typed << '"';
    }
}

TEST(TimeSlider, SnapsDragsToHalfPercentSteps)
{
    juce::TimeSlider slider;
    configure(slider, "%");

    // Snapping rounds the shown percentage, not the position. This is why -12.08 and -11.92 both
    // land on 25 % at -12, while -12.2 lands on reverse 25.5 %.
    EXPECT_EQ(slider.snapValue(0.004, juce::Slider::absoluteDrag), 0.0) << "100 % is exactly position 0";
    EXPECT_NEAR(slider.snapValue(-12.08, juce::Slider::absoluteDrag), -12.0, 1e-9);
    EXPECT_NEAR(slider.snapValue(-11.92, juce::Slider::absoluteDrag), -12.0, 1e-9);
    EXPECT_NEAR(slider.snapValue(-12.2, juce::Slider::absoluteDrag), -12.171, 1e-3) << "reverse 25.5 %";

    // Wherever a drag ends, the speed shown afterwards is a multiple of 0.5 % in the same direction.
    for (double v = -24.0; v <= 24.0; v += 0.173)
    {
        const auto snapped = slider.snapValue(v, juce::Slider::absoluteDrag);
        slider.setValue(snapped, juce::dontSendNotification);
        const auto shown = textBoxOf(slider).getText();
        const auto percent = std::abs(shown.getDoubleValue());

        EXPECT_NEAR(percent * 2.0, std::round(percent * 2.0), 1e-6) << v << " shows " << shown;
        // The sign of the speed shown has to match the side of the reverse boundary that the
        // sampled position lies on.
        EXPECT_EQ(shown.startsWith("-"), v < -12.1) << v << " shows " << shown;
    }

    const ShiftHeld shift;
    EXPECT_EQ(slider.snapValue(6.9, juce::Slider::absoluteDrag), 6.9);
}
