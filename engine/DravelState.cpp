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
constexpr std::align_val_t bufferAlignment{64};

// Far below the player's slowest ratio (speed 25 % at pitch +24 semitones: 1/16); keeps the
// scheduling loops finite for any speed the setter admits, however close to 0.
constexpr double minimumStretchQuotient = 1.0 / 64.0;

template <typename T> void freeBuffer(T*& p)
{
    if (p != nullptr)
    {
        ::operator delete[](p, bufferAlignment);
        p = nullptr;
    }
}

void freeChannels(DravelState::ChannelBuffers& buffers, int channels)
{
    for (int c = 0; c < channels; ++c)
        freeBuffer(buffers[c]);
}

void zero(float* p, int count)
{
    std::memset(p, 0, sizeof(float) * static_cast<std::size_t>(count));
}

double processQuotient(const ParamRecord& r)
{
    return std::max(static_cast<double>(r.speed) / static_cast<double>(r.pitch), minimumStretchQuotient);
}

double requiredQuotient(const ParamRecord& r)
{
    return std::max(static_cast<double>(r.speed / r.pitch), minimumStretchQuotient);
}

// The imaginary parts of bins k .. k+3 (k a multiple of 4) of a transform of length L that was not
// passed through reverseUpperHalf: bin 0's sits at L/2, bin j's (j >= 1) at L - j.
__m128 transformOrderImaginary(const float* x, int length, int k)
{
    if (k == 0)
    {
        const __m128 tail = _mm_loadu_ps(x + length - 4);
        return _mm_move_ss(_mm_shuffle_ps(tail, tail, _MM_SHUFFLE(1, 2, 3, 0)), _mm_load_ss(x + length / 2));
    }
    const __m128 v = _mm_loadu_ps(x + length - k - 3);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Stores the imaginary parts of bins k .. k+3 where the inverse transform wants them, the inverse
// of transformOrderImaginary: it spares reverseUpperHalf a pass over the spectrum.
void storeTransformOrderImaginary(float* x, int length, int k, __m128 im)
{
    if (k == 0)
    {
        _mm_store_ss(x + length / 2, im);
        const __m128 rotated = _mm_shuffle_ps(im, im, _MM_SHUFFLE(1, 2, 3, 0));
        const __m128 tail = _mm_loadu_ps(x + length - 4);
        _mm_storeu_ps(x + length - 4, _mm_move_ss(rotated, tail));
        return;
    }
    _mm_storeu_ps(x + length - k - 3, _mm_shuffle_ps(im, im, _MM_SHUFFLE(0, 1, 2, 3)));
}

// a after count additions a += q, each rounded to double: bit for bit what the plain loop gives
// (a >= 0, q > 0). While a stays in one binade [2^e, 2^(e+1)) every sum is a multiple of its unit
// u = 2^(e-52); with q = Q u + r (0 <= r < u) each addition then adds R = Q or Q + 1 units (Q + 1
// when r > u/2), so the additions up to the binade's end are done at once in integers. The one
// that crosses into the next binade is done as it is; a tie (r == u/2) falls back to the loop.
double addRepeatedly(double a, double q, int count)
{
    while (count > 0)
    {
        a += q;
        --count;
        if (count == 0 || !(q < a))
            continue;
        std::uint64_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const int biasedExponent = static_cast<int>(bits >> 52);
        if (biasedExponent < 53)
            continue;
        const std::uint64_t unitBits = static_cast<std::uint64_t>(biasedExponent - 52) << 52;
        const std::uint64_t inverseBits = static_cast<std::uint64_t>(2098 - biasedExponent) << 52;
        double unit;
        double inverse;
        std::memcpy(&unit, &unitBits, sizeof unit);
        std::memcpy(&inverse, &inverseBits, sizeof inverse);
        const std::int64_t units = static_cast<std::int64_t>(q * inverse);
        const double remainder = q - static_cast<double>(units) * unit;
        const double half = 0.5 * unit;
        if (remainder == half)
        {
            for (; count > 0; --count)
                a += q;
            break;
        }
        const std::int64_t step = units + (remainder > half ? 1 : 0);
        if (step == 0) // q < u/2: a no longer changes
            break;
        const std::int64_t position = static_cast<std::int64_t>(a * inverse);
        const std::int64_t binadeEnd = std::int64_t(1) << 53;
        const std::int64_t steps = std::min<std::int64_t>((binadeEnd - 1 - position) / step, count);
        a = static_cast<double>(position + steps * step) * unit;
        count -= static_cast<int>(steps);
    }
    return a;
}

// out[i] = source[i] x window[i], four at a time (count a multiple of 4).
void windowOnce(const float* source, const float* window, float* out, int count)
{
    for (int i = 0; i < count; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(source + i), _mm_loadu_ps(window + i)));
}

// The same samples under two windows at once.
void windowTwice(const float* source, const float* window, const float* otherWindow, float* out,
                 float* otherOut, int count)
{
    for (int i = 0; i < count; i += 4)
    {
        const __m128 x = _mm_loadu_ps(source + i);
        _mm_storeu_ps(out + i, _mm_mul_ps(x, _mm_loadu_ps(window + i)));
        _mm_storeu_ps(otherOut + i, _mm_mul_ps(x, _mm_loadu_ps(otherWindow + i)));
    }
}

// True when x is a multiple of 2^-25 below 2^27 in magnitude: sums of such numbers that stay below
// 2^27 need at most 52 significant bits, so doubles hold them exactly.
bool onExactGrid(double x)
{
    const double scaled = x * 33554432.0;
    return std::fabs(scaled) < 4503599627370496.0 &&
           scaled == static_cast<double>(static_cast<std::int64_t>(scaled));
}

