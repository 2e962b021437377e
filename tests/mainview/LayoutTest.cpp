/*
 * Checks the main view's layout against exact pixel rectangles: every child's placement at the
 * initial 1000 x 512 size and at short and narrow sizes, how the A and B buttons split an odd
 * height, and the button row's order, least sizes and margins. Another test loads a sample, then
 * paints and drives mouse presses at sizes down to 0 x 0, checking that loop and play positions
 * stay within the sample. The last test checks the painted background gradient row by row.
 * Expected layouts are tables of name, child and bounds, checked in one pass per size.
 */
#include "MainContentComponentTest.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace juce
{
// Readable rectangles in failure messages.
template <typename T> void PrintTo(const Rectangle<T>& r, std::ostream* os)
{
    *os << r.toString();
}
} // namespace juce

namespace
{
// One row of an expected-layout table; `name` labels a failure.
struct Placement
{
    const char* name;
    juce::Component* child;
    juce::Rectangle<int> bounds;
};

// Reports every mismatched row together with the view size, and does not stop at the first.
void expectPlacements(const std::vector<Placement>& table, const juce::String& size)
{
    for (const auto& row : table)
        EXPECT_EQ(row.child->getBounds(), row.bounds) << row.name << " at " << size;
}

juce::String sizeText(int w, int h)
{
    return juce::String(w) + " x " + juce::String(h);
}
} // namespace

class LayoutTest : public MainContentComponentTest
{
protected:
    /** The button row's buttons in their order in the row, with their least sizes. */
    std::vector<std::pair<juce::TextButton*, juce::Point<int>>> rowButtons()
    {
        // These least sizes are matched against the FlexBox items' minWidth and minHeight, and
        // serve as lower bounds in the row test.
        return {{&openButton(), {60, 24}},     {&playButton(), {88, 24}}, {&pauseButton(), {40, 24}},
                {&settingsButton(), {80, 24}}, {&loopButton(), {60, 24}}, {&naturaliseButton(), {100, 24}},
                {&freezeButton(), {60, 24}},   {&resetButton(), {60, 24}}};
    }

    void loadSample()
    {
        // Prepared before loading, at 48 kHz with 512-sample blocks, and the tone is written at
        // that same rate.
        view->prepareToPlay(512, 48000.0);
        ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 2, 0.5, 440.0)));
    }
};

