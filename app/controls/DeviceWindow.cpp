#include "DeviceWindow.h"

#include "DeviceContentComponent.h"

DeviceWindow::DeviceWindow(const juce::String& title, juce::Colour background, int buttons)
    : juce::DocumentWindow(title, background, buttons, false)
{
    setUsingNativeTitleBar(true);
}

DeviceWindow* DeviceWindow::open(juce::AudioDeviceManager& deviceManager)
{
    auto* window =
        new DeviceWindow("Audio settings", juce::Colour(0xffd3d3d3), juce::DocumentWindow::allButtons);
    window->setContentOwned(new DeviceContentComponent(deviceManager), true);
    window->centreWithSize(window->getWidth(), window->getHeight());

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const juce::RectanglePlacement placement(juce::RectanglePlacement::xMid |
                                                 juce::RectanglePlacement::yTop |
                                                 juce::RectanglePlacement::doNotResize);
        window->setBounds(
            placement.appliedTo(juce::Rectangle<int>(0, 0, 400, 280), display->userArea.reduced(200)));
    }

    // On X11, JUCE re-creates and maps a window on the desktop whenever its title bar changes, and
    // re-sends a stale position with its first paint while the window manager places it: the
    // window goes on the desktop once, complete and placed, and paints at once (as the main window).
    window->addToDesktop();
    window->setVisible(true);
    if (auto* peer = window->getPeer())
        peer->performAnyPendingRepaintsNow();

    return window;
}

void DeviceWindow::closeButtonPressed()
{
    clearContentComponent();
    delete this;
}
