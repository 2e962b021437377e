#include "DravelLookAndFeel.h"
#include "SnapSlider.h"
#include "TimeSlider.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A stretch of neighbouring pixels in one row that something was drawn on.
struct InkRun
{
    int first;
    int last;
    float centre;   // coverage-weighted x, in the coordinates the drawing used
    float coverage; // summed alpha, in pixels
};

std::vector<InkRun> runsInRow(const juce::Image& image, int row)
{
    std::vector<InkRun> runs;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const float alpha = image.getPixelAt(x, row).getFloatAlpha();
        if (alpha == 0.0f)
            continue;
        if (runs.empty() || runs.back().last != x - 1)
            runs.push_back({x, x, 0.0f, 0.0f});
        auto& run = runs.back();
        run.last = x;
        run.centre += (static_cast<float>(x) + 0.5f) * alpha;
        run.coverage += alpha;
    }
    for (auto& run : runs)
        run.centre /= run.coverage;
    return runs;
}

// Columns that hold any drawn pixel within rows [top, bottom).
std::vector<int> inkedColumns(const juce::Image& image, int top, int bottom)
{
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = top; y < juce::jmin(bottom, image.getHeight()); ++y)
            if (image.getPixelAt(x, y).getAlpha() > 0)
            {
                columns.push_back(x);
                break;
            }
    return columns;
}

bool anyColumnIn(const std::vector<int>& columns, int from, int to)
{
    for (int x : columns)
        if (x >= from && x <= to)
            return true;
    return false;
}

// The main view's slider classes and track colours. The sliders get no text box, so that the
// track rectangle is the slider's full height and the image holds only what the look-and-feel
// draws.
class LookAndFeelTest : public testing::Test
{
protected:
    LookAndFeelTest()
    {
        lookAndFeel.setColour(juce::Slider::trackColourId, juce::Colour(0xff202028));
        lookAndFeel.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff202028));
        semitones.labelSet = 1;
        speed.labelSet = 0;
    }

    juce::Image render(juce::Slider& slider, int width, int height, double value)
    {
        slider.setLookAndFeel(&lookAndFeel);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange(-24.0, 24.0, 0.0);
        slider.setValue(value, juce::dontSendNotification);
        slider.setBounds(0, 0, width, height);
        return slider.createComponentSnapshot(slider.getLocalBounds(), true, 1.0f);
    }

    DravelLookAndFeel lookAndFeel;
    juce::SnapSlider semitones;
    juce::TimeSlider speed;
    juce::Slider plain;
};

constexpr int sliderHeight = 64;
constexpr int cy = sliderHeight / 2;
constexpr int tickRow = cy - 11;  // above the thumb, crossed only by the tick marks
constexpr int labelTop = cy + 13; // below the ticks and the thumb's shadow

} // namespace

TEST_F(LookAndFeelTest, FiveOnePixelTicksSpanTheInsetTrack)
{
    EXPECT_EQ(lookAndFeel.getSliderThumbRadius(semitones), 20);

    const auto image = render(semitones, 100, sliderHeight, 24.0);
    const auto runs = runsInRow(image, tickRow);

    ASSERT_EQ(runs.size(), 5u);
    const float expected[] = {20.0f, 35.0f, 50.0f, 65.0f, 80.0f};
    for (size_t i = 0; i < runs.size(); ++i)
    {
        EXPECT_NEAR(runs[i].centre, expected[i], 0.1f) << "tick " << i;
        EXPECT_NEAR(runs[i].coverage, 1.0f, 0.1f) << "tick " << i;
        EXPECT_EQ(image.getPixelAt(runs[i].first, tickRow).withAlpha(1.0f), juce::Colours::black)
            << "tick " << i;
    }
}

