/*
 * Checks the view as built: its size, which buttons start disabled or toggled, the A set being
 * selected, and each button's text, tooltip and keyboard shortcut. It also checks slider tooltips,
 * label texts and label sets. The last test shows that properties keys differing only in case from
 * the view's own keys are left alone, and written back unchanged beside the keys a drop records.
 */
#include "MainContentComponentTest.h"

#include "SettingsFiles.h"

TEST_F(MainContentComponentTest, StartsIdleWithLoopOnAndSetASelected)
{
    EXPECT_EQ(view->getWidth(), 1000);
    EXPECT_EQ(view->getHeight(), 512);
    // Play, pause, save and stream start disabled before any sample is loaded.
    for (auto* button : {&playButton(), &pauseButton(), &saveButton(), &streamButton()})
        EXPECT_FALSE(button->isEnabled()) << button->getButtonText();
    EXPECT_TRUE(loopButton().getToggleState());
    EXPECT_TRUE(player().looping.load());
    EXPECT_TRUE(aButton().getToggleState());
    EXPECT_FALSE(bButton().getToggleState());
    EXPECT_EQ(selectedSet(), 0);
    // The speed slider's text for its starting value shows three decimals, 100.000%.
    EXPECT_EQ(speedSlider().getTextFromValue(speedSlider().getValue()), "100.000%");
    EXPECT_EQ(pauseButton().getButtonText(), "||");
    EXPECT_EQ(player().transportState.load(), TransportState::stopped);
    EXPECT_EQ(&view->getLookAndFeel(), &lookAndFeel());
    ASSERT_NE(tooltipWindow(), nullptr);
    // The tooltip window must be a child of the view itself.
    EXPECT_EQ(tooltipWindow()->getParentComponent(), view.get());
}

TEST_F(MainContentComponentTest, ControlsCarryTheirTextsTooltipsAndKeys)
{
    struct Row
    {
        juce::TextButton* button;
        const char* text;
        const char* tooltip;
        int key;
    };
    const Row rows[] = {
        {&openButton(), "open", "Open an audio file [O]", 'O'},
        {&playButton(), "play", "Play toggle [SPACE]", ' '},
        {&pauseButton(), "||", "Pause playback [P]", 'P'},
        {&settingsButton(), "settings", "Audio settings window [A]", 'A'},
        {&streamButton(), "stream output", "Stream the real-time output as a WAV [S]", 'S'},
        {&loopButton(), "loop", "Loop the sample [L]", 'L'},
        {&naturaliseButton(), "naturalise formants",
         "Slide the formants to counter the pitch to help naturalise speech more closely. [N]", 'N'},
        {&freezeButton(), "freeze", "Freeze the playback and loop the moment in time [F]", 'F'},
        {&resetButton(), "reset", "Reset all sliders [R]", 'R'},
        {&aButton(), "A", "", 0},
        {&bButton(), "B", "", 0},
        {&saveButton(), "save output", "Save the current output as a WAV file", 0},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.button->getButtonText(), row.text);
        EXPECT_EQ(row.button->getTooltip(), row.tooltip) << row.text;
        // Rows with key 0 (A, B and save) have no shortcut to check.
        if (row.key != 0)
        {
            EXPECT_TRUE(row.button->isRegisteredForShortcut(juce::KeyPress(row.key))) << row.text;
        }
    }
    EXPECT_EQ(mixSlider().getTooltip(), "Mix A to B amount");
    EXPECT_EQ(pitchSlider().getTooltip(), "Pitch shift in semi-tones. Use SHIFT to remove snapping");
    EXPECT_EQ(formantSlider().getTooltip(), "Formant shift in semi-tones. Use SHIFT to remove snapping");
    EXPECT_EQ(speedSlider().getTooltip(), "Speed in percent of original. Use SHIFT to remove snapping");
    EXPECT_EQ(pitchLabel().getText(), "pitch");
    EXPECT_EQ(formantLabel().getText(), "formant");
    EXPECT_EQ(speedLabel().getText(), "speed");
    EXPECT_EQ(pitchSlider().labelSet, 1);
    EXPECT_EQ(formantSlider().labelSet, 1);
    EXPECT_EQ(speedSlider().labelSet, 0);
}

TEST_F(MainContentComponentTest, PropertyKeysKeepTheirCaseAcrossARun)
{
    // The view is destroyed first, so the view made next reads the settings file exactly as
    // written here.
    view.reset();
    ASSERT_TRUE(SettingsFiles::getSettingsFolder().createDirectory());
    ASSERT_TRUE(SettingsFiles::getPropertiesFile().replaceWithText(
        "<prop><VALUE name=\"Open\" val=\"/upper/open\"/><VALUE name=\"SAVE\" val=\"/upper/save\"/></prop>"));
    view = std::make_unique<MainContentComponent>();
    // Other keys: the dialogs start at the platform's default place.
    EXPECT_EQ(properties().getValue("open"), "");
    EXPECT_EQ(properties().getValue("save"), "");

    view->prepareToPlay(512, 48000.0);
    folder.getChildFile("dropped").createDirectory();
    const auto dropped = writeTone("dropped/tone.wav", 48000.0, 1, 0.1, 440.0);
    // A drop records the dropped file's folder under both "open" and "save".
    view->filesDropped({dropped.getFullPathName()}, 10, 10);
    // Destroying the view writes the properties file, which is then parsed back.
    view.reset();

    const auto xml = juce::XmlDocument::parse(SettingsFiles::getPropertiesFile());
    ASSERT_NE(xml, nullptr);
    juce::StringArray written;
    for (auto* value : xml->getChildIterator())
        written.add(value->getStringAttribute("name") + "=" + value->getStringAttribute("val"));
    const auto where = dropped.getParentDirectory().getFullPathName();
    // The upper-case entries stay with their values, followed by the lowercase keys the drop
    // added, in that order.
    const juce::StringArray expected{juce::String("Open=/upper/open"), "SAVE=/upper/save", "open=" + where,
                                     "save=" + where};
    EXPECT_EQ(written, expected);
}
