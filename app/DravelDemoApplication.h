#pragma once

#include "XEventWaker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application object: opens the main window at start and deletes it at quit. Several
    copies of the program may run at once, each on its own. Everything runs on the message
    thread, inside JUCE's start-up, message loop and shutdown.
*/
class DravelDemoApplication : public juce::JUCEApplication
{
public:
    DravelDemoApplication();
    ~DravelDemoApplication() override;

    /** "Dravel": the product name and the main window's title. */
    const juce::String getApplicationName() override;

    /** "1.1". */
    const juce::String getApplicationVersion() override;

    /** True: a second copy opens its own window instead of handing over to a running one. */
    bool moreThanOneInstanceAllowed() override;

    /** Opens the main window with its icon and starts the `XEventWaker`; the command line is
        ignored. */
    void initialise(const juce::String& commandLine) override;

    /** Stops the `XEventWaker` and deletes the main window, which deletes the main view. */
    void shutdown() override;

    /** Does nothing: a running copy is not told of a new one. */
    void anotherInstanceStarted(const juce::String& commandLine) override;

    /** Quits at once, asking nothing and saving nothing here. */
    void systemRequestedQuit() override;

    /** The one main window: native title bar, resizable, centred, holding the main view. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        /** Puts the window on screen titled `name`, sized to a new main view and centred. */
        explicit MainWindow(const juce::String& name);

        /** Closing the main window quits the application. */
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<XEventWaker> eventWaker;
};
