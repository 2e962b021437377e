/*
 * Tests the waveform view by rendering snapshots and checking pixels against the pale background
 * colour. The helpers build buffers with a constant level per channel, find the bounding box of
 * everything drawn, sort pixels into black bars or blue shading, and run the message loop so
 * updates posted from another thread are applied. The tests cover the faint logo shown before any
 * audio, one lane per channel, loop shading, the file name, marker clamping and rescaling,
 * degenerate sizes, the play-head child and mouse events handed to the parent.
 */
#include "Waveform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

const juce::Colour background(0xfff5f5f5);

juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

juce::AudioBuffer<float> constantAudio(std::initializer_list<float> levels, int samples)
{
    // There is one channel per listed level, and every sample of a channel holds that level. Each
    // lane therefore shows the same bar height in every column.
    juce::AudioBuffer<float> audio(static_cast<int>(levels.size()), samples);
    int ch = 0;
    for (auto level : levels)
        juce::FloatVectorOperations::fill(audio.getWritePointer(ch++), level, samples);
    return audio;
}

bool isBlack(juce::Colour c)
{
    return c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40;
}

bool isShaded(juce::Colour c)
{
    // A pixel counts as shaded when its blue exceeds its red by more than 80, which neither the
    // background nor the black bars reach.
    return c.getBlue() > c.getRed() + 80;
}

// Bounds of everything that differs from the pale background.
juce::Rectangle<int> markedArea(const juce::Image& image)
{
    // Each pixel that differs from the background is added as a one-pixel rectangle. The result is
    // the smallest box holding them all, or empty if nothing was drawn.
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != background)
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                      : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
    return area;
}

void pumpMessages(int milliseconds)
{
    // Runs the message loop on this thread for the given time, so messages posted from other
    // threads get delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::Component& needleOf(Waveform& view)
{
    // The play-head needle is expected to be the view's first child.
    return *view.getChildComponent(0);
}

} // namespace

TEST(Waveform, ShowsTheLogoFaintlyInTheCentreUntilAudioArrives)
{
    Waveform view;

    for (const auto& [w, h] : {std::pair{400, 200}, std::pair{700, 120}})
    {
        view.setSize(w, h);
        const auto image = snapshot(view);
        const auto logo = markedArea(image);

        ASSERT_FALSE(logo.isEmpty()) << w << 'x' << h;
        EXPECT_NEAR(logo.getCentreX(), w / 2, 3);
        EXPECT_NEAR(logo.getCentreY(), h / 2, 3);
        // At both view sizes the logo must fit within 166 by 73 pixels.
        EXPECT_LE(logo.getWidth(), 166);
        EXPECT_LE(logo.getHeight(), 73);

        // Drawn at 40 % opacity: even a black pixel of the logo stays lighter than 60 % of the background.
        for (int y = logo.getY(); y < logo.getBottom(); ++y)
            for (int x = logo.getX(); x < logo.getRight(); ++x)
                ASSERT_GE(image.getPixelAt(x, y).getRed(), 145);
    }
}

TEST(Waveform, DrawsOneLanePerChannelWithAGreyLineBetweenLanes)
{
    Waveform view;
    view.setSize(300, 101);
    // At height 101 the two lanes are 50 pixels each, with row 50 as the separator. A constant
    // level fills that fraction of the lane around its middle: 0.8 gives 40 pixels and 0.4 gives
    // 20.
    view.setAudio(constantAudio({0.8f, 0.4f}, 3000), {});
    auto image = snapshot(view);
    const int x = 20; // left of the logo behind the lanes

    EXPECT_EQ(image.getPixelAt(x, 2), background) << "above lane 0's bar (40 px of 50)";
    EXPECT_TRUE(isBlack(image.getPixelAt(x, 25))) << "lane 0's middle";
    EXPECT_EQ(image.getPixelAt(x, 50), juce::Colour(0xffd3d3d3)) << "separator between the lanes";
    EXPECT_EQ(image.getPixelAt(x, 55), background) << "above lane 1's bar (20 px of 50)";
    EXPECT_TRUE(isBlack(image.getPixelAt(x, 75))) << "lane 1's middle";
    EXPECT_EQ(image.getPixelAt(x, 100), background) << "the row below the last lane";

    // A single channel takes the whole height, so row 50 becomes the lane's middle and no row
    // shows the separator grey.
    view.setAudio(constantAudio({0.4f}, 3000), {});
    image = snapshot(view);
    EXPECT_TRUE(isBlack(image.getPixelAt(x, 50)));
    for (int y = 0; y < 101; ++y)
        EXPECT_NE(image.getPixelAt(x, y), juce::Colour(0xffd3d3d3))
            << "a mono lane has no separator, y " << y;
}

