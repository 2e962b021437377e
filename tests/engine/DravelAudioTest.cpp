/*
 * Checks what the engine does to sound, mostly by rendering generated signals through
 * `renderThroughEngine` and measuring the result. The parameterised shift cases check the pitch of
 * each channel, its level and the output length. The identity cases check that neutral settings
 * return the input frame for frame. The single tests cover formant shifts, when a pitch change
 * takes effect, reset against a fresh engine, and recovery from non-finite input.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace enginetest;

// Block length, in frames, that `renderThroughEngine` works in.
constexpr int blockFrames = 512;

// The block index is ignored, so every block gets the same pitch, formant and speed.
SettingsForBlock constantSettings(float pitchSemitones, float formantSemitones, float speedPercent)
{
    return [=](int)
    {
        BlockSettings settings;
        settings.pitchSemitones = pitchSemitones;
        settings.formantSemitones = formantSemitones;
        settings.speedPercent = speedPercent;
        return settings;
    };
}

// The middle of a signal, where neither start-up nor the end of the material shows.
std::vector<float> middle(const std::vector<float>& mono, int length)
{
    // The length is clamped to the signal; for example, size 40000 and length 16384 start the
    // slice at (40000 - 16384) / 2 = 11808.
    const int size = static_cast<int>(mono.size());
    length = std::min(length, size);
    return slice(mono, (size - length) / 2, length);
}

struct ShiftCase
{
    int sampleRate;
    int channels;
    int quality;
    float speedPercent;
    float pitchSemitones;
    int frames;
};

// Builds names such as "44100Hz_1ch_q1_speed100_pitchminus7". Values are cut to whole numbers and
// the sign is spelled out, because gtest names allow only letters, digits and underscores.
std::string shiftName(const testing::TestParamInfo<ShiftCase>& info)
{
    const ShiftCase& c = info.param;
    auto number = [](float x)
    { return std::string(x < 0 ? "minus" : "") + std::to_string(static_cast<int>(std::fabs(x))); };
    return std::to_string(c.sampleRate) + "Hz_" + std::to_string(c.channels) + "ch_q" +
           std::to_string(c.quality) + "_speed" + number(c.speedPercent) + "_pitch" +
           number(c.pitchSemitones);
}

// gtest calls this to print a case's parameters when it fails.
void PrintTo(const ShiftCase& c, std::ostream* out)
{
    *out << c.sampleRate << " Hz, " << c.channels << " ch, quality " << c.quality << ", speed "
         << c.speedPercent << " %, pitch " << c.pitchSemitones << " st, " << c.frames << " frames";
}

class DravelShift : public testing::TestWithParam<ShiftCase>
{
};

// Each channel carries its own tone; every one must come out at its frequency times the pitch ratio,
// at its level, and the material must last its length over the speed.
TEST_P(DravelShift, ShiftsEveryChannelAndStretchesTime)
{
    const ShiftCase& c = GetParam();
    // Outside the band where the two resolutions cross over.
    const double tones[] = {300.0, 430.0, 560.0, 690.0, 1450.0, 1700.0, 1950.0, 2200.0};
    // Takes the first `channels` tones; the eight-channel case uses all of them.
    const std::vector<double> frequencies(tones, tones + c.channels);
    const double amplitude = 0.5;
    const std::vector<float> material = makeTones(frequencies, c.sampleRate, c.frames, amplitude);

    Dravel engine;
    engine.initialise(c.sampleRate, c.channels, c.quality);
    ASSERT_NE(engine.state, nullptr);
    // The engine's hop sets the tolerance on the output length.
    const int hop = engine.state->hopSize;
    const Rendering rendering = renderThroughEngine(engine, material, blockFrames,
                                                    constantSettings(c.pitchSemitones, 0.0f, c.speedPercent));
    ASSERT_TRUE(rendering.statusOk);
    ASSERT_TRUE(rendering.drained);
    ASSERT_TRUE(allFinite(rendering.output));

    const double speed = c.speedPercent / 100.0;
    const double pitch = std::pow(2.0, c.pitchSemitones / 12.0);
    const double length = static_cast<double>(rendering.output.size()) / c.channels;
    // The expected length is `frames` / speed, within hop/speed + hop/pitch + 2. For 44100 frames
    // at 200 % and -24 semitones (ratio 0.25) that is 22050, within hop/2 + 4 x hop + 2.
    EXPECT_NEAR(length, c.frames / speed, hop / speed + hop / pitch + 2.0);

    for (int channel = 0; channel < c.channels; ++channel)
    {
        SCOPED_TRACE(channel);
        // Only 16384 frames from the middle are measured, away from start-up and the end of the
        // material.
        const std::vector<float> steady = middle(channelOf(rendering.output, c.channels, channel), 16384);
        const double expected = frequencies[static_cast<std::size_t>(channel)] * pitch;
        // The search band runs from 0.7 x the lower to 1.4 x the higher of the input and expected
        // frequencies; 300 Hz shifted up 12 semitones searches 210 to 840 Hz for 600 Hz.
        const double low = std::min(expected, frequencies[static_cast<std::size_t>(channel)]) * 0.7;
        const double high = std::max(expected, frequencies[static_cast<std::size_t>(channel)]) * 1.4;
        EXPECT_NEAR(peakFrequency(steady, c.sampleRate, low, high), expected, 0.005 * expected);
        // Bins restarted at different moments of the onset may stay partly out of phase once the
        // synthesis runs ahead of the analysis, so only a lost or runaway level is an error here.
        const double level = rms(steady) * std::sqrt(2.0);
        EXPECT_GT(level, amplitude / 4.0);
        EXPECT_LT(level, amplitude * 2.0);
    }
}

// At 25 % the input is 22050 frames, so 88200 come out; at 400 % it is 88200 frames, so 22050 come
// out.
INSTANTIATE_TEST_SUITE_P(
    Cases, DravelShift,
    testing::Values(ShiftCase{44100, 1, 1, 100, 12, 44100}, ShiftCase{44100, 1, 1, 100, -7, 44100},
                    ShiftCase{44100, 1, 1, 50, 0, 44100}, ShiftCase{44100, 1, 1, 200, 0, 44100},
                    ShiftCase{44100, 2, 1, 200, -24, 44100}, ShiftCase{44100, 2, 1, 25, 7, 22050},
                    ShiftCase{44100, 2, 1, 400, 12, 88200}, ShiftCase{48000, 2, 0, 75, 3, 48000},
                    ShiftCase{96000, 2, 1, 150, -5, 96000}, ShiftCase{196000, 8, 1, 100, 5, 117600},
                    ShiftCase{32000, 1, 1, 100, -7, 32000}),
    shiftName);

// One channel per entry of `tones`.
struct IdentityCase
{
    int sampleRate;
    int quality;
    std::vector<double> tones; // a sweep takes the place of a tone given as 0
};

std::string identityName(const testing::TestParamInfo<IdentityCase>& info)
{
    return std::to_string(info.param.sampleRate) + "Hz_q" + std::to_string(info.param.quality);
}

void PrintTo(const IdentityCase& c, std::ostream* out)
{
    *out << c.sampleRate << " Hz, quality " << c.quality << ", " << c.tones.size() << " ch";
}

class DravelIdentity : public testing::TestWithParam<IdentityCase>
{
};

// Pitch 0 and speed 100 % give the input back frame for frame: output frame j is input frame j.
// Shorter than the phasors' renormalisation period, whose level step would fall inside a segment.
TEST_P(DravelIdentity, ReproducesTheInputFrameForFrame)
{
    const IdentityCase& c = GetParam();
    // 56000 frames per channel.
    const int frames = 56000;
    std::vector<std::vector<float>> channels;
    for (double tone : c.tones)
        channels.push_back(tone > 0.0 ? makeTones({tone}, c.sampleRate, frames)
                                      : makeSweep(150.0, 5000.0, c.sampleRate, frames));
    const int count = static_cast<int>(channels.size());

    Dravel engine;
    engine.initialise(c.sampleRate, count, c.quality);
    ASSERT_NE(engine.state, nullptr);
    const Rendering rendering = renderThroughEngine(engine, interleave(channels), blockFrames);
    ASSERT_TRUE(rendering.statusOk);
    ASSERT_TRUE(rendering.drained);
    // Neutral settings must give exactly as many frames as went in.
    ASSERT_EQ(rendering.output.size(), static_cast<std::size_t>(frames * count));
    for (int channel = 0; channel < count; ++channel)
    {
        SCOPED_TRACE(channel);
        const std::vector<float> out = channelOf(rendering.output, count, channel);
        const std::vector<float>& in = channels[static_cast<std::size_t>(channel)];
        // The residual, as `fittedResidualDb` measures it with 2048, must be under -45 dB, and the
        // RMS ratio within 5 % of one.
        EXPECT_LT(fittedResidualDb(out, in, 2048), -45.0);
        EXPECT_NEAR(rms(out) / rms(in), 1.0, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DravelIdentity,
    testing::Values(IdentityCase{44100, 1, {440.0, 1000.0, 0.0}}, IdentityCase{44100, 0, {440.0, 0.0}},
                    IdentityCase{32000, 1, {1000.0}}, IdentityCase{48001, 1, {700.0, 0.0}},
                    IdentityCase{96000, 1, {0.0, 2500.0}}, IdentityCase{196000, 1, {330.0, 0.0}}),
    identityName);

TEST(DravelAudio, FormantShiftMovesTheEnvelopeAndKeepsTheHarmonics)
{
    const double rate = 44100.0;
    const double fundamental = 120.0;
    const std::vector<float> voice = makeVoice(fundamental, 800.0, 250.0, rate, 44100);

    // Each shift renders a fresh mono engine and keeps the middle 16384 frames.
    auto render = [&](float formantSemitones)
    {
        Dravel engine;
        engine.initialise(44100, 1, 1);
        const Rendering rendering =
            renderThroughEngine(engine, voice, blockFrames, constantSettings(0.0f, formantSemitones, 100.0f));
        EXPECT_TRUE(rendering.statusOk);
        EXPECT_TRUE(allFinite(rendering.output));
        return middle(rendering.output, 16384);
    };
    auto levelDb = [&](const std::vector<float>& x, double hz)
    { return 20.0 * std::log10(toneAmplitude(x, rate, hz)); };

    // The resonance sits at harmonic 7 (840 Hz). Moved up, a harmonic above it gains on harmonic 7;
    // moved down, one below it does.
    struct Case
    {
        float shift;
        double comparedHz;
        double minimumGainDb;
    };
    // For +12 the 1560 Hz harmonic (13) must gain at least 10 dB on 840 Hz. For +5 the 1080 Hz
    // harmonic (9) must gain at least 3 dB. For -12 the 360 Hz harmonic (3) must gain at least 10
    // dB.
    const Case cases[] = {{12.0f, 1560.0, 10.0}, {5.0f, 1080.0, 3.0}, {-12.0f, 360.0, 10.0}};
    const std::vector<float> plain = render(0.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shift);
        const std::vector<float> shifted = render(c.shift);
        // The fundamental and harmonics 4 and 13 must stay within 0.5 % of where they were, so the
        // shift moves the envelope and not the pitch.
        EXPECT_NEAR(peakFrequency(shifted, rate, 100.0, 140.0), fundamental, 0.005 * fundamental);
        EXPECT_NEAR(peakFrequency(shifted, rate, 460.0, 500.0), 4 * fundamental, 0.005 * 4 * fundamental);
        EXPECT_NEAR(peakFrequency(shifted, rate, 1540.0, 1580.0), 13 * fundamental, 0.005 * 13 * fundamental);

        // The gain is the change in a harmonic's level relative to 840 Hz. If 1560 Hz sits 20 dB
        // under 840 Hz before the shift and 5 dB under it after, the gain is 15 dB.
        const double before = levelDb(plain, c.comparedHz) - levelDb(plain, 840.0);
        const double after = levelDb(shifted, c.comparedHz) - levelDb(shifted, 840.0);
        EXPECT_GT(after - before, c.minimumGainDb);
    }
}

TEST(DravelAudio, PitchChangeAppliesFromTheNextFrameWritten)
{
    const int rate = 44100;
    // The pitch goes up an octave at input frame 30000 of 50000.
    const int change = 30000;
    const std::vector<float> tone = makeTones({440.0}, rate, 50000);
    Dravel engine;
    engine.initialise(rate, 1, 1);
    ASSERT_NE(engine.state, nullptr);

    std::vector<float> output;
    int position = 0;
    bool shifted = false;
    while (position < 50000)
    {
        if (!shifted && position >= change)
        {
            // Chunks are cut so that one ends exactly at the change, so the setter runs between
            // those two writes.
            ASSERT_EQ(position, change);
            ASSERT_EQ(engine.setPitchSemitones(12.0f), 0);
            shifted = true;
        }
        // Chunks that end exactly at the change, written just in time as the engine asks.
        int count = engine.getInputRequired();
        if (!shifted)
            count = std::min(count, change - position);
        count = std::min(count, 50000 - position);
        ASSERT_EQ(engine.writeInput(tone.data() + position, count, 0), 0);
        position += count;
        // Everything that `process` reports ready is read out at once, so output frames keep pace
        // with input.
        const int available = engine.process();
        std::vector<float> block(static_cast<std::size_t>(available));
        ASSERT_EQ(engine.readOutput(block.data(), available), 0);
        output.insert(output.end(), block.begin(), block.end());
    }
    // The output must reach past change + 4000 so that the second window exists.
    ASSERT_GT(static_cast<int>(output.size()), change + 4000);
    // The window before the change (28100 to 29900) must be 440 Hz and the window after it (31800
    // to 33600) 880 Hz, each within 0.5 %.
    EXPECT_NEAR(peakFrequency(slice(output, change - 1900, 1800), rate, 300.0, 1200.0), 440.0, 2.2);
    EXPECT_NEAR(peakFrequency(slice(output, change + 1800, 1800), rate, 300.0, 1200.0), 880.0, 4.4);
}

TEST(DravelAudio, ResetMakesAUsedEngineSoundLikeANewOne)
{
    const int rate = 44100;
    const std::vector<float> first = makeTones({440.0, 275.0}, rate, 12000);
    const std::vector<float> second =
        interleave({makeSweep(200.0, 3000.0, rate, 12000), makeVoice(150.0, 900.0, 300.0, rate, 12000)});
    const SettingsForBlock settings = constantSettings(3.0f, 2.0f, 80.0f);

    Dravel used;
    used.initialise(rate, 2, 1);
    // The used engine plays different material, then has freeze set before the reset; what follows
    // must match an engine that never ran.
    ASSERT_TRUE(renderThroughEngine(used, first, blockFrames, settings).drained);
    used.setFreeze(true);
    ASSERT_EQ(used.reset(), 0);
    const Rendering again = renderThroughEngine(used, second, blockFrames, settings);

    // Reset fills the records with the ratios in force, so the new engine starts from the same ones.
    Dravel fresh;
    fresh.initialise(rate, 2, 1);
    ASSERT_EQ(fresh.setPitchSemitones(3.0f), 0);
    ASSERT_EQ(fresh.setFormantSemitones(2.0f), 0);
    ASSERT_EQ(fresh.setSpeedPercent(80.0f), 0);
    ASSERT_EQ(fresh.reset(), 0);
    const Rendering reference = renderThroughEngine(fresh, second, blockFrames, settings);

    ASSERT_TRUE(again.drained);
    ASSERT_EQ(again.output.size(), reference.output.size());
    float worst = 0.0f;
    // The largest sample difference must be at most 1e-6.
    for (std::size_t i = 0; i < reference.output.size(); ++i)
        worst = std::max(worst, std::fabs(again.output[i] - reference.output[i]));
    EXPECT_LE(worst, 1e-6f);
}

TEST(DravelAudio, NonFiniteInputDoesNotPoisonLaterOutput)
{
    const int rate = 44100;
    std::vector<float> material = makeTones({440.0, 1000.0}, rate, 44100);
    // Interleaved stereo indexes sample 2 x frame + channel: NaN at frame 10000 left, +inf at
    // 10001 right, -inf at 10002 left.
    material[2 * 10000] = std::numeric_limits<float>::quiet_NaN();
    material[2 * 10001 + 1] = std::numeric_limits<float>::infinity();
    material[2 * 10002] = -std::numeric_limits<float>::infinity();

    Dravel engine;
    engine.initialise(rate, 2, 1);
    const Rendering rendering = renderThroughEngine(engine, material, blockFrames);
    ASSERT_TRUE(rendering.drained);
    // No output sample may be non-finite.
    ASSERT_TRUE(allFinite(rendering.output));
    const std::vector<float> clean = makeTones({440.0, 1000.0}, rate, 44100);
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel);
        // Frames 16000 to 35999 lie well after the bad input and must match the clean tones to -45
        // dB.
        const std::vector<float> out = slice(channelOf(rendering.output, 2, channel), 16000, 20000);
        const std::vector<float> in = slice(channelOf(clean, 2, channel), 16000, 20000);
        EXPECT_LT(fittedResidualDb(out, in, 2048), -45.0);
    }
}

} // namespace
