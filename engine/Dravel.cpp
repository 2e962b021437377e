/*
 * Implements the public Dravel calls on a heap-allocated DravelState. writeInput cleans each
 * sample and stores it in a 65536-frame input ring, stamping every frame with the speed and pitch
 * ratios in force. process and flush hand the work to the state, and readOutput interleaves frames
 * back out of the per-channel output rings. The setters check ranges and cache the last accepted
 * value. initialise picks the frame size from the sample rate, allocates every buffer up front and
 * precomputes windows, crossover weights and transient thresholds. Until it succeeds, most calls
 * return ErrorNotInitialised, while setFreeze and setSampleRate return quietly.
 */
#include "Dravel.h"

#include "DravelState.h"
#include "HartleyTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <new>

namespace
{
// ln 2 / 12: exp(semitones × this) is the frequency ratio, so 12 gives 2.0 and −12 gives 0.5.
constexpr float lnTwoOverTwelve = 0.057762265f;

void setFlushToZero()
{
    // Sets MXCSR bits so denormal results and inputs are treated as zero on the calling thread.
    // This keeps recursive decays from slowing to denormal speed.
    _mm_setcsr(_mm_getcsr() | 0x8040u); // FTZ | DAZ
}

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// finiteOrZero on four lanes: a value with all exponent bits set (infinity, NaN) becomes +0.
__m128 finiteOrZero(__m128 v)
{
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    // Finite values, denormals included, keep their bits; only lanes whose exponent field is all
    // ones are masked to zero.
    const __m128i nonFinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
    return _mm_andnot_ps(_mm_castsi128_ps(nonFinite), v);
}

// std::fill_n for records, four (48 bytes) per three vector stores.
void fillRecords(ParamRecord* records, const ParamRecord& record, int count)
{
    static_assert(sizeof(ParamRecord) == 12, "records are three 32-bit words");
    std::int32_t words[3] = {};
    std::memcpy(words, &record, sizeof(ParamRecord));
    // Four 12-byte records span 48 bytes, laid out as w0 w1 w2 | w0 w1 w2 | w0 w1 w2 | w0 w1 w2.
    // Cut into 16-byte pieces, that gives the three rotations a, b and c.
    const __m128i a = _mm_setr_epi32(words[0], words[1], words[2], words[0]);
    const __m128i b = _mm_setr_epi32(words[1], words[2], words[0], words[1]);
    const __m128i c = _mm_setr_epi32(words[2], words[0], words[1], words[2]);
    int i = 0;
    // Stores are unaligned because record addresses advance in 12-byte steps.
    for (; i + 4 <= count; i += 4)
    {
        auto* out = reinterpret_cast<__m128i*>(records + i);
        _mm_storeu_si128(out, a);
        _mm_storeu_si128(out + 1, b);
        _mm_storeu_si128(out + 2, c);
    }
    // Up to three leftover records are copied one at a time.
    for (; i < count; ++i)
        records[i] = record;
}

// Copies frames of one (first == last) or two interleaved channels into their rings, non-finite
// samples as 0, four frames per vector step.
void copyFinite(const float* source, int channels, float* first, float* last, int frames)
{
    int f = 0;
    // Only channel counts of 1 and 2 are expected here; the caller routes larger counts elsewhere.
    if (channels == 1)
        for (; f + 4 <= frames; f += 4)
            _mm_storeu_ps(first + f, finiteOrZero(_mm_loadu_ps(source + f)));
    else
        for (; f + 4 <= frames; f += 4)
        {
            const __m128 a = finiteOrZero(_mm_loadu_ps(source + 2 * f));
            const __m128 b = finiteOrZero(_mm_loadu_ps(source + 2 * f + 4));
            // a = L0 R0 L1 R1 and b = L2 R2 L3 R3, so lanes (0, 2) of each give L0 L1 L2 L3 and
            // lanes (1, 3) give R0 R1 R2 R3.
            _mm_storeu_ps(first + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(last + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    // Tail frames are copied one by one; for mono, first and last are the same ring, so the same
    // sample is written twice.
    for (; f < frames; ++f)
    {
        first[f] = finiteOrZero(source[channels * f]);
        last[f] = finiteOrZero(source[channels * f + channels - 1]);
    }
}
} // namespace

// State is released, deleted and nulled, in the same order initialise uses after a failed
// allocation.
Dravel::~Dravel()
{
    if (state != nullptr)
    {
        state->release();
        delete state;
        state = nullptr;
    }
}

int Dravel::reset()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    state->reset();
    return Success;
}

int Dravel::setSampleRate(int sampleRate)
{
    if (state == nullptr)
        return Success;
    // Channel count and quality carry over to the rebuilt state. If initialise rejects the new
    // rate, state stays null and later calls report ErrorNotInitialised.
    const int channels = state->numChannels;
    const int quality = state->quality;
    state->release();
    delete state;
    state = nullptr;
    initialise(sampleRate, channels, quality);
    return Success;
}

int Dravel::process()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    return state->process();
}

int Dravel::flush()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    DravelState& s = *state;
    // Flush-to-zero is set before processing and again on each way out.
    setFlushToZero();
    s.process();

