/*
 * Checks the pitch, formant and speed setters and setFreeze against DravelState through the stereo
 * fixture. The checks cover accepted ranges, the ratios produced, rejection leaving state
 * untouched, and the caches that let some setters skip a repeated value. apply, ratioOf and
 * cacheOf map each Setter to its engine call and to the state fields it writes, so one table
 * drives all five setters. Tests set ratio fields to markers such as 1.5 or 7 to see whether a
 * setter recomputed them.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "StereoEngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace
{

// Non-finite inputs, used to check that every setter rejects them.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using DravelSetter = enginetest::StereoEngineFixture;

// Pitch and formant each have a semitone and a percent form; the two forms share one ratio field
// and one cache.
enum class Setter
{
    pitchSemitones,
    pitchPercent,
    formantSemitones,
    formantPercent,
    speedPercent,
};

struct RangeCase
{
    Setter setter;
    float value;
    bool accepted;
    float ratio; // expected pitch ratio, formant factor or speed ratio when accepted
};

// Returns the setter's status: 0 when accepted, ErrorParameterRange when rejected.
int apply(Dravel& engine, Setter setter, float value)
{
    switch (setter)
    {
        case Setter::pitchSemitones:
            return engine.setPitchSemitones(value);
        case Setter::pitchPercent:
            return engine.setPitchPercent(value);
        case Setter::formantSemitones:
            return engine.setFormantSemitones(value);
        case Setter::formantPercent:
            return engine.setFormantPercent(value);
        case Setter::speedPercent:
            return engine.setSpeedPercent(value);
    }
    return 0;
}

// Both forms of pitch, and both forms of formant, write the same ratio field.
float ratioOf(const DravelState& s, Setter setter)
{
    switch (setter)
    {
        case Setter::pitchSemitones:
        case Setter::pitchPercent:
            return s.pitchRatio;
        case Setter::formantSemitones:
        case Setter::formantPercent:
            return s.formantFactor;
        case Setter::speedPercent:
            return s.speedRatio;
    }
    return 0.0f;
}

// The cache field a setter compares against to skip a value it already holds.
float cacheOf(const DravelState& s, Setter setter)
{
    switch (setter)
    {
        case Setter::pitchSemitones:
        case Setter::pitchPercent:
            return s.pitchCache;
        case Setter::formantSemitones:
        case Setter::formantPercent:
            return s.formantCache;
        case Setter::speedPercent:
            return s.speedCache;
    }
    return 0.0f;
}

// 2^(semitones / 12), so 12 gives 2 and -7 gives about 0.667.
float semitoneRatio(float semitones)
{
    return static_cast<float>(std::pow(2.0, semitones / 12.0));
}

TEST_F(DravelSetter, RangesAndRatios)
{
    // Pitch takes ±24 semitones or 25 to 400 %. Formant has the same ranges but an inverted
    // factor, so +12 st or 200 % gives 0.5. Speed takes above 0 up to 800 %, with ratio percent /
    // 100, and rejects both zeros.
    const RangeCase cases[] = {
        {Setter::pitchSemitones, 24.0f, true, 4.0f},
        {Setter::pitchSemitones, -24.0f, true, 0.25f},
        {Setter::pitchSemitones, 12.0f, true, 2.0f},
        {Setter::pitchSemitones, -7.0f, true, semitoneRatio(-7.0f)},
        {Setter::pitchSemitones, 0.5f, true, semitoneRatio(0.5f)},
        {Setter::pitchSemitones, 24.001f, false, 0.0f},
        {Setter::pitchSemitones, -24.001f, false, 0.0f},
        {Setter::pitchSemitones, nan, false, 0.0f},
        {Setter::pitchSemitones, inf, false, 0.0f},
        {Setter::pitchPercent, 25.0f, true, 0.25f},
        {Setter::pitchPercent, 400.0f, true, 4.0f},
        {Setter::pitchPercent, 200.0f, true, 2.0f},
        {Setter::pitchPercent, 24.99f, false, 0.0f},
        {Setter::pitchPercent, 400.01f, false, 0.0f},
        {Setter::pitchPercent, nan, false, 0.0f},
        {Setter::formantSemitones, 12.0f, true, 0.5f},
        {Setter::formantSemitones, -12.0f, true, 2.0f},
        {Setter::formantSemitones, 24.0f, true, 0.25f},
        {Setter::formantSemitones, -24.0f, true, 4.0f},
        {Setter::formantSemitones, 3.0f, true, 1.0f / semitoneRatio(3.0f)},
        {Setter::formantSemitones, 24.001f, false, 0.0f},
        {Setter::formantSemitones, -inf, false, 0.0f},
        {Setter::formantSemitones, nan, false, 0.0f},
        {Setter::formantPercent, 50.0f, true, 2.0f},
        {Setter::formantPercent, 25.0f, true, 4.0f},
        {Setter::formantPercent, 400.0f, true, 0.25f},
        {Setter::formantPercent, 24.99f, false, 0.0f},
        {Setter::formantPercent, 400.01f, false, 0.0f},
        {Setter::formantPercent, nan, false, 0.0f},
        {Setter::speedPercent, 800.0f, true, 8.0f},
        {Setter::speedPercent, 50.0f, true, 0.5f},
        {Setter::speedPercent, 25.0f, true, 0.25f},
        {Setter::speedPercent, 0.001f, true, 0.00001f},
        {Setter::speedPercent, 0.0f, false, 0.0f},
        {Setter::speedPercent, -0.0f, false, 0.0f},
        {Setter::speedPercent, -50.0f, false, 0.0f},
        {Setter::speedPercent, 800.5f, false, 0.0f},
        {Setter::speedPercent, inf, false, 0.0f},
        {Setter::speedPercent, nan, false, 0.0f},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "setter " << static_cast<int>(c.setter) << " value " << c.value);
        ASSERT_EQ(engine.reset(), 0);
        // Ratios are set to 1.5, which no case expects, so a rejected call can be seen to have
        // left them alone.
        state().pitchRatio = 1.5f;
        state().formantFactor = 1.5f;
        state().speedRatio = 1.5f;
        state().pitchCache = -10003.0f;

        const int status = apply(engine, c.setter, c.value);
        if (c.accepted)
        {
            EXPECT_EQ(status, 0);
            EXPECT_FLOAT_EQ(ratioOf(state(), c.setter), c.ratio);
        }
        else
        {
            EXPECT_EQ(status, ErrorParameterRange);
            EXPECT_EQ(ratioOf(state(), c.setter), 1.5f);
            EXPECT_EQ(cacheOf(state(), c.setter), -10003.0f);
        }
    }
}

// Only the semitone and speed setters cache; the percent setters are checked separately below.
TEST_F(DravelSetter, SemitoneAndSpeedSettersSkipTheValueTheyHold)
{
    const Setter cached[] = {Setter::pitchSemitones, Setter::formantSemitones, Setter::speedPercent};
    for (Setter setter : cached)
    {
        SCOPED_TRACE(static_cast<int>(setter));
        ASSERT_EQ(apply(engine, setter, 3.0f), 0);
        EXPECT_EQ(cacheOf(state(), setter), 3.0f);
        // A changed ratio shows whether the second call recomputed it.
        state().pitchRatio = 7.0f;
        state().formantFactor = 7.0f;
        state().speedRatio = 7.0f;
        EXPECT_EQ(apply(engine, setter, 3.0f), 0);
        EXPECT_EQ(ratioOf(state(), setter), 7.0f);
        // A different value must recompute, replacing the 7.
        EXPECT_EQ(apply(engine, setter, 4.0f), 0);
        EXPECT_NE(ratioOf(state(), setter), 7.0f);
    }
}

// A percent setter sets its semitone cache to -10000, so a later semitone call with the old value
// is applied again.
TEST_F(DravelSetter, PercentSettersInvalidateTheSemitoneCaches)
{
    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    ASSERT_EQ(engine.setPitchPercent(200.0f), 0);
    EXPECT_EQ(state().pitchRatio, 2.0f);
    EXPECT_EQ(state().pitchCache, -10000.0f);
    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    EXPECT_FLOAT_EQ(state().pitchRatio, semitoneRatio(5.0f));
    // No shortcut for percentages: the same value is applied again.
    state().pitchRatio = 7.0f;
    ASSERT_EQ(engine.setPitchPercent(200.0f), 0);
    EXPECT_EQ(state().pitchRatio, 2.0f);

    // Formant follows the same rule: 50 % gives factor 2, and 12 st afterwards gives 0.5.
    ASSERT_EQ(engine.setFormantSemitones(12.0f), 0);
    ASSERT_EQ(engine.setFormantPercent(50.0f), 0);
    EXPECT_EQ(state().formantFactor, 2.0f);
    EXPECT_EQ(state().formantCache, -10000.0f);
    ASSERT_EQ(engine.setFormantSemitones(12.0f), 0);
    EXPECT_FLOAT_EQ(state().formantFactor, 0.5f);
}

// After reset the pitch setter still skips its held value, leaving 7, while formant and speed are
// recomputed.
TEST_F(DravelSetter, ResetInvalidatesSpeedAndFormantCachesOnly)
{
    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    ASSERT_EQ(engine.setFormantSemitones(5.0f), 0);
    ASSERT_EQ(engine.setSpeedPercent(50.0f), 0);
    ASSERT_EQ(engine.reset(), 0);
    state().pitchRatio = 7.0f;
    state().formantFactor = 7.0f;
    state().speedRatio = 7.0f;

    ASSERT_EQ(engine.setPitchSemitones(5.0f), 0);
    ASSERT_EQ(engine.setFormantSemitones(5.0f), 0);
    ASSERT_EQ(engine.setSpeedPercent(50.0f), 0);
    EXPECT_EQ(state().pitchRatio, 7.0f);
    // 5 st of formant gives the inverse of the pitch ratio, 1 / 2^(5/12).
    EXPECT_FLOAT_EQ(state().formantFactor, 1.0f / semitoneRatio(5.0f));
    EXPECT_EQ(state().speedRatio, 0.5f);
}

TEST_F(DravelSetter, SpeedSoSmallItRoundsToZeroIsAccepted)
{
    // Denormals must reach the setter as such: process and flush leave the thread treating them as 0.
    const unsigned mode = _mm_getcsr();
    // Clears flush-to-zero and denormals-are-zero for the call; the mode is restored afterwards.
    _mm_setcsr(mode & ~0x8040u);
    const int status = engine.setSpeedPercent(1e-44f);
    const float ratio = state().speedRatio;
    _mm_setcsr(mode);

    EXPECT_EQ(status, 0);
    // The cache keeps the denormal itself, but a hundredth of 1e-44 is below the smallest float
    // denormal, so the ratio becomes 0.
    EXPECT_EQ(state().speedCache, 1e-44f);
    EXPECT_EQ(ratio, 0.0f);
}

// freezeRequested records the last request; frozen changes only when a request differs from the
// previous one.
TEST_F(DravelSetter, FreezeFollowsItsLastRequest)
{
    engine.setFreeze(true);
    EXPECT_EQ(state().freezeRequested, 1);
    // A freeze stops input requests at once.
    EXPECT_EQ(state().frozen, 1);
    EXPECT_EQ(engine.getInputRequired(), 0);

    // The same request again changes nothing, even where the freeze itself was lifted.
    state().frozen = 0;
    engine.setFreeze(true);
    EXPECT_EQ(state().frozen, 0);

    engine.setFreeze(false);
    EXPECT_EQ(state().freezeRequested, 0);
    EXPECT_EQ(state().frozen, 0);
    // After a false request, a true request freezes again.
    engine.setFreeze(true);
    EXPECT_EQ(state().frozen, 1);

    // reset clears both flags, and the request goes back to a whole long frame.
    ASSERT_EQ(engine.reset(), 0);
    EXPECT_EQ(state().frozen, 0);
    EXPECT_EQ(state().freezeRequested, 0);
    EXPECT_EQ(engine.getInputRequired(), 2048);
}

} // namespace
