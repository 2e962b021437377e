/*
 * Generates test signals (sine tones, a harmonic tone shaped by a Gaussian envelope, an
 * exponential sweep), reshapes interleaved and mono buffers, measures signals and drives an engine
 * block by block. Interleaved buffers are frame-major: the sample of channel c at frame f sits at
 * index f * channels + c, and every helper that takes a channel count relies on that layout.
 * peakFrequency and toneAmplitude both window with applyHann and evaluate single DFT bins with
 * magnitudeAt. renderThroughEngine applies settings, then writes input and processes until a block
 * is ready, then reads, switching to flush once the material is used up.
 */
#include "EngineTestSignals.h"

#include "Dravel.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace enginetest
{

std::vector<float> makeTones(const std::vector<double>& frequencies, double sampleRate, int frames,
                             double amplitude)
{
    // The number of frequencies sets the channel count; an empty list gives an empty buffer.
    const std::size_t channels = frequencies.size();
    std::vector<float> out(channels * static_cast<std::size_t>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            out[static_cast<std::size_t>(f) * channels + c] =
                static_cast<float>(amplitude * std::sin(2.0 * pi * frequencies[c] * f / sampleRate));
    return out;
}

std::vector<float> makeVoice(double fundamental, double formantHz, double widthHz, double sampleRate,
                             int frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
    // Harmonics stop below 6 kHz or 0.45 of the sample rate, whichever is lower, so they stay
    // under Nyquist; at 8 kHz the limit is 3600 Hz.
    const double highest = std::min(6000.0, 0.45 * sampleRate);
    for (int h = 1; h * fundamental < highest; ++h)
    {
        const double frequency = h * fundamental;
        const double distance = (frequency - formantHz) / widthHz;
        // Gaussian in the distance from the formant, peak 0.2, over a floor of 0.004 so far
        // harmonics are never silent. With formant 700 Hz and width 250 Hz, the harmonic at 950 Hz
        // has distance 1 and amplitude 0.2 * exp(-0.5) + 0.004 ≈ 0.125.
        const double amplitude = 0.2 * std::exp(-0.5 * distance * distance) + 0.004;
        for (int f = 0; f < frames; ++f)
            out[static_cast<std::size_t>(f)] +=
                static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * f / sampleRate + 0.7 * h));
    }
    return out;
}

std::vector<float> makeSweep(double startHz, double endHz, double sampleRate, int frames, double amplitude)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    const double duration = frames / sampleRate;
    // rate is the slope of log frequency per second, so the instantaneous frequency startHz *
    // exp(rate * t) reaches endHz at the end; 80 to 9000 Hz over 2 s gives ln(112.5) / 2 ≈ 2.36
    // per second.
    const double rate = std::log(endHz / startHz) / duration;
    for (int f = 0; f < frames; ++f)
    {
        const double t = f / sampleRate;
        // The phase is the integral of 2 pi startHz exp(rate t) from 0, so it starts at zero and
        // its derivative is the exponentially rising frequency.
        const double phase = 2.0 * pi * startHz * (std::exp(rate * t) - 1.0) / rate;
        out[static_cast<std::size_t>(f)] = static_cast<float>(amplitude * std::sin(phase));
    }
    return out;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels)
{
    const std::size_t count = channels.size();
    // Every channel is taken to have the frame count of the first one.
    const std::size_t frames = channels.front().size();
    std::vector<float> out(count * frames);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t f = 0; f < frames; ++f)
            out[f * count + c] = channels[c][f];
    return out;
}

std::vector<float> channelOf(const std::vector<float>& interleaved, int numChannels, int channel)
{
    const std::size_t stride = static_cast<std::size_t>(numChannels);
    // The frame count is the interleaved size divided by the channel count; a trailing partial
    // frame is dropped.
    std::vector<float> out(interleaved.size() / stride);
    for (std::size_t f = 0; f < out.size(); ++f)
        out[f] = interleaved[f * stride + static_cast<std::size_t>(channel)];
    return out;
}

std::vector<float> slice(const std::vector<float>& mono, int begin, int length)
{
    // begin + length must not exceed mono.size().
    const auto first = mono.begin() + begin;
    return std::vector<float>(first, first + length);
}

bool allFinite(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

double rms(const std::vector<float>& mono)
{
    double sum = 0.0;
    for (float x : mono)
        sum += static_cast<double>(x) * x;
    // Squares are summed in double; an empty signal returns 0 instead of dividing by zero.
    return mono.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(mono.size()));
}

namespace
{

// A Hann-windowed copy in double together with the window's sum, which toneAmplitude needs to turn
// a DFT magnitude back into an amplitude.
struct Windowed
{
    std::vector<double> samples;
    double windowSum = 0.0;
};

Windowed applyHann(const std::vector<float>& mono)
{
    Windowed out;
    out.samples.resize(mono.size());
    const double length = static_cast<double>(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
    {
        // Periodic Hann (divides by N, not N - 1), so w[0] is 0 and for N of 2 or more the weights
        // sum to N / 2.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / length);
        out.samples[i] = w * mono[i];
        out.windowSum += w;
    }
    return out;
}

// DFT at an arbitrary frequency; the rotation runs in double precision.
double magnitudeAt(const std::vector<double>& samples, double sampleRate, double frequencyHz)
{
    // step is the phase advance of one sample at frequencyHz; multiplying the rotor by it each
    // sample replaces a cos and sin per sample.
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * frequencyHz / sampleRate);
    std::complex<double> rotor = 1.0;
    std::complex<double> sum = 0.0;
    for (double x : samples)
    {
        sum += rotor * x;
        rotor *= step;
    }
    return std::abs(sum);
}

} // namespace

