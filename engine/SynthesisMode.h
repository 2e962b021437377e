#pragma once

// How a synthesised frame is added to the overlap-add accumulator.
enum class SynthesisMode : int
{
    shiftAddTransients = 0, // only transient bins sound; shift by one hop, then add
    addScaled = 1,          // every bin sounds; add times a speed-dependent gain, no shift
    shiftAdd = 2,           // every bin sounds; shift by one hop, then add
    resetPhasesOnly = 3,    // transient bins take their analysis phase; nothing is added
};
