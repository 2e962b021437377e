#pragma once

#include "Scenario.h"

#include <memory>

class TestSignal;

// What the benchmarks drive: one pitch / time library used the way a player streams through it.
// Each implementation reads the test signal in its library's own layout and keeps its output.
// Counts are in frames. Benchmark code: one thread, no real-time promises (construction allocates).
class Stretcher
{
public:
    enum class Library
    {
        dravel,
        rubberBandFiner,  // R3, real-time mode
        rubberBandFaster, // R2, real-time mode
        soundTouch,
    };

    // The library for scenario, reading signal (which must outlive it); null when the library
    // offers nothing for the scenario (SoundTouch has no formant handling).
    static std::unique_ptr<Stretcher> create(Library library, const Scenario& scenario,
                                             const TestSignal& signal);

    static const char* name(Library library);

    virtual ~Stretcher() = default;

    // Sets pitch, speed (and formants) as a player does before every block.
    virtual void setParameters() = 0;

    // Frames the library wants written next to make progress (at least 1).
    virtual int inputWanted() = 0;

    // Writes frames of the signal starting at firstFrame, and processes them.
    virtual void write(int firstFrame, int frames) = 0;

    virtual int available() = 0;

    // Reads frames (at most available()); when channel0 is not null, also copies channel 0 there.
    virtual void read(int frames, float* channel0) = 0;

    // The start delay in frames the library reports about itself, or -1 when it reports none.
    virtual int reportedDelay() = 0;
};
