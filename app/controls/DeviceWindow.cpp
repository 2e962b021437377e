/*
 * Creates the audio settings window, gives it its content, places it and shows it, and lets it
 * delete itself on close. open first centres the window at the size its content gave it, then
 * moves it to a fixed rectangle on the primary display when one is known.
 */
#include "DeviceWindow.h"

#include "DeviceContentComponent.h"
#include "DravelLookAndFeel.h"
#include "ShowOnDesktopOnce.h"

DeviceWindow::DeviceWindow(const juce::String& title, juce::Colour background, int buttons)
    : juce::DocumentWindow(title, background, buttons, false)
{
    setUsingNativeTitleBar(true);
}

DeviceWindow* DeviceWindow::open(juce::AudioDeviceManager& deviceManager)
{
    auto* window = new DeviceWindow("Audio settings", juce::Colour(DravelLookAndFeel::lightGrey),
                                    juce::DocumentWindow::allButtons);
    window->setContentOwned(new DeviceContentComponent(deviceManager), true);
    // The content's 400 x 200 has sized the window by now; this centred placement is what remains
    // when no display is known.
    window->centreWithSize(window->getWidth(), window->getHeight());

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const juce::RectanglePlacement placement(juce::RectanglePlacement::xMid |
                                                 juce::RectanglePlacement::yTop |
                                                 juce::RectanglePlacement::doNotResize);
        // Example: a 1920 x 1080 user area at 0,0 reduced by 200 is 1520 x 680 at 200,200; xMid
        // and yTop without resizing put the 400 x 280 box at x 760, y 200.
        window->setBounds(
            placement.appliedTo(juce::Rectangle<int>(0, 0, 400, 280), display->userArea.reduced(200)));
    }

    showOnDesktopOnce(*window);

    return window;
}

void DeviceWindow::closeButtonPressed()
{
    // The content goes first, so its destructor writes the device state while the window still
    // exists; delete this must stay the last statement.
    clearContentComponent();
    delete this;
}
