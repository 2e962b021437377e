/*
 * Drives writeInput, readOutput and flush on the two-channel engine from StereoEngineFixture,
 * often by setting DravelState ring indices directly to reach the end of a 65536-frame ring.
 * writeInput takes interleaved frames, stores each channel in inputRing at inputWriteIndex masked
 * by 65535, and marks a ParamRecord there with the current speed and pitch. Its direction argument
 * chooses how the four source frames are ordered or blended. readOutput copies interleaved frames
 * out of outputRing and advances outputReadIndex. Every rejected call must leave the counters and
 * indices as they were.
 */
#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"
#include "StereoEngineFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

class DravelInputOutput : public enginetest::StereoEngineFixture
{
protected:
    // Fills the output ring through the engine itself: 2N frames of a tone give one hop at speed 1.
    int primeOutput()
    {
        // 2048 frames equal the fixture engine's input requirement after reset, and
        // ReadOutputCountsAndErrors expects process to report 256 frames.
        const std::vector<float> tone = enginetest::makeTones({440.0, 550.0}, 44100.0, 2048);
        EXPECT_EQ(engine.writeInput(tone.data(), 2048, 0), 0);
        return engine.process();
    }
};

// One expected layout of the stored frames for one direction value.
struct DirectionCase
{
    int direction;
    // Stored frame f of channel 0 as weights of source frames 0..3.
    std::array<std::array<float, 4>, 4> weights;
};

