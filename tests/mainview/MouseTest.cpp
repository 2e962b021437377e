/*
 * Checks how the main view turns hand-built mouse presses and drags into actions: edits of the
 * loop region while stopped, seeks of both engines while playing, nothing at all before a file is
 * loaded, and neither playback nor saved frames for a region shorter than a millisecond. The
 * fixture loads a mono tone whose length divides evenly over the waveform's width, so every
 * expected position is a column times 50. Each case first writes its region into both the player
 * and the waveform through setRegion, then calls mouseDown or mouseDrag on the view directly and
 * reads back the player's atomics and the waveform's marker columns.
 */
#include "MainContentComponentTest.h"
#include "MainViewSignals.h"

#include <vector>

// The sample is 49,600 samples long at a 49,600 Hz device, so that on the 992 px waveform of the
// 1000 x 512 view each pixel column is exactly 50 samples: column x is sample 50 x.
class MouseTest : public MainContentComponentTest
{
protected:
    // 49,600 / 992 columns = 50 samples per column, e.g. column 200 is sample 10,000.
    static constexpr juce::int64 length = 49600;

    void SetUp() override
    {
        MainContentComponentTest::SetUp();
        // Prepared at the tone's own rate before loading, so the loaded buffer keeps exactly
        // `length` samples, as the next assertions require.
        view->prepareToPlay(512, 49600.0);
        ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 49600.0, 1, 1.0, 440.0)));
        ASSERT_EQ(player().sampleBuffer.getNumSamples(), length);
        // The expected positions assume this placement: the waveform ends at view x 996, so view x
        // 997 lies in the strip to its right.
        ASSERT_EQ(waveform().getBounds(), juce::Rectangle<int>(4, 4, 992, 244));
        // Lets messages posted while loading arrive before any case runs.
        pump(20);
    }

    // Sets the player's region and the waveform's markers together, so the marker columns a case
    // checks start from the same region the player holds.
    void setRegion(juce::int64 start, juce::int64 end)
    {
        player().loopStart = start;
        player().loopEnd = end;
        waveform().setStart(start);
        waveform().setEnd(end);
    }

    // Position and mouse-down position are the same point with one click, so each event stands for
    // a fresh press at (x, y) relative to `target`.
    juce::MouseEvent event(juce::Component& target, float x, float y, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        return {juce::Desktop::getInstance().getMainMouseSource(),
                {x, y},
                mods,
                1.0f,
                0.0f,
                0.0f,
                0.0f,
                0.0f,
                &target,
                &target,
                now,
                {x, y},
                now,
                1,
                false};
    }
};

namespace
{
enum Kind
{
    press,
    drag
};
// onView aims the event at the view itself, used for the strip right of the waveform.
enum Space
{
    onWaveform,
    onView
};
const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
const auto command =
    juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
} // namespace