    // A frozen engine consumes nothing, so padding could never push anything through.
    if (s.frozen != 0)
    {
        setFlushToZero();
        return s.outputAvailable;
    }

    // Pads the input to at least one hop so the last partial hop can be analysed; for example,
    // with a 256-frame hop and 100 frames buffered, 156 zeros are appended.
    if (s.inputBuffered < s.hopSize)
        s.appendSilence(s.hopSize - s.inputBuffered);
    const int limit = s.inputBuffered;

    // Rounds stop when the buffered input falls back to the limit. At some speed / pitch ratios
    // each round consumes what it adds and that never happens; once limit + 2N frames have been
    // consumed only padding is left in the analysis ring, so nothing audible remains.
    long long consumed = 0;
    for (;;)
    {
        // Stops once another long frame of silence would no longer fit in the input ring.
        if (s.inputBuffered + s.longFrameSize > s.ringSize)
            break;
        s.appendSilence(s.longFrameSize);
        const int before = s.inputBuffered;
        s.process();
        consumed += before - s.inputBuffered;
        // With limit 256 and N = 1024, rounds end as soon as buffered input drops to 256 or below,
        // or after 256 + 2048 frames have been consumed.
        if (s.inputBuffered <= limit || consumed >= limit + s.longFrameSize)
            break;
    }

    setFlushToZero();
    return s.outputAvailable;
}

int Dravel::getNumOutputAvailable()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    return state->outputAvailable;
}

int Dravel::getInputRequired()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    return state->inputRequired();
}

int Dravel::readOutput(float* destination, int numFrames)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    DravelState& s = *state;
    if (numFrames < 0)
        return ErrorParameterRange;
    // Asking for more than is available fails before anything is read. Zero frames succeed even
    // with a null destination.
    if (numFrames > s.outputAvailable)
        return ErrorNotEnoughOutput;
    if (numFrames == 0)
        return Success;
    if (destination == nullptr)
        return ErrorNullBuffer;

    // The available count drops up front; the copy below always delivers exactly numFrames.
    s.outputAvailable -= numFrames;
    const int channels = s.numChannels;
    int index = s.outputReadIndex;
    // In runs up to the ring's end; mono and stereo interleave four frames per vector step.
    for (int done = 0; done < numFrames;)
    {
        // A run ends at the ring's end; for example, 10 frames from index 65530 are copied as 6
        // and then 4 starting at 0.
        const int run = std::min(numFrames - done, s.ringSize - index);
        float* out = destination + static_cast<std::ptrdiff_t>(done) * channels;
        int f = 0;
        if (channels == 1)
            std::memcpy(out, s.outputRing[0] + index, sizeof(float) * static_cast<std::size_t>(run));
        else
        {
            if (channels == 2)
            {
                const float* left = s.outputRing[0] + index;
                const float* right = s.outputRing[1] + index;
                for (; f + 4 <= run; f += 4)
                {
                    const __m128 l = _mm_loadu_ps(left + f);
                    const __m128 r = _mm_loadu_ps(right + f);
                    // unpacklo/unpackhi turn L0..L3 and R0..R3 into L0 R0 L1 R1 and L2 R2 L3 R3.
                    _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
                    _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
                }
            }
            // Stereo leftovers and every layout above two channels go frame by frame.
            for (; f < run; ++f)
                for (int c = 0; c < channels; ++c)
                    out[f * channels + c] = s.outputRing[c][index + f];
        }
        done += run;
        // The ring size is a power of two, so masking wraps the index.
        index = (index + run) & s.ringMask;
    }
    s.outputReadIndex = index;
    return Success;
}

