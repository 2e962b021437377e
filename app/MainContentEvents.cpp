/*
 * Routes the main window's user events to the playback engine `waveToDravel` and back to the
 * controls. Slider moves are stored per pitch set (`selectedSet`) and written to that set's engine
 * fields. Transport changes broadcast by `waveToDravel` relabel the buttons and close the output
 * file. Clicks and drags on the waveform become play positions or loop ends, dropped audio files
 * are loaded, and the timer blinks the pause button and closes a stream whose writes failed.
 * Waveform edits that touch playback hold the device's audio callback lock, and a running save
 * (`renderBypass`) keeps the output file and the sample out of these handlers' reach.
 */
#include "MainContentComponent.h"

void MainContentComponent::sliderValueChanged(juce::Slider* slider)
{
    const double v = slider->getValue();
    const auto value = static_cast<float>(v);

    if (slider == &pitchSlider)
    {
        // The unconverted double is kept per set, so switching sets can restore each set's own
        // value; any set other than 0 writes the B fields.
        pitchMemory[selectedSet] = v;
        (selectedSet == 0 ? waveToDravel.pitchA : waveToDravel.pitchB) = value;
        // With naturalise on, the formant follows the pitch negated (pitch 3 gives formant -3).
        // `sendNotification` re-enters this method through the formant branch, so that branch
        // stores and applies the value.
        if (naturaliseButton.getToggleState())
            formantSlider.setValue(-v, juce::sendNotification);
    }
    else if (slider == &formantSlider)
    {
        formantMemory[selectedSet] = v;
        (selectedSet == 0 ? waveToDravel.formantA : waveToDravel.formantB) = value;
    }
    else if (slider == &speedSlider)
        waveToDravel.speedControl = value;
    else if (slider == &mixSlider)
        waveToDravel.mixAmount = value;
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // Only the engine's own broadcasts change the transport display; any other source is ignored.
    if (source != &waveToDravel)
        return;

    // A paused transport counts as not started, so pausing also takes the stop branch below.
    const bool started =
        waveToDravel.transportState.load() != TransportState::stopped && !waveToDravel.paused.load();

    if (started)
    {
        // An open stream writer while running means the output is being recorded, and the stream
        // button says so in red.
        if (streamWriter != nullptr)
        {
            streamButton.setButtonText("RECORDING");
            streamButton.setColour(juce::TextButton::buttonColourId, juce::Colour(DravelLookAndFeel::red));
        }
        closeAllWindows();
        playButton.setButtonText("stop");
        settingsButton.setEnabled(false);
        return;
    }

    // While a save runs the writer is the save's: the save command closes it when its task ends.
    if (!renderBypass.load() && !closeOutputFile())
        showWriteError();
    // The labels and toggles are reset with `dontSendNotification`, so resetting them does not
    // fire their click handlers again.
    playButton.setButtonText("play");
    playButton.setToggleState(false, juce::dontSendNotification);
    pauseButton.setToggleState(false, juce::dontSendNotification);
    settingsButton.setEnabled(true);
}

// The hit zone reaches 4 px past each side of the waveform but not above or below it, and there is
// no hit while no sample is loaded. `relX` counts from 4 px left of the waveform. With the
// waveform at x 4 and 100 px wide, x 0 gives `relX` 0 and x 107 gives 107, which `clamp` cuts to
// 100.
bool MainContentComponent::waveformHit(const juce::MouseEvent& e, bool clamp, int& relX,
                                       juce::int64& sample) const
{
    const auto length = static_cast<juce::int64>(waveToDravel.sampleBuffer.getNumSamples());
    const auto bounds = waveform.getBounds();
    const int x = static_cast<int>(e.position.x);
    const int y = static_cast<int>(e.position.y);
    if (length == 0 || x < bounds.getX() - 4 || x >= bounds.getRight() + 4 || y < bounds.getY() ||
        y >= bounds.getBottom())
        return false;

    const int width = bounds.getWidth();
    relX = x - (bounds.getX() - 4);
    if (clamp)
        relX = juce::jlimit(0, width, relX);
    sample = sampleAtColumn(relX);
    return true;
}

