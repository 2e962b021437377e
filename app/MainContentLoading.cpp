#include "MainContentComponent.h"

#include "CompressedFileCheck.h"
#include "SampleFileCheck.h"

#include <cmath>
#include <limits>
#include <new>

namespace
{
/** Length of `samples` samples at a rate `ratio` times the device's once converted to the device
    rate; -1 when it cannot be held in an int. */
int convertedLength(juce::int64 samples, double ratio)
{
    const double length = static_cast<double>(samples) / ratio;
    if (!std::isfinite(length) || length < 0.0 || length > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(length);
}

/** Whether `usableBytes` can hold `numChannels` channels of both lengths at once, in floats. */
bool fitsInMemory(double usableBytes, int numChannels, juce::int64 sourceLength, int targetLength)
{
    const double bytes = 4.0 * numChannels * (static_cast<double>(sourceLength) + targetLength);
    return bytes <= usableBytes;
}

/** Sets every sample that is not a finite number to 0, so that nothing but audio is played or
    converted. Returns the largest magnitude the buffer held, infinity when a sample was not finite. */
float zeroNonFinite(juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer(c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float magnitude = std::abs(x[i]);
            if (magnitude <= std::numeric_limits<float>::max())
                peak = std::max(peak, magnitude);
            else
            {
                x[i] = 0.0f;
                peak = std::numeric_limits<float>::infinity();
            }
        }
    }
    return peak;
}

/** Converts every channel of `source`, at `ratio` times the rate of `target`, into `target`,
    which already has its channels and length. */
void convert(const juce::AudioBuffer<float>& source, double ratio, juce::AudioBuffer<float>& target)
{
    const int length = target.getNumSamples();
    for (int c = 0; c < target.getNumChannels(); ++c)
    {
        // JUCE 7's interpolator delays by two samples even at ratio 1, so a file at the device
        // rate is copied instead.
        if (ratio == 1.0)
        {
            target.copyFrom(c, 0, source, c, 0, std::min(length, source.getNumSamples()));
            continue;
        }
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process(ratio, source.getReadPointer(c), target.getWritePointer(c), length,
                             source.getNumSamples(), 0);
    }
    // Interpolating samples near the largest float can overflow.
    if (ratio != 1.0)
        zeroNonFinite(target);
}
} // namespace

bool MainContentComponent::loadFile(const juce::File& file)
{
    // A save renders from the sample and the engines on its own thread until it returns.
    if (renderBypass.load())
        return false;

    freezeButton.setToggleState(false, juce::sendNotification);
    const SampleFileCheck sampleCheck(file);
    std::unique_ptr<juce::AudioFormatReader> reader(
        sampleCheck.isRefused() ? nullptr : CompressedFileCheck::createReaderFor(formatManager, file));
    waveToDravel.stopImmediately();
    playButton.setButtonText("play");
    playButton.setToggleState(false, juce::dontSendNotification);
    const double usableBytes = availableMemory.usableBytes();

    if (reader == nullptr)
        return false;

    const double rate = waveToDravel.sampleRate;
    const int numChannels = static_cast<int>(reader->numChannels);
    const juce::int64 fileLength = sampleCheck.boundLength(reader->lengthInSamples);
    // Below the lowest file rate, a few bytes would convert to hours at the device rate.
    if (!(reader->sampleRate >= SampleFileCheck::lowestFileRate) || rate < lowestDeviceRate ||
        rate > highestDeviceRate || numChannels < 1 ||
        numChannels > WaveToDravel::maxEngineChannels || fileLength < 0 ||
        fileLength > std::numeric_limits<int>::max())
        return false;

    const double ratio = reader->sampleRate / rate;
    const int length = convertedLength(fileLength, ratio);
    if (length < 0 || !fitsInMemory(usableBytes, numChannels, fileLength, length))
        return false;

    // Read, converted and the engines built without the audio callback lock: the audio thread
    // only ever waits for the swap.
    PreparedSample prepared;
    try
    {
        juce::AudioBuffer<float> original(numChannels, static_cast<int>(fileLength));
        // A reader that cannot convert what it reads leaves the buffer as it was.
        original.clear();
        reader->read(&original, 0, static_cast<int>(fileLength), 0, true, true);
        if (!CompressedFileCheck::decodedAsAudio(*reader, zeroNonFinite(original)))
            return false;
        prepared = prepareSample(original, ratio, length);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    fileName = file.getFileName();
    setTransportEnabled(true);
    swapInSample(prepared);
    showLoadedSample();
    waveToDravel.looping = loopButton.getToggleState();
    currentFilePath = file;
    loadedSampleRate = rate;
    return true;
}

MainContentComponent::PreparedSample MainContentComponent::prepareSample(const juce::AudioBuffer<float>& source,
                                                                        double ratio, int length) const
{
    PreparedSample prepared;
    prepared.sample.setSize(source.getNumChannels(), length);
    convert(source, ratio, prepared.sample);
    for (auto* engine : {&prepared.engineA, &prepared.engineB})
    {
        *engine = std::make_unique<Dravel>();
        (*engine)->initialise(static_cast<int>(waveToDravel.sampleRate), source.getNumChannels(), 1);
    }
    return prepared;
}

void MainContentComponent::swapInSample(PreparedSample& prepared)
{
    const juce::ScopedLock audioLock(deviceManager.getAudioCallbackLock());
    // A render that was under way when playback was stopped may have begun a drain since.
    waveToDravel.stopImmediately();
    std::swap(waveToDravel.sampleBuffer, prepared.sample);
    std::swap(waveToDravel.engineA, prepared.engineA);
    std::swap(waveToDravel.engineB, prepared.engineB);
    waveToDravel.positionA = 0;
    waveToDravel.positionB = 0;
    waveToDravel.loopStart = 0;
    waveToDravel.loopEnd = waveToDravel.sampleBuffer.getNumSamples();
}

void MainContentComponent::showLoadedSample()
{
    waveform.setAudio(waveToDravel.sampleBuffer, fileName);
    waveform.setEnd(waveToDravel.loopEnd);
    waveform.setStart(waveToDravel.loopStart);
}

void MainContentComponent::setTransportEnabled(bool enabled)
{
    for (auto* button : {&playButton, &pauseButton, &saveButton, &streamButton})
        button->setEnabled(enabled);
}

void MainContentComponent::convertLoadedSample(double fromRate)
{
    const double usableBytes = availableMemory.usableBytes();
    const auto& loaded = waveToDravel.sampleBuffer;
    const int numChannels = loaded.getNumChannels();
    waveToDravel.stopImmediately();

    // Without a sample at a known rate there is nothing to convert; engines for the old rate
    // must not play at the new one.
    const double ratio = fromRate / waveToDravel.sampleRate;
    const int length = numChannels > 0 ? convertedLength(loaded.getNumSamples(), ratio) : -1;
    PreparedSample prepared;
    bool ok = length >= 0 && fitsInMemory(usableBytes, numChannels, loaded.getNumSamples(), length);
    if (ok)
    {
        try
        {
            prepared = prepareSample(loaded, ratio, length);
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }
    }

    if (!ok)
    {
        // The old engines leave under the lock and are freed after it, with `prepared`.
        const juce::ScopedLock audioLock(deviceManager.getAudioCallbackLock());
        waveToDravel.stopImmediately();
        std::swap(waveToDravel.engineA, prepared.engineA);
        std::swap(waveToDravel.engineB, prepared.engineB);
        return;
    }

    swapInSample(prepared);
    loadedSampleRate = waveToDravel.sampleRate;
    showLoadedSample();
}
