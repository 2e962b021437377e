#pragma once

#include "ParamRecord.h"
#include "SynthesisMode.h"

#include <cstdint>

class HartleyTransform;

// Private state record of one Dravel engine. Built by Dravel::initialise, returned to silence by
// reset, freed by release. Everything but release runs on the engine's one thread at a time;
// reset, process, inputRequired and everything they call are real-time safe (no allocation,
// lock or system call).
//
// Letters: N = frameSize, K = lowBandBins, hop = hopSize. A per-channel field is an array of
// maxChannels buffer pointers of which entries 0 .. numChannels-1 are allocated.
struct DravelState
{
    static constexpr int maxChannels = 8;
    using ChannelBuffers = float* [maxChannels];

    // Returns the state to silence: rings, records, accumulators, phases and counters cleared,
    // freeze off, priming re-armed, speed and formant caches invalidated. Ratios are kept.
    void reset();

    // Frees every buffer and both transform plans and clears the pointers (skipping empty ones).
    // The caller then deletes the record. Not real-time safe.
    void release();

    // Runs analysis and synthesis on the buffered input, as many output hops as it allows (one
    // per call while frozen). Sets flush-to-zero and denormals-are-zero on the calling thread.
    // Returns outputAvailable.
    int process();

    // Frames to write before the next output hop can be made: 0 while frozen, 2N while priming,
    // otherwise a positive multiple of hop.
    int inputRequired();

    // Moves the next input hop and its records into the analysis ring and sets the frame records,
    // without advancing any stored index; false, doing nothing, when less than a hop is buffered.
    // The windowed frames are cut by analyseSpectrum, only for hops that are analysed: many hops
    // are moved and never analysed.
    bool analyseHop();

    // Cuts each channel's two windowed frames from the ring, then the transforms, magnitudes,
    // unit phasors, transient counters and phase increments of both bands. Channel by channel,
    // so each channel's frames go from cutting to spectrum while still in cache.
    void analyseSpectrum();

    // One channel's full-band and long windowed frames, from the ring analyseHop left.
    void cutFrames(int channel);

    // Pulls the phasors back to unit length once more than 80,000 hop samples have passed.
    void renormalisePhasors(ChannelBuffers& lowPrevious, ChannelBuffers& lowRunning, ChannelBuffers& previous,
                            ChannelBuffers& running);

    // One synthesis of both bands, added to the accumulators as the mode prescribes.
    void synthesiseFrame(SynthesisMode mode, bool isFrozen, ChannelBuffers& accumulators);

    // Per-bin synthesis of one band for every channel, then its inverse transform.
    void synthesiseBand(SynthesisMode mode, ChannelBuffers& plainMagnitudes, ChannelBuffers& warpedMagnitudes,
                        ChannelBuffers& running, ChannelBuffers& increments, ChannelBuffers& output,
                        const std::uint8_t* counters, int bins, int halfSize, int binsToSynthesise,
                        const HartleyTransform& plan, bool isFrozen);

    // Moves the spectral envelope of both bands by formantFactor, per channel.
    void warpFormants();

    // Resamples the first hop of the accumulators into the output ring at the per-frame pitch.
    void resampleOutput();

    // Writes count output frames, a[i] + (a[i + 1] - a[i]) f per channel with i = sourceIndex[j]
    // and f = fraction[j], into the output ring.
    void writeResampled(const int* sourceIndex, const float* fraction, int count);

    // Appends frames of silence whose records are invalid (they produce no output), carrying the
    // current speed and pitch ratios; inputBuffered grows by the same count.
    void appendSilence(int frames);

    // True when one more output hop could overfill the output ring.
    bool outputRingNearlyFull() const;

