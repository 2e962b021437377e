#include "DeviceWindow.h"

#include "DeviceContentComponent.h"

DeviceWindow::DeviceWindow(const juce::String& title, juce::Colour background, int buttons)
    : juce::DocumentWindow(title, background, buttons, true)
{
    setUsingNativeTitleBar(true);
}

DeviceWindow* DeviceWindow::open(juce::AudioDeviceManager& deviceManager)
{
    auto* window =
        new DeviceWindow("Audio settings", juce::Colour(0xffd3d3d3), juce::DocumentWindow::allButtons);
    window->setContentOwned(new DeviceContentComponent(deviceManager), true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const juce::RectanglePlacement placement(juce::RectanglePlacement::xMid |
                                                 juce::RectanglePlacement::yTop |
                                                 juce::RectanglePlacement::doNotResize);
        window->setBounds(
            placement.appliedTo(juce::Rectangle<int>(0, 0, 400, 280), display->userArea.reduced(200)));
    }

    return window;
}

void DeviceWindow::closeButtonPressed()
{
    clearContentComponent();
    delete this;
}
