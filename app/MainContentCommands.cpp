/*
 * Handles the main view's buttons. `buttonClicked` sends each click to a command that drives the
 * player, the file chooser, the settings window, the live stream file or the offline save. The
 * stream and the save share `streamWriter`: `openOutputFile` opens it and `closeOutputFile` closes
 * it, each under `writerLock`. `saveOutput` stops playback and sets `renderBypass` so the audio
 * callback outputs silence. It then runs `saveTask` modally under the audio callback lock, closes
 * the file and applies any device rate reported meanwhile.
 */
#include "MainContentComponent.h"

#include "DeviceWindow.h"

#include <utility>

namespace
{
// Button colours for an idle output, a stream file opened but waiting for playback, and an active
// recording.
const juce::Colour idleOutputColour(0xff2f4f4f);
const juce::Colour waitingColour(DravelLookAndFeel::darkGoldenrod);
const juce::Colour recordingColour(DravelLookAndFeel::red);

void setTextIfChanged(juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText(text);
}
} // namespace

void MainContentComponent::buttonClicked(juce::Button* button)
{
    // Read before dispatching: stream and save act only when the loaded sample has at least one
    // sample.
    const bool loaded = waveToDravel.sampleBuffer.getNumSamples() > 0;

    if (button == &openButton)
        openFile();
    else if (button == &playButton)
    {
        // Any state other than stopped counts as playing, so the Play toggle stops it.
        if (waveToDravel.transportState.load() == TransportState::stopped)
            startPlayback();
        else
            stopPlayback();
    }
    else if (button == &loopButton)
        waveToDravel.looping = loopButton.getToggleState();
    else if (button == &settingsButton)
        openSettings();
    else if (button == &naturaliseButton)
    {
        // Turning naturalise on sets the formant to the negated pitch, so pitch +5 gives formant
        // -5, and `sendNotification` lets the slider listener apply it. Turning it off leaves the
        // formant as it is.
        if (naturaliseButton.getToggleState())
            formantSlider.setValue(-pitchSlider.getValue(), juce::sendNotification);
    }
    else if (button == &resetButton)
        resetControls();
    else if (button == &streamButton)
    {
        // A second click closes the open stream file instead of opening another.
        if (loaded)
        {
            if (streamWriter != nullptr)
                closeStream();
            else
                openStream();
        }
    }
    else if (button == &saveButton)
    {
        // No save while a stream file is open, since both write through `streamWriter`.
        if (loaded && streamWriter == nullptr)
            saveOutput();
    }
    else if (button == &freezeButton)
        waveToDravel.frozen = freezeButton.getToggleState();
    else if (button == &pauseButton)
        waveToDravel.paused = pauseButton.getToggleState();
    else if (button == &aButton || button == &bButton)
        selectParameterSet();
}

void MainContentComponent::openFile()
{
    // The folder last opened from, kept under "open"; empty on a first run.
    const juce::File start(properties.getValue("open", {}));
    juce::FileChooser chooser("Select an audio file...", start, formatManager.getWildcardForAllFormats());
    closeAllWindows();
    if (!chooser.browseForFileToOpen())
        return;

    const auto file = chooser.getResult();
    if (loadFile(file))
    {
        // The first successful open also seeds the "save" folder when none is stored yet.
        properties.setValue("open", file.getParentDirectory().getFullPathName());
        if (properties.getValue("save", {}).isEmpty())
            properties.setValue("save", file.getParentDirectory().getFullPathName());
    }
    else
    {
        // Synchronous box: the message thread waits here until it is dismissed.
        juce::AlertWindow::showMessageBox(juce::AlertWindow::WarningIcon, "Error loading file",
                                          "Unable to load audio file");
    }
}

void MainContentComponent::startPlayback()
{
    waveToDravel.start();
    // A toggle that was on reaches `buttonClicked` through `sendNotification`, which clears the
    // player's frozen or paused flag; a toggle already off sends nothing.
    freezeButton.setToggleState(false, juce::sendNotification);
    pauseButton.setToggleState(false, juce::sendNotification);
    streamButton.setColour(juce::TextButton::buttonColourId, idleOutputColour);
}

void MainContentComponent::stopPlayback()
{
    waveToDravel.stop();
    freezeButton.setToggleState(false, juce::sendNotification);
    pauseButton.setToggleState(false, juce::sendNotification);
}

void MainContentComponent::openSettings()
{
    closeAllWindows();
    // The view listens for the window's deletion and tracks it in `windows`, so that
    // `closeAllWindows` can delete it later.
    auto* window = DeviceWindow::open(deviceManager);
    window->addComponentListener(this);
    windows.add(window);
}

void MainContentComponent::closeStream()
{
    // `closeOutputFile` returns false only when a write to the open file failed.
    if (!closeOutputFile())
        showWriteError();
}

bool MainContentComponent::closeOutputFile()
{
    const juce::ScopedLock lock(writerLock);
    // With no open file, the close counts as complete.
    const bool complete = streamWriter == nullptr || WavBlockWriter::close(std::move(streamWriter));
    // The buttons get their idle look even when no file was open.
    resetStreamButton();
    return complete;
}