juce::int64 MainContentComponent::sampleAtColumn(int column) const
{
    // A window narrowed to nothing leaves the waveform 0 px wide.
    const int width = waveform.getWidth();
    const auto length = static_cast<double>(waveToDravel.sampleBuffer.getNumSamples());
    return width == 0 ? 0 : static_cast<juce::int64>(column * length / width);
}

void MainContentComponent::mouseDown(const juce::MouseEvent& e)
{
    int relX = 0;
    juce::int64 s = 0;
    if (!waveformHit(e, false, relX, s))
        return;

    // The position and loop setters change state that the audio callback reads, so they run under
    // its lock.
    const juce::ScopedLock audioLock(deviceManager.getAudioCallbackLock());
    if (waveToDravel.transportState.load() == TransportState::stopped)
    {
        // While stopped, a command-click or right-click moves the loop end and any other click
        // sets the position. The waveform markers are then re-read from `loopStart` and `loopEnd`,
        // whichever of them the setter changed.
        if (e.mods.isCommandDown() || e.mods.isRightButtonDown())
            waveToDravel.setLoopEnd(s);
        else
            waveToDravel.setPosition(s);
        waveform.setStart(waveToDravel.loopStart.load());
        waveform.setEnd(waveToDravel.loopEnd.load());
        waveform.repaint();
        return;
    }

    // While playing, a click outside the marked region restarts playback from the sample under the
    // start marker.
    if (relX < waveform.startX || relX > waveform.endX)
        s = sampleAtColumn(waveform.startX);
    waveToDravel.setPosition(s);
}

void MainContentComponent::mouseDrag(const juce::MouseEvent& e)
{
    int relX = 0;
    juce::int64 s = 0;
    if (!waveformHit(e, true, relX, s))
        return;

    // While stopped, dragging moves only the loop end, with the column clamped so that dragging
    // past either edge pins it to the edge.
    if (waveToDravel.transportState.load() == TransportState::stopped)
    {
        waveToDravel.setLoopEnd(s);
        waveform.setEnd(waveToDravel.loopEnd.load());
        waveform.repaint();
        return;
    }

    const juce::ScopedLock audioLock(deviceManager.getAudioCallbackLock());
    if (relX < waveform.startX || relX > waveform.endX)
        s = sampleAtColumn(waveform.startX);
    waveToDravel.setPosition(s);
}

bool MainContentComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Only the first dragged file is judged; an empty list is judged by an empty path.
    const juce::File file(files.isEmpty() ? juce::String() : files[0]);
    return formatManager.findFormatForFileExtension(file.getFileExtension()) != nullptr;
}

void MainContentComponent::filesDropped(const juce::StringArray& files, int, int)
{
    // A drop delivered while a save or a dialog runs its modal loop would replace the sample
    // under it.
    if (renderBypass.load() || juce::Component::getCurrentlyModalComponent() != nullptr ||
        !isInterestedInFileDrag(files))
        return;

    const juce::File file(files[0]);
    loadFile(file);
    // The dropped file's folder becomes the next open location, and also the save location if none
    // has been stored yet.
    properties.setValue("open", file.getParentDirectory().getFullPathName());
    if (properties.getValue("save", {}).isEmpty())
        properties.setValue("save", file.getParentDirectory().getFullPathName());
}

void MainContentComponent::timerCallback()
{
    if (pauseButton.getToggleState())
    {
        // While paused, the counter's parity switches the button's "on" colour at each tick, so it
        // blinks at half the timer rate.
        ++blinkCounter;
        pauseButton.setColour(
            juce::TextButton::buttonOnColourId,
            juce::Colour(blinkCounter % 2 != 0 ? DravelLookAndFeel::darkGoldenrod : 0xffdaa520));
    }

    // A stream whose writes failed (a full disk) is closed here; the save handles its own.
    if (!renderBypass.load() && streamWriter != nullptr && streamWriter->hasFailed() && !closeOutputFile())
        showWriteError();
}