// True when records[0 .. count-1] all carry the speed and pitch of records[0] (bit for bit). Four
// records are three vectors of 32-bit words; the valid flags and padding are masked out.
bool sameRatios(const ParamRecord* records, int count)
{
    static_assert(sizeof(ParamRecord) == 12 && offsetof(ParamRecord, speed) == 0 &&
                      offsetof(ParamRecord, pitch) == 4,
                  "records are (speed, pitch, flag word)");
    std::int32_t key[2];
    std::memcpy(key, records, sizeof key);
    const __m128i pattern0 = _mm_setr_epi32(key[0], key[1], 0, key[0]);
    const __m128i pattern1 = _mm_setr_epi32(key[1], 0, key[0], key[1]);
    const __m128i pattern2 = _mm_setr_epi32(0, key[0], key[1], 0);
    const __m128i mask0 = _mm_setr_epi32(-1, -1, 0, -1);
    const __m128i mask1 = _mm_setr_epi32(-1, 0, -1, -1);
    const __m128i mask2 = _mm_setr_epi32(0, -1, -1, 0);
    __m128i difference = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const auto* words = reinterpret_cast<const __m128i*>(records + i);
        difference =
            _mm_or_si128(difference, _mm_and_si128(_mm_xor_si128(_mm_loadu_si128(words), pattern0), mask0));
        difference = _mm_or_si128(difference,
                                  _mm_and_si128(_mm_xor_si128(_mm_loadu_si128(words + 1), pattern1), mask1));
        difference = _mm_or_si128(difference,
                                  _mm_and_si128(_mm_xor_si128(_mm_loadu_si128(words + 2), pattern2), mask2));
    }
    bool same = _mm_movemask_epi8(_mm_cmpeq_epi32(difference, _mm_setzero_si128())) == 0xffff;
    for (; i < count; ++i)
        same = same && std::memcmp(records + i, key, sizeof key) == 0;
    return same;
}

// One channel's bins for the per-bin synthesis (see synthesiseBins).
struct SynthesisBins
{
    const float* magnitude;
    float* runRe;
    float* runIm;
    const float* incRe;
    const float* incIm;
    const std::uint8_t* counters;
    float* out; // the spectrum for the inverse transform, of length values
    int length;
    const float* crossoverWeight;
    float gain;
};

// Lanes whose transient counter is 0.
__m128 transientLanes(const std::uint8_t* counters)
{
    std::int32_t packed;
    std::memcpy(&packed, counters, sizeof(packed));
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), _mm_setzero_si128()),
                                            _mm_setzero_si128());
    return _mm_castsi128_ps(_mm_cmpeq_epi32(wide, _mm_setzero_si128()));
}

// Bins 0 .. bins-1 (a multiple of 4), four at a time: a transient bin (unless frozen) takes its
// increment as phasor and sounds; otherwise the phasor advances by its increment and sounds
// (Advances) or stays and is silent. The amplitude is magnitude x gain, then x the band's
// crossover weight, written in the layout the inverse transform wants. The mode's choices are
// template parameters rather than lane masks; a mask of all ones or zeros selects bit for bit, so
// each bin gets the same values either way.
template <bool Advances, bool Frozen, bool FullBand> void synthesiseBinsFor(const SynthesisBins& b, int bins)
{
    const __m128 gain = _mm_set1_ps(b.gain);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int k = 0; k < bins; k += 4)
    {
        const __m128 rRe = _mm_loadu_ps(b.runRe + k);
        const __m128 rIm = _mm_loadu_ps(b.runIm + k);
        const __m128 iRe = _mm_loadu_ps(b.incRe + k);
        const __m128 iIm = _mm_loadu_ps(b.incIm + k);
        __m128 nRe = rRe;
        __m128 nIm = rIm;
        if (Advances)
        {
            nRe = _mm_sub_ps(_mm_mul_ps(iRe, rRe), _mm_mul_ps(iIm, rIm));
            nIm = _mm_add_ps(_mm_mul_ps(iRe, rIm), _mm_mul_ps(iIm, rRe));
        }
        __m128 amplitude = _mm_mul_ps(_mm_loadu_ps(b.magnitude + k), gain);
        if (!Frozen)
        {
            const __m128 reset = transientLanes(b.counters + k);
            nRe = _mm_or_ps(_mm_and_ps(reset, iRe), _mm_andnot_ps(reset, nRe));
            nIm = _mm_or_ps(_mm_and_ps(reset, iIm), _mm_andnot_ps(reset, nIm));
            if (!Advances)
                amplitude = _mm_and_ps(reset, amplitude);
        }
        else if (!Advances)
            amplitude = _mm_setzero_ps();
        _mm_storeu_ps(b.runRe + k, nRe);
        _mm_storeu_ps(b.runIm + k, nIm);
        __m128 w;
        if (FullBand)
            w = _mm_sub_ps(one, _mm_shuffle_ps(_mm_loadu_ps(b.crossoverWeight + 2 * k),
                                               _mm_loadu_ps(b.crossoverWeight + 2 * k + 4),
                                               _MM_SHUFFLE(2, 0, 2, 0)));
        else
            w = _mm_loadu_ps(b.crossoverWeight + k);
        _mm_storeu_ps(b.out + k, _mm_mul_ps(_mm_mul_ps(nRe, amplitude), w));
        storeTransformOrderImaginary(b.out, b.length, k, _mm_mul_ps(_mm_mul_ps(nIm, amplitude), w));
    }
}

template <bool Advances> void synthesiseBins(const SynthesisBins& b, int bins, bool frozen, bool fullBand)
{
    if (frozen)
        fullBand ? synthesiseBinsFor<Advances, true, true>(b, bins)
                 : synthesiseBinsFor<Advances, true, false>(b, bins);
    else
        fullBand ? synthesiseBinsFor<Advances, false, true>(b, bins)
                 : synthesiseBinsFor<Advances, false, false>(b, bins);
}