TEST_F(MouseTest, StoppedPressesAndDragsEditTheLoopRegion)
{
    struct Case
    {
        const char* name;
        juce::int64 start, end; // region before
        Kind kind;
        Space space;
        float x, y;
        juce::ModifierKeys mods;
        juce::int64 expectedStart, expectedEnd;
    };
    // Worked examples: a left press at 100.5 is column 100, sample 5000; on the end (column 200 =
    // 10,000) the start moves there and the end is pushed to one sample past it; a command press
    // at 700 after a start of 25,000 sets the end to 35,000. Rows 4 to 247 respond, rows 3 and 248
    // do not.
    const Case cases[] = {
        {"plain press before the end moves only the start", 0, length, press, onWaveform, 100.5f, 50, left,
         5000, length},
        {"plain press on the end", 0, 10000, press, onWaveform, 200, 50, left, 10000, 10001},
        {"plain press after the end", 0, 10000, press, onWaveform, 300, 50, left, 15000, 15001},
        {"command press before the start", 25000, length, press, onWaveform, 100, 50, command, 25000, 25001},
        {"command press on the start", 25000, 40000, press, onWaveform, 500, 50, command, 25000, 40000},
        {"command press after the start", 25000, length, press, onWaveform, 700, 50, command, 25000, 35000},
        {"right press before the start", 25000, length, press, onWaveform, 100, 50, right, 25000, 25001},
        {"right press after the start", 25000, length, press, onWaveform, 800, 50, right, 25000, 40000},
        {"press in the 4 px right of the waveform", 0, 25000, press, onView, 997, 100, left, length, 25000},
        {"press at the left edge", 5000, 25000, press, onWaveform, 0, 50, left, 0, 25000},
        {"press left of the waveform", 5000, 25000, press, onWaveform, -1, 50, left, 5000, 25000},
        {"press on the top 4 rows", 5000, 25000, press, onWaveform, 300, 3, left, 5000, 25000},
        {"press on the fifth row", 5000, 25000, press, onWaveform, 300, 4, left, 15000, 25000},
        {"press on the last row", 5000, 25000, press, onWaveform, 300, 247, left, 15000, 25000},
        {"press below the waveform", 5000, 25000, press, onWaveform, 300, 248, left, 5000, 25000},
        {"drag left of the start", 25000, length, drag, onWaveform, 100, 50, left, 25000, 25001},
        {"drag right of the start", 5000, 10000, drag, onWaveform, 600, 50, left, 5000, 30000},
        {"drag ignores the command key", 5000, 10000, drag, onWaveform, 600, 50, command, 5000, 30000},
        {"drag up to 8 px past the right edge", 5000, 10000, drag, onWaveform, 999, 50, left, 5000, length},
        {"drag further right", 5000, 10000, drag, onWaveform, 1000, 50, left, 5000, 10000},
        {"drag onto the start", 25000, 40000, drag, onWaveform, 500, 50, left, 25000, 40000},
    };
    for (const auto& c : cases)
    {
        setRegion(c.start, c.end);
        juce::Component& target = c.space == onWaveform ? static_cast<juce::Component&>(waveform()) : *view;
        const auto e = event(target, c.x, c.y, c.mods);
        if (c.kind == press)
            view->mouseDown(e);
        else
            view->mouseDrag(e);

        EXPECT_EQ(player().loopStart.load(), c.expectedStart) << c.name;
        EXPECT_EQ(player().loopEnd.load(), c.expectedEnd) << c.name;
        EXPECT_EQ(player().transportState.load(), TransportState::stopped) << c.name;
        // Only starts inside the sample have a marker column to compare; the press right of the
        // waveform moves the start to `length` itself.
        if (c.expectedStart < length)
        {
            EXPECT_EQ(waveform().startX, static_cast<int>(c.expectedStart / 50)) << c.name;
        }
        // Markers follow the region in whole columns: an end of 10,001 shows at column 200.
        EXPECT_EQ(waveform().endX, static_cast<int>(c.expectedEnd / 50)) << c.name;
    }
}

TEST_F(MouseTest, PlayingPressesAndDragsSeekBothEngines)
{
    struct Case
    {
        const char* name;
        Kind kind;
        Space space;
        float x, y;
        juce::int64 expected; // position of both engines afterwards; -1 for unchanged
    };
    // Region from column 200 to column 600.
    const Case cases[] = {
        {"press between the markers", press, onWaveform, 400, 50, 20000},
        {"press on the end marker", press, onWaveform, 600, 50, 30000},
        {"press left of the start marker", press, onWaveform, 100, 50, 10000},
        {"press right of the end marker", press, onWaveform, 700, 50, 10000},
        {"command press between the markers", press, onWaveform, 450, 50, 22500},
        {"drag between the markers", drag, onWaveform, 250, 50, 12500},
        {"drag past the right edge", drag, onWaveform, 999, 50, 10000},
        {"press right of the waveform on the view", press, onView, 997, 100, 10000},
        {"press on the top 4 rows", press, onWaveform, 400, 2, -1},
        {"drag below the waveform", drag, onWaveform, 400, 300, -1},
    };
    // Columns 200 to 600; presses inside seek there (400 becomes 20,000), presses outside go back
    // to the region's start, 10,000.
    setRegion(10000, 30000);
    player().start();
    ASSERT_EQ(player().transportState.load(), TransportState::playing);
    ASSERT_EQ(waveform().startX, 200);
    ASSERT_EQ(waveform().endX, 600);

    for (const auto& c : cases)
    {
        // Distinct positions before each case, so a seek of only one engine, or none, shows in the
        // checks below.
        player().positionA = 12345;
        player().positionB = 23456;
        juce::Component& target = c.space == onWaveform ? static_cast<juce::Component&>(waveform()) : *view;
        // The modifiers come from the case name: only names starting with "command" use the
        // command key.
        const auto e = event(target, c.x, c.y, juce::String(c.name).startsWith("command") ? command : left);
        if (c.kind == press)
            view->mouseDown(e);
        else
            view->mouseDrag(e);

        EXPECT_EQ(player().positionA.load(), c.expected < 0 ? 12345 : c.expected) << c.name;
        EXPECT_EQ(player().positionB.load(), c.expected < 0 ? 23456 : c.expected) << c.name;
        EXPECT_EQ(player().loopStart.load(), 10000) << c.name;
        EXPECT_EQ(player().loopEnd.load(), 30000) << c.name;
        EXPECT_EQ(waveform().startX, 200) << c.name;
        EXPECT_EQ(waveform().endX, 600) << c.name;
    }
    // Stops playback and drains its messages so no running transport reaches the later tests.
    player().stopImmediately();
    pump(20);
}

