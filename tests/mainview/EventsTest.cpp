/*
 * Checks how the view handles events. Slider moves reach set A or B or the shared speed and mix
 * values, and the pitch and formant memories. The player's change messages set the buttons and
 * keep or close the stream writer, and several messages merge into one delivery. Drag interest
 * follows the first path's extension, and drops load a file and record its folder unless a save or
 * a modal component refuses them. The pause button blinks only while pause is on. The fixture adds
 * prepare, loadSample, click and openStreamFile, each pumping messages where later checks depend
 * on them.
 */
#include "MainContentComponentTest.h"

#include <atomic>

namespace
{
// Counts change callbacks, showing how many deliveries several change messages were merged into.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++count;
    }
    int count = 0;
};
} // namespace

class EventsTest : public MainContentComponentTest
{
protected:
    void prepare()
    {
        view->prepareToPlay(512, 48000.0);
    }

    // Loads a half-second mono 440 Hz tone at 48000 Hz, then pumps so that messages from the load
    // are handled before the test acts.
    void loadSample()
    {
        prepare();
        ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.5, 440.0)));
        pump(20);
    }

    // Pumps after the click so that anything the click posts is handled before the next check.
    void click(juce::Button& button)
    {
        button.triggerClick();
        pump(20);
    }

    void openStreamFile()
    {
        // Gives the view an open mono 48000 Hz stream writer; the change handler must keep or
        // close it.
        streamWriter() = WavBlockWriter::create(wavFormat(), folder.getChildFile("stream.wav"), 48000.0, 1);
        ASSERT_NE(streamWriter(), nullptr);
    }
};

TEST_F(EventsTest, SliderChangesReachOnlyTheSelectedSetOrTheSharedValue)
{
    enum Which
    {
        pitch,
        formant,
        speed,
        mix
    };
    struct Case
    {
        int set;
        Which slider;
        double value;
        std::atomic<float>* field;
    };
    const Case cases[] = {
        {0, pitch, 4.0, &player().pitchA},         {1, pitch, -3.0, &player().pitchB},
        {0, formant, 2.5, &player().formantA},     {1, formant, -7.0, &player().formantB},
        {1, speed, -20.0, &player().speedControl}, {0, speed, 12.0, &player().speedControl},
        {1, mix, 0.4, &player().mixAmount},        {0, mix, 0.9, &player().mixAmount},
    };
    std::atomic<float>* const fields[] = {&player().pitchA,   &player().pitchB,       &player().formantA,
                                          &player().formantB, &player().speedControl, &player().mixAmount};
    juce::Slider* const sliders[] = {&pitchSlider(), &formantSlider(), &speedSlider(), &mixSlider()};

    for (const auto& c : cases)
    {
        // Selecting the set by clicking first makes the slider write go to that set.
        click(c.set == 0 ? aButton() : bButton());
        ASSERT_EQ(selectedSet(), c.set);
        // Every field is set to 0.25 so that any write, to the right field or a wrong one, shows.
        for (auto* field : fields)
            *field = 0.25f;
        const double pitchBefore[2] = {pitchMemory()[0], pitchMemory()[1]};
        const double formantBefore[2] = {formantMemory()[0], formantMemory()[1]};

        sliders[c.slider]->setValue(c.value, juce::sendNotificationSync);

        const auto label = juce::String(c.set) + "/" + juce::String(static_cast<int>(c.slider));
        for (auto* field : fields)
            EXPECT_EQ(field->load(), field == c.field ? static_cast<float>(c.value) : 0.25f) << label;
        for (int set = 0; set < 2; ++set)
        {
            const bool moved = set == c.set;
            // Only the selected set's memory follows the slider, and only for pitch or formant;
            // the other set keeps its earlier value.
            EXPECT_EQ(pitchMemory()[set], moved && c.slider == pitch ? c.value : pitchBefore[set]) << label;
            EXPECT_EQ(formantMemory()[set], moved && c.slider == formant ? c.value : formantBefore[set])
                << label;
        }
    }

    // A slider that is not the view's own changes nothing.
    for (auto* field : fields)
        *field = 0.25f;
    juce::Slider stray;
    stray.setValue(5.0, juce::dontSendNotification);
    // Calling the handler with a slider the view does not own must leave every field at 0.25.
    view->sliderValueChanged(&stray);
    for (auto* field : fields)
        EXPECT_EQ(field->load(), 0.25f);
}

