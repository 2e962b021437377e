/*
 * Drives the main view's button commands and checks the player's atomics, the buttons' text,
 * toggles and colours, the slider values and the per-set memories. The commands covered are play
 * and stop with freeze and pause, the A/B sets of pitch and formant, reset, naturalise, stream and
 * save output, and the audio settings window. The fixture's helpers load a 440 Hz tone at 512
 * frames and 48 kHz and click buttons. After each click they pump messages for 20 ms, so
 * asynchronous notifications have arrived before anything is checked. Most tests reach the view's
 * private parts through accessors of MainContentComponentTest.
 */
#include "ButtonColours.h"
#include "MainContentComponentTest.h"

#include "DeviceWindow.h"

#include <array>
#include <cmath>

namespace
{
// Counts settings windows that really sit on the desktop, as distinct from entries in the view's
// windows() list.
int deviceWindowsOnDesktop()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<DeviceWindow*>(desktop.getComponent(i)) != nullptr)
            ++count;
    return count;
}

// Counts change messages from the player; used to show that pause sends none.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++count;
    }
    int count = 0;
};
} // namespace

class CommandsTest : public MainContentComponentTest
{
protected:
    void loadSample()
    {
        view->prepareToPlay(512, 48000.0);
        // An ASSERT failing inside this void helper returns only from the helper, so the calling
        // test goes on running.
        ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.5, 440.0)));
        pump(20);
    }

    void click(juce::Button& button)
    {
        // The pump lets the click and the notifications it sets off be dispatched before the
        // caller checks anything.
        button.triggerClick();
        pump(20);
    }

    void selectSet(int set)
    {
        // Set 0 is A and set 1 is B.
        click(set == 0 ? aButton() : bButton());
        ASSERT_EQ(selectedSet(), set);
    }

    /** pitchA, formantA, pitchB, formantB of the player. */
    std::array<float, 4> playerSets()
    {
        return {player().pitchA.load(), player().formantA.load(), player().pitchB.load(),
                player().formantB.load()};
    }

    void openStreamFile()
    {
        // Opens the stream writer directly, without going through the stream button's file
        // chooser.
        streamWriter() = WavBlockWriter::create(wavFormat(), folder.getChildFile("stream.wav"), 48000.0, 1);
        ASSERT_NE(streamWriter(), nullptr);
    }
};

TEST_F(CommandsTest, PlayWithAnEmptyRegionStaysStoppedAndTurnsFreezeAndPauseOff)
{
    loadSample();
    const auto length = static_cast<juce::int64>(player().sampleBuffer.getNumSamples());
    // Moving the loop start to the sample's end makes start equal end: an empty region.
    player().setLoopStart(length);
    ASSERT_EQ(player().loopStart.load(), player().loopEnd.load());
    freezeButton().setToggleState(true, juce::sendNotification);
    pauseButton().setToggleState(true, juce::sendNotification);
    ASSERT_TRUE(player().frozen.load());
    ASSERT_TRUE(player().paused.load());

    // With nothing to play, the press must not start the transport, and it still clears freeze and
    // pause in the buttons and the player.
    click(playButton());

    EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    EXPECT_FALSE(freezeButton().getToggleState());
    EXPECT_FALSE(pauseButton().getToggleState());
    EXPECT_FALSE(player().frozen.load());
    EXPECT_FALSE(player().paused.load());
    EXPECT_EQ(playButton().getButtonText(), "play");
    EXPECT_FALSE(playButton().getToggleState());
}

TEST_F(CommandsTest, FreezeWhileStoppedIsKeptUntilTheNextPlay)
{
    loadSample();
    click(freezeButton());
    EXPECT_TRUE(player().frozen.load());
    EXPECT_EQ(player().transportState.load(), TransportState::stopped);

    // Play clears a freeze that was set while stopped.
    click(playButton());
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_EQ(playButton().getButtonText(), "stop");
    EXPECT_FALSE(freezeButton().getToggleState());
    EXPECT_FALSE(player().frozen.load());

    // Freeze works in every transport state.
    click(freezeButton());
    EXPECT_TRUE(player().frozen.load());
    click(playButton());
    // A second press while playing moves to draining, not straight to stopped, and clears freeze
    // again.
    EXPECT_EQ(player().transportState.load(), TransportState::draining);
    EXPECT_FALSE(player().frozen.load());
    EXPECT_FALSE(freezeButton().getToggleState());
}

