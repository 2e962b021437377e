#include "MainContentComponent.h"

void MainContentComponent::prepareToPlay(int, double sampleRate)
{
    const double previousRate = waveToDravel.sampleRate;
    if (sampleRate == previousRate)
        return;

    waveToDravel.sampleRate = sampleRate;
    // A file that cannot be read again is converted from the copy in memory, so that the sample
    // and the engines never stay at the old rate.
    if (!(currentFilePath.existsAsFile() && loadFile(currentFilePath)) &&
        waveToDravel.sampleBuffer.getNumChannels() > 0)
        convertLoadedSample(previousRate);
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
    auto* engineA = player.engineA.get();
    auto* engineB = player.engineB.get();

    // JUCE copies enabled input channels into the block first, so every early return clears it.
    if (renderBypass.load(std::memory_order_acquire) ||
        player.transportState.load() == TransportState::stopped || player.paused.load() ||
        engineA == nullptr || engineB == nullptr)
    {
        info.clearActiveBufferRegion();
        return;
    }

    auto& out = *info.buffer;
    const int n = info.numSamples;
    const int outChannels = out.getNumChannels();

    const float pitchA = player.pitchA.load();
    const float pitchB = player.pitchB.load();
    engineA->setPitchSemitones(pitchA);
    engineB->setPitchSemitones(pitchB);
    engineA->setFormantSemitones(player.formantA.load());
    engineB->setFormantSemitones(player.formantB.load());
    engineA->setSpeedPercent(player.speedPercent());
    engineB->setSpeedPercent(player.speedPercent());

    const int nA = player.renderBlock(player.positionA, out, engineA);
    player.tempBuffer.setSize(outChannels, n, false, false, true);
    const int nB = player.renderBlock(player.positionB, player.tempBuffer, engineB);

    const float m = static_cast<int>(1000.0f * pitchA) == static_cast<int>(1000.0f * pitchB)
                        ? 0.0f
                        : player.mixAmount.load();
    for (int c = 0; c < outChannels; ++c)
    {
        float* a = out.getWritePointer(c);
        const float* b = player.tempBuffer.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            a[i] = a[i] * (1.0f - m) + (i < nB ? b[i] : 0.0f) * m;
        if (nA < n)
            juce::FloatVectorOperations::clear(a + nA, n - nA);
    }

    waveform.setPlayPosition(player.displayPosition.load());

    const juce::ScopedLock lock(writerLock);
    if (streamWriter != nullptr)
        streamWriter->write(out, n);
}
