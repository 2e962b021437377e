#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Answers the next file dialog that the view opens, as a user would. Without zenity or kdialog
    the dialog is JUCE's own box; it is found as the modal component, `answer` is typed into its
    file box and its Save or Open button is pressed, or, for an empty `answer`, its Cancel button.
    It polls with a timer, so it acts from inside the dialog's modal loop. A dialog that cannot be
    answered so is dismissed after `timeoutMs`, so that a test fails instead of hanging. Message
    thread. */
class FileDialogAnswer : private juce::Timer
{
public:
    explicit FileDialogAnswer(juce::File answer, int timeoutMs = 60000)
        : file(std::move(answer)),
          deadline(juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs))
    {
        startTimer(10);
    }

    ~FileDialogAnswer() override
    {
        stopTimer();
    }

    /** The title of the dialog answered; empty until then. */
    juce::String title;
    bool answered = false;

private:
    template <typename Type>
    static Type* find(juce::Component& parent, const std::function<bool(Type&)>& matches)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* typed = dynamic_cast<Type*>(child); typed != nullptr && matches(*typed))
                return typed;
            if (auto* deeper = find(*child, matches))
                return deeper;
        }
        return nullptr;
    }

    void timerCallback() override
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(modal);
        if (dialog == nullptr)
        {
            if (modal != nullptr && juce::Time::getMillisecondCounter() > deadline)
            {
                stopTimer();
                modal->exitModalState(0);
            }
            return;
        }

        stopTimer();
        title = dialog->getName();
        auto* browser = find<juce::FileBrowserComponent>(*dialog, [](auto&) { return true; });
        if (browser == nullptr)
        {
            dialog->exitModalState(0);
            return;
        }

        const auto verb = file == juce::File() ? juce::String("Cancel") : browser->getActionVerb();
        if (file != juce::File())
            browser->setFileName(file.getFullPathName());
        auto* button = find<juce::TextButton>(*dialog, [&](auto& b) { return b.getButtonText() == verb; });
        if (button == nullptr)
        {
            dialog->exitModalState(0);
            return;
        }
        // Queued behind the file box's change message, which enables the button for a valid file.
        button->triggerClick();
        answered = true;
    }

    const juce::File file;
    const juce::uint32 deadline;
};