double peakFrequency(const std::vector<float>& mono, double sampleRate, double lowHz, double highHz)
{
    const Windowed windowed = applyHann(mono);
    // The grid spacing is a quarter of the DFT bin width; 4800 samples at 48 kHz give 10 Hz bins
    // and a 2.5 Hz step.
    const double step = sampleRate / static_cast<double>(mono.size()) / 4.0;
    std::vector<double> level;
    for (double f = lowHz; f <= highHz; f += step)
        level.push_back(std::log(magnitudeAt(windowed.samples, sampleRate, f) + 1e-300));
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(level.begin(), level.end()) - level.begin());
    double offset = 0.0;
    // Interpolation needs neighbours on both sides; a maximum at either end of the range is
    // returned on the grid.
    if (best > 0 && best + 1 < level.size())
    {
        const double left = level[best - 1];
        const double centre = level[best];
        const double right = level[best + 1];
        const double curvature = left - 2.0 * centre + right;
        // Negative curvature marks a true maximum; because the centre is largest, the offset lies
        // within half a step. Example: left 0, centre 1, right 0.5 give curvature -1.5 and offset
        // 0.167 step towards the right.
        if (curvature < 0.0)
            offset = 0.5 * (left - right) / curvature;
    }
    return lowHz + (static_cast<double>(best) + offset) * step;
}

double toneAmplitude(const std::vector<float>& mono, double sampleRate, double frequencyHz)
{
    const Windowed windowed = applyHann(mono);
    // A sine of amplitude A yields a windowed DFT magnitude of about A * windowSum / 2, so twice
    // the magnitude over the window sum recovers A.
    return 2.0 * magnitudeAt(windowed.samples, sampleRate, frequencyHz) / windowed.windowSum;
}

double fittedResidualDb(const std::vector<float>& output, const std::vector<float>& reference,
                        int segmentFrames)
{
    const std::size_t length = std::min(output.size(), reference.size());
    const std::size_t segment = static_cast<std::size_t>(segmentFrames);
    double residual = 0.0;
    double energy = 0.0;
    for (std::size_t begin = 0; begin < length; begin += segment)
    {
        const std::size_t end = std::min(length, begin + segment);
        double cross = 0.0;
        double own = 0.0;
        for (std::size_t i = begin; i < end; ++i)
        {
            cross += static_cast<double>(output[i]) * reference[i];
            own += static_cast<double>(reference[i]) * reference[i];
        }
        // cross / own is the least-squares gain for the segment; a silent reference segment gets
        // gain 0, so all its output counts as error. The last segment may be shorter than
        // segmentFrames.
        const double gain = own > 0.0 ? cross / own : 0.0;
        for (std::size_t i = begin; i < end; ++i)
        {
            const double error = output[i] - gain * reference[i];
            residual += error * error;
        }
        energy += own;
    }
    // The 1e-300 terms keep the logarithm finite: two all-zero signals give 0 dB, and an exact
    // match against a non-silent reference gives a very large negative value.
    return 10.0 * std::log10((residual + 1e-300) / (energy + 1e-300));
}

Rendering renderThroughEngine(Dravel& engine, const std::vector<float>& material, int blockFrames,
                              const SettingsForBlock& settings, int maxDrainBlocks)
{
    Rendering result;
    const int channels = engine.getNumChannels();
    // An engine reporting no channels yields an empty rendering with statusOk false.
    if (channels <= 0)
    {
        result.statusOk = false;
        return result;
    }
    const std::size_t stride = static_cast<std::size_t>(channels);
    const int materialFrames = static_cast<int>(material.size() / stride);
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * stride);
    int position = 0;
    int drainBlocks = 0;
    // note records any negative status and passes the value through, so calls can be used inline.
    auto note = [&result](int status)
    {
        if (status < 0)
            result.statusOk = false;
        return status;
    };

    while (true)
    {
        // Settings are chosen by the number of blocks already read, drain blocks included; without
        // a callback the defaults apply.
        const BlockSettings now = settings ? settings(result.blocks) : BlockSettings{};
        note(engine.setPitchSemitones(now.pitchSemitones));
        note(engine.setFormantSemitones(now.formantSemitones));
        note(engine.setSpeedPercent(now.speedPercent));
        engine.setFreeze(now.freeze);

        int available = note(engine.getNumOutputAvailable());
        if (position < materialFrames)
        {
            // Writes only what the engine asks for, clipped to the material left, and stops once a
            // full block is ready, the input is used up or a call has failed.
            while (available < blockFrames && position < materialFrames && result.statusOk)
            {
                const int required = note(engine.getInputRequired());
                const int frames = std::min(required, materialFrames - position);
                note(engine.writeInput(material.data() + static_cast<std::size_t>(position) * stride, frames,
                                       0));
                position += frames;
                const int before = available;
                available = note(engine.process());
                // Frozen before any analysis: nothing to re-synthesise and nothing to write.
                if (frames == 0 && available <= before)
                    break;
            }
        }
        else
        {
            // Each block after the material ends costs one flush; zero frames available marks the
            // end, and maxDrainBlocks bounds an engine that keeps producing.
            available = note(engine.flush());
            ++result.flushCalls;
            if (available == 0)
            {
                result.drained = true;
                break;
            }
            if (++drainBlocks > maxDrainBlocks)
                break;
        }
        if (!result.statusOk)
            break;
        // Reads at most one block; fewer frames are read when the input ran out before a full
        // block was ready.
        const int frames = std::min(available, blockFrames);
        note(engine.readOutput(block.data(), frames));
        result.output.insert(result.output.end(), block.begin(),
                             block.begin() +
                                 static_cast<std::ptrdiff_t>(static_cast<std::size_t>(frames) * stride));
        ++result.blocks;
    }
    return result;
}

} // namespace enginetest