int Dravel::writeInput(const float* source, int numFrames, int direction)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    if (source == nullptr)
        return ErrorNullBuffer;
    if (numFrames < 0)
        return ErrorParameterRange;

    DravelState& s = *state;
    const int channels = s.numChannels;
    const int mask = s.ringMask;
    const int start = s.inputWriteIndex;
    // last mirrors frame indices for the reversed and cross-faded directions: frame f reads source
    // frame last − f.
    const int last = numFrames - 1;
    // The count rises before any frame is written; none of the paths below can fail part way.
    s.inputBuffered += numFrames;

    // Each input frame is stamped with the ratios current at write time, so a later setter call
    // affects only input written after it.
    const ParamRecord record{s.speedRatio, s.pitchRatio, 1};

    // Per-frame ramp step; zero frames skip the division and the loop.
    const float step = numFrames > 0 ? 1.0f / static_cast<float>(numFrames) : 0.0f;
    // Direction 0 copies forward and 1 copies reversed. Any other value cross-fades the two: 3
    // fades the forward copy out from gain 1, and the rest fade it in from 0.
    const bool crossFade = direction != 0 && direction != 1;
    const float delta = direction == 3 ? -step : step;
    float gain = direction == 3 ? 1.0f : 0.0f;
    // Ring writes go in contiguous runs up to the wrap.
    for (int f0 = 0; f0 < numFrames;)
    {
        const int w0 = (start + f0) & mask;
        const int run = std::min(numFrames - f0, s.ringSize - w0);
        fillRecords(s.inputRecords + w0, record, run);
        // Only forward input of one or two channels takes the vector path.
        if (direction == 0 && channels <= 2)
        {
            copyFinite(source + static_cast<std::ptrdiff_t>(f0) * channels, channels, s.inputRing[0] + w0,
                       s.inputRing[channels - 1] + w0, run);
            f0 += run;
            continue;
        }
        for (int c = 0; c < channels; ++c)
        {
            float* ring = s.inputRing[c] + w0;
            if (direction == 0)
                for (int f = 0; f < run; ++f)
                    ring[f] = finiteOrZero(source[(f0 + f) * channels + c]);
            else if (direction == 1)
                for (int f = 0; f < run; ++f)
                    ring[f] = finiteOrZero(source[(last - f0 - f) * channels + c]);
            else
            {
                // Every channel restarts from the run's starting gain, so all channels get the
                // same ramp.
                float g = gain;
                for (int f = 0; f < run; ++f)
                {
                    // With numFrames 4 and direction 2, the forward weights are 0, 0.25, 0.5 and
                    // 0.75. Frame 0 is therefore entirely source[last].
                    ring[f] = finiteOrZero(source[(f0 + f) * channels + c]) * g;
                    ring[f] += finiteOrZero(source[(last - f0 - f) * channels + c]) * (1.0f - g);
                    g += delta;
                }
            }
        }
        // Gain advances by one step per frame of the run, so the ramp continues unbroken after the
        // ring wraps.
        if (crossFade)
            for (int f = 0; f < run; ++f)
                gain += delta;
        f0 += run;
    }

    // The write index advances by the full count, modulo the ring size.
    s.inputWriteIndex = (start + numFrames) & mask;
    return Success;
}

int Dravel::setPitchSemitones(float semitones)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    // The cache is checked before the range, so repeating the current value returns at once
    // without recomputing.
    if (semitones == state->pitchCache)
        return Success;
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(semitones >= -24.0f && semitones <= 24.0f))
        return ErrorParameterRange;
    state->pitchCache = semitones;
    state->pitchRatio = std::exp(semitones * lnTwoOverTwelve);
    return Success;
}