TEST(Waveform, AudioShorterThanTheViewLeavesTheRestEmpty)
{
    Waveform view;
    view.setSize(300, 100);
    view.setAudio(constantAudio({1.0f}, 100), {});
    const auto image = snapshot(view);

    EXPECT_TRUE(isBlack(image.getPixelAt(50, 50)));
    // Only 100 samples are given, so the bars end well before the right side of the view.
    EXPECT_EQ(image.getPixelAt(260, 50), background) << "right of the last sample and of the logo";
}

TEST(Waveform, ShadesOnlyOutsideTheLoopRegion)
{
    struct Case
    {
        juce::int64 start, end;
        bool left, middle, right;
    };

    // With 1000 samples across 400 pixels, columns 50, 150 and 390 sit at samples 125, 375 and
    // 975. The third case shows that an end of 0 leaves everything after the start unshaded.
    for (const auto& c : {Case{250, 750, true, false, true}, Case{0, 1000, false, false, false},
                          Case{250, 0, true, false, false}, Case{0, 500, false, false, true}})
    {
        Waveform view;
        view.setSize(400, 100);
        view.setAudio(constantAudio({0.0f}, 1000), {});
        view.setStart(c.start);
        view.setEnd(c.end);
        const auto image = snapshot(view);

        EXPECT_EQ(isShaded(image.getPixelAt(50, 50)), c.left) << c.start << ".." << c.end;
        EXPECT_EQ(isShaded(image.getPixelAt(150, 50)), c.middle) << c.start << ".." << c.end;
        EXPECT_EQ(isShaded(image.getPixelAt(390, 50)), c.right) << c.start << ".." << c.end;
    }
}

TEST(Waveform, DrawsTheFileNameTopLeftOnlyWhenThereIsOne)
{
    const auto greenPixels = [](const juce::String& name)
    {
        Waveform view;
        view.setSize(300, 100);
        view.setAudio(constantAudio({0.0f}, 1000), name);
        const auto image = snapshot(view);
        int count = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 150; ++x)
            {
                const auto c = image.getPixelAt(x, y);
                // A pixel counts as part of the name's text when its green exceeds both its red
                // and its blue by more than 40.
                count += c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 40;
            }
        return count;
    };

    EXPECT_GT(greenPixels("take 1.wav"), 20);
    EXPECT_EQ(greenPixels({}), 0);
}

TEST(Waveform, MarkersClampToTheAudio)
{
    Waveform view;
    view.setSize(400, 100);
    view.setAudio(constantAudio({0.0f}, 1000), {});

    // startX is the marker's pixel column. Negative samples clamp to column 0 and samples past the
    // end clamp to column 399, yet exactly 1000 maps to 400.
    view.setStart(-5);
    EXPECT_EQ(view.startX, 0);
    view.setStart(1005);
    EXPECT_EQ(view.startX, 399) << "past the end: the last sample";
    view.setStart(1000);
    EXPECT_EQ(view.startX, 400) << "the end itself is kept";
    view.setEnd(2000);
    EXPECT_EQ(view.endX, 399);

    // Sample 500 is column 200 at width 400. After the resize it becomes 400, so the column is
    // worked out again from the sample.
    view.setStart(500);
    view.setSize(800, 100);
    EXPECT_EQ(view.startX, 400) << "a resize moves the markers with the width";
}

