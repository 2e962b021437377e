#pragma once

#include "Waveform.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The main window's content: the waveform view. Remembers the dialogs' folders in `properties`,
    read from the properties file when it is built and written back when it is destroyed.
    Message thread only.
*/
class MainContentComponent : public juce::Component
{
public:
    /** Sets the size to 1000 x 512, shows the waveform view and reads the properties file. */
    MainContentComponent();

    /** Writes the properties file. */
    ~MainContentComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::PropertySet properties;
    Waveform waveform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentComponent)
};