int Dravel::setPitchPercent(float percent)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    if (!(percent >= 25.0f && percent <= 400.0f))
        return ErrorParameterRange;
    // A value no valid semitone equals, so the next setPitchSemitones call always recomputes even
    // if it repeats an earlier value.
    state->pitchCache = -10000.0f;
    state->pitchRatio = percent / 100.0f;
    return Success;
}

int Dravel::setFormantSemitones(float semitones)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    if (semitones == state->formantCache)
        return Success;
    if (!(semitones >= -24.0f && semitones <= 24.0f))
        return ErrorParameterRange;
    state->formantCache = semitones;
    // Stored as a reciprocal: +12 semitones gives 0.5 and −12 gives 2.0.
    state->formantFactor = 1.0f / std::exp(semitones * lnTwoOverTwelve);
    return Success;
}

int Dravel::setFormantPercent(float percent)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    if (!(percent >= 25.0f && percent <= 400.0f))
        return ErrorParameterRange;
    state->formantFactor = 1.0f / (percent / 100.0f);
    state->formantCache = -10000.0f;
    return Success;
}

int Dravel::setSpeedPercent(float percent)
{
    if (state == nullptr)
        return ErrorNotInitialised;
    if (percent == state->speedCache)
        return Success;
    // Zero is excluded and 800 included; 50 % gives a speed ratio of 0.5.
    if (!(percent > 0.0f && percent <= 800.0f))
        return ErrorParameterRange;
    state->speedCache = percent;
    state->speedRatio = percent / 100.0f;
    return Success;
}

int Dravel::getNumChannels()
{
    if (state == nullptr)
        return ErrorNotInitialised;
    return state->numChannels;
}

void Dravel::setFreeze(bool on)
{
    if (state == nullptr)
        return;
    const std::uint8_t value = on ? 1 : 0;
    // Both fields change only when the request changes; a repeated call leaves frozen as it is.
    if (value == state->freezeRequested)
        return;
    state->freezeRequested = value;
    state->frozen = value;
}

