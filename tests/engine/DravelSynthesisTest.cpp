/*
 * Exercises DravelState's synthesis and analysis stages directly: synthesiseFrame in several
 * modes, warpFormants, renormalisePhasors, resampleOutput, and the phasors and transient counters
 * that analysis leaves behind. The fixture primes a mono engine with one process call, and each
 * test then overwrites the accumulator, counters, phasors or records before calling one stage.
 * Results are compared with values computed from the same state, so only the stage under test
 * decides the outcome. Complex arrays keep real parts in the first half and imaginary parts offset
 * by the bin count.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using enginetest::makeTones;

// An engine that has analysed a few hops of a harmonic tone, so every spectral buffer holds real values.
class DravelSynthesis : public testing::Test
{
protected:
    // One process call over 8192 frames fills the analysis buffers; a failed ASSERT here ends only
    // this helper, not the calling test.
    void prepare(int quality)
    {
        engine = std::make_unique<Dravel>();
        engine->initialise(44100, 1, quality);
        ASSERT_NE(engine->state, nullptr);
        const std::vector<float> voice = enginetest::makeVoice(180.0, 900.0, 300.0, 44100.0, 8192);
        ASSERT_EQ(engine->writeInput(voice.data(), 8192, 0), 0);
        ASSERT_GT(engine->process(), 0);
    }

    DravelState& state()
    {
        return *engine->state;
    }

    // Copies channel 0's longFrameSize accumulator samples.
    std::vector<float> accumulator()
    {
        return std::vector<float>(state().synthesisAccumulator[0],
                                  state().synthesisAccumulator[0] + state().longFrameSize);
    }

    void setAccumulator(float value)
    {
        std::fill(state().synthesisAccumulator[0], state().synthesisAccumulator[0] + state().longFrameSize,
                  value);
    }

    // One byte per bin: halfFrameSize full-band counters and lowBandBins low-band counters.
    void setCounters(std::uint8_t value)
    {
        std::memset(state().transientCount, value, static_cast<std::size_t>(state().halfFrameSize));
        std::memset(state().lowTransientCount, value, static_cast<std::size_t>(state().lowBandBins));
    }

    std::unique_ptr<Dravel> engine;
};

struct GainCase
{
    int quality;
    float hopSpeed;
    float gain;
};

TEST_F(DravelSynthesis, AddScaledAddsWithoutShiftAtASpeedDependentGain)
{
    // The gain falls slightly as hopSpeed rises and is lower at quality 0; for example, quality 1
    // gives 1.41 at speed 1 and 1.3727 at speed 4.
    const GainCase cases[] = {
        {1, 1.0f, 1.41f}, {1, 2.0f, 1.3930f}, {1, 4.0f, 1.3727f},
        {0, 1.0f, 1.19f}, {0, 2.0f, 1.1692f}, {0, 4.0f, 1.1444f},
    };
    for (const GainCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", speed " << c.hopSpeed);
        prepare(c.quality);
        // Counters at 0 make every bin take its analysis phasor, so repeated syntheses agree.
        setCounters(0);
        state().currentPitch = 1.0f;

        // shiftAdd over zeros yields just the new frame, which serves as the reference.
        setAccumulator(0.0f);
        state().synthesiseFrame(SynthesisMode::shiftAdd, false, state().synthesisAccumulator);
        const std::vector<float> plain = accumulator();

        const float offset = 0.25f;
        setAccumulator(offset);
        state().hopSpeed = c.hopSpeed;
        // addScaled must add gain times that same frame onto the 0.25 offset, without shifting it.
        state().synthesiseFrame(SynthesisMode::addScaled, false, state().synthesisAccumulator);
        const std::vector<float> scaled = accumulator();

        const float peak = std::fabs(*std::max_element(
            plain.begin(), plain.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
        ASSERT_GT(peak, 1e-3f);
        for (std::size_t i = 0; i < plain.size(); ++i)
            ASSERT_NEAR(scaled[i], offset + c.gain * plain[i], 2e-4f * peak) << i;
    }
}

TEST_F(DravelSynthesis, ResetPhasesOnlyAddsNothingAndRestartsTransientBins)
{
    prepare(1);
    // Counters at 3 everywhere except bins 4, 5 and 31, which are set to 0.
    setCounters(3);
    const int half = state().halfFrameSize;
    for (int k : {4, 5, 31})
        state().transientCount[k] = 0;
    setAccumulator(0.5f);
    state().synthesiseFrame(SynthesisMode::resetPhasesOnly, false, state().synthesisAccumulator);
    for (float x : accumulator())
        ASSERT_EQ(x, 0.5f);
    for (int k : {4, 5, 31})
    {
        // Bins whose counter is 0 have both parts of the running phasor restarted from the phase
        // increment.
        EXPECT_EQ(state().runningPhasor[0][k], state().phaseIncrement[0][k]) << k;
        EXPECT_EQ(state().runningPhasor[0][k + half], state().phaseIncrement[0][k + half]) << k;
    }
}

TEST_F(DravelSynthesis, ShiftAddTransientsWithoutTransientsOnlyShifts)
{
    prepare(1);
    // Counters at 7 everywhere, so no bin counts as a transient.
    setCounters(7);
    const int size = state().longFrameSize;
    const int hop = state().hopSize;
    for (int i = 0; i < size; ++i)
        state().synthesisAccumulator[0][i] = static_cast<float>(i);
    state().synthesiseFrame(SynthesisMode::shiftAddTransients, false, state().synthesisAccumulator);
    // The ramp shifts left by one hop and the tail fills with zeros; for example, sample 0 becomes
    // hop and the last hop of samples becomes 0.
    for (int i = 0; i < size; ++i)
        ASSERT_NEAR(state().synthesisAccumulator[0][i], i + hop < size ? static_cast<float>(i + hop) : 0.0f,
                    1e-6f)
            << i;
}

TEST_F(DravelSynthesis, FormantWarpReadsTheEnvelopeWithinEachBand)
{
    prepare(1);
    const int half = state().halfFrameSize;
    const int lowBins = state().lowBandBins;
    // Smooth synthetic magnitudes replace the analysed ones so the expected values are easy to
    // compute.
    for (int k = 0; k < half; ++k)
        state().magnitude[0][k] = 1.0f + 0.5f * std::sin(static_cast<float>(k) / 7.0f);
    for (int k = 0; k < lowBins; ++k)
        state().lowMagnitude[0][k] = 1.0f + 0.5f * std::cos(static_cast<float>(k) / 5.0f);

    for (float factor : {4.0f, 2.0f, 0.5f, 0.8f})
    {
        SCOPED_TRACE(factor);
        state().formantFactor = factor;
        state().warpFormants();
        // warpFormants leaves the spectral envelope in bandScratch, floored at 0.01.
        const float* envelope = state().bandScratch;
        for (int k = 0; k < half; ++k)
        {
            ASSERT_TRUE(std::isfinite(envelope[k])) << k;
            ASSERT_GE(envelope[k], 0.01f) << k;
        }
        // Interpolates the envelope linearly between neighbouring bins, and returns 0.01 at or
        // past the bound; bounds of half - 1 and lowBins - 1 keep i + 1 in range.
        auto readAt = [&](float x, int bound)
        {
            const int i = static_cast<int>(x);
            return i < bound ? envelope[i] + (envelope[i + 1] - envelope[i]) * (x - static_cast<float>(i))
                             : 0.01f;
        };
        for (int k = 0; k < half; ++k)
        {
            const float x = static_cast<float>(k) * factor;
            // Each warped bin is its magnitude divided by its own envelope, times the envelope
            // read at k * factor.
            const float expected = state().magnitude[0][k] / envelope[k] * readAt(x, half - 1);
            ASSERT_NEAR(state().warpedMagnitude[0][k], expected, 1e-5f * std::fabs(expected) + 1e-7f) << k;
        }
        // The low band stops at its own last bin, not at the full band's, so with a factor of 2 or more
        // its upper bins fall back to 0.01 although the envelope reaches further.
        int floored = 0;
        for (int k = 0; k < lowBins; ++k)
        {
            // Low-band bins are twice as fine, so they read the envelope at half the position and
            // divide by envelope[k >> 1].
            const float x = static_cast<float>(k) * factor * 0.5f;
            const float expected = state().lowMagnitude[0][k] / envelope[k >> 1] * readAt(x, lowBins - 1);
            ASSERT_NEAR(state().lowWarpedMagnitude[0][k], expected, 1e-5f * std::fabs(expected) + 1e-7f) << k;
            if (static_cast<int>(x) >= lowBins - 1)
                ++floored;
        }
        // Only factors of 2 or more reach the low band's last bin; 0.5 and 0.8 are not checked for
        // floored bins.
        if (factor >= 2.0f)
        {
            EXPECT_GT(floored, 0);
        }
    }
}

TEST_F(DravelSynthesis, RenormalisationRunsOncePastItsPeriodAndStopsAtThePitchCut)
{
    prepare(1);
    const int half = state().halfFrameSize;
    const int lowBins = state().lowBandBins;
    state().currentPitch = 2.0f;
    // Sets every phasor to equal components, giving a length of 1.2√2 for running phasors and
    // 0.9√2 for previous ones, so a normalised bin shows as length 1.
    auto stretch = [&]
    {
        for (int k = 0; k < 2 * half; ++k)
        {
            state().runningPhasor[0][k] = 1.2f;
            state().previousPhasor[0][k] = 0.9f;
        }
        for (int k = 0; k < 2 * lowBins; ++k)
        {
            state().lowRunningPhasor[0][k] = 1.2f;
            state().lowPreviousPhasor[0][k] = 0.9f;
        }
    };
    stretch();
    // One hop short of 80000: the first call only advances the counter by 256 and normalises
    // nothing.
    state().samplesSinceRenormalise = 80000 - 256;
    state().renormalisePhasors(state().lowPreviousPhasor, state().lowRunningPhasor, state().previousPhasor,
                               state().runningPhasor);
    EXPECT_EQ(state().samplesSinceRenormalise, 80000);
    EXPECT_EQ(state().runningPhasor[0][3], 1.2f);

    state().renormalisePhasors(state().lowPreviousPhasor, state().lowRunningPhasor, state().previousPhasor,
                               state().runningPhasor);
    // The next call passes the period, so it renormalises and clears the counter.
    EXPECT_EQ(state().samplesSinceRenormalise, 0);
    auto length = [](const float* phasor, int k, int offset)
    { return std::hypot(phasor[k], phasor[k + offset]); };
    // With currentPitch 2, bins from half the band upward keep their stretched length.
    const int cut = half / 2;
    for (int k = 0; k < half; ++k)
    {
        const double expected = k < cut ? 1.0 : 1.2 * std::sqrt(2.0);
        ASSERT_NEAR(length(state().runningPhasor[0], k, half), expected, 1e-5) << k;
        ASSERT_NEAR(length(state().previousPhasor[0], k, half), k < cut ? 1.0 : 0.9 * std::sqrt(2.0), 1e-5)
            << k;
    }
    // Every low-band bin is normalised regardless of the cut.
    for (int k = 0; k < lowBins; ++k)
    {
        ASSERT_NEAR(length(state().lowRunningPhasor[0], k, lowBins), 1.0, 1e-5) << k;
        ASSERT_NEAR(length(state().lowPreviousPhasor[0], k, lowBins), 1.0, 1e-5) << k;
    }
}

// frames is the expected output count for one hop at this pitch step, or 0 when records are not
// valid.
struct ResampleCase
{
    float pitch;
    std::uint8_t valid;
    int frames;
};

// With a ramp in the accumulator every output frame shows the position it was read at.
TEST_F(DravelSynthesis, ResamplerReadsTheFirstHopAtThePitchStep)
{
    prepare(1);
    // The count is 256 / pitch rounded up: 1.5 gives 171 (0, 1.5, …, 255) and 4 gives 64.
    const ResampleCase cases[] = {{1.0f, 1, 256},   {0.5f, 1, 512}, {1.5f, 1, 171}, {4.0f, 1, 64},
                                  {0.25f, 1, 1024}, {1.0f, 0, 0},   {0.5f, 0, 0}};
    for (const ResampleCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << ", valid " << static_cast<int>(c.valid));
        for (int i = 0; i < state().longFrameSize; ++i)
            state().synthesisAccumulator[0][i] = static_cast<float>(i);
        // Every record gets the same pitch, so one step applies across the whole hop.
        for (int i = 0; i < state().frameSize; ++i)
            state().frameRecords[i] = ParamRecord{1.0f, c.pitch, c.valid};
        state().resamplerPosition = 0.0;
        state().outputAvailable = 0;
        // Starting six frames before the end of the 65536-frame ring makes the writes wrap, hence
        // the & 65535 masks.
        state().outputWriteIndex = 65530;

        state().resampleOutput();
        EXPECT_EQ(state().outputAvailable, c.frames);
        EXPECT_EQ(state().outputWriteIndex, (65530 + c.frames) & 65535);
        // The read position must end at or just past one hop, less than one step beyond it.
        EXPECT_GE(state().resamplerPosition, 256.0);
        EXPECT_LT(state().resamplerPosition, 256.0 + c.pitch);
        for (int j = 0; j < c.frames; ++j)
            ASSERT_FLOAT_EQ(state().outputRing[0][(65530 + j) & 65535], static_cast<float>(j) * c.pitch) << j;
    }
}

TEST(DravelAnalysis, PhasorsAreUnitToTheReciprocalEstimate)
{
    Dravel engine;
    engine.initialise(44100, 2, 1);
    ASSERT_NE(engine.state, nullptr);
    const std::vector<float> material = makeTones({523.0, 2750.0}, 44100.0, 4096);
    ASSERT_EQ(engine.writeInput(material.data(), 4096, 0), 0);
    ASSERT_GT(engine.process(), 0);
    const DravelState& s = *engine.state;
    // Each phasor must be unit length to within 1.5 / 4096; bins below 1e-4 magnitude are skipped,
    // and more than 100 must be checked.
    const double bound = 1.5 / 4096.0 + 1e-6;
    int checked = 0;
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < s.halfFrameSize; ++k)
            if (s.magnitude[c][k] > 1e-4f)
            {
                ASSERT_NEAR(std::hypot(s.frame[c][k], s.frame[c][k + s.halfFrameSize]), 1.0, bound) << k;
                ++checked;
            }
        for (int k = 0; k < s.lowBandBins; ++k)
            if (s.lowMagnitude[c][k] > 1e-4f)
            {
                ASSERT_NEAR(std::hypot(s.lowPhasor[c][k], s.lowPhasor[c][k + s.lowBandBins]), 1.0, bound)
                    << k;
                ++checked;
            }
    }
    EXPECT_GT(checked, 100);
}

TEST(DravelAnalysis, TransientCountersSaturateAndRestartOnSilenceAndOnsets)
{
    Dravel engine;
    engine.initialise(44100, 1, 1);
    ASSERT_NE(engine.state, nullptr);
    const DravelState& s = *engine.state;
    const std::vector<float> tone = makeTones({440.0}, 44100.0, 2048 + 300 * 256);
    const std::vector<float> silence(4096, 0.0f);
    const int toneBin = 10;    // 440 Hz at 43.07 Hz per full-band bin
    const int lowToneBin = 20; // and at 21.53 Hz per low-band bin
    // A whole ring of mono frames, so every readOutput can take all that is available.
    std::vector<float> sink(65536);
    // Write, process and read out, so output never backs up while hundreds of hops are fed.
    auto write = [&](const float* frames, int count)
    {
        ASSERT_EQ(engine.writeInput(frames, count, 0), 0);
        const int available = engine.process();
        ASSERT_EQ(engine.readOutput(sink.data(), available), 0);
    };

    // After silence every full-band counter is 0.
    write(silence.data(), 2048);
    for (int k = 0; k < s.halfFrameSize; ++k)
        ASSERT_EQ(s.transientCount[k], 0) << k;

    write(tone.data(), 2048);
    // 300 hops of a steady tone push both counters at its bins to the 255 ceiling.
    for (int hop = 0; hop < 300; ++hop)
        write(tone.data() + 2048 + 256 * hop, 256);
    EXPECT_EQ(s.transientCount[toneBin], 255);
    EXPECT_EQ(s.lowTransientCount[lowToneBin], 255);

    // 4096 frames of silence bring both counters back to 0.
    write(silence.data(), 4096);
    EXPECT_EQ(s.transientCount[toneBin], 0);
    EXPECT_EQ(s.lowTransientCount[lowToneBin], 0);
}

} // namespace
