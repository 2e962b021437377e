/*
 * Builds one fixed synthetic test signal, one channel at a time, and stores every sample twice:
 * interleaved and as one array per channel. Both layouts therefore hold identical values. Each
 * sample is a band-limited harmonic tone plus noise bursts at set intervals and one-frame clicks.
 * Nothing depends on the clock or on an outside seed, so every construction with the same
 * arguments yields the same data.
 */
#include "TestSignal.h"

#include <cmath>
#include <cstdint>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int harmonics = 8;
} // namespace

TestSignal::TestSignal(int sampleRate, int channels, double seconds)
    : rate(sampleRate), numChannels(channels), numFrames(static_cast<int>(seconds * sampleRate)),
      interleaved(static_cast<std::size_t>(numFrames) * static_cast<std::size_t>(channels)),
      planar(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(numFrames)))
{
    // A note of 8 harmonics (amplitude 1/h) every 0.6 s along a scale, each channel a few cents
    // apart; 5.5 Hz vibrato of +-0.4 semitone; 80 ms noise bursts every 1.3 s; a click every
    // 0.37 s. Harmonics come from the Chebyshev recurrence, so generation stays quick.
    static const double scale[] = {0, 2, 4, 5, 7, 9, 11, 12, 7, 4};
    const double inverseRate = 1.0 / sampleRate;
    const int noteFrames = static_cast<int>(0.6 * sampleRate);
    const int burstPeriod = static_cast<int>(1.3 * sampleRate);
    const int burstFrames = static_cast<int>(0.08 * sampleRate);
    const int clickPeriod = static_cast<int>(0.37 * sampleRate);
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float>& out = planar[static_cast<std::size_t>(c)];
        double phase = 0.0;
        // Each channel starts its noise generator from a different seed, so bursts differ between
        // channels while staying the same from run to run.
        std::uint32_t noise = 0x9e3779b9u * static_cast<std::uint32_t>(c + 1);
        for (int i = 0; i < numFrames; ++i)
        {
            const double t = i * inverseRate;
            // The note changes every noteFrames frames and cycles through the ten scale steps; at
            // 48 kHz noteFrames is 28800, so frame 30000 plays step 1, two semitones up.
            const double note = scale[(i / noteFrames) % 10];
            const double vibrato = 0.4 * std::sin(twoPi * 5.5 * t);
            // 146.8 Hz is the base pitch; each channel is raised by a further 0.03 semitone, so
            // channel 1 sits three cents above channel 0.
            const double f0 = 146.8 * std::pow(2.0, (note + vibrato + 0.03 * c) / 12.0);
            phase += twoPi * f0 * inverseRate;
            if (phase > twoPi)
                phase -= twoPi;
            // sin((h+1)x) = 2cos(x)·sin(hx) − sin((h−1)x), so each harmonic costs one multiply-add
            // instead of a sin call.
            const double s1 = std::sin(phase), twoCos = 2.0 * std::cos(phase);
            double previous = 0.0, current = s1, tone = 0.0;
            for (int h = 1; h <= harmonics; ++h)
            {
                // Harmonics at or above 0.45 × sampleRate (21600 Hz at 48 kHz) are skipped to stay
                // below Nyquist, but the recurrence still advances.
                if (f0 * h < 0.45 * sampleRate)
                    tone += current / h;
                const double next = twoCos * current - previous;
                previous = current;
                current = next;
            }
            double v = 0.22 * tone;
            if (i % burstPeriod < burstFrames)
            {
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^24 give a value in [0, 1); subtracting 0.5 centres
                // the noise on zero.
                v += 0.25 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            }
            // The click frame is offset by the channel index, so each channel clicks one frame
            // after the previous one.
            if (i % clickPeriod == c)
                v += 0.6;
            out[static_cast<std::size_t>(i)] = static_cast<float>(v);
            interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + c] =
                static_cast<float>(v);
        }
    }
}
