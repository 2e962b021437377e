#include "DravelDemoApplication.h"

#include "BinaryData.h"
#include "MainContentComponent.h"

DravelDemoApplication::DravelDemoApplication() = default;

DravelDemoApplication::~DravelDemoApplication()
{
    eventWaker.reset();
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
    eventWaker = std::make_unique<XEventWaker>();
}

void DravelDemoApplication::shutdown()
{
    eventWaker.reset();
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
                     DocumentWindow::allButtons, false)
{
    // On X11, JUCE replaces the native window and maps it whenever the title bar or the
    // resizability of a window on the desktop changes, and the window manager places each window
    // it sees mapped. The window therefore goes on the desktop only once it is complete and
    // centred, so that one window is mapped, once, where it belongs.
    setUsingNativeTitleBar(true);
    setContentOwned(new MainContentComponent(), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    addToDesktop();
    setVisible(true);

    // With its first paint JUCE sends the window's bounds to the X server again, taking the
    // position it last read back from the server, which can still be the corner where the window
    // was created while the window manager is placing it. Paint now, while the bounds are the
    // centred ones.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void DravelDemoApplication::MainWindow::closeButtonPressed()
{
    setLookAndFeel(nullptr);
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