TEST(Waveform, OddSizesAndEmptyAudioDoNotFail)
{
    struct Case
    {
        int width, height, channels, samples;
    };

    // The cases include zero width or height, a single column, no samples, and more channels than
    // samples. After each one the view must still render at 300 by 100 with its markers inside the
    // width.
    for (const auto& c : {Case{0, 100, 2, 1000}, Case{300, 0, 2, 1000}, Case{1, 50, 1, 1000},
                          Case{0, 0, 1, 0}, Case{300, 100, 1, 0}, Case{300, 100, 8, 3}})
    {
        Waveform view;
        view.setSize(c.width, c.height);
        juce::AudioBuffer<float> audio(c.channels, c.samples);
        audio.clear();
        view.setAudio(audio, "name.wav");
        view.setStart(5);
        view.setEnd(c.samples + 5);
        view.setPlayPosition(c.samples / 2);
        // A snapshot of empty bounds is skipped; in those cases only the calls above must run
        // without failing.
        if (!view.getLocalBounds().isEmpty())
            (void)snapshot(view);

        view.setSize(300, 100);
        view.setAudio(audio, "name.wav");
        const auto image = snapshot(view);
        EXPECT_EQ(image.getWidth(), 300);
        EXPECT_GE(view.startX, 0);
        EXPECT_LE(view.endX, 300);
    }
}

TEST(Waveform, PlayHeadFollowsPositionsFromAnotherThread)
{
    Waveform view;
    view.setSize(400, 100);
    view.setVisible(true);
    view.setAudio(constantAudio({0.5f}, 1000), {});

    std::atomic<bool> done{false};
    // The thread calls setPlayPosition in a tight loop while this thread keeps pumping messages,
    // so its updates are handled as they arrive. The final pump lets the last one settle.
    std::thread audioThread(
        [&]
        {
            for (int block = 0; block < 2000; ++block)
                view.setPlayPosition(block % 1000);
            view.setPlayPosition(500);
            view.setPlayPosition(-1);
            view.setPlayPosition(1000);
            done = true;
        });

    while (!done)
        pumpMessages(5);
    audioThread.join();
    pumpMessages(100);

    auto& needle = needleOf(view);
    // The last position inside the audio is 500 of 1000 samples, which puts the 2-pixel needle at
    // column 200. The later -1 and 1000 lie outside the audio and change nothing.
    EXPECT_EQ(needle.getBounds(), juce::Rectangle<int>(200, 0, 2, 100))
        << "positions outside the audio leave the play-head where it was";
    EXPECT_EQ(view.getComponentAt(201, 50), &view) << "a click on the play-head reaches the view";

    view.setStart(1000);
    pumpMessages(100);
    EXPECT_EQ(needle.getX(), 200) << "a loop start at the very end does not park the play-head";

    // A start of 250 samples is column 100 at this width.
    view.setStart(250);
    pumpMessages(100);
    EXPECT_EQ(needle.getX(), 100) << "moving the loop start parks the play-head on it";
}

TEST(Waveform, HandsMousePressesAndDragsToItsParent)
{
    struct Parent : juce::Component
    {
        void mouseDown(const juce::MouseEvent& e) override
        {
            downs.add(e.getPosition());
            eventComponent = e.eventComponent;
        }
        void mouseDrag(const juce::MouseEvent& e) override
        {
            drags.add(e.getPosition());
        }
        juce::Array<juce::Point<int>> downs, drags;
        juce::Component* eventComponent = nullptr;
    };

    Parent parent;
    parent.setSize(500, 200);
    Waveform view;
    parent.addAndMakeVisible(view);
    view.setBounds(4, 4, 400, 100);

    const auto at = [&](float x, float y)
    {
        const auto now = juce::Time::getCurrentTime();
        // Builds an event from the main mouse source at x, y, with the view as both the event
        // component and the originating component.
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, {}, 0.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &view, &view, now, {x, y}, now, 1, false);
    };

    // The handlers are called directly, so only the view's forwarding decides what the parent
    // receives.
    view.mouseDown(at(30.0f, 40.0f));
    view.mouseDrag(at(60.0f, 40.0f));

    ASSERT_EQ(parent.downs.size(), 1);
    EXPECT_EQ(parent.downs[0], juce::Point<int>(30, 40)) << "positions stay relative to the view";
    EXPECT_EQ(parent.eventComponent, &view);
    ASSERT_EQ(parent.drags.size(), 1);
    EXPECT_EQ(parent.drags[0], juce::Point<int>(60, 40));
}