bool MainContentComponent::openOutputFile()
{
    juce::FileChooser chooser("Select a file to SAVE to...", juce::File(properties.getValue("save", {})),
                              "*.wav");
    // With false, the chooser gives no overwrite warning for an existing file.
    if (!chooser.browseForFileToSave(false))
        return false;

    const auto file = chooser.getResult();
    // The folder is remembered even when the file then fails to open.
    properties.setValue("save", file.getParentDirectory().getFullPathName());
    // A file that could not be deleted is truncated when it is opened.
    if (file.exists())
        file.deleteFile();

    // The file uses the device rate and the sample's channel count.
    auto writer = WavBlockWriter::create(wavFormat, file, waveToDravel.sampleRate,
                                         waveToDravel.sampleBuffer.getNumChannels());
    if (writer == nullptr)
    {
        showWriteError();
        return false;
    }

    {
        // The audio thread reads `streamWriter` under `writerLock`, so the writer is installed
        // only under that lock.
        const juce::ScopedLock lock(writerLock);
        streamWriter = std::move(writer);
    }
    return true;
}

void MainContentComponent::openStream()
{
    closeAllWindows();
    if (!openOutputFile())
        return;

    // Opened while stopped, the file waits for playback. Opened while playing, the next block is
    // already written to it.
    if (waveToDravel.transportState.load() == TransportState::stopped)
    {
        setTextIfChanged(streamButton, "waiting play");
        streamButton.setColour(juce::TextButton::buttonColourId, waitingColour);
    }
    else
    {
        setTextIfChanged(streamButton, "RECORDING");
        streamButton.setColour(juce::TextButton::buttonColourId, recordingColour);
    }
}

void MainContentComponent::saveOutput()
{
    // Playback stops, and the Play toggle is reset without notification, so `buttonClicked` does
    // not run for it.
    waveToDravel.stopImmediately();
    playButton.setButtonText("play");
    playButton.setToggleState(false, juce::dontSendNotification);
    closeAllWindows();
    if (!openOutputFile())
        return;

    // Set before the audio lock is taken, so a callback already waiting outputs silence and
    // `prepareToPlay` puts a new rate into `pendingDeviceRate`.
    renderBypass = true;
    {
        // The audio thread stays out of the player for the whole modal run while `saveTask`
        // renders from it.
        const juce::ScopedLock audioLock(deviceManager.getAudioCallbackLock());
        saveTask.writer = streamWriter.get();
        saveTask.source = &waveToDravel;
        saveTask.runModally();
        // Cleared inside the lock, so the task keeps no pointer to the writer that is closed just
        // after.
        saveTask.writer = nullptr;
        renderBypass = false;
    }
    const bool complete = closeOutputFile();

    // The task may have ended early; the player must not go on where the save left it.
    if (waveToDravel.transportState.load() != TransportState::stopped)
        waveToDravel.stopImmediately();

    // `std::exchange` resets the pending rate to 0 before applying it, so each reported rate is
    // applied once.
    if (pendingDeviceRate > 0.0)
        applyDeviceRate(std::exchange(pendingDeviceRate, 0.0));

    if (!complete)
        showWriteError();
}

void MainContentComponent::resetControls()
{
    pitchSlider.setValue(0.0, juce::sendNotification);
    formantSlider.setValue(0.0, juce::sendNotification);
    speedSlider.setValue(0.0, juce::sendNotification);
    mixSlider.setValue(0.0, juce::sendNotification);
    aButton.setToggleState(true, juce::dontSendNotification);
    // Both stored sets and the player's pitch and formant for A and B return to 0, not only the
    // selected set.
    selectedSet = 0;
    pitchMemory[0] = pitchMemory[1] = 0.0;
    formantMemory[0] = formantMemory[1] = 0.0;
    waveToDravel.pitchA = 0.0f;
    waveToDravel.pitchB = 0.0f;
    waveToDravel.formantA = 0.0f;
    waveToDravel.formantB = 0.0f;
}

void MainContentComponent::selectParameterSet()
{
    selectedSet = aButton.getToggleState() ? 0 : 1;
    // Without notification, `sliderValueChanged` does not run, and the recalled values only fill
    // the sliders.
    formantSlider.setValue(formantMemory[selectedSet], juce::dontSendNotification);
    pitchSlider.setValue(pitchMemory[selectedSet], juce::dontSendNotification);
}

void MainContentComponent::resetStreamButton()
{
    setTextIfChanged(streamButton, "stream output");
    streamButton.setColour(juce::TextButton::buttonColourId, idleOutputColour);
    saveButton.setColour(juce::TextButton::buttonColourId, idleOutputColour);
}

void MainContentComponent::showWriteError()
{
    // Asynchronous, so the caller goes on at once.
    juce::AlertWindow::showMessageBoxAsync(juce::AlertWindow::WarningIcon, "Error saving file",
                                           "Unable to write audio file");
}
