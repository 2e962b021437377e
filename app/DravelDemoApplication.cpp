/*
 * Runs the application's lifecycle. `initialise` builds the main window, which puts itself on
 * screen; it then sets the window's native icon, and only after that hands the window to
 * `mainWindow` and starts the event waker. `shutdown` and the destructor both release the waker
 * before the window. Closing the main window goes through `systemRequestedQuit`, which quits at
 * once.
 */
#include "DravelDemoApplication.h"

#include "BinaryData.h"
#include "MainContentComponent.h"
#include "ShowOnDesktopOnce.h"

DravelDemoApplication::DravelDemoApplication() = default;

DravelDemoApplication::~DravelDemoApplication()
{
    // Repeats what `shutdown` did. By now both pointers are normally empty, so the resets do
    // nothing, and the waker still goes before the window.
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
    // Without a native peer the icon is simply not set.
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
    setUsingNativeTitleBar(true);
    // The window owns the new view and deletes it with itself. Passing true sizes the window to
    // the content, 1000 x 512 from the view's constructor, which the next lines keep.
    setContentOwned(new MainContentComponent(), true);
    setResizable(true, true);
    centreWithSize(getWidth(), getHeight());
    showOnDesktopOnce(*this);
}

void DravelDemoApplication::MainWindow::closeButtonPressed()
{
    // Clears any look-and-feel set on the window before the quit starts.
    setLookAndFeel(nullptr);
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