// The phasor updates alone, for a synthesis that adds nothing: transient bins take their
// increment (none while frozen), the others keep their phasor.
void updatePhasorsOnly(const SynthesisBins& b, int bins, bool frozen)
{
    if (frozen)
        return;
    for (int k = 0; k < bins; k += 4)
    {
        const __m128 reset = transientLanes(b.counters + k);
        const __m128 nRe = _mm_or_ps(_mm_and_ps(reset, _mm_loadu_ps(b.incRe + k)),
                                     _mm_andnot_ps(reset, _mm_loadu_ps(b.runRe + k)));
        const __m128 nIm = _mm_or_ps(_mm_and_ps(reset, _mm_loadu_ps(b.incIm + k)),
                                     _mm_andnot_ps(reset, _mm_loadu_ps(b.runIm + k)));
        _mm_storeu_ps(b.runRe + k, nRe);
        _mm_storeu_ps(b.runIm + k, nIm);
    }
}

// Analysis of one band of one channel: magnitudes and approximately unit phasors of bins
// 0 .. bins-1 of the transform x of length L, the energy added into scratch (which sums the
// channels). reversed: x went through reverseUpperHalf (bin k is (x[k], x[L/2 + k])); otherwise the
// imaginary parts are read in transform order. In the same pass each phasor's increment over the
// previous one (cur x conj(prev)) goes to increment and the phasor becomes the previous one;
// takeTransientPhasors later replaces the increments of transient bins.
void analyseBins(const float* x, int length, bool reversed, float* outRe, float* outIm, float* magnitude,
                 float* scratch, float* previous, float* increment, int bins)
{
    const __m128 epsilon = _mm_set1_ps(1e-30f);
    const float* im = x + length / 2;
    float* previousIm = previous + bins;
    float* incrementIm = increment + bins;
    for (int k = 0; k < bins; k += 4)
    {
        const __m128 r = _mm_loadu_ps(x + k);
        const __m128 i = reversed ? _mm_loadu_ps(im + k) : transformOrderImaginary(x, length, k);
        const __m128 e = _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i));
        _mm_storeu_ps(scratch + k, _mm_add_ps(_mm_loadu_ps(scratch + k), e));
        const __m128 m = _mm_sqrt_ps(_mm_add_ps(e, epsilon));
        _mm_storeu_ps(magnitude + k, m);
        const __m128 reciprocal = _mm_rcp_ps(m);
        const __m128 cr = _mm_mul_ps(r, reciprocal);
        const __m128 ci = _mm_mul_ps(i, reciprocal);
        _mm_storeu_ps(outRe + k, cr);
        _mm_storeu_ps(outIm + k, ci);
        const __m128 pr = _mm_loadu_ps(previous + k);
        const __m128 pi = _mm_loadu_ps(previousIm + k);
        _mm_storeu_ps(increment + k, _mm_add_ps(_mm_mul_ps(cr, pr), _mm_mul_ps(ci, pi)));
        _mm_storeu_ps(incrementIm + k, _mm_sub_ps(_mm_mul_ps(ci, pr), _mm_mul_ps(cr, pi)));
        _mm_storeu_ps(previous + k, cr);
        _mm_storeu_ps(previousIm + k, ci);
    }
}

// Energy ratio against the previous analysis, then the per-bin transient counters (reset on a
// ratio below 1e-8 or above the threshold, else counting up to 255), four bins at a time.
void updateTransientCounters(float* scratch, float* previousEnergy, std::uint8_t* counters,
                             const float* threshold, int bins, bool halveThresholdIndex)
{
    const __m128 tiny = _mm_set1_ps(1e-30f);
    const __m128 silent = _mm_set1_ps(1e-8f);
    const __m128i one = _mm_set1_epi8(1);
    for (int k = 0; k < bins; k += 4)
    {
        const __m128 energy = _mm_loadu_ps(scratch + k);
        const __m128 ratio = _mm_div_ps(energy, _mm_add_ps(_mm_loadu_ps(previousEnergy + k), tiny));
        _mm_storeu_ps(previousEnergy + k, energy);
        _mm_storeu_ps(scratch + k, ratio);
        __m128 limit;
        if (halveThresholdIndex)
        {
            const __m128 pair =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(threshold + k / 2)));
            limit = _mm_unpacklo_ps(pair, pair);
        }
        else
            limit = _mm_loadu_ps(threshold + k);
        const __m128i reset =
            _mm_castps_si128(_mm_or_ps(_mm_cmplt_ps(ratio, silent), _mm_cmpgt_ps(ratio, limit)));
        const __m128i resetBytes = _mm_packs_epi16(_mm_packs_epi32(reset, reset), _mm_setzero_si128());
        std::int32_t packed;
        std::memcpy(&packed, counters + k, sizeof(packed));
        const __m128i counted = _mm_adds_epu8(_mm_cvtsi32_si128(packed), one);
        packed = _mm_cvtsi128_si32(_mm_andnot_si128(resetBytes, counted));
        std::memcpy(counters + k, &packed, sizeof(packed));
    }
}

// A transient bin's increment is its current phasor itself.
void takeTransientPhasors(const float* curRe, const float* curIm, float* increment,
                          const std::uint8_t* counters, int bins)
{
    float* incrementIm = increment + bins;
    for (int k = 0; k < bins; k += 4)
    {
        const __m128 transient = transientLanes(counters + k);
        _mm_storeu_ps(increment + k, _mm_or_ps(_mm_and_ps(transient, _mm_loadu_ps(curRe + k)),
                                               _mm_andnot_ps(transient, _mm_loadu_ps(increment + k))));
        _mm_storeu_ps(incrementIm + k, _mm_or_ps(_mm_and_ps(transient, _mm_loadu_ps(curIm + k)),
                                                 _mm_andnot_ps(transient, _mm_loadu_ps(incrementIm + k))));
    }
}

void normalisePhasors(float* phasor, int bins, int count)
{
    float* im = phasor + bins;
    for (int k = 0; k < count; ++k)
    {
        const float scale = 1.0f / std::sqrt(phasor[k] * phasor[k] + im[k] * im[k] + 1e-8f);
        phasor[k] *= scale;
        im[k] *= scale;
    }
}

