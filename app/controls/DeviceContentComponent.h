#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The audio settings window's content: JUCE's device selector (device, channels, sample rate,
    buffer size; no MIDI) in a light grey scheme of its own, 400 x 200 pixels at start.

    When it is destroyed it saves the device manager's explicit settings, if the manager holds
    any, to the device-state file; a manager that runs on its defaults leaves no file.

    Message thread only; the file is written on the message thread, never by the audio thread.
*/
class DeviceContentComponent : public juce::Component
{
public:
    /** `deviceManager` must outlive this component. */
    explicit DeviceContentComponent(juce::AudioDeviceManager& deviceManager);

    /** Writes the device-state file when the manager has explicit settings (a failed write is
        not reported), then deletes the selector and its look-and-feel. */
    ~DeviceContentComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;
    std::unique_ptr<juce::LookAndFeel_V2> selectorLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeviceContentComponent)
};
