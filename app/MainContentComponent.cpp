/*
 * Builds and tears down the main view. The constructor opens the audio device from the saved
 * device state and colours the look-and-feel. It connects the buttons and sliders to this view as
 * listener, sets the keyboard shortcuts and lays fixed-size buttons into a wrapping flex row. The
 * destructor detaches the look-and-feel and shuts the audio down before it closes the auxiliary
 * windows and saves the properties. `closeAllWindows` deletes the tracked settings windows, and
 * `componentBeingDeleted` brings the main window forward after the user closes one.
 */
#include "MainContentComponent.h"

#include "SettingsFiles.h"

MainContentComponent::MainContentComponent()
{
    toFront(true);
    setAlwaysOnTop(true);
    setSize(1000, 512);

    {
        // Scoped so the parsed device state is freed as soon as the device is open.
        const auto deviceState = SettingsFiles::readDeviceState();
        // No inputs and `outputChannels` outputs. Starting the device here may already call
        // `prepareToPlay`, before the controls below are set up.
        setAudioChannels(0, outputChannels, deviceState.get());
    }

    lookAndFeel.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2f4f4f));
    lookAndFeel.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff87cefa));
    lookAndFeel.setColour(juce::Slider::thumbColourId, juce::Colour(0xff87cefa));
    lookAndFeel.setColour(juce::Slider::trackColourId, juce::Colour(0xff202028));
    lookAndFeel.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff202028));
    lookAndFeel.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xff000000));
    lookAndFeel.setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff555555));
    lookAndFeel.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xff008b8b));
    lookAndFeel.setColour(juce::TextButton::textColourOffId, juce::Colour(DravelLookAndFeel::lightGrey));
    lookAndFeel.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff000000));
    lookAndFeel.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff555555));
    lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xffffffff));
    lookAndFeel.setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xff00008b));

    loopButton.setClickingTogglesState(true);
    naturaliseButton.setClickingTogglesState(true);
    freezeButton.setClickingTogglesState(true);

    pitchLabel.setText("pitch", juce::dontSendNotification);
    formantLabel.setText("formant", juce::dontSendNotification);
    speedLabel.setText("speed", juce::dontSendNotification);
    for (auto* label : {&pitchLabel, &formantLabel, &speedLabel})
    {
        label->setColour(juce::Label::textColourId, juce::Colour(0xff64c8e0));
        label->setJustificationType(juce::Justification::centredRight);
    }

    // These stay disabled until a sample is ready at a supported rate, when `applyDeviceRate`
    // enables them through `setTransportEnabled`.
    for (auto* button : {&playButton, &pauseButton, &saveButton, &streamButton})
        button->setEnabled(false);

    mixSlider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // An interval of 0 makes the mix continuous from 0 to 1.
    mixSlider.setRange(0.0, 1.0, 0.0);
    mixSlider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 48, 16);
    mixSlider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff00ffff));
    mixSlider.setSliderSnapsToMousePosition(false);

    playButton.setClickingTogglesState(true);
    playButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff006400));
    playButton.setColour(juce::TextButton::textColourOnId, juce::Colour(DravelLookAndFeel::lightGrey));
    playButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff8b0000));

    pauseButton.setClickingTogglesState(true);
    pauseButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(DravelLookAndFeel::darkGoldenrod));

    openButton.addShortcut(juce::KeyPress('O'));
    playButton.addShortcut(juce::KeyPress(' '));
    pauseButton.addShortcut(juce::KeyPress('P'));
    settingsButton.addShortcut(juce::KeyPress('A'));
    freezeButton.addShortcut(juce::KeyPress('F'));
    naturaliseButton.addShortcut(juce::KeyPress('N'));
    streamButton.addShortcut(juce::KeyPress('S'));
    resetButton.addShortcut(juce::KeyPress('R'));
    loopButton.addShortcut(juce::KeyPress('L'));

    for (auto* button : {&openButton, &playButton, &settingsButton, &loopButton, &naturaliseButton,
                         &streamButton, &saveButton, &pauseButton, &freezeButton, &resetButton})
        button->addListener(this);
    mixSlider.addListener(this);
    aButton.addListener(this);
    bButton.addListener(this);

    // The casts let both sliders share one initializer list of `juce::Slider*`.
    for (juce::Slider* slider :
         {static_cast<juce::Slider*>(&pitchSlider), static_cast<juce::Slider*>(&formantSlider)})
    {
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 16);
        slider->setSliderSnapsToMousePosition(true);
        slider->addListener(this);
        // From -24 to +24 semitones, matching the tooltips, with no step.
        slider->setRange(-24.0, 24.0, 0.0);
        slider->setValue(0.0);
    }

    speedSlider.setTextValueSuffix("%");
    speedSlider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 16);
    speedSlider.setSliderSnapsToMousePosition(true);
    speedSlider.addListener(this);
    speedSlider.setRange(-24.0, 24.0, 0.0);
    speedSlider.setValue(0.0);
    speedSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffb0c4de));

    // `setToggleState` notifies only on a change, so only the loop toggle reaches `buttonClicked`
    // here, which sets the player's looping to true.
    freezeButton.setToggleState(false, juce::sendNotification);
    loopButton.setToggleState(true, juce::sendNotification);
    naturaliseButton.setToggleState(false, juce::sendNotification);

    for (auto* button : {&aButton, &bButton})
    {
        button->setClickingTogglesState(true);
        // Radio group: turning one on turns the other off, so only one set is selected at a time.
        button->setRadioGroupId(11);
    }
    aButton.setToggleState(true, juce::dontSendNotification);
    // Always 0 here, since `aButton` was just turned on.
    selectedSet = aButton.getToggleState() ? 0 : 1;

    pitchSlider.labelSet = 1;
    formantSlider.labelSet = 1;
    speedSlider.labelSet = 0;

    openButton.setSize(60, 24);
    playButton.setSize(88, 24);
    pauseButton.setSize(40, 24);
    settingsButton.setSize(80, 24);
    loopButton.setSize(60, 24);
    naturaliseButton.setSize(100, 24);
    freezeButton.setSize(60, 24);
    resetButton.setSize(60, 24);

    // These eight buttons flow in the flex row; the save and stream buttons are added as plain
    // children below instead.
    for (auto* button : {&openButton, &playButton, &pauseButton, &settingsButton, &loopButton,
                         &naturaliseButton, &freezeButton, &resetButton})
        addToButtonRow(button);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &speedLabel, &formantLabel, &pitchLabel, &pitchSlider, &formantSlider, &speedSlider, &saveButton,
             &streamButton, &waveform})
        addAndMakeVisible(child);
    // Tooltips appear after the pointer rests for 1000 ms.
    tooltipWindow = std::make_unique<juce::TooltipWindow>(this, 1000);
    addAndMakeVisible(mixSlider);
    addAndMakeVisible(aButton);
    addAndMakeVisible(bButton);

    buttonRow.flexDirection = juce::FlexBox::Direction::row;
    buttonRow.flexWrap = juce::FlexBox::Wrap::wrap;
    buttonRow.alignContent = juce::FlexBox::AlignContent::stretch;
    buttonRow.alignItems = juce::FlexBox::AlignItems::stretch;
    buttonRow.justifyContent = juce::FlexBox::JustifyContent::flexStart;

    pitchSlider.setTooltip("Pitch shift in semi-tones. Use SHIFT to remove snapping");
    speedSlider.setTooltip("Speed in percent of original. Use SHIFT to remove snapping");
    formantSlider.setTooltip("Formant shift in semi-tones. Use SHIFT to remove snapping");
    streamButton.setTooltip("Stream the real-time output as a WAV [S]");
    saveButton.setTooltip("Save the current output as a WAV file");
    openButton.setTooltip("Open an audio file [O]");
    playButton.setTooltip("Play toggle [SPACE]");
    pauseButton.setTooltip("Pause playback [P]");
    loopButton.setTooltip("Loop the sample [L]");
    freezeButton.setTooltip("Freeze the playback and loop the moment in time [F]");
    settingsButton.setTooltip("Audio settings window [A]");
    resetButton.setTooltip("Reset all sliders [R]");
    naturaliseButton.setTooltip(
        "Slide the formants to counter the pitch to help naturalise speech more closely. [N]");
    mixSlider.setTooltip("Mix A to B amount");

    // The player's change messages reach `changeListenerCallback`.
    waveToDravel.addChangeListener(this);
    formatManager.registerBasicFormats();
    startTimer(300);
    // Loads the stored folders that `openFile` and `openOutputFile` start from.
    SettingsFiles::readProperties(properties);

    // Installed after all its colours are set; `resized` then lays the children out once at the
    // initial size.
    setLookAndFeel(&lookAndFeel);
    resized();
}