namespace
{
// Buffers are 64-byte aligned so the per-bin loops can use aligned vector loads.
constexpr std::align_val_t bufferAlignment{64};

template <typename T> T* allocateZeroed(int count)
{
    // The trailing () value-initialises, so every buffer starts zeroed. Allocation failure throws
    // std::bad_alloc, which initialise catches.
    return new (bufferAlignment) T[static_cast<std::size_t>(count)]();
}

void allocateChannels(DravelState::ChannelBuffers& buffers, int channels, int count)
{
    for (int c = 0; c < channels; ++c)
        buffers[c] = allocateZeroed<float>(count);
}

// sin(pi i / (L - 1)) with the angle advanced by repeated double-precision addition.
void fillSineWindow(float* window, int length)
{
    // Dividing by L − 1 makes the first and last samples sin 0 and sin π, with the peak at the
    // middle.
    const double step = 3.14159265358979323846 / static_cast<double>(length - 1);
    double angle = 0.0;
    for (int i = 0; i < length; ++i)
    {
        window[i] = static_cast<float>(std::sin(angle));
        angle += step;
    }
}

float windowProductSum(const float* a, const float* b, int length)
{
    float sum = 0.0f;
    for (int i = 0; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}
} // namespace

void Dravel::initialise(int sampleRate, int numChannels, int quality)
{
    // An out-of-range rate leaves state untouched.
    if (sampleRate < 32000 || sampleRate > 196000)
        return;
    int n;
    int baseRate;
    // Frame size follows the rate: 48 kHz gets 1024 and base 44100; 64 kHz gets 2048; 96 kHz and
    // 192 kHz get 4096.
    if (sampleRate >= 192000)
    {
        n = 4096;
        baseRate = 192000;
    }
    else if (sampleRate >= 88000)
    {
        n = 4096;
        baseRate = 96000;
    }
    else if (sampleRate > 48000)
    {
        n = 2048;
        baseRate = 64000;
    }
    else
    {
        n = 1024;
        baseRate = 44100;
    }
    if (numChannels < 1 || numChannels > DravelState::maxChannels)
        return;

    // scale ties the Hz thresholds to the base rate; at 48 kHz, scale is 48000 / 44100 ≈ 1.088 and
    // binHz is 46.875.
    const float scale = static_cast<float>(sampleRate) / static_cast<float>(baseRate);
    const float binHz = static_cast<float>(sampleRate) / static_cast<float>(n);

    auto* s = new (std::nothrow) DravelState();
    if (s == nullptr)
        return;
    s->sampleRate = static_cast<float>(sampleRate);
    s->numChannels = numChannels;
    s->frameSize = n;
    s->halfFrameSize = n / 2;
    s->longFrameSize = 2 * n;
    s->halfLongFrameSize = n;
    s->longFrameMask = 2 * n - 1;
    s->ringSize = 65536;
    s->ringMask = 65535;
    s->scale = scale;
    s->magnitudeEpsilon = 1e-30f;
    s->formantFactor = s->currentPitch = s->pitchRatio = s->speedRatio = 1.0f;
    s->stretchAccumulator = 0.0;
    s->resamplerPosition = 0.0;
    s->samplesSinceRenormalise = 0;
    s->quality = quality;
    // The hop is n / overlap: 256 frames at n = 1024 when quality is nonzero, otherwise 512.
    s->overlap = quality != 0 ? 4.0f : 2.0f;
    s->pitchCache = s->formantCache = s->speedCache = -10003.0f;
    s->hopSize = n / static_cast<int>(s->overlap);

    try
    {
        s->transform = new HartleyTransform(n);
        s->longTransform = new HartleyTransform(2 * n);

        // At 48 kHz, t = int(1306.1 / 46.875) = 27; rounding down to even and adding 2 gives 28,
        // so k = 56.
        const int t = static_cast<int>((1200.0f * scale) / binHz);
        const int k = 2 * (t - (t % 2) + 2);
        s->lowBandBins = k;

        const int half = n / 2;
        const int ring = s->ringSize;
        s->bandScratch = allocateZeroed<float>(half);
        s->previousEnergy = allocateZeroed<float>(half);
        s->transientCount = allocateZeroed<std::uint8_t>(half);
        s->transientThreshold = allocateZeroed<float>(half);
        s->envelopeCoefficient = allocateZeroed<float>(half);
        s->envelopeLanes = allocateZeroed<float>(half * DravelState::envelopeLaneCount);
        s->crossoverWeight = allocateZeroed<float>(n);
        s->analysisWindow = allocateZeroed<float>(n);
        s->synthesisWindow = allocateZeroed<float>(n);
        s->inputRecords = allocateZeroed<ParamRecord>(ring);
        s->analysisRecords = allocateZeroed<ParamRecord>(2 * n);
        s->frameRecords = allocateZeroed<ParamRecord>(n);
        allocateChannels(s->analysisRing, numChannels, 2 * n);
        allocateChannels(s->synthesisAccumulator, numChannels, 2 * n);
        allocateChannels(s->frame, numChannels, n);
        allocateChannels(s->synthesisFrame, numChannels, n);
        allocateChannels(s->magnitude, numChannels, half);
        allocateChannels(s->phaseIncrement, numChannels, n);
        allocateChannels(s->previousPhasor, numChannels, n);
        allocateChannels(s->runningPhasor, numChannels, n);
        allocateChannels(s->warpedMagnitude, numChannels, half);
        allocateChannels(s->outputRing, numChannels, ring);
        allocateChannels(s->inputRing, numChannels, ring);
        s->longAnalysisWindow = allocateZeroed<float>(2 * n);
        s->longSynthesisWindow = allocateZeroed<float>(2 * n);
        s->lowBandScratch = allocateZeroed<float>(k);
        s->lowPreviousEnergy = allocateZeroed<float>(k);
        s->lowTransientCount = allocateZeroed<std::uint8_t>(k);
        allocateChannels(s->longFrame, numChannels, 2 * n);
        allocateChannels(s->lowPhasor, numChannels, 2 * k);
        allocateChannels(s->longSynthesisFrame, numChannels, 2 * n);
        allocateChannels(s->lowMagnitude, numChannels, k);
        allocateChannels(s->lowPhaseIncrement, numChannels, 2 * k);
        allocateChannels(s->lowPreviousPhasor, numChannels, 2 * k);
        allocateChannels(s->lowRunningPhasor, numChannels, 2 * k);
        allocateChannels(s->lowWarpedMagnitude, numChannels, k);
    }
    catch (const std::bad_alloc&)
    {
        // Whatever was allocated before the throw is handed to release, and state remains as it
        // was.
        s->release();
        delete s;
        return;
    }

    const int half = n / 2;
    const int k = s->lowBandBins;

    // Crossover: the low band alone below about 800 x s Hz, the full band alone above 1200 x s Hz.
    const int c = 2 * static_cast<int>((scale * 800.0f) / binHz);
    const float pi = 3.14159265358979323846f;
    const float angleStep = pi / static_cast<float>(k - c);
    float angle = 0.0f;
    for (int j = 0; j < n; ++j)
    {
        if (j < c)
            s->crossoverWeight[j] = 1.0f;
        else if (j < k)
        {
            s->crossoverWeight[j] = 0.5f * std::cos(angle) + 0.5f;
            angle += angleStep;
        }
        else
            s->crossoverWeight[j] = 0.0f;
    }

    fillSineWindow(s->analysisWindow, n);
    fillSineWindow(s->synthesisWindow, n);
    fillSineWindow(s->longAnalysisWindow, 2 * n);
    fillSineWindow(s->longSynthesisWindow, 2 * n);

    // Coefficients fall steadily with bin index as x climbs from 0.35 toward 1.0.
    float x = 0.35f;
    const float envelopeStep = 0.65f / static_cast<float>(half);
    for (int i = 0; i < half; ++i)
    {
        s->envelopeCoefficient[i] = std::exp(x * -1.5707964f);
        x += envelopeStep;
    }

    // At n = 1024 with overlap 4, this is 2 / 1024 / 4 ≈ 0.000488.
    s->synthesisGain = 2.0f / static_cast<float>(n) / s->overlap;

    if (quality != 0)
    {
        s->thresholdHigh = 3.7f * scale;
        s->thresholdLow = 1.4f * scale;
        s->thresholdKneeHz = 1600.0f * scale;
    }
    else
    {
        s->thresholdHigh = 4.0f * scale;
        s->thresholdLow = 1.7f * scale;
        s->thresholdKneeHz = 1500.0f * scale;
    }
    // The knee is clamped below half; at 48 kHz with quality set, it is int(1741.5 / 46.875) = 37
    // bins.
    int knee = static_cast<int>(s->thresholdKneeHz / binHz);
    if (knee > half - 1)
        knee = half - 1;
    for (int i = 0; i < half; ++i)
    {
        if (i < knee)
        {
            // xi = 0 gives thresholdHigh, and xi approaching 1 gives thresholdLow, so the curve
            // joins the constant part at the knee.
            const float xi = static_cast<float>(i) / static_cast<float>(knee);
            s->transientThreshold[i] =
                xi / ((xi - 1.0f) * -0.21127596f + xi) * (s->thresholdLow - s->thresholdHigh) +
                s->thresholdHigh;
        }
        else
            s->transientThreshold[i] = s->thresholdLow;
    }

    // The long frames overlap twice as much at the same hop: scale their synthesis window so
    // both bands add up to the same overlap-add gain.
    const float shortSum = windowProductSum(s->analysisWindow, s->synthesisWindow, n);
    const float longSum = windowProductSum(s->longAnalysisWindow, s->longSynthesisWindow, 2 * n);
    // A sum of sin² over L points is close to L / 2, so longScale is about 0.5 and the long window
    // ends near a quarter of its raw height.
    const float longScale = shortSum / longSum;
    for (int i = 0; i < 2 * n; ++i)
        s->longSynthesisWindow[i] = s->longSynthesisWindow[i] * longScale * 0.5f;

    s->reset();
    // The state is published only after every buffer and table is ready, so a failed initialise
    // never leaves a half-built state visible.
    state = s;
}
