#include "MainContentComponent.h"

void MainContentComponent::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    // The save renders from the sample and the engines on its own thread until it returns.
    if (renderBypass.load())
    {
        pendingDeviceRate = sampleRate;
        return;
    }

    // JUCE hands the callback a block with a channel for each active input or output.
    int channels = outputChannels;
    if (auto* device = deviceManager.getCurrentAudioDevice())
        channels = std::max(device->getActiveInputChannels().countNumberOfSetBits(),
                            device->getActiveOutputChannels().countNumberOfSetBits());
    waveToDravel.tempBuffer.setSize(channels, samplesPerBlockExpected, false, false, true);

    applyDeviceRate(sampleRate);
}

void MainContentComponent::applyDeviceRate(double rate)
{
    if (rate == waveToDravel.sampleRate)
        return;
    waveToDravel.sampleRate = rate;

    if (rate < lowestDeviceRate || rate > highestDeviceRate)
    {
        // The sample keeps its data and its rate, so that a supported rate converts from them.
        waveToDravel.stopImmediately();
        playButton.setButtonText("play");
        playButton.setToggleState(false, juce::dontSendNotification);
        setTransportEnabled(false);
        juce::AlertWindow::showMessageBoxAsync(
            juce::AlertWindow::WarningIcon, "Unsupported sample rate",
            "The audio device runs at " + juce::String(juce::roundToInt(rate)) + " Hz; Dravel needs " +
                juce::String(juce::roundToInt(lowestDeviceRate)) + " to " +
                juce::String(juce::roundToInt(highestDeviceRate)) + " Hz.");
        return;
    }

    // A file that cannot be read again is converted from the copy in memory, so that the sample
    // and the engines never stay at the old rate.
    if (waveToDravel.sampleBuffer.getNumChannels() > 0 && rate != loadedSampleRate &&
        !(currentFilePath.existsAsFile() && loadFile(currentFilePath)))
        convertLoadedSample(loadedSampleRate);
    setTransportEnabled(waveToDravel.engineA != nullptr);
}

void MainContentComponent::releaseResources()
{
    waveToDravel.stopImmediately();

    const juce::ScopedLock lock(writerLock);
    if (streamWriter != nullptr && !renderBypass.load())
    {
        WavBlockWriter::close(std::move(streamWriter));
        resetStreamButton();
    }
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto& player = waveToDravel;

    // JUCE copies enabled input channels into the block first, so every early return clears it.
    if (renderBypass.load(std::memory_order_acquire) ||
        player.transportState.load() == TransportState::stopped || player.paused.load() ||
        player.engineA == nullptr || player.engineB == nullptr)
    {
        info.clearActiveBufferRegion();
        return;
    }

    auto& out = *info.buffer;
    player.renderMixedBlock(out, player.tempBuffer);

    waveform.setPlayPosition(player.displayPosition.load());

    const juce::ScopedLock lock(writerLock);
    if (streamWriter != nullptr)
        streamWriter->write(out, info.numSamples);
}