// ring[(w + j) & mask] = a[i] + (a[i + 1] - a[i]) * fraction[j], i = index[j], for j < count; four
// outputs at a time, each pair a[i], a[i + 1] fetched with one 8-byte load.
void interpolateInto(float* ring, int w, int mask, const float* a, const int* index, const float* fraction,
                     int count)
{
    for (int j = 0; j < count;)
    {
        const int start = (w + j) & mask;
        const int run = std::min(count - j, mask + 1 - start);
        float* out = ring + start;
        const int* ix = index + j;
        const float* f = fraction + j;
        int k = 0;
        for (; k + 4 <= run; k += 4)
        {
            const __m128 p0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + ix[k])));
            const __m128 p1 =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + ix[k + 1])));
            const __m128 p2 =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + ix[k + 2])));
            const __m128 p3 =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + ix[k + 3])));
            const __m128 u01 = _mm_unpacklo_ps(p0, p1);
            const __m128 u23 = _mm_unpacklo_ps(p2, p3);
            const __m128 lo = _mm_movelh_ps(u01, u23);
            const __m128 hi = _mm_movehl_ps(u23, u01);
            _mm_storeu_ps(out + k, _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_loadu_ps(f + k))));
        }
        for (; k < run; ++k)
            out[k] = a[ix[k]] + (a[ix[k] + 1] - a[ix[k]]) * f[k];
        j += run;
    }
}
} // namespace

void DravelState::reset()
{
    frozen = 0;
    freezeRequested = 0;
    analysisWriteIndex = 0;
    inputBuffered = inputWriteIndex = inputReadIndex = 0;
    outputAvailable = outputWriteIndex = outputReadIndex = 0;

    const int half = halfFrameSize;
    const int k = lowBandBins;
    zero(previousEnergy, half);
    std::memset(transientCount, 0, static_cast<std::size_t>(half));
    for (int c = 0; c < numChannels; ++c)
    {
        zero(analysisRing[c], longFrameSize);
        zero(synthesisAccumulator[c], longFrameSize);
        zero(runningPhasor[c], frameSize);
        zero(previousPhasor[c], frameSize);
    }

    zero(lowPreviousEnergy, k);
    std::memset(lowTransientCount, 0, static_cast<std::size_t>(k));
    for (int c = 0; c < numChannels; ++c)
    {
        zero(lowRunningPhasor[c], 2 * k);
        zero(lowPreviousPhasor[c], 2 * k);
    }

    const ParamRecord cleared{speedRatio, pitchRatio, 0};
    std::fill(frameRecords, frameRecords + frameSize, cleared);
    std::fill(analysisRecords, analysisRecords + longFrameSize, cleared);
    std::fill(inputRecords, inputRecords + ringSize, cleared);
    for (int c = 0; c < numChannels; ++c)
        zero(inputRing[c], ringSize);

    resamplerPosition = 0.0;
    speedCache = formantCache = -10003.0f;
    currentPitch = pitchRatio;
    stretchAccumulator = 0.0;
    primingCountdown = longFrameSize;
    inputRequiredCache = -1;
    uniformRatios = 0;
    warpedFactor = 0.0f;
}

void DravelState::release()
{
    freeBuffer(bandScratch);
    freeBuffer(previousEnergy);
    freeBuffer(transientCount);
    freeBuffer(transientThreshold);
    freeBuffer(envelopeCoefficient);
    freeBuffer(envelopeLanes);
    freeBuffer(crossoverWeight);
    freeBuffer(analysisWindow);
    freeBuffer(synthesisWindow);
    freeBuffer(inputRecords);
    freeBuffer(analysisRecords);
    freeBuffer(frameRecords);
    const int n = numChannels;
    freeChannels(analysisRing, n);
    freeChannels(synthesisAccumulator, n);
    freeChannels(frame, n);
    freeChannels(synthesisFrame, n);
    freeChannels(magnitude, n);
    freeChannels(phaseIncrement, n);
    freeChannels(previousPhasor, n);
    freeChannels(runningPhasor, n);
    freeChannels(warpedMagnitude, n);
    freeChannels(outputRing, n);
    freeChannels(inputRing, n);
    freeBuffer(longAnalysisWindow);
    freeBuffer(longSynthesisWindow);
    freeBuffer(lowBandScratch);
    freeBuffer(lowPreviousEnergy);
    freeBuffer(lowTransientCount);
    freeChannels(longFrame, n);
    freeChannels(lowPhasor, n);
    freeChannels(longSynthesisFrame, n);
    freeChannels(lowMagnitude, n);
    freeChannels(lowPhaseIncrement, n);
    freeChannels(lowPreviousPhasor, n);
    freeChannels(lowRunningPhasor, n);
    freeChannels(lowWarpedMagnitude, n);
    delete transform;
    transform = nullptr;
    delete longTransform;
    longTransform = nullptr;
}

void DravelState::appendSilence(int frames)
{
    const ParamRecord padding{speedRatio, pitchRatio, 0};
    int w = inputWriteIndex;
    for (int f = 0; f < frames; ++f)
    {
        for (int c = 0; c < numChannels; ++c)
            inputRing[c][w] = 0.0f;
        inputRecords[w] = padding;
        w = (w + 1) & ringMask;
    }
    inputWriteIndex = w;
    inputBuffered += frames;
}

bool DravelState::outputRingNearlyFull() const
{
    // The slowest resampling step is a pitch ratio of 0.25: four frames per accumulator sample.
    return outputAvailable > ringSize - (4 * hopSize + 1);
}