    std::int32_t samplesSinceRenormalise = 0;
    float sampleRate = 0.0f;
    std::int32_t quality = 0;
    std::int32_t frameSize = 0;
    std::int32_t longFrameSize = 0;
    std::int32_t longFrameMask = 0;
    std::int32_t halfFrameSize = 0;
    std::int32_t halfLongFrameSize = 0;
    float formantFactor = 1.0f;
    std::int32_t hopSize = 0;
    float synthesisGain = 0.0f;
    float overlap = 0.0f;
    std::int32_t analysisWriteIndex = 0;
    double resamplerPosition = 0.0;
    float currentPitch = 1.0f;
    float pitchRatio = 1.0f;
    double stretchAccumulator = 0.0;
    std::uint8_t frozen = 0;
    std::uint8_t freezeRequested = 0;
    float hopSpeed = 1.0f;
    float speedRatio = 1.0f;
    float pitchCache = -10003.0f;
    float scale = 1.0f;
    float speedCache = -10003.0f;
    float formantCache = -10003.0f;
    std::int32_t inputBuffered = 0;
    std::int32_t inputWriteIndex = 0;
    std::int32_t inputReadIndex = 0;
    std::int32_t outputAvailable = 0;
    std::int32_t outputWriteIndex = 0;
    std::int32_t outputReadIndex = 0;
    std::int32_t ringSize = 65536;
    std::int32_t ringMask = 65535;
    ChannelBuffers analysisRing = {};
    ChannelBuffers synthesisAccumulator = {};
    ChannelBuffers frame = {};
    ChannelBuffers synthesisFrame = {};
    float* bandScratch = nullptr;
    ChannelBuffers magnitude = {};
    ChannelBuffers phaseIncrement = {};
    ChannelBuffers previousPhasor = {};
    ChannelBuffers runningPhasor = {};
    float* previousEnergy = nullptr;
    std::uint8_t* transientCount = nullptr;
    ChannelBuffers warpedMagnitude = {};
    ChannelBuffers outputRing = {};
    ChannelBuffers inputRing = {};
    ParamRecord* inputRecords = nullptr;
    ParamRecord* analysisRecords = nullptr;
    ParamRecord* frameRecords = nullptr;
    std::int32_t lowBandBins = 0;
    ChannelBuffers longFrame = {};
    ChannelBuffers lowPhasor = {};
    ChannelBuffers longSynthesisFrame = {};
    float* lowBandScratch = nullptr;
    ChannelBuffers lowMagnitude = {};
    ChannelBuffers lowPhaseIncrement = {};
    ChannelBuffers lowPreviousPhasor = {};
    ChannelBuffers lowRunningPhasor = {};
    float* lowPreviousEnergy = nullptr;
    std::uint8_t* lowTransientCount = nullptr;
    ChannelBuffers lowWarpedMagnitude = {};
    float* transientThreshold = nullptr;
    float* envelopeCoefficient = nullptr;
    float thresholdHigh = 0.0f;
    float thresholdLow = 0.0f;
    float thresholdKneeHz = 0.0f;
    float magnitudeEpsilon = 1e-30f;
    std::int32_t primingCountdown = 0;
    float* crossoverWeight = nullptr;
    float* analysisWindow = nullptr;
    float* synthesisWindow = nullptr;
    float* longAnalysisWindow = nullptr;
    float* longSynthesisWindow = nullptr;
    HartleyTransform* transform = nullptr;
    HartleyTransform* longTransform = nullptr;
    std::int32_t numChannels = 0;
    // Last answer of inputRequired, -1 when stale. Its inputs (accumulator, frame records,
    // priming countdown) change only inside process and reset, so clients asking before every
    // write do not repeat the scheduling arithmetic.
    std::int32_t inputRequiredCache = -1;
    // 1 when frameRecords[0 .. 2 hop - 1] share one speed and one pitch, as analyseHop last found
    // them (0 after reset): the stretch sums then add one quotient over and over, which has an
    // exact closed form that skips the long chain of dependent additions.
    std::uint8_t uniformRatios = 0;
    // The formant factor warpedMagnitude and lowWarpedMagnitude were last warped with (and
    // bandScratch holds the envelope of), or 0 when the magnitudes changed since: every analysis
    // and reset clear it, code that writes the magnitudes directly must too.
    float warpedFactor = 0.0f;
    // Spectral envelopes of up to envelopeLaneCount channels, interleaved bin by bin (N/2 x 4),
    // so the recursive smoothing of the formant warp runs one channel per vector lane.
    static constexpr int envelopeLaneCount = 4;
    float* envelopeLanes = nullptr;
};
