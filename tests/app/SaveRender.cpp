#include "MainContentComponentTest.h"

#include <cstdlib>

/** "save output" made in-process by the main view's own code, for the application tests to
    compare with the file the running application saved: the same file loaded at the same device
    rate, the same control steps, the save task run with the same blocks, minus the dialogs and
    the progress window. Message thread (the test's own).

    Parameters from the environment (the test is skipped without them):
    - DRAVEL_RENDER_INPUT: the file to load;
    - DRAVEL_RENDER_OUTPUT: the WAV to write (replaced);
    - DRAVEL_RENDER_RATE: the device rate in Hz (48000 when unset);
    - DRAVEL_RENDER_STEPS: the control steps in order, separated by spaces: "A" or "B" clicks that
      parameter set's button; NAME=TEXT (NAME one of pitch, formant, speed, mix) enters TEXT into
      that slider's text box as a user does; start=X and end=X press the left and the right mouse
      button at x = X in the view, on the waveform (which, stopped, move the loop region's start
      and end). */
class SaveRender : public MainContentComponentTest
{
protected:
    static juce::String environment(const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr ? juce::String(value) : juce::String();
    }

    /** The editable text box under a slider. */
    static juce::Label* textBox(juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;
        return nullptr;
    }

    juce::Slider* sliderNamed(const juce::String& name)
    {
        if (name == "pitch")
            return &pitchSlider();
        if (name == "formant")
            return &formantSlider();
        if (name == "speed")
            return &speedSlider();
        if (name == "mix")
            return &mixSlider();
        return nullptr;
    }

    /** A press of `buttons` at (`x`, `y`) in the view, delivered as JUCE delivers it: to the
        component under that point, in that component's coordinates. False when nothing is there. */
    bool press(int x, int y, juce::ModifierKeys buttons)
    {
        // Only a visible component finds its children under a point.
        view->setVisible(true);
        auto* target = view->getComponentAt(x, y);
        if (target == nullptr)
            return false;
        const auto position = target->getLocalPoint(view.get(), juce::Point<int>(x, y)).toFloat();
        const auto now = juce::Time::getCurrentTime();
        target->mouseDown({juce::Desktop::getInstance().getMainMouseSource(), position, buttons, 1.0f, 0.0f,
                           0.0f, 0.0f, 0.0f, target, target, now, position, now, 1, false});
        return true;
    }

    /** Carries out one step; false when the step is not understood. */
    bool apply(const juce::String& step)
    {
        if (step == "A" || step == "B")
        {
            (step == "A" ? aButton() : bButton()).triggerClick();
            pump();
            return true;
        }

        const auto name = step.upToFirstOccurrenceOf("=", false, false);
        const auto value = step.fromFirstOccurrenceOf("=", false, false);
        if (name == "start" || name == "end")
        {
            // The height at which the application tests click the waveform.
            return press(value.getIntValue(), 120,
                         name == "start" ? juce::ModifierKeys::leftButtonModifier
                                         : juce::ModifierKeys::rightButtonModifier);
        }

        auto* slider = sliderNamed(name);
        auto* box = slider != nullptr ? textBox(*slider) : nullptr;
        if (box == nullptr || !step.containsChar('='))
            return false;
        box->setText(value, juce::sendNotificationSync);
        return true;
    }

    /** What the save command does once the user has chosen `file`. */
    bool save(const juce::File& file)
    {
        player().stopImmediately();
        file.deleteFile();
        streamWriter() = WavBlockWriter::create(wavFormat(), file, player().sampleRate,
                                                player().sampleBuffer.getNumChannels());
        if (streamWriter() == nullptr)
            return false;
        renderBypass() = true;
        {
            const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
            saveTask().writer = streamWriter().get();
            saveTask().source = &player();
            saveTask().run();
            saveTask().writer = nullptr;
            renderBypass() = false;
        }
        return closeOutputFile();
    }
};

TEST_F(SaveRender, SavesTheFileWithTheStepsApplied)
{
    const auto input = environment("DRAVEL_RENDER_INPUT");
    const auto output = environment("DRAVEL_RENDER_OUTPUT");
    if (input.isEmpty() || output.isEmpty())
        GTEST_SKIP() << "DRAVEL_RENDER_INPUT and DRAVEL_RENDER_OUTPUT name the files";

    const auto rate = environment("DRAVEL_RENDER_RATE");
    view->prepareToPlay(512, rate.isEmpty() ? 48000.0 : rate.getDoubleValue());
    ASSERT_TRUE(view->loadFile(juce::File(input))) << input;

    auto steps = juce::StringArray::fromTokens(environment("DRAVEL_RENDER_STEPS"), " ", "");
    steps.removeEmptyStrings();
    for (const auto& step : steps)
    {
        ASSERT_TRUE(apply(step)) << "step \"" << step << "\"";
    }

    std::cout << "region " << player().loopStart.load() << " to " << player().loopEnd.load() << ", pitch A "
              << player().pitchA.load() << ", formant A " << player().formantA.load() << ", pitch B "
              << player().pitchB.load() << ", formant B " << player().formantB.load() << ", speed "
              << speedSlider().getTextFromValue(speedSlider().getValue()) << ", mix "
              << player().mixAmount.load() << std::endl;
    ASSERT_TRUE(save(juce::File(output))) << output;
}