bool DravelState::analyseHop()
{
    if (inputBuffered < hopSize)
        return false;
    inputRequiredCache = -1;
    hopSpeed = inputRecords[inputReadIndex].speed;

    // Copy in contiguous runs: both rings wrap, at different lengths.
    const int mask = longFrameMask;
    int r = inputReadIndex;
    int w = analysisWriteIndex;
    for (int remaining = hopSize; remaining > 0;)
    {
        const int run = std::min({remaining, ringSize - r, longFrameSize - w});
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(analysisRing[c] + w, inputRing[c] + r, sizeof(float) * static_cast<std::size_t>(run));
        std::memcpy(analysisRecords + w, inputRecords + r,
                    sizeof(ParamRecord) * static_cast<std::size_t>(run));
        remaining -= run;
        r = (r + run) & ringMask;
        w = (w + run) & mask;
    }

    // w is now the oldest sample: the frame records are those of the oldest N.
    const int n = frameSize;
    const int shortToEnd = std::min(n, longFrameSize - w);
    std::memcpy(frameRecords, analysisRecords + w,
                sizeof(ParamRecord) * static_cast<std::size_t>(shortToEnd));
    std::memcpy(frameRecords + shortToEnd, analysisRecords,
                sizeof(ParamRecord) * static_cast<std::size_t>(n - shortToEnd));
    uniformRatios = sameRatios(frameRecords, 2 * hopSize) ? 1 : 0;
    return true;
}

void DravelState::cutFrames(int channel)
{
    // The oldest sample sits one hop past the write index (analyseHop does not advance it): the
    // full-band frame takes the oldest N samples, the long frame all 2N. Both read the ring
    // from there, so the first N samples are loaded once for both.
    const int w = (analysisWriteIndex + hopSize) & longFrameMask;
    const int n = frameSize;
    const int toEnd = longFrameSize - w;
    const float* ring = analysisRing[channel];
    float* shortFrame = frame[channel];
    float* wideFrame = longFrame[channel];
    for (int i = 0; i < longFrameSize;)
    {
        // Runs end at the ring's wrap and at the end of the short frame.
        int end = i < n ? n : longFrameSize;
        if (i < toEnd)
            end = std::min(end, toEnd);
        const float* source = ring + (i < toEnd ? w + i : i - toEnd);
        if (i < n)
            windowTwice(source, analysisWindow + i, longAnalysisWindow + i, shortFrame + i, wideFrame + i,
                        end - i);
        else
            windowOnce(source, longAnalysisWindow + i, wideFrame + i, end - i);
        i = end;
    }
}

void DravelState::analyseSpectrum()
{
    const int n = frameSize;
    const int half = halfFrameSize;
    const int k = lowBandBins;

    // Channel by channel, so each channel's frames are still in cache from cutting to spectrum;
    // the energies still add up over the channels in channel order.
    warpedFactor = 0.0f;
    zero(bandScratch, half);
    zero(lowBandScratch, k);
    for (int c = 0; c < numChannels; ++c)
    {
        cutFrames(c);
        float* f = frame[c];
        transform->perform(f, n);
        HartleyTransform::reverseUpperHalf(f, n);
        analyseBins(f, n, true, f, f + half, magnitude[c], bandScratch, previousPhasor[c], phaseIncrement[c],
                    half);

        float* wide = longFrame[c];
        // Only the lowest bins are read: the transform computes just what they need, and they are
        // picked out of transform order directly.
        longTransform->performFirstBins(wide, 2 * n, k);
        analyseBins(wide, 2 * n, false, lowPhasor[c], lowPhasor[c] + k, lowMagnitude[c], lowBandScratch,
                    lowPreviousPhasor[c], lowPhaseIncrement[c], k);
    }
    updateTransientCounters(bandScratch, previousEnergy, transientCount, transientThreshold, half, false);
    updateTransientCounters(lowBandScratch, lowPreviousEnergy, lowTransientCount, transientThreshold, k,
                            true);

    for (int c = 0; c < numChannels; ++c)
    {
        takeTransientPhasors(frame[c], frame[c] + half, phaseIncrement[c], transientCount, half);
        takeTransientPhasors(lowPhasor[c], lowPhasor[c] + k, lowPhaseIncrement[c], lowTransientCount, k);
    }
}

void DravelState::renormalisePhasors(ChannelBuffers& lowPrevious, ChannelBuffers& lowRunning,
                                     ChannelBuffers& previous, ChannelBuffers& running)
{
    samplesSinceRenormalise += hopSize;
    if (samplesSinceRenormalise < 80001)
        return;
    int cut = halfFrameSize;
    if (currentPitch > 1.0f)
        cut = static_cast<int>(static_cast<float>(halfFrameSize) / currentPitch);
    samplesSinceRenormalise = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        normalisePhasors(lowRunning[c], lowBandBins, lowBandBins);
        normalisePhasors(lowPrevious[c], lowBandBins, lowBandBins);
        normalisePhasors(running[c], halfFrameSize, cut);
        normalisePhasors(previous[c], halfFrameSize, cut);
    }
}

int DravelState::inputRequired()
{
    if (frozen != 0)
        return 0;
    if (primingCountdown == longFrameSize)
        return longFrameSize;
    if (inputRequiredCache >= 0)
        return inputRequiredCache;

    const int hop = hopSize;
    const double hopLength = static_cast<double>(hop);
    double a = stretchAccumulator;
    double secondHop = 0.0;
    if (uniformRatios != 0)
    {
        const double quotient = requiredQuotient(frameRecords[0]);
        do
            a = addRepeatedly(a, quotient, hop);
        while (a < hopLength);
        // The quotient is a float (or 2^-6): its multiples up to hop times need at most 35
        // significant bits, so every partial sum from 0 is exact and the sum is one product.
        secondHop = hopLength * quotient;
    }
    else
    {
        do
        {
            for (int i = 0; i < hop; ++i)
                a += requiredQuotient(frameRecords[i]);
        } while (a < hopLength);
        for (int i = hop; i < 2 * hop; ++i)
            secondHop += requiredQuotient(frameRecords[i]);
    }
    const double secondHopMean = secondHop / hopLength;

    int required = 0;
    do
    {
        a -= hopLength;
        if (required == 0 && a >= hopLength)
            a += secondHopMean;
        required += hop;
    } while (a >= hopLength);
    inputRequiredCache = required;
    return required;
}