TEST_F(DravelInputOutput, WriteDirectionsAcrossTheRingEnd)
{
    // 7 and −1 expect the same blend as 2, so direction values outside 0..3 end up with that mix.
    // For example, frame 1 of direction 2 in channel 0 is 0.25 · 10 + 0.75 · 100 = 77.5.
    const DirectionCase cases[] = {
        {0, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        {1, {{{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}}},
        {2, {{{0, 0, 0, 1}, {0, 0.25f, 0.75f, 0}, {0, 0.5f, 0.5f, 0}, {0.25f, 0, 0, 0.75f}}}},
        {3, {{{1, 0, 0, 0}, {0, 0.75f, 0.25f, 0}, {0, 0.5f, 0.5f, 0}, {0.75f, 0, 0, 0.25f}}}},
        {7, {{{0, 0, 0, 1}, {0, 0.25f, 0.75f, 0}, {0, 0.5f, 0.5f, 0}, {0.25f, 0, 0, 0.75f}}}},
        {-1, {{{0, 0, 0, 1}, {0, 0.25f, 0.75f, 0}, {0, 0.5f, 0.5f, 0}, {0.25f, 0, 0, 0.75f}}}},
    };
    // Frame f holds 10^f in channel 0 and -(f + 1) in channel 1, so every mix is recognisable.
    const float source[8] = {1.0f, -1.0f, 10.0f, -2.0f, 100.0f, -3.0f, 1000.0f, -4.0f};
    for (const DirectionCase& c : cases)
    {
        SCOPED_TRACE(c.direction);
        ASSERT_EQ(engine.reset(), 0);
        // These give the record values checked below: speed 0.5 and a pitch ratio of 2.0 for one
        // octave up.
        ASSERT_EQ(engine.setSpeedPercent(50.0f), 0);
        ASSERT_EQ(engine.setPitchSemitones(12.0f), 0);
        // Four frames land at 65534, 65535, 0 and 1, and the write index wraps to (65534 + 4) &
        // 65535 = 2.
        state().inputWriteIndex = 65534;
        // A preset count of 5 shows that writeInput adds to the count (5 + 4 = 9) rather than
        // replacing it.
        state().inputBuffered = 5;

        ASSERT_EQ(engine.writeInput(source, 4, c.direction), 0);
        EXPECT_EQ(state().inputBuffered, 9);
        EXPECT_EQ(state().inputWriteIndex, 2);
        for (int f = 0; f < 4; ++f)
        {
            const int index = (65534 + f) & 65535;
            float expected0 = 0.0f;
            float expected1 = 0.0f;
            for (int g = 0; g < 4; ++g)
            {
                expected0 += c.weights[f][g] * source[2 * g];
                expected1 += c.weights[f][g] * source[2 * g + 1];
            }
            EXPECT_FLOAT_EQ(state().inputRing[0][index], expected0) << "frame " << f;
            EXPECT_FLOAT_EQ(state().inputRing[1][index], expected1) << "frame " << f;
            const ParamRecord& record = state().inputRecords[index];
            EXPECT_EQ(record.valid, 1);
            EXPECT_EQ(record.speed, 0.5f);
            EXPECT_FLOAT_EQ(record.pitch, 2.0f);
        }
        // The slot just past the written frames must stay unmarked after the reset.
        EXPECT_EQ(state().inputRecords[2].valid, 0);
    }
}

TEST_F(DravelInputOutput, NonFiniteSamplesAreStoredAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The interleaved frames are (0.5, NaN), (inf, 0.25), (−inf, −0.75) and (0.125, 1.0); each
    // non-finite sample must be stored as 0 in every direction.
    const float source[8] = {0.5f, nan, inf, 0.25f, -inf, -0.75f, 0.125f, 1.0f};
    for (int direction : {0, 1, 2, 3})
    {
        SCOPED_TRACE(direction);
        ASSERT_EQ(engine.reset(), 0);
        ASSERT_EQ(engine.writeInput(source, 4, direction), 0);
        for (int f = 0; f < 4; ++f)
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE(std::isfinite(state().inputRing[c][f])) << f << " " << c;
        if (direction == 0)
        {
            EXPECT_EQ(state().inputRing[0][0], 0.5f);
            EXPECT_EQ(state().inputRing[1][0], 0.0f);
            EXPECT_EQ(state().inputRing[0][1], 0.0f);
            EXPECT_EQ(state().inputRing[1][1], 0.25f);
            EXPECT_EQ(state().inputRing[0][2], 0.0f);
            EXPECT_EQ(state().inputRing[1][3], 1.0f);
        }
    }
}

TEST_F(DravelInputOutput, RejectedWritesChangeNothing)
{
    const float source[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    ASSERT_EQ(engine.writeInput(source, 2, 0), 0);
    const int buffered = state().inputBuffered;
    const int writeIndex = state().inputWriteIndex;

    // Null buffers, negative counts and a count of 0 leave the buffered count, the write index and
    // the record at that index unchanged; only the zero count returns success.
    EXPECT_EQ(engine.writeInput(nullptr, 10, 0), ErrorNullBuffer);
    EXPECT_EQ(engine.writeInput(source, -1, 0), ErrorParameterRange);
    EXPECT_EQ(engine.writeInput(source, -65536, 1), ErrorParameterRange);
    EXPECT_EQ(engine.writeInput(source, 0, 0), 0);
    EXPECT_EQ(state().inputBuffered, buffered);
    EXPECT_EQ(state().inputWriteIndex, writeIndex);
    EXPECT_EQ(state().inputRecords[writeIndex].valid, 0);
}

TEST_F(DravelInputOutput, ReadOutputCountsAndErrors)
{
    const int available = primeOutput();
    ASSERT_EQ(available, 256);
    // Filling with 7.0 reveals any sample that a refused or zero-length read writes.
    std::vector<float> out(2 * 300, 7.0f);

    // One frame more than available fails as a whole, so a partial read cannot happen.
    EXPECT_EQ(engine.readOutput(out.data(), available + 1), ErrorNotEnoughOutput);
    EXPECT_EQ(engine.readOutput(out.data(), -1), ErrorParameterRange);
    EXPECT_EQ(engine.readOutput(out.data(), 0), 0);
    EXPECT_EQ(engine.getNumOutputAvailable(), available);
    EXPECT_EQ(state().outputReadIndex, 0);
    EXPECT_EQ(out[0], 7.0f);

    EXPECT_EQ(engine.readOutput(out.data(), 100), 0);
    EXPECT_EQ(engine.getNumOutputAvailable(), available - 100);
    EXPECT_EQ(state().outputReadIndex, 100);
    // The second read goes to out + 200, interleaved frame 100, and takes the remaining 156
    // frames.
    EXPECT_EQ(engine.readOutput(out.data() + 200, available - 100), 0);
    EXPECT_EQ(engine.getNumOutputAvailable(), 0);
    EXPECT_EQ(engine.readOutput(out.data(), 1), ErrorNotEnoughOutput);
    EXPECT_TRUE(enginetest::allFinite(out));
}

TEST_F(DravelInputOutput, ReadOutputWrapsAroundTheRing)
{
    // Stand the ring's read position just before its end with known contents on both sides.
    state().outputReadIndex = 65534;
    state().outputAvailable = 4;
    for (int i = 0; i < 4; ++i)
    {
        const int index = (65534 + i) & 65535;
        state().outputRing[0][index] = static_cast<float>(i);
        state().outputRing[1][index] = static_cast<float>(-i);
    }
    float out[8] = {};
    ASSERT_EQ(engine.readOutput(out, 4), 0);
    const float expected[8] = {0.0f, 0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // 65534 + 4 wraps to 2 under the 65535 mask.
    EXPECT_EQ(state().outputReadIndex, 2);
    EXPECT_EQ(engine.getNumOutputAvailable(), 0);
}

// Flush must return 0 on a fresh engine, right after a reset that discards primed output, and
// again when repeated.
TEST_F(DravelInputOutput, FlushAfterResetProducesNothing)
{
    EXPECT_EQ(engine.flush(), 0);
    EXPECT_EQ(engine.getNumOutputAvailable(), 0);

    ASSERT_GT(primeOutput(), 0);
    ASSERT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.flush(), 0);
    EXPECT_EQ(engine.getNumOutputAvailable(), 0);
    EXPECT_EQ(engine.flush(), 0);
}

} // namespace
