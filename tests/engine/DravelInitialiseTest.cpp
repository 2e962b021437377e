/*
 * Checks what Dravel::initialise derives from a sample rate, channel count and quality by reading
 * DravelState fields directly after each call. Each rate falls into a size class that fixes the
 * frame size N and a base rate. The ratio scale = sampleRate / baseRate multiplies the transient
 * thresholds, while the bin counts of the crossover and threshold tables stay fixed within a
 * class. The tests also cover what setSampleRate rebuilds, what reset clears and keeps, and the
 * fact that refused arguments leave a null state, on which every call reports ErrorNotInitialised.
 * Each test builds its own engine, so no state carries over between tests.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Expected results for one sample rate: frame size N, the base rate that scale divides by, the
// first zero-weight crossover bin K, the last bin with full weight, and the first bin where the
// quality-1 threshold reaches its low value.
struct SizeClass
{
    int sampleRate;
    int frameSize;
    int baseRate;
    int lowBandBins;
    // Last bin whose crossover weight is exactly 1.0, so the run of leading ones is crossoverStart
    // + 1 long.
    int crossoverStart;
    int kneeBin; // quality 1
};

// Both ends of every class: the derived bin counts must not move inside a class.
const SizeClass sizeClasses[] = {
    {32000, 1024, 44100, 56, 36, 37},   {44100, 1024, 44100, 56, 36, 37},
    {48000, 1024, 44100, 56, 36, 37},   {48001, 2048, 64000, 80, 50, 51},
    {87999, 2048, 64000, 80, 50, 51},   {88000, 4096, 96000, 104, 68, 68},
    {191999, 4096, 96000, 104, 68, 68}, {192000, 4096, 192000, 52, 34, 34},
    {196000, 4096, 192000, 52, 34, 34},
};

// Linear search with exact float equality. It returns length when nothing matches, so a missing
// value shows up in a failure as the table length rather than as a bin.
int firstIndexEqualTo(const float* table, int length, float value)
{
    for (int i = 0; i < length; ++i)
        if (table[i] == value)
            return i;
    return length;
}

TEST(DravelInitialise, SizeClassesAtTheBoundaryRates)
{
    for (const SizeClass& expected : sizeClasses)
    {
        SCOPED_TRACE(expected.sampleRate);
        Dravel engine;
        // Quality 1 is the setting that gives overlap 4 and hop N/4 in the checks below.
        engine.initialise(expected.sampleRate, 2, 1);
        ASSERT_NE(engine.state, nullptr);
        const DravelState& s = *engine.state;
        const int n = expected.frameSize;
        // For example, 32000 / 44100 ≈ 0.7256 at the bottom of the first class, and 48001 / 64000
        // ≈ 0.75 at the bottom of the second.
        const float scale = static_cast<float>(expected.sampleRate) / static_cast<float>(expected.baseRate);

        EXPECT_EQ(s.frameSize, n);
        EXPECT_EQ(s.halfFrameSize, n / 2);
        EXPECT_EQ(s.longFrameSize, 2 * n);
        EXPECT_EQ(s.halfLongFrameSize, n);
        // The mask works as a modulo only because 2N is a power of two in every class (2048, 4096
        // or 8192).
        EXPECT_EQ(s.longFrameMask, 2 * n - 1);
        EXPECT_EQ(s.hopSize, n / 4);
        EXPECT_EQ(s.overlap, 4.0f);
        // Gain is 2 / N / overlap; with N = 1024 and overlap 4, that is 2 / 1024 / 4 =
        // 0.00048828125.
        EXPECT_FLOAT_EQ(s.synthesisGain, 2.0f / static_cast<float>(n) / 4.0f);
        EXPECT_FLOAT_EQ(s.scale, scale);
        EXPECT_EQ(s.sampleRate, static_cast<float>(expected.sampleRate));
        // The ring size does not depend on the rate or the class.
        EXPECT_EQ(s.ringSize, 65536);
        EXPECT_EQ(s.ringMask, 65535);
        EXPECT_EQ(s.numChannels, 2);
        EXPECT_EQ(s.lowBandBins, expected.lowBandBins);

        // Weights stay 1.0 through the crossover start, fall strictly inside the band, and vanish from K.
        const float* w = s.crossoverWeight;
        const int k = expected.lowBandBins;
        int leadingOnes = 0;
        // The n bound stops the count at the table end if every weight were 1.0.
        while (leadingOnes < n && w[leadingOnes] == 1.0f)
            ++leadingOnes;
        EXPECT_EQ(leadingOnes, expected.crossoverStart + 1);
        for (int j = expected.crossoverStart + 1; j < k; ++j)
        {
            EXPECT_LT(w[j], w[j - 1]) << j;
            EXPECT_GT(w[j], 0.0f) << j;
        }
        EXPECT_EQ(firstIndexEqualTo(w, n, 0.0f), k);
        for (int j = k; j < n; ++j)
            ASSERT_EQ(w[j], 0.0f) << j;

        // Thresholds scale with the size class and fall from high to low up to the knee bin.
        EXPECT_FLOAT_EQ(s.thresholdHigh, 3.7f * scale);
        EXPECT_FLOAT_EQ(s.thresholdLow, 1.4f * scale);
        EXPECT_FLOAT_EQ(s.thresholdKneeHz, 1600.0f * scale);
        const float* t = s.transientThreshold;
        EXPECT_EQ(t[0], s.thresholdHigh);
        // The search runs over only the first N/2 bins, the extent of the threshold table that
        // these checks cover.
        EXPECT_EQ(firstIndexEqualTo(t, n / 2, s.thresholdLow), expected.kneeBin);
        for (int i = 1; i < expected.kneeBin; ++i)
            EXPECT_LT(t[i], t[i - 1]) << i;
        for (int i = expected.kneeBin; i < n / 2; ++i)
            ASSERT_EQ(t[i], s.thresholdLow) << i;

        // Right after initialise, the engine asks for one long frame (2N) of input and has no
        // output yet.
        EXPECT_EQ(engine.getInputRequired(), 2 * n);
        EXPECT_EQ(engine.getNumOutputAvailable(), 0);
        EXPECT_EQ(engine.getNumChannels(), 2);
    }
}

// Quality 0 sets overlap 2, hop N/2, a gain of 2 / N / 2, and thresholds of 4.0, 1.7 and 1500 Hz
// times the scale.
TEST(DravelInitialise, QualityZeroHalvesTheOverlap)
{
    struct Case
    {
        int sampleRate;
        int frameSize;
        float scale;
        int kneeBin;
    };
    // The knee bins again match rounding down kneeHz · N / baseRate: 1500 · 1024 / 44100 ≈ 34.83
    // gives 34, and 1500 · 4096 / 96000 = 64 exactly.
    const Case cases[] = {
        {44100, 1024, 1.0f, 34},
        {48001, 2048, 48001.0f / 64000.0f, 48},
        {96000, 4096, 1.0f, 64},
        {196000, 4096, 196000.0f / 192000.0f, 32},
    };
    for (const Case& expected : cases)
    {
        SCOPED_TRACE(expected.sampleRate);
        Dravel engine;
        engine.initialise(expected.sampleRate, 1, 0);
        ASSERT_NE(engine.state, nullptr);
        const DravelState& s = *engine.state;
        EXPECT_EQ(s.quality, 0);
        EXPECT_EQ(s.overlap, 2.0f);
        EXPECT_EQ(s.hopSize, expected.frameSize / 2);
        EXPECT_FLOAT_EQ(s.synthesisGain, 2.0f / static_cast<float>(expected.frameSize) / 2.0f);
        EXPECT_FLOAT_EQ(s.thresholdHigh, 4.0f * expected.scale);
        EXPECT_FLOAT_EQ(s.thresholdLow, 1.7f * expected.scale);
        EXPECT_FLOAT_EQ(s.thresholdKneeHz, 1500.0f * expected.scale);
        EXPECT_EQ(s.transientThreshold[0], s.thresholdHigh);
        EXPECT_EQ(firstIndexEqualTo(s.transientThreshold, expected.frameSize / 2, s.thresholdLow),
                  expected.kneeBin);
        // The input requirement is 2N whatever the quality.
        EXPECT_EQ(engine.getInputRequired(), 2 * expected.frameSize);
    }
}

// At 44100 Hz N is 1024, K is 56 and the crossover band runs from bin 36 to bin 56.
TEST(DravelInitialise, TablesAt44100)
{
    Dravel engine;
    engine.initialise(44100, 1, 1);
    ASSERT_NE(engine.state, nullptr);
    const DravelState& s = *engine.state;

    // Bin 46 lies midway between 36 and 56, where the weight is one half; bin 55, the last nonzero
    // bin, is already close to zero.
    EXPECT_NEAR(s.crossoverWeight[46], 0.5f, 1e-5f);
    EXPECT_NEAR(s.crossoverWeight[55], 0.00616f, 1e-4f);

    // The falling part starts just below 3.7 at bin 1 and ends just above 1.4 at bin 36, then
    // stays at exactly 1.4 from bin 37 through bin 511.
    EXPECT_NEAR(s.transientThreshold[1], 3.4327f, 1e-3f);
    EXPECT_NEAR(s.transientThreshold[18], 1.8194f, 1e-3f);
    EXPECT_NEAR(s.transientThreshold[36], 1.4134f, 1e-3f);
    EXPECT_EQ(s.transientThreshold[37], 1.4f);
    EXPECT_EQ(s.transientThreshold[511], 1.4f);

    // The coefficient for bin k follows exp(-π/2 · (0.35 + 0.65 · k / 512)) over the 512 bins of
    // N/2.
    EXPECT_NEAR(s.envelopeCoefficient[0], std::exp(-enginetest::pi / 2.0 * 0.35), 1e-5);
    EXPECT_NEAR(s.envelopeCoefficient[511], std::exp(-enginetest::pi / 2.0 * (0.35 + 0.65 * 511.0 / 512.0)),
                1e-4);
    // Strictly decreasing, so higher bins always get a smaller coefficient.
    for (int k = 1; k < 512; ++k)
        ASSERT_LT(s.envelopeCoefficient[k], s.envelopeCoefficient[k - 1]) << k;
}

// The rates 44100, 64000 and 96000 give N = 1024, 2048 and 4096. Both windows are sines sin(π i /
// (len − 1)), and the short synthesis window equals the analysis window sample for sample.
TEST(DravelInitialise, WindowsAndTheirSums)
{
    for (int rate : {44100, 64000, 96000})
    {
        SCOPED_TRACE(rate);
        Dravel engine;
        engine.initialise(rate, 1, 1);
        ASSERT_NE(engine.state, nullptr);
        const DravelState& s = *engine.state;
        const int n = s.frameSize;

        double shortSum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double expected = std::sin(enginetest::pi * i / (n - 1));
            ASSERT_NEAR(s.analysisWindow[i], expected, 2e-6) << i;
            ASSERT_EQ(s.synthesisWindow[i], s.analysisWindow[i]) << i;
            shortSum += static_cast<double>(s.analysisWindow[i]) * s.synthesisWindow[i];
        }
        double longSum = 0.0;
        for (int i = 0; i < 2 * n; ++i)
        {
            ASSERT_NEAR(s.longAnalysisWindow[i], std::sin(enginetest::pi * i / (2 * n - 1)), 2e-6) << i;
            longSum += static_cast<double>(s.longAnalysisWindow[i]) * s.longAnalysisWindow[i];
        }
        // A sum of sin² over len points is close to (len − 1) / 2, for example 511.5 for the short
        // window at N = 1024.
        EXPECT_NEAR(shortSum, (n - 1) / 2.0, 0.01);
        EXPECT_NEAR(longSum, (2 * n - 1) / 2.0, 0.01);

        // Twice the overlap at the same hop: the long synthesis window carries half the gain ratio.
        const double factor = shortSum / longSum * 0.5;
        // The end samples 0 and 2N − 1 are left out of the comparison.
        for (int i = 1; i < 2 * n - 1; ++i)
            ASSERT_NEAR(s.longSynthesisWindow[i], s.longAnalysisWindow[i] * factor, 1e-5) << i;
        // The long analysis window is about 1.0 at index N, so the synthesis sample there is about
        // the factor itself.
        EXPECT_NEAR(s.longSynthesisWindow[n], factor, 1e-5);
        if (n == 1024)
        {
            EXPECT_NEAR(s.longSynthesisWindow[n], 0.2499f, 1e-4f);
        }
    }
}

// The rates 31999 and 196001 lie one step outside the 32000..196000 span of the size classes; 9
// channels is one more than the 8 used elsewhere in these tests.
TEST(DravelInitialise, RefusedArgumentsLeaveNoState)
{
    struct Case
    {
        int sampleRate;
        int channels;
    };
    const Case cases[] = {{31999, 1}, {196001, 1}, {20000, 2}, {-44100, 2},
                          {44100, 0}, {44100, 9},  {44100, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
        Dravel engine;
        engine.initialise(c.sampleRate, c.channels, 1);
        EXPECT_EQ(engine.state, nullptr);

        float buffer[16] = {};
        EXPECT_EQ(engine.reset(), ErrorNotInitialised);
        EXPECT_EQ(engine.process(), ErrorNotInitialised);
        EXPECT_EQ(engine.flush(), ErrorNotInitialised);
        EXPECT_EQ(engine.getNumOutputAvailable(), ErrorNotInitialised);
        EXPECT_EQ(engine.getInputRequired(), ErrorNotInitialised);
        EXPECT_EQ(engine.readOutput(buffer, 0), ErrorNotInitialised);
        EXPECT_EQ(engine.writeInput(buffer, 1, 0), ErrorNotInitialised);
        // With no state, a null buffer still reports ErrorNotInitialised and not ErrorNullBuffer.
        EXPECT_EQ(engine.writeInput(nullptr, 1, 0), ErrorNotInitialised);
        EXPECT_EQ(engine.setPitchSemitones(1.0f), ErrorNotInitialised);
        EXPECT_EQ(engine.setPitchPercent(100.0f), ErrorNotInitialised);
        EXPECT_EQ(engine.setFormantSemitones(1.0f), ErrorNotInitialised);
        EXPECT_EQ(engine.setFormantPercent(100.0f), ErrorNotInitialised);
        EXPECT_EQ(engine.setSpeedPercent(50.0f), ErrorNotInitialised);
        EXPECT_EQ(engine.getNumChannels(), ErrorNotInitialised);
        // setFreeze returns nothing to check here; the call must simply be accepted without a
        // state.
        engine.setFreeze(true);
        // Without a state, setSampleRate returns 0 and does not create one.
        EXPECT_EQ(engine.setSampleRate(44100), 0);
        EXPECT_EQ(engine.state, nullptr);
    }
}

// Channels and quality survive the rebuild: at 96000 Hz the 4096 frame with quality 0 gives hop
// 2048 and an input requirement of 2 · 4096 = 8192.
TEST(DravelInitialise, SetSampleRateRebuildsWithNeutralParameters)
{
    Dravel engine;
    engine.initialise(44100, 3, 0);
    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    ASSERT_EQ(engine.setFormantSemitones(-3.0f), 0);
    ASSERT_EQ(engine.setSpeedPercent(50.0f), 0);

    EXPECT_EQ(engine.setSampleRate(96000), 0);
    ASSERT_NE(engine.state, nullptr);
    const DravelState& s = *engine.state;
    EXPECT_EQ(s.frameSize, 4096);
    EXPECT_EQ(s.numChannels, 3);
    EXPECT_EQ(s.quality, 0);
    EXPECT_EQ(s.hopSize, 2048);
    // The pitch, formant and speed set before the rebuild are gone; the ratios are back to 1 and
    // the caches back to -10003.
    EXPECT_EQ(s.pitchRatio, 1.0f);
    EXPECT_EQ(s.formantFactor, 1.0f);
    EXPECT_EQ(s.speedRatio, 1.0f);
    EXPECT_EQ(s.pitchCache, -10003.0f);
    EXPECT_EQ(s.formantCache, -10003.0f);
    EXPECT_EQ(s.speedCache, -10003.0f);
    EXPECT_EQ(engine.getInputRequired(), 8192);

    // A refused rate drops the state yet still returns 0. The following valid rate cannot bring it
    // back, because there is no state left to rebuild from.
    EXPECT_EQ(engine.setSampleRate(20000), 0);
    EXPECT_EQ(engine.state, nullptr);
    EXPECT_EQ(engine.getNumChannels(), ErrorNotInitialised);
    EXPECT_EQ(engine.process(), ErrorNotInitialised);
    EXPECT_EQ(engine.setSampleRate(44100), 0);
    EXPECT_EQ(engine.state, nullptr);
}

TEST(DravelInitialise, ResetReturnsToSilenceAndKeepsTheRatios)
{
    Dravel engine;
    engine.initialise(44100, 2, 1);
    ASSERT_NE(engine.state, nullptr);
    DravelState& s = *engine.state;
    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    ASSERT_EQ(engine.setFormantSemitones(-3.0f), 0);
    ASSERT_EQ(engine.setSpeedPercent(50.0f), 0);

    // 6000 frames exceed the 2048 needed, so process has a full long frame to work on.
    const std::vector<float> tone = enginetest::makeTones({440.0, 660.0}, 44100.0, 6000);
    ASSERT_EQ(engine.writeInput(tone.data(), 6000, 0), 0);
    ASSERT_GT(engine.process(), 0);
    engine.setFreeze(true);
    // A marker value, so the test can show that reset leaves this counter alone.
    s.samplesSinceRenormalise = 4321;
    const float pitch = s.pitchRatio;
    const float formant = s.formantFactor;

    EXPECT_EQ(engine.reset(), 0);
    EXPECT_EQ(s.frozen, 0);
    EXPECT_EQ(s.freezeRequested, 0);
    // The countdown restarts at 2N = 2048, matching the input requirement checked at the end.
    EXPECT_EQ(s.primingCountdown, 2048);
    EXPECT_EQ(s.inputBuffered, 0);
    EXPECT_EQ(s.inputReadIndex, 0);
    EXPECT_EQ(s.inputWriteIndex, 0);
    EXPECT_EQ(s.outputAvailable, 0);
    EXPECT_EQ(s.outputReadIndex, 0);
    EXPECT_EQ(s.outputWriteIndex, 0);
    EXPECT_EQ(s.analysisWriteIndex, 0);
    EXPECT_EQ(s.stretchAccumulator, 0.0);
    EXPECT_EQ(s.resamplerPosition, 0.0);
    EXPECT_EQ(s.samplesSinceRenormalise, 4321);
    EXPECT_EQ(s.pitchRatio, pitch);
    EXPECT_EQ(s.formantFactor, formant);
    // 0.5 comes from setSpeedPercent(50.0f) and survives the reset, as do the pitch and formant
    // ratios.
    EXPECT_EQ(s.speedRatio, 0.5f);
    EXPECT_EQ(s.currentPitch, pitch);
    // The pitch cache keeps the last semitone value of 5, while the speed and formant caches
    // return to -10003.
    EXPECT_EQ(s.pitchCache, 5.0f);
    EXPECT_EQ(s.speedCache, -10003.0f);
    EXPECT_EQ(s.formantCache, -10003.0f);

    // A cleared record is invalid yet still carries the current speed and pitch.
    auto cleared = [&](const ParamRecord& r) { return r.valid == 0 && r.speed == 0.5f && r.pitch == pitch; };
    // The ring holds 65536 frames, the analysis records 2N = 2048 and the frame records N = 1024.
    for (int i = 0; i < 65536; ++i)
    {
        ASSERT_TRUE(cleared(s.inputRecords[i])) << i;
        ASSERT_EQ(s.inputRing[0][i], 0.0f) << i;
        ASSERT_EQ(s.inputRing[1][i], 0.0f) << i;
    }
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE(cleared(s.analysisRecords[i])) << i;
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(cleared(s.frameRecords[i])) << i;

    EXPECT_EQ(engine.getInputRequired(), 2048);
    EXPECT_EQ(engine.getNumOutputAvailable(), 0);
}

} // namespace
