#include "DravelDemoApplication.h"

#include "BinaryData.h"
#include "MainContentComponent.h"

DravelDemoApplication::DravelDemoApplication() = default;

DravelDemoApplication::~DravelDemoApplication()
{
    mainWindow.reset();
}

const juce::String DravelDemoApplication::getApplicationName()
{
    return JUCE_APPLICATION_NAME_STRING;
}

const juce::String DravelDemoApplication::getApplicationVersion()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

bool DravelDemoApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void DravelDemoApplication::initialise(const juce::String&)
{
    auto window = std::make_unique<MainWindow>(getApplicationName());

    // The window is on the desktop and visible by now, so it has a native peer.
    const auto icon = juce::ImageCache::getFromMemory(BinaryData::icon_png, BinaryData::icon_pngSize);
    if (auto* peer = window->getPeer())
        peer->setIcon(icon);

    mainWindow = std::move(window);
}

void DravelDemoApplication::shutdown()
{
    mainWindow.reset();
}

void DravelDemoApplication::anotherInstanceStarted(const juce::String&) {}

void DravelDemoApplication::systemRequestedQuit()
{
    quit();
}

DravelDemoApplication::MainWindow::MainWindow(const juce::String& name)
    : DocumentWindow(name,
                     juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                         juce::ResizableWindow::backgroundColourId),
                     DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainContentComponent(), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void DravelDemoApplication::MainWindow::closeButtonPressed()
{
    setLookAndFeel(nullptr);
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
