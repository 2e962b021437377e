/*
 * Provides the player tests' shared tools. makeVoiceLikeSignal is seeded, so tests see the same
 * signal on every run. applyParameters and renderUntilStopped mimic the audio path: they hand the
 * parameters to both engines, then render A before B each block and keep A's frames. align finds
 * the engine's delay by cross-correlating a middle segment over a range of lags, then rates the
 * match over the whole reference.
 */
#include "PlayerTestSignals.h"

#include <cmath>

juce::AudioBuffer<float> makeVoiceLikeSignal(int channels, int length, double sampleRate)
{
    juce::AudioBuffer<float> signal(channels, length);
    // A fixed seed makes the noise, and so every test signal, the same on every run.
    juce::Random random(42);
    for (int c = 0; c < channels; ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // The fundamental is 140 Hz plus 15 Hz per channel, gliding 40 Hz either way at 0.7
            // Hz. At t = 0, channel 1 starts at 155 Hz.
            const double f0 =
                140.0 + 15.0 * c + 40.0 * std::sin(2.0 * juce::MathConstants<double>::pi * 0.7 * t);
            // Phase is accumulated from the current frequency, so the glide stays continuous
            // instead of jumping as f0 * t would.
            phase += 2.0 * juce::MathConstants<double>::pi * f0 / sampleRate;
            double tone = 0.0;
            // Eight harmonics at amplitude 1/h give a sawtooth-like, harmonically rich tone.
            for (int h = 1; h <= 8; ++h)
                tone += std::sin(h * phase) / h;
            // The envelope swings between 0.1 and 1.0 at 3.1 Hz, offset by c radians so that the
            // channels differ.
            const double envelope =
                0.55 + 0.45 * std::sin(2.0 * juce::MathConstants<double>::pi * 3.1 * t + c);
            const double noise = 0.02 * (random.nextDouble() * 2.0 - 1.0);
            signal.setSample(c, i, static_cast<float>(0.2 * envelope * tone + noise));
        }
    }
    return signal;
}

void applyParameters(WaveToDravel& player)
{
    player.engineA->setPitchSemitones(player.pitchA);
    player.engineB->setPitchSemitones(player.pitchB);
    player.engineA->setFormantSemitones(player.formantA);
    player.engineB->setFormantSemitones(player.formantB);
    // Both engines get the same speed. speedPercent also updates reversed from the speed control.
    player.engineA->setSpeedPercent(player.speedPercent());
    player.engineB->setSpeedPercent(player.speedPercent());
}

juce::AudioBuffer<float> renderUntilStopped(WaveToDravel& player, int blockSize, int maxBlocks)
{
    const int channels = player.sampleBuffer.getNumChannels();
    // Room for maxBlocks full blocks, trimmed to what was written at the end.
    juce::AudioBuffer<float> output(channels, blockSize * maxBlocks);
    player.tempBuffer.setSize(channels, blockSize);
    player.tempBuffer2.setSize(channels, blockSize);
    int written = 0;
    for (int block = 0; block < maxBlocks && player.transportState.load() != TransportState::stopped; ++block)
    {
        applyParameters(player);
        const int nA = player.renderBlock(player.positionA, player.tempBuffer, player.engineA.get());
        // B is rendered so the run ends as in the save task, where either engine running dry stops
        // both. Its frames are discarded.
        player.renderBlock(player.positionB, player.tempBuffer2, player.engineB.get());
        for (int c = 0; c < channels; ++c)
            output.copyFrom(c, written, player.tempBuffer, c, 0, nA);
        written += nA;
    }
    // keepExistingContent is true, so the written frames survive the trim.
    output.setSize(channels, written, true);
    return output;
}

namespace
{
// Normalised cross-correlation of ref[refStart, refEnd) against out shifted by lag, ending early
// where out runs out. The 1e-30 keeps silence from dividing by zero and makes it score 0.
double correlationAt(const float* out, int outLength, const float* ref, int refStart, int refEnd, int lag)
{
    double cross = 0.0, outEnergy = 0.0, refEnergy = 0.0;
    for (int i = refStart; i < refEnd && i + lag < outLength; ++i)
    {
        cross += static_cast<double>(out[i + lag]) * ref[i];
        outEnergy += static_cast<double>(out[i + lag]) * out[i + lag];
        refEnergy += static_cast<double>(ref[i]) * ref[i];
    }
    return cross / std::sqrt(outEnergy * refEnergy + 1e-30);
}
} // namespace

Alignment align(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference, int maxLag)
{
    const float* out = output.getReadPointer(0);
    const float* ref = reference.getReadPointer(0);
    const int outLength = output.getNumSamples();
    const int refLength = reference.getNumSamples();

    // The lag is searched with a segment from the middle, then judged over the whole overlap.
    const int segmentStart = refLength / 3;
    // For a 2.5 s reference at 44100 Hz (110250 frames), the segment starts at frame 36750 and
    // ends before 40846.
    const int segmentEnd = std::min(refLength, segmentStart + 4096);
    // Starting at -1, any better lag replaces it. If the output is too short for even lag 0, lag 0
    // is kept and rated below.
    Alignment best{0, -1.0};
    // Stops before the shifted segment would run past the output.
    for (int lag = 0; lag <= maxLag && segmentEnd + lag <= outLength; ++lag)
    {
        const double correlation = correlationAt(out, outLength, ref, segmentStart, segmentEnd, lag);
        if (correlation > best.correlation)
            best = {lag, correlation};
    }
    best.correlation = correlationAt(out, outLength, ref, 0, refLength, best.lag);
    return best;
}