TEST_F(MouseTest, NothingLoadedIgnoresTheMouse)
{
    // A fresh view with nothing loaded: every gesture with each modifier must leave region,
    // position and markers at 0.
    view.reset();
    view = std::make_unique<MainContentComponent>();
    view->prepareToPlay(512, 49600.0);
    for (const auto& mods : {left, command, right})
    {
        const auto e = event(waveform(), 300, 50, mods);
        view->mouseDown(e);
        view->mouseDrag(e);
    }
    EXPECT_EQ(player().loopStart.load(), 0);
    EXPECT_EQ(player().loopEnd.load(), 0);
    EXPECT_EQ(player().positionA.load(), 0);
    EXPECT_EQ(waveform().startX, 0);
    EXPECT_EQ(waveform().endX, 0);
}

TEST_F(MouseTest, ARegionTheMouseLeavesShorterThanAMillisecondNeitherPlaysNorSaves)
{
    struct Gesture
    {
        Kind kind;
        Space space;
        float x;
    };
    struct Case
    {
        const char* name;
        std::vector<Gesture> gestures;
        juce::int64 regionLength;
        bool plays;
    };
    // At 49,600 Hz a millisecond is 49.6 samples: one pixel column of 50 samples is the shortest
    // region that plays.
    const Case cases[] = {
        {"drag from column 800 back to 600", {{press, onWaveform, 800}, {drag, onWaveform, 700},
                                              {drag, onWaveform, 600}}, 1, false},
        {"region 200 to 400, then a click at 700", {{press, onWaveform, 200}, {drag, onWaveform, 400},
                                                    {press, onWaveform, 700}}, 1, false},
        {"press right of the waveform: empty", {{press, onView, 997}}, 0, false},
        {"one column from 200", {{press, onWaveform, 200}, {drag, onWaveform, 201}}, 50, true},
    };
    // Looping is on for every case, so the playable region is read as a loop.
    loopButton().setToggleState(true, juce::sendNotification);
    ASSERT_TRUE(player().looping.load());
    juce::Random random(3);
    juce::AudioBuffer<float> block(2, 512);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setRegion(0, length);
        for (const auto& g : c.gestures)
        {
            juce::Component& target = g.space == onWaveform ? static_cast<juce::Component&>(waveform()) : *view;
            const auto e = event(target, g.x, g.space == onWaveform ? 50.0f : 100.0f, left);
            if (g.kind == press)
                view->mouseDown(e);
            else
                view->mouseDrag(e);
        }
        // Stops the case when the gestures did not give the intended length, since the play and
        // save checks below assume it.
        ASSERT_EQ(player().loopEnd.load() - player().loopStart.load(), c.regionLength);

        view->buttonClicked(&playButton());
        pump(20);
        EXPECT_EQ(player().transportState.load() == TransportState::playing, c.plays);
        EXPECT_EQ(playButton().getButtonText(), c.plays ? "stop" : "play");
        // Blocks come in full of noise, as JUCE hands them over with inputs enabled.
        float peak = 0.0f;
        // Each block arrives full of noise, so a peak of exactly 0 shows that the view overwrote
        // the whole block with silence.
        for (int b = 0; b < 40; ++b)
        {
            MainViewSignals::fillWithNoise(block, random);
            view->getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, 512));
            peak = std::max(peak, block.getMagnitude(0, 512));
        }
        if (c.plays)
            EXPECT_GT(peak, 0.05f);
        else
        {
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        }
        // Stopped before saving, so the save starts from a stopped transport, which the last check
        // expects again afterwards.
        player().stopImmediately();
        pump(20);

        // "save output" gives the same file as for an empty region: no frame at all.
        const auto file = folder.getChildFile("saved.wav");
        file.deleteFile();
        // An unplayable region still yields a readable file, only with no frames; a playable one
        // holds at least the region.
        clickAnswering(saveButton(), file);
        const auto saved = MainViewSignals::readFile(file);
        ASSERT_TRUE(saved.ok);
        if (c.plays)
            EXPECT_GE(saved.length, c.regionLength);
        else
            EXPECT_EQ(saved.length, 0);
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    }
}