TEST_F(EventsTest, ChangeHandlerFollowsThePlayerStateAtDelivery)
{
    loadSample();
    struct Case
    {
        const char* name;
        TransportState state;
        bool paused;
        bool saving;
        bool streaming;
        bool started;
    };
    const Case cases[] = {
        {"playing", TransportState::playing, false, false, true, true},
        {"draining", TransportState::draining, false, false, true, true},
        {"playing but paused", TransportState::playing, true, false, true, false},
        {"stopped", TransportState::stopped, false, false, true, false},
        {"stopped during a save", TransportState::stopped, false, true, true, false},
        {"stopped without a stream", TransportState::stopped, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        if (c.streaming)
            openStreamFile();
        auto* const writer = streamWriter().get();
        // The opposite of what each branch sets, so that every change shows.
        playButton().setButtonText("?");
        playButton().setToggleState(true, juce::dontSendNotification);
        pauseButton().setToggleState(true, juce::dontSendNotification);
        settingsButton().setEnabled(!c.started);
        streamButton().setButtonText("RECORDING");
        streamButton().setColour(juce::TextButton::buttonColourId, juce::Colour(0xffff0000));
        // The player's state is set directly, without messages, so the direct handler call below
        // sees exactly this state.
        player().transportState = c.state;
        player().paused = c.paused;
        renderBypass() = c.saving;

        view->changeListenerCallback(&player());

        EXPECT_EQ(playButton().getButtonText(), c.started ? "stop" : "play") << c.name;
        EXPECT_EQ(playButton().getToggleState(), c.started) << c.name;
        EXPECT_EQ(pauseButton().getToggleState(), c.started) << c.name;
        EXPECT_EQ(settingsButton().isEnabled(), !c.started) << c.name;
        EXPECT_EQ(player().paused.load(), c.paused) << c.name;
        EXPECT_EQ(player().transportState.load(), c.state) << c.name;
        // The stream writer survives only while playback is started or a save is running
        // (renderBypass). Otherwise it is closed, and the stream button returns to its idle text
        // and colour.
        const bool keepsFile = c.started || c.saving;
        EXPECT_EQ(streamWriter().get(), keepsFile ? writer : nullptr) << c.name;
        EXPECT_EQ(streamButton().getButtonText(), keepsFile && c.streaming ? "RECORDING" : "stream output")
            << c.name;
        EXPECT_EQ(streamButton().findColour(juce::TextButton::buttonColourId).getARGB(),
                  keepsFile && c.streaming ? 0xffff0000 : 0xff2f4f4f)
            << c.name;

        // Resets the state and closes the file, so each case starts from a stopped player with no
        // writer.
        renderBypass() = false;
        player().paused = false;
        player().transportState = TransportState::stopped;
        closeOutputFile();
    }

    // Messages from anyone else are not the player's.
    juce::ChangeBroadcaster other;
    playButton().setButtonText("?");
    view->changeListenerCallback(&other);
    EXPECT_EQ(playButton().getButtonText(), "?");
}

TEST_F(EventsTest, MergedChangeMessagesGiveOneCallWithTheStateAtDelivery)
{
    loadSample();
    click(settingsButton());
    ASSERT_EQ(windows().size(), 1);
    ChangeCounter counter;
    player().addChangeListener(&counter);

    // Three changes before one pump merge into a single callback that sees the final started
    // state, which also closes the open settings window and disables the settings button.
    player().start();
    player().stopImmediately();
    player().start();
    pump(20);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(playButton().getButtonText(), "stop");
    EXPECT_FALSE(settingsButton().isEnabled());
    EXPECT_TRUE(windows().isEmpty());

    // The second round ends stopped, so its one merged callback restores "play" and re-enables
    // settings.
    player().stopImmediately();
    player().start();
    player().stopImmediately();
    pump(20);
    EXPECT_EQ(counter.count, 2);
    EXPECT_EQ(playButton().getButtonText(), "play");
    EXPECT_TRUE(settingsButton().isEnabled());
    player().removeChangeListener(&counter);
}

TEST_F(EventsTest, PausedPlaybackTakesTheStoppedBranchAndStaysPaused)
{
    loadSample();
    click(playButton());
    ASSERT_EQ(playButton().getButtonText(), "stop");
    click(pauseButton());
    ASSERT_TRUE(player().paused.load());
    openStreamFile();

    // Although the transport still reads playing, paused playback takes the stopped branch: play
    // shows "play", pause is untoggled, the writer is closed, and paused stays true.
    player().sendChangeMessage();
    pump(20);

    EXPECT_EQ(playButton().getButtonText(), "play");
    EXPECT_FALSE(pauseButton().getToggleState());
    EXPECT_TRUE(player().paused.load());
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_EQ(streamWriter(), nullptr);
    EXPECT_TRUE(settingsButton().isEnabled());
}

// Only the first path's extension counts, compared without case. A name with no extension, a
// folder named wav or an empty list gives false, and a text file first refuses the whole drag even
// when a WAV follows.
TEST_F(EventsTest, FileDragInterestFollowsTheFirstPathsExtension)
{
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] = {
        {{"/a/tone.wav"}, true},
        {{"/a/TONE.WAV"}, true},
        {{"/a/tone.Aiff"}, true},
        {{"/a/tone.aif"}, true},
        {{"/a/tone.flac"}, true},
        {{"/a/tone.OGG"}, true},
        {{"/a/tone.mp3"}, true},
        {{"/a/tone.txt"}, false},
        {{"/a/tone"}, false},
        {{"/a/wav"}, false},
        {juce::StringArray(), false},
        {{"/a/notes.txt", "/a/tone.wav"}, false},
        {{"/a/tone.wav", "/a/notes.txt"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view->isInterestedInFileDrag(c.files), c.interested) << c.files.joinIntoString(",");
}

TEST_F(EventsTest, DropsLoadAndRecordFoldersUnlessRefused)
{
    prepare();
    for (const auto* name : {"first", "second", "bad", "late"})
        folder.getChildFile(name).createDirectory();
    const auto first = writeTone("first/tone.wav", 48000.0, 1, 0.25, 440.0);
    const auto second = writeTone("second/tone.wav", 44100.0, 2, 0.25, 440.0);
    const auto late = writeTone("late/tone.wav", 48000.0, 1, 0.25, 440.0);
    const auto bad = folder.getChildFile("bad/noise.wav");
    bad.replaceWithText("RIFF this is not audio");
    const auto text = folder.getChildFile("first/notes.txt");
    text.replaceWithText("notes");

    const auto dirOf = [](const juce::File& f) { return f.getParentDirectory().getFullPathName(); };
    enum Refusal
    {
        none,
        saving,
        modal
    };
    struct Case
    {
        const char* name;
        juce::StringArray files;
        juce::String savedBefore;
        Refusal refusal;
        juce::File loads;        // the file loaded afterwards, or none when unchanged
        juce::String open, save; // the keys afterwards
    };
    const Case cases[] = {
        {"first path unregistered",
         {text.getFullPathName(), first.getFullPathName()},
         "",
         none,
         {},
         "/start",
         ""},
        {"failed load records the folder", {bad.getFullPathName()}, "", none, {}, dirOf(bad), dirOf(bad)},
        {"load with save empty", {first.getFullPathName()}, "", none, first, dirOf(first), dirOf(first)},
        {"save already set", {second.getFullPathName()}, "/kept", none, second, dirOf(second), "/kept"},
        {"during a save", {late.getFullPathName()}, "", saving, {}, "/start", ""},
        {"under a modal component", {late.getFullPathName()}, "", modal, {}, "/start", ""},
    };
    for (const auto& c : cases)
    {
        // "open" is reset each case, so "/start" afterwards shows that the drop did not record its
        // folder.
        properties().setValue("open", "/start");
        properties().setValue("save", c.savedBefore);
        const auto loadedBefore = currentFilePath();
        // renderBypass stands for a save in progress, which must refuse the drop.
        renderBypass() = c.refusal == saving;
        juce::Component dialog;
        if (c.refusal == modal)
            dialog.enterModalState(false);

        view->filesDropped(c.files, 10, 10);

        if (c.refusal == modal)
            dialog.exitModalState(0);
        renderBypass() = false;
        // An empty loads means the file loaded before the drop must stay current.
        EXPECT_EQ(currentFilePath(), c.loads == juce::File() ? loadedBefore : c.loads) << c.name;
        EXPECT_EQ(properties().getValue("open"), c.open) << c.name;
        EXPECT_EQ(properties().getValue("save"), c.save) << c.name;
    }
    // The last file loaded is second, the 44100 Hz stereo tone, which is why two channels are
    // expected.
    EXPECT_EQ(fileName(), "tone.wav");
    EXPECT_EQ(player().sampleBuffer.getNumChannels(), 2);
    pump(20);
}

TEST_F(EventsTest, PauseBlinkAlternatesOnlyWhilePauseIsOn)
{
    ASSERT_EQ(blinkCounter(), 0);
    struct Tick
    {
        bool pauseOn;
        int count;
        juce::uint32 colour;
    };
    const Tick ticks[] = {
        {true, 1, 0xffb8860b},  {true, 2, 0xffdaa520},  {true, 3, 0xffb8860b},
        {false, 3, 0xffb8860b}, {false, 3, 0xffb8860b}, {true, 4, 0xffdaa520},
    };
    int index = 0;
    // While pause is on, each timer tick advances the counter and swaps the on colour: odd counts
    // give the first colour and even counts the second. With pause off, ticks leave both
    // unchanged.
    for (const auto& tick : ticks)
    {
        pauseButton().setToggleState(tick.pauseOn, juce::dontSendNotification);
        view->timerCallback();
        EXPECT_EQ(blinkCounter(), tick.count) << "tick " << index;
        EXPECT_EQ(pauseButton().findColour(juce::TextButton::buttonOnColourId).getARGB(), tick.colour)
            << "tick " << index;
        ++index;
    }
}
