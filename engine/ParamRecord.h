#pragma once

#include <cstdint>

// Parameters in force when an input frame was written; travels with the frame through the
// engine, so speed and pitch changes apply from the next frame written.
struct ParamRecord
{
    float speed;        // speed ratio (input time per output time)
    float pitch;        // pitch ratio (output pitch / input pitch)
    std::uint8_t valid; // 0 for padding and cleared records: such frames produce no output
};
