#include "MainContentComponent.h"

#include "SettingsFiles.h"

MainContentComponent::MainContentComponent()
{
    setSize(1000, 512);
    addAndMakeVisible(waveform);
    SettingsFiles::readProperties(properties);
    resized();
}

MainContentComponent::~MainContentComponent()
{
    SettingsFiles::writeProperties(properties);
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void MainContentComponent::resized()
{
    waveform.setBounds(getLocalBounds().reduced(4));
}