TEST_F(LookAndFeelTest, EachLabelSetIsCentredUnderItsTicksAndTheMiddleTickHasNone)
{
    // Wide enough that neighbouring labels cannot touch: ticks at 20, 70, 120, 170 and 220.
    constexpr int width = 240;
    const int ticks[] = {20, 70, 120, 170, 220};

    int labelWidths[2][5] = {};
    int set = 0;
    for (auto* slider : {static_cast<juce::Slider*>(&semitones), static_cast<juce::Slider*>(&speed)})
    {
        const auto image = render(*slider, width, sliderHeight, -24.0);
        const auto columns = inkedColumns(image, labelTop, sliderHeight);

        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(anyColumnIn(columns, ticks[i] - 3, ticks[i] + 3), i != 2)
                << "set " << set << ", tick " << i;

            // First and last inked column within the label's box.
            int first = ticks[i] + 16;
            int last = ticks[i] - 16;
            for (int x : columns)
                if (x >= ticks[i] - 16 && x < ticks[i] + 16)
                {
                    first = juce::jmin(first, x);
                    last = juce::jmax(last, x);
                }
            if (i != 2)
            {
                EXPECT_NEAR(static_cast<float>(first + last + 1) / 2.0f, static_cast<float>(ticks[i]), 1.5f)
                    << "set " << set << ", tick " << i;
                labelWidths[set][i] = last + 1 - first;
            }
        }

        // The text is light grey: the most opaque pixel of the first label.
        juce::Colour strongest = juce::Colours::transparentBlack;
        for (int y = labelTop; y < sliderHeight; ++y)
            for (int x = ticks[0] - 16; x < ticks[0] + 16; ++x)
                if (image.getPixelAt(x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt(x, y);
        EXPECT_EQ(strongest.withAlpha(1.0f), juce::Colours::lightgrey) << "set " << set;
        ++set;
    }

    // "-100" under the speed slider's first tick is wider than "-24" under a semitone slider's,
    // "200" wider than "12".
    EXPECT_GT(labelWidths[1][0], labelWidths[0][0]);
    EXPECT_GT(labelWidths[1][3], labelWidths[0][3]);

    const auto image = render(plain, width, sliderHeight, -24.0);
    EXPECT_TRUE(inkedColumns(image, labelTop, sliderHeight).empty()) << "a slider that has no label set";
}

TEST_F(LookAndFeelTest, TrackIsAQuarterOfItsHeightUpToEightPixels)
{
    struct Case
    {
        int height;
        float width;
    };

    // Column 42 lies between two ticks and clear of the thumb, which sits at the right end.
    for (const auto c : {Case{27, 6.75f}, Case{32, 8.0f}, Case{48, 8.0f}})
    {
        const auto image = render(semitones, 100, c.height, 24.0);
        const int centre = c.height / 2;
        float coverage = 0.0f;
        for (int y = centre - 7; y <= centre + 7; ++y)
        {
            const auto pixel = image.getPixelAt(42, y);
            coverage += pixel.getFloatAlpha();
            if (pixel.getAlpha() == 255)
            {
                EXPECT_LT(pixel.getBrightness(), 0.2f) << "dark track, row " << y;
            }
        }
        EXPECT_NEAR(coverage, c.width, 0.3f) << "height " << c.height;
    }

    // The value track covers the background track from the left end up to the thumb.
    semitones.setColour(juce::Slider::backgroundColourId, juce::Colours::red);
    semitones.setColour(juce::Slider::trackColourId, juce::Colours::lime);
    const auto image = render(semitones, 100, sliderHeight, 0.0);
    EXPECT_EQ(image.getPixelAt(30, cy - 3), juce::Colours::lime);
    EXPECT_EQ(image.getPixelAt(75, cy - 3), juce::Colours::red);
}

TEST_F(LookAndFeelTest, ThumbCapIsCentredOnTheValue)
{
    // At the minimum the value is at x 20 and the cap starts 15 pixels before it.
    const auto atMinimum = render(semitones, 100, sliderHeight, -24.0);
    const int capRow = cy - 6;
    EXPECT_EQ(atMinimum.getPixelAt(4, capRow).getAlpha(), 0);
    EXPECT_EQ(atMinimum.getPixelAt(5, capRow).getAlpha(), 255);
    EXPECT_EQ(runsInRow(atMinimum, capRow).front().first, 5);

    // Value 6 is at x 57.5: the cap's black centre line is the darkest column of its top row,
    // and the cap reaches 15 pixels to each side.
    const auto image = render(semitones, 100, sliderHeight, 6.0);
    const int topRow = cy - 9;
    int darkest = -1;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto pixel = image.getPixelAt(x, topRow);
        if (pixel.getAlpha() == 255 &&
            (darkest < 0 || pixel.getBrightness() < image.getPixelAt(darkest, topRow).getBrightness()))
            darkest = x;
    }
    EXPECT_EQ(darkest, 57);
    EXPECT_LT(image.getPixelAt(darkest, topRow).getBrightness(), 0.1f);

    bool capFound = false;
    for (const auto& run : runsInRow(image, topRow))
        if (run.first <= 57 && run.last >= 57)
        {
            capFound = true;
            EXPECT_NEAR(run.first, 42, 1);
            EXPECT_NEAR(run.last, 72, 1);
        }
    EXPECT_TRUE(capFound);
}

TEST_F(LookAndFeelTest, NarrowSlidersDrawEverythingAtOneX)
{
    for (const int width : {40, 30})
    {
        const auto image = render(semitones, width, sliderHeight, 0.0);
        const auto runs = runsInRow(image, tickRow);
        ASSERT_EQ(runs.size(), 1u) << "width " << width;
        EXPECT_NEAR(runs[0].centre, 20.0f, 0.1f) << "width " << width;

        const auto capRuns = runsInRow(image, cy - 6);
        ASSERT_FALSE(capRuns.empty()) << "width " << width;
        EXPECT_EQ(capRuns.front().first, 5) << "width " << width;
    }

    const auto tiny = render(semitones, 12, sliderHeight, 0.0);
    EXPECT_EQ(tiny.getWidth(), 12);
}