int DravelState::process()
{
    _mm_setcsr(_mm_getcsr() | 0x8040u); // flush-to-zero and denormals-are-zero

    const int hop = hopSize;
    const double hopLength = static_cast<double>(hop);
    hopSpeed = frameRecords[0].speed;
    int required = inputRequired();

    if (frozen != 0)
    {
        if (!outputRingNearlyFull())
        {
            synthesiseFrame(SynthesisMode::shiftAdd, true, synthesisAccumulator);
            renormalisePhasors(lowPreviousPhasor, lowRunningPhasor, previousPhasor, runningPhasor);
            resampleOutput();
            resamplerPosition -= hopLength;
        }
        return outputAvailable;
    }

    if (inputBuffered < required)
        return outputAvailable;

    // Until a hop is consumed, moving it again would copy the same samples and records to the same
    // places: only the scheduling answer it invalidates needs refreshing.
    bool hopInPlace = false;
    for (;;)
    {
        if (inputBuffered < hop || outputRingNearlyFull())
            break;
        // The frames are cut only when the hop is analysed: many hops are moved and never analysed.
        if (hopInPlace)
            inputRequiredCache = -1;
        else
            analyseHop();
        hopInPlace = true;
        if (uniformRatios != 0)
            stretchAccumulator = addRepeatedly(stretchAccumulator, processQuotient(frameRecords[0]), hop);
        else
            for (int i = 0; i < hop; ++i)
                stretchAccumulator += processQuotient(frameRecords[i]);

        SynthesisMode mode = SynthesisMode::shiftAdd;
        if (stretchAccumulator >= hopLength)
        {
            int count = 0;
            do
            {
                if (inputBuffered < hop)
                    break;
                renormalisePhasors(lowPreviousPhasor, lowRunningPhasor, previousPhasor, runningPhasor);
                stretchAccumulator -= hopLength;
                if (count > 0)
                    analyseHop();
                analyseSpectrum();
                if (primingCountdown != 0)
                    primingCountdown -= hop;
                if (stretchAccumulator >= hopLength)
                {
                    synthesiseFrame(count == 0 ? SynthesisMode::shiftAddTransients
                                               : SynthesisMode::resetPhasesOnly,
                                    false, synthesisAccumulator);
                    ++count;
                }
                inputBuffered -= hop;
                hopInPlace = false;
                analysisWriteIndex = (analysisWriteIndex + hop) & longFrameMask;
                inputReadIndex = (inputReadIndex + hop) & ringMask;
            } while (stretchAccumulator >= hopLength);
            mode = count > 0 ? SynthesisMode::addScaled : SynthesisMode::shiftAdd;
        }

        synthesiseFrame(mode, false, synthesisAccumulator);
        resampleOutput();
        resamplerPosition -= hopLength;
        required = inputRequired();
        if (inputBuffered < required)
            break;
    }
    return outputAvailable;
}

void DravelState::synthesiseFrame(SynthesisMode mode, bool isFrozen, ChannelBuffers& accumulators)
{
    // Between analyses the magnitudes stay the same: a warp for the same factor would repeat itself.
    if (formantFactor != 1.0f && formantFactor != warpedFactor)
        warpFormants();

    int cut = halfFrameSize;
    if (currentPitch > 1.0f)
        cut = static_cast<int>(static_cast<float>(halfFrameSize) / currentPitch);

    synthesiseBand(mode, magnitude, warpedMagnitude, runningPhasor, phaseIncrement, synthesisFrame,
                   transientCount, halfFrameSize, halfFrameSize, cut, *transform, isFrozen);
    synthesiseBand(mode, lowMagnitude, lowWarpedMagnitude, lowRunningPhasor, lowPhaseIncrement,
                   longSynthesisFrame, lowTransientCount, lowBandBins, frameSize, lowBandBins, *longTransform,
                   isFrozen);

    if (mode == SynthesisMode::resetPhasesOnly)
        return;

    // Overlap-add of both bands in one pass over the accumulator where they overlap; each sample
    // gets the same operations in the same order as adding the bands one after the other.
    const int n = frameSize;
    const int n2 = longFrameSize;
    const int hop = hopSize;
    const float* longWindow = longSynthesisWindow;
    const float* window = synthesisWindow;
    const bool scaled = mode == SynthesisMode::addScaled;
    const float gainValue = !scaled        ? 0.0f
                            : quality != 0 ? 1.5f - 0.09f * std::pow(hopSpeed, 0.25f)
                                           : 1.3f - 0.11f * std::pow(hopSpeed, 0.25f);
    const __m128 gain = _mm_set1_ps(gainValue);
    for (int c = 0; c < numChannels; ++c)
    {
        float* a = accumulators[c];
        const float* y = synthesisFrame[c];
        const float* wideY = longSynthesisFrame[c];
        if (scaled)
        {
            for (int i = 0; i < n; i += 4)
            {
                const __m128 wide =
                    _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(wideY + i), _mm_loadu_ps(longWindow + i)), gain);
                const __m128 full =
                    _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(window + i)), gain);
                _mm_storeu_ps(a + i, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(a + i), wide), full));
            }
            for (int i = n; i < n2; i += 4)
            {
                const __m128 wide =
                    _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(wideY + i), _mm_loadu_ps(longWindow + i)), gain);
                _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), wide));
            }
        }
        else
        {
            for (int i = 0; i < n; i += 4)
            {
                const __m128 wide = _mm_mul_ps(_mm_loadu_ps(wideY + i), _mm_loadu_ps(longWindow + i));
                const __m128 full = _mm_mul_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(window + i));
                _mm_storeu_ps(a + i, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(a + i + hop), wide), full));
            }
            for (int i = n; i < n2 - hop; i += 4)
            {
                const __m128 wide = _mm_mul_ps(_mm_loadu_ps(wideY + i), _mm_loadu_ps(longWindow + i));
                _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i + hop), wide));
            }
            for (int i = n2 - hop; i < n2; i += 4)
                _mm_storeu_ps(a + i, _mm_mul_ps(_mm_loadu_ps(wideY + i), _mm_loadu_ps(longWindow + i)));
        }
    }
}