TEST_F(LayoutTest, InitialSizePlacesEveryChildExactly)
{
    // The fixture's default size; every rectangle below assumes it.
    ASSERT_EQ(view->getBounds(), juce::Rectangle<int>(0, 0, 1000, 512));
    expectPlacements({{"waveform", &waveform(), {4, 4, 992, 244}},
                      {"pitchSlider", &pitchSlider(), {0, 266, 1000, 43}},
                      {"pitchLabel", &pitchLabel(), {330, 274, 120, 55}},
                      {"formantSlider", &formantSlider(), {0, 321, 1000, 43}},
                      {"formantLabel", &formantLabel(), {330, 329, 120, 55}},
                      {"speedSlider", &speedSlider(), {0, 376, 1000, 43}},
                      {"speedLabel", &speedLabel(), {330, 384, 120, 55}},
                      {"aButton", &aButton(), {748, 429, 30, 36}},
                      {"bButton", &bButton(), {748, 465, 30, 35}},
                      {"mixSlider", &mixSlider(), {778, 429, 70, 71}},
                      {"saveButton", &saveButton(), {848, 448, 136, 24}},
                      {"streamButton", &streamButton(), {848, 476, 136, 24}},
                      // The button row's rectangle is (4, 456, 664, 48): one line, each button at
                      // its least width behind 5 px margins, stretched to the line's height.
                      {"open", &openButton(), {9, 461, 60, 38}},
                      {"play", &playButton(), {79, 461, 88, 38}},
                      {"pause", &pauseButton(), {177, 461, 40, 38}},
                      {"settings", &settingsButton(), {227, 461, 80, 38}},
                      {"loop", &loopButton(), {317, 461, 60, 38}},
                      {"naturalise", &naturaliseButton(), {387, 461, 100, 38}},
                      {"freeze", &freezeButton(), {497, 461, 60, 38}},
                      {"reset", &resetButton(), {567, 461, 60, 38}}},
                     "1000 x 512");

    // The row must hold exactly the eight buttons, in row order, with the least sizes that
    // rowButtons lists.
    ASSERT_EQ(buttonRow().items.size(), 8);
    const auto expected = rowButtons();
    for (int i = 0; i < 8; ++i)
    {
        const auto& item = buttonRow().items.getReference(i);
        EXPECT_EQ(item.associatedComponent, expected[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(item.minWidth, static_cast<float>(expected[static_cast<size_t>(i)].second.x)) << i;
        EXPECT_EQ(item.minHeight, static_cast<float>(expected[static_cast<size_t>(i)].second.y)) << i;
    }
}

TEST_F(LayoutTest, ShortAndNarrowViewsFollowTheIntegerLayout)
{
    struct Case
    {
        int w, h;
        std::vector<Placement> table;
    };
    const Case cases[] = {
        // 200 px high: the block is the whole view, the rows keep 55 px, the strip keeps S = 19
        // (hi = 11) and the waveform has no height.
        {1000,
         200,
         {{"waveform", &waveform(), {4, 4, 992, 0}},
          {"pitchSlider", &pitchSlider(), {0, 14, 1000, 43}},
          {"pitchLabel", &pitchLabel(), {330, 22, 120, 55}},
          {"formantSlider", &formantSlider(), {0, 69, 1000, 43}},
          {"formantLabel", &formantLabel(), {330, 77, 120, 55}},
          {"speedSlider", &speedSlider(), {0, 124, 1000, 43}},
          {"speedLabel", &speedLabel(), {330, 132, 120, 55}},
          {"aButton", &aButton(), {748, 177, 30, 6}},
          {"bButton", &bButton(), {748, 183, 30, 5}},
          {"mixSlider", &mixSlider(), {778, 177, 70, 11}},
          {"saveButton", &saveButton(), {848, 181, 136, 0}},
          {"streamButton", &streamButton(), {848, 177, 136, 11}}}},
        // 300 px wide: labels start left of the view, the right block (98 px) keeps its empty
        // 80 px column and the later columns get what is left, down to nothing.
        {300,
         512,
         {{"waveform", &waveform(), {4, 4, 292, 244}},
          {"pitchSlider", &pitchSlider(), {0, 266, 300, 43}},
          {"pitchLabel", &pitchLabel(), {-20, 274, 120, 55}},
          {"formantLabel", &formantLabel(), {-20, 329, 120, 55}},
          {"speedLabel", &speedLabel(), {-20, 384, 120, 55}},
          {"aButton", &aButton(), {282, 429, 18, 36}},
          {"bButton", &bButton(), {282, 465, 18, 35}},
          {"mixSlider", &mixSlider(), {300, 429, 0, 71}},
          {"saveButton", &saveButton(), {300, 448, 0, 24}},
          {"streamButton", &streamButton(), {300, 476, 0, 24}}}},
        // 268 px: still no room for the waveform; one more pixel gives it one row.
        {1000,
         268,
         {{"waveform", &waveform(), {4, 4, 992, 0}}, {"pitchSlider", &pitchSlider(), {0, 22, 1000, 43}}}},
        {1000,
         269,
         {{"waveform", &waveform(), {4, 4, 992, 1}}, {"pitchSlider", &pitchSlider(), {0, 23, 1000, 43}}}},
    };
    // The cases run in turn on one view, so each size is laid out after the one before; a table
    // holds only the children its case checks.
    for (const auto& c : cases)
    {
        view->setSize(c.w, c.h);
        expectPlacements(c.table, sizeText(c.w, c.h));
    }
}

TEST_F(LayoutTest, OddInnerHeightMakesAOnePixelTaller)
{
    struct Case
    {
        int h;
        juce::Rectangle<int> a, b;
    };
    // hi is the height A and B share: A takes the larger half, (hi + 1) / 2, and B the rest, so hi
    // = 13 gives 7 and 6, and B starts where A ends (177 + 7 = 184).
    const Case cases[] = {
        {512, {748, 429, 30, 36}, {748, 465, 30, 35}}, // hi = 71 from 260 px up
        {511, {748, 428, 30, 36}, {748, 464, 30, 35}}, // hi = 71
        {203, {748, 177, 30, 7}, {748, 184, 30, 7}},   // hi = 14
        {202, {748, 177, 30, 7}, {748, 184, 30, 6}},   // hi = 13
        {201, {748, 177, 30, 6}, {748, 183, 30, 6}},   // hi = 12
        {200, {748, 177, 30, 6}, {748, 183, 30, 5}},   // hi = 11
        {185, {748, 177, 30, 0}, {748, 177, 30, 0}},   // S = 4: hi = 0
    };
    for (const auto& c : cases)
    {
        view->setSize(1000, c.h);
        EXPECT_EQ(aButton().getBounds(), c.a) << c.h;
        EXPECT_EQ(bButton().getBounds(), c.b) << c.h;
    }
}

TEST_F(LayoutTest, ButtonRowKeepsItsOrderLeastSizesAndMargins)
{
    // One line wide enough at every width shown here; at 200 px high the row is only 19 px
    // high, less than a button, and the buttons keep their least height all the same.
    for (const auto& size :
         {juce::Point<int>(1000, 512), juce::Point<int>(1280, 800), juce::Point<int>(1000, 200)})
    {
        view->setSize(size.x, size.y);
        // The row is 48 px high, or what is left after 8 + 8 + 165 px if that is less, and it ends
        // 8 px above the bottom: at 512 its top is 456, at 800 it is 744, and at 200 it is 173
        // with a 19 px row.
        const int rowTop = size.y - 8 - std::min(size.y - 8 - 8 - 165, 48);
        // The first button sits 5 px inside the row's left edge at x = 4.
        int expectedX = 4 + 5;
        for (const auto& [button, least] : rowButtons())
        {
            const auto b = button->getBounds();
            EXPECT_EQ(b.getX(), expectedX) << button->getButtonText() << " at " << sizeText(size.x, size.y);
            EXPECT_EQ(b.getY(), rowTop + 5) << button->getButtonText();
            EXPECT_GE(b.getWidth(), least.x) << button->getButtonText();
            EXPECT_GE(b.getHeight(), least.y) << button->getButtonText();
            // The next button starts 10 px past this one's right edge (its own 5 px margin plus
            // the next one's), so stretched widths still chain.
            expectedX = b.getRight() + 10;
        }
    }
}

TEST_F(LayoutTest, TinyViewsWithASampleLoadedLayOutPaintAndTakeTheMouse)
{
    loadSample();
    const auto length = static_cast<juce::int64>(player().sampleBuffer.getNumSamples());
    const auto source = juce::Desktop::getInstance().getMainMouseSource();

    const juce::Point<int> sizes[] = {{8, 512},  {5, 300},  {1, 512}, {0, 512}, {9, 512}, {12, 20},
                                      {1000, 0}, {1000, 3}, {0, 0},   {8, 268}, {8, 269}};
    for (const auto& size : sizes)
    {
        const auto label = sizeText(size.x, size.y);
        view->setSize(size.x, size.y);
        // The waveform keeps 4 px on each side, so its width is the view's less 8 and never
        // negative.
        EXPECT_EQ(waveform().getWidth(), std::max(size.x - 8, 0)) << label;
        EXPECT_GE(waveform().getHeight(), 0) << label;

        // An image cannot be 0 pixels wide or high, so it is at least 1 x 1; painting onto it must
        // not fail at any size.
        juce::Image image(juce::Image::ARGB, std::max(size.x, 1), std::max(size.y, 1), true);
        {
            juce::Graphics g(image);
            view->paint(g);
            waveform().paint(g);
        }

        for (const bool playing : {false, true})
        {
            // The loop is reset to the whole sample before each pass, so the bounds checks below
            // see only what the presses did.
            player().loopStart = 0;
            player().loopEnd = length;
            if (playing)
            {
                player().start();
                ASSERT_EQ(player().transportState.load(), TransportState::playing) << label;
            }
            // Presses and drags at points left of, on and past the waveform's 4 px margin, with
            // the waveform and then the view as the event's component.
            for (juce::Component* target :
                 {static_cast<juce::Component*>(&waveform()), static_cast<juce::Component*>(view.get())})
                for (const float x : {-1.0f, 0.0f, 1.0f, 3.0f, 4.0f, 7.0f, 12.0f})
                    for (const float y : {0.0f, 4.0f, 5.0f})
                    {
                        const auto now = juce::Time::getCurrentTime();
                        const juce::MouseEvent e(source, {x, y}, juce::ModifierKeys::leftButtonModifier, 1.0f,
                                                 0.0f, 0.0f, 0.0f, 0.0f, target, target, now, {x, y}, now, 1,
                                                 false);
                        view->mouseDown(e);
                        view->mouseDrag(e);
                    }
            const auto start = player().loopStart.load();
            const auto end = player().loopEnd.load();
            // Loop start must lie within [0, length] and loop end at most at length, at every
            // size, stopped and playing.
            EXPECT_TRUE(start >= 0 && start <= length && end <= length)
                << label << ": " << start << ".." << end;
            EXPECT_TRUE(player().positionA.load() >= 0 && player().positionA.load() <= length) << label;
            player().stopImmediately();
        }
    }

    // A waveform without width maps every column to sample 0, stopped and playing.
    view->setSize(8, 512);
    ASSERT_EQ(waveform().getWidth(), 0);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent press(source, {3.0f, 10.0f}, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &waveform(), &waveform(), now, {3.0f, 10.0f}, now, 1,
                                 false);
    // A press must move a loop start of 100 to 0 and leave the loop end where it was.
    player().loopStart = 100;
    player().loopEnd = length;
    view->mouseDown(press);
    EXPECT_EQ(player().loopStart.load(), 0);
    EXPECT_EQ(player().loopEnd.load(), length);
    player().start();
    // While playing, A and B set to 500 must both be at 0 after a press and a drag.
    player().positionA = 500;
    player().positionB = 500;
    view->mouseDown(press);
    view->mouseDrag(press);
    EXPECT_EQ(player().positionA.load(), 0);
    EXPECT_EQ(player().positionB.load(), 0);
    player().stopImmediately();
    pump(20);
}

TEST_F(LayoutTest, BackgroundIsTheTopColourAboveTheBottom200PxThenTheGradient)
{
    const juce::Colour top(0xff3c465a);
    const juce::Colour bottom(0xff000010);
    for (const int h : {512, 300, 201, 200, 120})
    {
        view->setSize(40, h);
        juce::Image image(juce::Image::ARGB, 40, h, true);
        {
            juce::Graphics g(image);
            view->paint(g);
        }

        // The gradient begins 200 px above the bottom edge, or at the top for views under 200 px
        // high: y0 is 312 at 512 and 0 at 120.
        const int y0 = h - std::min(h, 200);
        for (int y = 0; y < h; ++y)
        {
            const auto left = image.getPixelAt(0, y);
            // Each row must be one colour across, checked at the first and the last column.
            EXPECT_EQ(image.getPixelAt(39, y).getARGB(), left.getARGB()) << "row " << y << " at height " << h;
            if (y < y0)
            {
                EXPECT_EQ(left.getARGB(), top.getARGB()) << "row " << y << " at height " << h;
                continue;
            }
            // The gradient spans 232 px from y0, so row y lies (y - y0) / 232 of the way to the
            // bottom colour; 2 per channel allows for rounding.
            const auto expected = top.interpolatedWith(bottom, static_cast<float>(y - y0) / 232.0f);
            EXPECT_EQ(left.getAlpha(), 0xff);
            EXPECT_LE(std::abs(left.getRed() - expected.getRed()), 2) << "row " << y << " at height " << h;
            EXPECT_LE(std::abs(left.getGreen() - expected.getGreen()), 2)
                << "row " << y << " at height " << h;
            EXPECT_LE(std::abs(left.getBlue() - expected.getBlue()), 2) << "row " << y << " at height " << h;
        }
        // The gradient ends 32 px below the bottom edge, so the last row is not yet its end colour.
        EXPECT_GT(image.getPixelAt(0, h - 1).getGreen(), 0x04) << h;
    }
}
