/*
 * Builds JUCE's device selector with a V2 look-and-feel of its own, owns both, and on destruction
 * saves the device state before tearing them down in a fixed order. The selector exists before
 * setSize, so the resize that setSize triggers places it at once.
 */
#include "DeviceContentComponent.h"

#include "DravelLookAndFeel.h"
#include "SettingsFiles.h"

DeviceContentComponent::DeviceContentComponent(juce::AudioDeviceManager& deviceManager)
{
    // Zero to 256 inputs and outputs; the four false flags give no MIDI inputs, no MIDI outputs,
    // channels listed singly and advanced options not hidden behind a button.
    selector = std::make_unique<juce::AudioDeviceSelectorComponent>(deviceManager, 0, 256, 0, 256, false,
                                                                    false, false, false);

    selectorLookAndFeel = std::make_unique<juce::LookAndFeel_V2>();
    selectorLookAndFeel->setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff778899));
    selectorLookAndFeel->setColour(juce::ListBox::backgroundColourId,
                                   juce::Colour(DravelLookAndFeel::lightGrey));
    selectorLookAndFeel->setColour(juce::ComboBox::backgroundColourId,
                                   juce::Colour(DravelLookAndFeel::lightGrey));
    selectorLookAndFeel->setColour(juce::ListBox::textColourId, juce::Colour(0xff000000));
    selectorLookAndFeel->setColour(juce::ComboBox::textColourId, juce::Colour(0xff000000));

    selector->setLookAndFeel(selectorLookAndFeel.get());
    addAndMakeVisible(*selector);

    // Sized last, so that the selector gets its bounds now and not only at the next resize.
    setSize(400, 200);
}

DeviceContentComponent::~DeviceContentComponent()
{
    // createStateXml gives null when the manager holds no explicit settings; nothing is written
    // then, and an older file is left as it was.
    if (const auto state = selector->deviceManager.createStateXml())
        SettingsFiles::writeDeviceState(*state);

    // The selector still draws with its look-and-feel while it is torn down.
    selector.reset();
    selectorLookAndFeel.reset();
}

void DeviceContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(DravelLookAndFeel::lightGrey));
}

void DeviceContentComponent::resized()
{
    // The selector fills the whole component; the check covers the time after the destructor has
    // reset it.
    if (selector != nullptr)
        selector->setBounds(getLocalBounds());
}