void DravelState::synthesiseBand(SynthesisMode mode, ChannelBuffers& plainMagnitudes,
                                 ChannelBuffers& warpedMagnitudes, ChannelBuffers& running,
                                 ChannelBuffers& increments, ChannelBuffers& output,
                                 const std::uint8_t* counters, int bins, int halfSize, int binsToSynthesise,
                                 const HartleyTransform& plan, bool isFrozen)
{
    const bool advances = mode == SynthesisMode::shiftAdd || mode == SynthesisMode::addScaled;
    const bool fullBand = halfSize == halfFrameSize;
    // resetPhasesOnly adds nothing to the accumulator: only the phasor updates matter.
    const bool needOutput = mode != SynthesisMode::resetPhasesOnly;
    ChannelBuffers& magnitudes = formantFactor == 1.0f ? plainMagnitudes : warpedMagnitudes;
    // The spectrum goes straight into the layout the inverse transform wants (the imaginary part
    // of bin k at length - k, as reverseUpperHalf would leave it).
    const int length = 2 * halfSize;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* mag = magnitudes[c];
        float* runRe = running[c];
        float* runIm = running[c] + bins;
        const float* incRe = increments[c];
        const float* incIm = increments[c] + bins;
        float* out = output[c];

        const int vectorBins = binsToSynthesise & ~3;
        const SynthesisBins band{mag,      runRe, runIm,  incRe,           incIm,
                                 counters, out,   length, crossoverWeight, synthesisGain};
        if (!needOutput)
            updatePhasorsOnly(band, vectorBins, isFrozen);
        else if (advances)
            synthesiseBins<true>(band, vectorBins, isFrozen, fullBand);
        else
            synthesiseBins<false>(band, vectorBins, isFrozen, fullBand);
        for (int k = vectorBins; k < binsToSynthesise; ++k)
        {
            const float g = mag[k] * synthesisGain;
            float amplitude = g;
            if (!isFrozen && counters[k] == 0)
            {
                runRe[k] = incRe[k];
                runIm[k] = incIm[k];
            }
            else if (advances)
            {
                const float re = incRe[k] * runRe[k] - incIm[k] * runIm[k];
                const float im = incRe[k] * runIm[k] + incIm[k] * runRe[k];
                runRe[k] = re;
                runIm[k] = im;
            }
            else
                amplitude = 0.0f;
            const float w = fullBand ? 1.0f - crossoverWeight[2 * k] : crossoverWeight[k];
            out[k] = runRe[k] * amplitude * w;
            out[k == 0 ? halfSize : length - k] = runIm[k] * amplitude * w;
        }
        if (!needOutput)
            continue;

        if (fullBand && binsToSynthesise >= 65 && binsToSynthesise < halfFrameSize)
        {
            const int first = binsToSynthesise - 64;
            const int stride = frameSize / 128;
            for (int j = 0; j < 64; ++j)
            {
                const float taper = synthesisWindow[halfFrameSize + j * stride];
                out[first + j] *= taper;
                out[length - first - j] *= taper;
            }
        }
        // Bins from binsToSynthesise up are silent (+0): the transform takes them so without
        // reading them, which in the low band spares most of its bit reversal.
        plan.performFromFirstBins(out, length, binsToSynthesise);
    }
}

void DravelState::warpFormants()
{
    const int half = halfFrameSize;
    const int k = lowBandBins;
    const float f = formantFactor;
    const float* coefficient = envelopeCoefficient;
    const __m128 envelopeFloor = _mm_set1_ps(0.01f);
    const __m128 tiny = _mm_set1_ps(1e-30f);
    float* lanesOf = envelopeLanes;

    // Up to four channels at once, one per vector lane, interleaved bin by bin: the smoothing
    // passes are recursive along the bins, and every later step needs the same envelope positions
    // in all channels. Each lane computes exactly what a channel on its own would; lanes without
    // a channel repeat the group's first one and are never stored.
    for (int first = 0; first < numChannels; first += envelopeLaneCount)
    {
        const int lanes = std::min(envelopeLaneCount, numChannels - first);
        const float* mag[envelopeLaneCount];
        const float* lowMag[envelopeLaneCount];
        float* warped[envelopeLaneCount];
        float* lowWarped[envelopeLaneCount];
        for (int l = 0; l < envelopeLaneCount; ++l)
        {
            const int c = first + (l < lanes ? l : 0);
            mag[l] = magnitude[c];
            lowMag[l] = lowMagnitude[c];
            warped[l] = warpedMagnitude[c];
            lowWarped[l] = lowWarpedMagnitude[c];
        }
        // Four bins of four lanes, as one vector per bin.
        auto loadBins = [](const float* const* channel, int i, __m128* bins)
        {
            bins[0] = _mm_loadu_ps(channel[0] + i);
            bins[1] = _mm_loadu_ps(channel[1] + i);
            bins[2] = _mm_loadu_ps(channel[2] + i);
            bins[3] = _mm_loadu_ps(channel[3] + i);
            _MM_TRANSPOSE4_PS(bins[0], bins[1], bins[2], bins[3]);
        };
        auto storeBins = [lanes](float* const* channel, int i, __m128* bins)
        {
            _MM_TRANSPOSE4_PS(bins[0], bins[1], bins[2], bins[3]);
            for (int l = 0; l < lanes; ++l)
                _mm_storeu_ps(channel[l] + i, bins[l]);
        };

        for (int i = 0; i < half; i += 4)
        {
            __m128 bins[4];
            loadBins(mag, i, bins);
            for (int t = 0; t < 4; ++t)
                _mm_store_ps(lanesOf + 4 * (i + t), bins[t]);
        }

        for (int pass = 0; pass < 2; ++pass)
        {
            __m128 y = _mm_setzero_ps();
            for (int i = half - 1; i >= 0; --i)
            {
                float* slot = lanesOf + i * envelopeLaneCount;
                const __m128 x = _mm_load_ps(slot);
                y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, x), _mm_set1_ps(coefficient[i])), tiny),
                               x);
                _mm_store_ps(slot, y);
            }
            y = _mm_setzero_ps();
            for (int i = 0; i < half; ++i)
            {
                float* slot = lanesOf + i * envelopeLaneCount;
                const __m128 x = _mm_load_ps(slot);
                y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, x), _mm_set1_ps(coefficient[i])), tiny),
                               x);
                // Clamped below at 0.01 while y runs on unclamped; a NaN passes unchanged.
                const __m128 low = _mm_cmplt_ps(y, envelopeFloor);
                _mm_store_ps(slot, _mm_or_ps(_mm_and_ps(low, envelopeFloor), _mm_andnot_ps(low, y)));
            }
        }

        // Each bin is divided by the envelope at its own position and multiplied by the envelope at
        // f times it, read between two envelope bins below bound (0.01 from there on).
        auto envelopeAt = [lanesOf, envelopeFloor](float x, int bound)
        {
            const int j = static_cast<int>(x);
            if (!(j < bound))
                return envelopeFloor;
            const __m128 a = _mm_load_ps(lanesOf + 4 * j);
            const __m128 b = _mm_load_ps(lanesOf + 4 * (j + 1));
            return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(x - static_cast<float>(j))));
        };
        for (int i = 0; i < half; i += 4)
        {
            __m128 bins[4];
            loadBins(mag, i, bins);
            for (int t = 0; t < 4; ++t)
            {
                const int bin = i + t;
                const __m128 w = _mm_div_ps(bins[t], _mm_load_ps(lanesOf + 4 * bin));
                bins[t] = _mm_mul_ps(w, envelopeAt(static_cast<float>(bin) * f, half - 1));
            }
            storeBins(warped, i, bins);
        }
        // Low-band bin i lies at full-band bin i / 2; its envelope reads stop at the low band's
        // own last bin.
        for (int i = 0; i < k; i += 4)
        {
            __m128 bins[4];
            loadBins(lowMag, i, bins);
            for (int t = 0; t < 4; ++t)
            {
                const int bin = i + t;
                const __m128 w = _mm_div_ps(bins[t], _mm_load_ps(lanesOf + 4 * (bin >> 1)));
                bins[t] = _mm_mul_ps(w, envelopeAt(static_cast<float>(bin) * f * 0.5f, k - 1));
            }
            storeBins(lowWarped, i, bins);
        }

        if (first + lanes == numChannels)
            for (int i = 0; i < half; ++i)
                bandScratch[i] = lanesOf[i * envelopeLaneCount + lanes - 1];
    }
    warpedFactor = f;
}