TEST_F(CommandsTest, ResetWithBSelectedClearsBothSetsAndSelectsA)
{
    selectSet(0);
    pitchSlider().setValue(3.0, juce::sendNotificationSync);
    formantSlider().setValue(-2.0, juce::sendNotificationSync);
    selectSet(1);
    pitchSlider().setValue(7.0, juce::sendNotificationSync);
    formantSlider().setValue(4.5, juce::sendNotificationSync);
    speedSlider().setValue(-20.0, juce::sendNotificationSync);
    mixSlider().setValue(0.75, juce::sendNotificationSync);
    // Both sets, speed and mix now hold non-zero values, so the reset below has something to clear
    // in each.
    ASSERT_EQ(playerSets(), (std::array<float, 4>{3.0f, -2.0f, 7.0f, 4.5f}));

    click(resetButton());

    EXPECT_TRUE(aButton().getToggleState());
    EXPECT_FALSE(bButton().getToggleState());
    EXPECT_EQ(selectedSet(), 0);
    for (juce::Slider* slider :
         {static_cast<juce::Slider*>(&pitchSlider()), static_cast<juce::Slider*>(&formantSlider()),
          static_cast<juce::Slider*>(&speedSlider()), static_cast<juce::Slider*>(&mixSlider())})
        EXPECT_EQ(slider->getValue(), 0.0) << slider->getTooltip();
    for (int set = 0; set < 2; ++set)
    {
        EXPECT_EQ(pitchMemory()[set], 0.0) << set;
        EXPECT_EQ(formantMemory()[set], 0.0) << set;
    }
    EXPECT_EQ(playerSets(), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(player().speedControl.load(), 0.0f);
    EXPECT_EQ(player().mixAmount.load(), 0.0f);

    // Set B shows zeros too, so reset cleared the slider memory of both sets, not just the sliders
    // on screen.
    selectSet(1);
    EXPECT_EQ(pitchSlider().getValue(), 0.0);
    EXPECT_EQ(formantSlider().getValue(), 0.0);
}

TEST_F(CommandsTest, EachSetRemembersItsSlidersAndSwitchingNeverTouchesThePlayer)
{
    struct Step
    {
        int set;               // the set selected for this step
        double pitch, formant; // moved to these values, or NAN to leave
        std::array<float, 4> player;
        double shownPitch, shownFormant;
    };
    // Selecting a set only changes what the sliders show; the player keeps both sets. In step two,
    // for example, B shows 0 and 0 while the player still holds A's 3 and 1. A NaN leaves that
    // slider untouched.
    const Step steps[] = {
        {0, 3.0, 1.0, {3.0f, 1.0f, 0.0f, 0.0f}, 3.0, 1.0},
        {1, NAN, NAN, {3.0f, 1.0f, 0.0f, 0.0f}, 0.0, 0.0},
        {1, -5.0, 7.5, {3.0f, 1.0f, -5.0f, 7.5f}, -5.0, 7.5},
        {0, NAN, NAN, {3.0f, 1.0f, -5.0f, 7.5f}, 3.0, 1.0},
        {0, NAN, -12.0, {3.0f, -12.0f, -5.0f, 7.5f}, 3.0, -12.0},
        {1, NAN, NAN, {3.0f, -12.0f, -5.0f, 7.5f}, -5.0, 7.5},
    };
    int index = 0;
    for (const auto& step : steps)
    {
        selectSet(step.set);
        if (!std::isnan(step.pitch))
            pitchSlider().setValue(step.pitch, juce::sendNotificationSync);
        if (!std::isnan(step.formant))
            formantSlider().setValue(step.formant, juce::sendNotificationSync);
        EXPECT_EQ(playerSets(), step.player) << "step " << index;
        EXPECT_EQ(pitchSlider().getValue(), step.shownPitch) << "step " << index;
        EXPECT_EQ(formantSlider().getValue(), step.shownFormant) << "step " << index;
        // The memory of the selected set must always match what its sliders show.
        EXPECT_EQ(pitchMemory()[step.set], step.shownPitch) << "step " << index;
        EXPECT_EQ(formantMemory()[step.set], step.shownFormant) << "step " << index;
        ++index;
    }
}

TEST_F(CommandsTest, NaturaliseCountersThePitchOfTheSelectedSetAndOffKeepsTheFormant)
{
    for (const int set : {0, 1})
    {
        // A reset first, so each pass starts from zeros and the other set's formant can be checked
        // to stay at 0.
        click(resetButton());
        selectSet(set);
        pitchSlider().setValue(5.0, juce::sendNotificationSync);

        // Naturalise sets the formant to minus the pitch, here −5 for a pitch of 5, in the
        // selected set only.
        click(naturaliseButton());
        ASSERT_TRUE(naturaliseButton().getToggleState());
        EXPECT_EQ(formantSlider().getValue(), -5.0) << set;
        pump(20); // the formant slider's notification arrives after the click has returned
        EXPECT_EQ(formantMemory()[set], -5.0) << set;
        EXPECT_EQ(set == 0 ? player().formantA.load() : player().formantB.load(), -5.0f) << set;
        EXPECT_EQ(set == 0 ? player().formantB.load() : player().formantA.load(), 0.0f) << set;

        // While naturalise is on, each pitch move sets the formant again: pitch 2 gives formant
        // −2.
        pitchSlider().setValue(2.0, juce::sendNotificationSync);
        pump(20);
        EXPECT_EQ(formantSlider().getValue(), -2.0) << set;
        EXPECT_EQ(formantMemory()[set], -2.0) << set;

        // Turning naturalise off keeps the last formant, and later pitch moves leave it alone.
        click(naturaliseButton());
        ASSERT_FALSE(naturaliseButton().getToggleState());
        EXPECT_EQ(formantSlider().getValue(), -2.0) << set;
        pitchSlider().setValue(9.0, juce::sendNotificationSync);
        pump(20);
        EXPECT_EQ(formantSlider().getValue(), -2.0) << set;
        EXPECT_EQ(formantMemory()[set], -2.0) << set;
    }
}

TEST_F(CommandsTest, StreamButtonShowsTheOutputFileState)
{
    loadSample();

    // Open, stopped, then playing: "waiting play" turns to "RECORDING" at the started message.
    openStreamFile();
    // Puts the button in the waiting look that an opened stream file has before play starts.
    streamButton().setButtonText("waiting play");
    streamButton().setColour(juce::TextButton::buttonColourId, juce::Colour(ButtonColours::waiting));
    click(playButton());
    ASSERT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_EQ(streamButton().getButtonText(), "RECORDING");
    EXPECT_EQ(ButtonColours::of(streamButton()), ButtonColours::recording);
    EXPECT_NE(streamWriter(), nullptr);

    // Pressed again during playback: closed, idle look, a complete file.
    render(4);
    // Stops the stream mid-playback. The file must then hold the four rendered blocks: 2048
    // frames, 16-bit, 48 kHz.
    click(streamButton());
    EXPECT_EQ(streamWriter(), nullptr);
    EXPECT_EQ(streamButton().getButtonText(), "stream output");
    EXPECT_EQ(ButtonColours::of(streamButton()), ButtonColours::idle);
    EXPECT_EQ(ButtonColours::of(saveButton()), ButtonColours::idle);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(folder.getChildFile("stream.wav").createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 4 * 512);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_EQ(reader->sampleRate, 48000.0);

    // Open while playing, then a stopped message: the file is closed and the button idle.
    openStreamFile();
    // Sends the player's change message by hand while it plays, which turns the newly opened
    // stream to recording.
    view->changeListenerCallback(&player());
    EXPECT_EQ(streamButton().getButtonText(), "RECORDING");
    // Stopping sends a stopped message, and the pump delivers it, which closes the file.
    player().stopImmediately();
    pump(20);
    EXPECT_EQ(streamWriter(), nullptr);
    EXPECT_EQ(streamButton().getButtonText(), "stream output");
    EXPECT_EQ(ButtonColours::of(streamButton()), ButtonColours::idle);

    // resetStreamButton from any look.
    streamButton().setButtonText("waiting play");
    streamButton().setColour(juce::TextButton::buttonColourId, juce::Colour(ButtonColours::waiting));
    saveButton().setColour(juce::TextButton::buttonColourId, juce::Colour(ButtonColours::recording));
    // resetStreamButton returns both output buttons to idle whatever look they had.
    view->resetStreamButton();
    EXPECT_EQ(streamButton().getButtonText(), "stream output");
    EXPECT_EQ(ButtonColours::of(streamButton()), ButtonColours::idle);
    EXPECT_EQ(ButtonColours::of(saveButton()), ButtonColours::idle);
}

TEST_F(CommandsTest, OutputCommandsWithoutASampleOrWithAStreamOpenDoNothing)
{
    const auto openBefore = properties().getValue("open");
    // With no sample loaded, neither command may open a dialog or a writer, set the render bypass,
    // or store a folder in the properties.
    for (auto* button : {&streamButton(), &saveButton()})
    {
        view->buttonClicked(button);
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << button->getButtonText();
        EXPECT_EQ(streamWriter(), nullptr) << button->getButtonText();
        EXPECT_FALSE(renderBypass().load());
        EXPECT_EQ(properties().getValue("save"), "");
        EXPECT_EQ(properties().getValue("open"), openBefore);
    }

    // "save output" while a stream is open keeps the stream and the player as they are.
    loadSample();
    click(playButton());
    openStreamFile();
    auto* const stream = streamWriter().get();
    // Clicking save output while a stream is open must leave that stream and the playing transport
    // alone.
    view->buttonClicked(&saveButton());
    EXPECT_EQ(streamWriter().get(), stream);
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_FALSE(renderBypass().load());
}

TEST_F(CommandsTest, PauseCopiesItsToggleWithoutAChangeMessage)
{
    loadSample();
    click(playButton());
    ASSERT_EQ(player().transportState.load(), TransportState::playing);

    ChangeCounter counter;
    player().addChangeListener(&counter);
    // Three clicks toggle pause on, off and on. The transport stays playing throughout and play
    // still reads stop.
    for (const bool expected : {true, false, true})
    {
        click(pauseButton());
        EXPECT_EQ(player().paused.load(), expected);
        EXPECT_EQ(pauseButton().getToggleState(), expected);
        EXPECT_EQ(player().transportState.load(), TransportState::playing);
        EXPECT_EQ(playButton().getButtonText(), "stop");
    }
    EXPECT_EQ(counter.count, 0);
    player().removeChangeListener(&counter);
}

TEST_F(CommandsTest, SettingsTwiceLeavesOneWindowAndClosingAllHandlesAUserClosedOne)
{
    // A second click must not open another window.
    click(settingsButton());
    click(settingsButton());
    ASSERT_EQ(windows().size(), 1);
    auto* window = dynamic_cast<DeviceWindow*>(windows()[0].getComponent());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Audio settings");
    EXPECT_EQ(deviceWindowsOnDesktop(), 1);

    // The user closes it: the entry turns null and closing all deletes nothing more.
    window->closeButtonPressed();
    ASSERT_EQ(windows().size(), 1);
    EXPECT_EQ(windows()[0].getComponent(), nullptr);
    // A plain component and a disabled settings button show that closing all deletes live windows,
    // skips null entries, and enables the button again.
    auto* other = new juce::Component();
    windows().add(other);
    const juce::Component::SafePointer<juce::Component> watch(other);
    settingsButton().setEnabled(false);

    closeAllWindows();

    EXPECT_TRUE(windows().isEmpty());
    EXPECT_EQ(watch.getComponent(), nullptr);
    EXPECT_TRUE(settingsButton().isEnabled());
    EXPECT_EQ(deviceWindowsOnDesktop(), 0);

    // With nothing open it only enables the button.
    settingsButton().setEnabled(false);
    closeAllWindows();
    EXPECT_TRUE(windows().isEmpty());
    EXPECT_TRUE(settingsButton().isEnabled());
}

TEST_F(CommandsTest, ClosingTheSettingsWindowGivesTheKeyboardBackToTheMainWindow)
{
    // No window manager runs here, so nothing but the application moves the keyboard focus: when
    // a focused window goes, X hands the focus to the screen's root.
    juce::DocumentWindow mainWindow("Dravel", juce::Colours::black, 0);
    mainWindow.setContentNonOwned(view.get(), true);
    mainWindow.addToDesktop();
    mainWindow.setVisible(true);
    // A window counts as focused only if it exists, has a peer, and the peer reports focus. A
    // closed settings window's SafePointer reads null and so counts as unfocused.
    const auto focused = [](juce::Component* window) {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr && peer->isFocused();
    };
    mainWindow.toFront(true);
    // The settings window should hand focus back to this window, so the main window must hold it
    // to begin with.
    ASSERT_TRUE(pumpUntil([&] { return focused(&mainWindow); }, 10000));

    for (const bool userClosesIt : {true, false})
    {
        click(settingsButton());
        juce::Component::SafePointer<juce::Component> settings(windows().getLast().getComponent());
        ASSERT_NE(settings.getComponent(), nullptr);
        settings->toFront(true);
        ASSERT_TRUE(pumpUntil([&] { return focused(settings); }, 10000));

        if (userClosesIt)
        {
            // The close button, and the window manager's close (alt+F4), both end here.
            dynamic_cast<DeviceWindow&>(*settings).closeButtonPressed();
            EXPECT_TRUE(pumpUntil([&] { return focused(&mainWindow); }, 10000))
                << "the keyboard stays away from the main window after the settings window closed";
        }
        else
        {
            // Closed by the application (quitting, or opening a new one): nothing is handed back.
            closeAllWindows();
            // Gives X time to move the focus, so the check below does not pass merely by checking
            // too early.
            pump(200);
            EXPECT_FALSE(focused(&mainWindow));
        }
    }
    // Detaches the view, which the fixture owns, before mainWindow is destroyed at the end of the
    // scope.
    mainWindow.clearContentComponent();
}
