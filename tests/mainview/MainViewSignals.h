#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

// Generated test signals, WAV files of them, and the measurements the main view's audio tests
// make on what comes out. Header only, shared by the main view test binaries.
namespace MainViewSignals
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

/** A rising or falling linear chirp from `from` to `to` Hz over the whole length, amplitude
    0.5, the same in every channel. */
inline juce::AudioBuffer<float> chirp(int channels, int length, double rate, double from, double to)
{
    juce::AudioBuffer<float> signal(channels, length);
    const double seconds = length / rate;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const auto value =
            static_cast<float>(0.5 * std::sin(twoPi * (from * t + 0.5 * (to - from) / seconds * t * t)));
        for (int c = 0; c < channels; ++c)
            signal.setSample(c, i, value);
    }
    return signal;
}

/** A steady sine of `frequency` Hz, amplitude 0.5, the same in every channel. */
inline juce::AudioBuffer<float> tone(int channels, int length, double rate, double frequency)
{
    return chirp(channels, length, rate, frequency, frequency);
}

/** Speech-like material that no stretch of it repeats: a harmonic tone gliding around 150 Hz
    under a syllable-rate envelope plus a little noise, different in every channel, peak below
    0.5. */
inline juce::AudioBuffer<float> voiceLike(int channels, int length, double rate)
{
    juce::AudioBuffer<float> signal(channels, length);
    juce::Random random(7);
    for (int c = 0; c < channels; ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            phase += twoPi * (150.0 + 20.0 * c + 45.0 * std::sin(twoPi * 0.9 * t)) / rate;
            double tone = 0.0;
            for (int h = 1; h <= 6; ++h)
                tone += std::sin(h * phase) / h;
            const double envelope = 0.55 + 0.45 * std::sin(twoPi * 3.3 * t + c);
            signal.setSample(c, i,
                             static_cast<float>(0.2 * envelope * tone + 0.02 * (random.nextFloat() - 0.5f)));
        }
    }
    return signal;
}

/** Writes `signal` as a WAV at `rate`: 32-bit float by default, so that it reads back
    bit for bit. Returns false when the file cannot be written. */
inline bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& signal, double rate,
                     int bits = 32)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned>(signal.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer(signal, 0, signal.getNumSamples());
}

/** A file as JUCE's own readers see it. */
struct FileAudio
{
    bool ok = false;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::int64 length = 0;
    juce::AudioBuffer<float> audio;
};

inline FileAudio readFile(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    FileAudio result;
    if (reader == nullptr)
        return result;
    result.ok = true;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    result.length = reader->lengthInSamples;
    result.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&result.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    return result;
}

/** Frequency in Hz of a steady tone in `length` samples from `x`, from the rising zero
    crossings (interpolated) between the first and the last one; 0 without two crossings. */
inline double frequency(const float* x, int length, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < length; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = i - 1 + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

inline double frequency(const juce::AudioBuffer<float>& buffer, int channel, int start, int length,
                        double rate)
{
    return frequency(buffer.getReadPointer(channel, start), length, rate);
}

/** Normalised correlation of `output` from `lag` on against `reference`, channel 0, over
    `length` samples of the reference from `from`. */
inline double correlation(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference,
                          int lag, int from, int length)
{
    const float* out = output.getReadPointer(0);
    const float* ref = reference.getReadPointer(0);
    const int end = std::min({from + length, reference.getNumSamples(), output.getNumSamples() - lag});
    double cross = 0.0, outEnergy = 0.0, refEnergy = 0.0;
    for (int i = from; i < end; ++i)
    {
        cross += static_cast<double>(out[i + lag]) * ref[i];
        outEnergy += static_cast<double>(out[i + lag]) * out[i + lag];
        refEnergy += static_cast<double>(ref[i]) * ref[i];
    }
    return cross / std::sqrt(outEnergy * refEnergy + 1e-30);
}

struct Alignment
{
    int lag = 0;             // output sample that lines up with reference sample 0
    double correlation = -1; // normalised, over the whole overlap
};

/** The lag in 0..maxLag at which `output` best matches `reference`, searched with 4096 samples
    from the reference's second quarter, then judged over everything both hold. */
inline Alignment align(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference,
                       int maxLag)
{
    const int from = reference.getNumSamples() / 4;
    const int length = std::min(4096, reference.getNumSamples() - from);
    Alignment best;
    for (int lag = 0; lag <= maxLag && from + length + lag <= output.getNumSamples(); ++lag)
    {
        const double c = correlation(output, reference, lag, from, length);
        if (c > best.correlation)
            best = {lag, c};
    }
    best.correlation = correlation(output, reference, best.lag, 0, reference.getNumSamples());
    return best;
}

/** `region` repeated to `length` samples, forwards or as the player reads it backwards in a
    loop (the region's first sample, then its last down to its second, and again). */
inline juce::AudioBuffer<float> tiled(const juce::AudioBuffer<float>& region, int length, bool backwards)
{
    const int period = region.getNumSamples();
    juce::AudioBuffer<float> result(region.getNumChannels(), length);
    for (int c = 0; c < region.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            result.setSample(c, i,
                             region.getSample(c, backwards ? (period - i % period) % period : i % period));
    return result;
}

/** Fills every channel of `block` with noise, as a device with inputs hands it to the
    callback. */
inline void fillWithNoise(juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
}

/** True when every sample of `block` from `from` to its end is exactly 0 in every channel. */
inline bool silentFrom(const juce::AudioBuffer<float>& block, int from)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = from; i < block.getNumSamples(); ++i)
            if (block.getSample(c, i) != 0.0f)
                return false;
    return true;
}
} // namespace MainViewSignals
