#pragma once

#include <cstdint>

/** The sample player's playback state. The values are fixed: every reader compares against
    them. */
enum class TransportState : std::int32_t
{
    playing = 0,
    stopped = 1,  // initial
    draining = 2, // no more input is fed; the engines' remaining output is played out
};