MainContentComponent::~MainContentComponent()
{
    // Detached before the members, `lookAndFeel` among them, are destroyed.
    setLookAndFeel(nullptr);
    // Stops the device first, so the callback no longer touches the player or `streamWriter`;
    // stopping runs `releaseResources`, which closes an open stream file.
    shutdownAudio();
    tooltipWindow.reset();
    // Listeners are removed before each delete, so these deletions do not reach
    // `componentBeingDeleted`.
    closeAllWindows();
    stopTimer();
    SettingsFiles::writeProperties(properties);
}

void MainContentComponent::addToButtonRow(juce::Component* c)
{
    const auto w = static_cast<float>(c->getWidth());
    const auto h = static_cast<float>(c->getHeight());
    // No preferred size: with a basis of 0 each button takes its current size as its minimum.
    juce::FlexItem item(*c);
    item.currentBounds = {0.0f, 0.0f, w, h};
    // No growth, and minimum sizes equal to the current size, so a 60 px button stays 60 px. When
    // the row is too narrow, buttons wrap to a new line instead of shrinking.
    item.flexGrow = 0.0f;
    item.flexShrink = 1.0f;
    item.flexBasis = 0.0f;
    item.alignSelf = juce::FlexItem::AlignSelf::stretch;
    item.minWidth = w;
    item.minHeight = h;
    // A 5 px margin on every side puts 10 px between neighbouring buttons.
    item.margin = juce::FlexItem::Margin(5.0f);
    buttonRow.items.add(item);
    addAndMakeVisible(c);
}

void MainContentComponent::closeAllWindows()
{
    // Entries whose window has already been deleted are null and are skipped.
    for (auto& window : windows)
        if (auto* component = window.getComponent())
        {
            component->removeComponentListener(this);
            delete component;
        }
    windows.clear();
    settingsButton.setEnabled(true);
}

void MainContentComponent::componentBeingDeleted(juce::Component&)
{
    // A window manager need not hand the keyboard back to the window below, and the shortcuts
    // belong to the main window. Once the closed window is gone, the main window asks for it.
    juce::MessageManager::callAsync([view = SafePointer<MainContentComponent>(this)] {
        if (view != nullptr && view->isShowing())
            view->getTopLevelComponent()->toFront(true);
    });
}