void DravelState::resampleOutput()
{
    // Positions are found in batches first, so the per-channel interpolation runs without
    // re-deriving them for every channel.
    constexpr int batch = 64;
    int sourceIndex[batch];
    float fraction[batch];
    double p = resamplerPosition;
    const double hopLength = static_cast<double>(hopSize);

    // With one pitch and only valid records under the hop (the usual case), the interpolated
    // pitch is that pitch exactly (r + f * (r - r) == r), so the steps need no record lookups.
    const float pitch = frameRecords[0].pitch;
    bool uniform = true;
    for (int i = 0; i < hopSize; ++i)
        uniform &= frameRecords[i].pitch == pitch && frameRecords[i].valid != 0;
    uniform &= frameRecords[hopSize].pitch == pitch;

    // On the 2^-25 grid below 2^27 every sum of positions and steps is exact, and p stays there
    // (it only adds pitches, floats of at least 0.25, and subtracts the hop). Then the k-th
    // position is p0 + k step exactly, and positions come four at a time with no chain.
    const double step = static_cast<double>(pitch);
    if (uniform && onExactGrid(p) && onExactGrid(step))
    {
        const double p0 = p;
        const __m128d origin = _mm_set1_pd(p0);
        const __m128d stepVector = _mm_set1_pd(step);
        int k = 0;
        while (p < hopLength)
        {
            int count = 0;
            for (; count + 4 <= batch && p0 + static_cast<double>(k + count + 3) * step < hopLength;
                 count += 4)
            {
                const double first = static_cast<double>(k + count);
                const __m128d low =
                    _mm_add_pd(origin, _mm_mul_pd(_mm_setr_pd(first, first + 1.0), stepVector));
                const __m128d high =
                    _mm_add_pd(origin, _mm_mul_pd(_mm_setr_pd(first + 2.0, first + 3.0), stepVector));
                const __m128i index = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
                const __m128 position = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sourceIndex + count), index);
                _mm_storeu_ps(fraction + count, _mm_sub_ps(position, _mm_cvtepi32_ps(index)));
            }
            for (; count < batch; ++count)
            {
                const double q = p0 + static_cast<double>(k + count) * step;
                if (!(q < hopLength))
                    break;
                const int i = static_cast<int>(q);
                sourceIndex[count] = i;
                fraction[count] = static_cast<float>(q) - static_cast<float>(i);
            }
            k += count;
            p = p0 + static_cast<double>(k) * step;
            currentPitch = pitch;
            writeResampled(sourceIndex, fraction, count);
        }
    }
    while (p < hopLength)
    {
        int count = 0;
        while (p < hopLength && count < batch)
        {
            const int i = static_cast<int>(p);
            const float frac = static_cast<float>(p) - static_cast<float>(i);
            if (frameRecords[i].valid != 0)
            {
                sourceIndex[count] = i;
                fraction[count] = frac;
                ++count;
            }
            currentPitch = frameRecords[i].pitch + frac * (frameRecords[i + 1].pitch - frameRecords[i].pitch);
            p += static_cast<double>(currentPitch);
        }
        writeResampled(sourceIndex, fraction, count);
    }
    resamplerPosition = p;
}

void DravelState::writeResampled(const int* sourceIndex, const float* fraction, int count)
{
    const int w = outputWriteIndex;
    for (int c = 0; c < numChannels; ++c)
        interpolateInto(outputRing[c], w, ringMask, synthesisAccumulator[c], sourceIndex, fraction, count);
    outputWriteIndex = (w + count) & ringMask;
    outputAvailable += count;
}
