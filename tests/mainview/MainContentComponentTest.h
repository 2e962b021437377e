#pragma once

#include "MainContentComponent.h"

#include <gtest/gtest.h>

#include <functional>

/** Builds the real main view (no audio device under test, so no callback runs by itself) and
    opens its private parts to the tests: the test plays the device by calling `prepareToPlay`
    and `getNextAudioBlock` itself. Each test gets a private HOME, so the settings files of one
    test never reach another. Message thread (the test's own). */
class MainContentComponentTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Runs the message loop for `ms` milliseconds (asynchronous slider notifications, change
        messages, timers). */
    static void pump(int ms = 50);

    /** Runs the message loop until `condition` holds; false when it still does not after
        `timeoutMs` milliseconds. */
    static bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000);

    /** Writes a WAV (or other format by extension) into the test's folder with JUCE's writers:
        `channels` channels of `seconds` length at `rate`, channel c a sine of `frequency` x
        (c + 1) Hz at amplitude 0.5. */
    juce::File writeTone(const juce::String& name, double rate, int channels, double seconds,
                         double frequency);

    /** Whether a thread other than the caller can take `lock` now (the caller's own, a
        recursive lock, always could) and, when it does, what `whileHeld` returns on that thread
        with the lock held. */
    static bool freeForOtherThreads(juce::CriticalSection& lock,
                                    const std::function<bool()>& whileHeld = [] { return true; });

    /** Clicks `button` and answers the file dialog it opens with `answer` (Cancel when empty);
        returns when the command has finished. */
    static void clickAnswering(juce::Button& button, const juce::File& answer);

    /** Renders `blocks` device blocks of `blockSize` frames and `channels` channels through the
        view and returns them end to end. */
    juce::AudioBuffer<float> render(int blocks, int blockSize = 512, int channels = 2);

    juce::File folder;
    std::unique_ptr<MainContentComponent> view;

    // Access to the view's private members.
    juce::TextButton& openButton()
    {
        return view->openButton;
    }
    juce::TextButton& playButton()
    {
        return view->playButton;
    }
    juce::TextButton& pauseButton()
    {
        return view->pauseButton;
    }
    juce::TextButton& settingsButton()
    {
        return view->settingsButton;
    }
    juce::TextButton& streamButton()
    {
        return view->streamButton;
    }
    juce::TextButton& loopButton()
    {
        return view->loopButton;
    }
    juce::TextButton& naturaliseButton()
    {
        return view->naturaliseButton;
    }
    juce::TextButton& freezeButton()
    {
        return view->freezeButton;
    }
    juce::TextButton& resetButton()
    {
        return view->resetButton;
    }
    juce::TextButton& aButton()
    {
        return view->aButton;
    }
    juce::TextButton& bButton()
    {
        return view->bButton;
    }
    juce::TextButton& saveButton()
    {
        return view->saveButton;
    }
    juce::RotSlider& mixSlider()
    {
        return view->mixSlider;
    }
    juce::SnapSlider& pitchSlider()
    {
        return view->pitchSlider;
    }
    juce::SnapSlider& formantSlider()
    {
        return view->formantSlider;
    }
    juce::TimeSlider& speedSlider()
    {
        return view->speedSlider;
    }
    juce::Label& pitchLabel()
    {
        return view->pitchLabel;
    }
    juce::Label& formantLabel()
    {
        return view->formantLabel;
    }
    juce::Label& speedLabel()
    {
        return view->speedLabel;
    }
    juce::TooltipWindow* tooltipWindow()
    {
        return view->tooltipWindow.get();
    }
    WaveToDravel& player()
    {
        return view->waveToDravel;
    }
    Waveform& waveform()
    {
        return view->waveform;
    }
    juce::PropertySet& properties()
    {
        return view->properties;
    }
    juce::File& currentFilePath()
    {
        return view->currentFilePath;
    }
    juce::String& fileName()
    {
        return view->fileName;
    }
    DravelLookAndFeel& lookAndFeel()
    {
        return view->lookAndFeel;
    }
    std::atomic<bool>& renderBypass()
    {
        return view->renderBypass;
    }
    std::unique_ptr<WavBlockWriter>& streamWriter()
    {
        return view->streamWriter;
    }
    juce::WavAudioFormat& wavFormat()
    {
        return view->wavFormat;
    }
    juce::FlexBox& buttonRow()
    {
        return view->buttonRow;
    }
    MyTask& saveTask()
    {
        return view->saveTask;
    }
    int& blinkCounter()
    {
        return view->blinkCounter;
    }
    double* pitchMemory()
    {
        return view->pitchMemory;
    }
    double* formantMemory()
    {
        return view->formantMemory;
    }
    int& selectedSet()
    {
        return view->selectedSet;
    }
    juce::Array<juce::Component::SafePointer<juce::Component>>& windows()
    {
        return view->windows;
    }
    AvailableMemory& availableMemory()
    {
        return view->availableMemory;
    }
    juce::AudioFormatManager& formatManager()
    {
        return view->formatManager;
    }
    juce::AudioDeviceManager& deviceManager()
    {
        return view->deviceManager;
    }
    void closeAllWindows()
    {
        view->closeAllWindows();
    }
    bool closeOutputFile()
    {
        return view->closeOutputFile();
    }
    juce::CriticalSection& writerLock()
    {
        return view->writerLock;
    }
};
