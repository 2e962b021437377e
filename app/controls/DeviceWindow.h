#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The separate desktop window that holds the audio settings. It owns itself: it deletes itself
    when its close button is pressed, and its owner may delete it at any other time. Either way
    its content is destroyed and saves the device state (see `DeviceContentComponent`).

    Message thread only.
*/
class DeviceWindow : public juce::DocumentWindow
{
public:
    /** A window with the given title, background and title-bar buttons (a combination of
        `juce::DocumentWindow::TitleBarButtons`), not yet on the desktop (`open` puts it there once it is
       complete), with the platform's native title bar; not yet visible. */
    DeviceWindow(const juce::String& title, juce::Colour background, int buttons);

    /** Opens the audio settings window for `deviceManager`: "Audio settings" on light grey,
        with all title-bar buttons and a `DeviceContentComponent` as owned content, shown and
        then placed as a 400 x 280 pixel window centred horizontally, 200 pixels below the top
        of the primary display's user area (kept at the centred 400 x 200 when no display is
        known). The window owns itself; the caller may keep a `SafePointer` to it.
        `deviceManager` must outlive the window. */
    static DeviceWindow* open(juce::AudioDeviceManager& deviceManager);

    /** Destroys the content (which writes the device-state file) and then deletes this window;
        nothing may use the window afterwards. */
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeviceWindow)
};
