#pragma once

#include <vector>

class Stretcher;
class TestSignal;

namespace bench
{

// Frames of output a player asks for per audio callback.
constexpr int blockFrames = 512;

struct StreamOptions
{
    long long maxOutputFrames = -1;              // stop once this much output was read; -1: whole signal
    std::vector<float>* channel0 = nullptr;      // when set, receives channel 0 of the output
    std::vector<double>* blockSeconds = nullptr; // when set, receives the wall time of every block
    bool exactFirstOutput = false;               // write one frame at a time until output first appears
};

struct StreamResult
{
    double cpuSeconds = 0.0; // thread CPU time of the whole stream
    long long outputFrames = 0;
    long long inputBeforeFirstOutput = -1; // frames written before any output could be read
                                           // (to within one write unless exactFirstOutput)
};

// Streams the signal through the stretcher as a player does: per block of blockFrames output
// frames, set the parameters, write input until a block's worth is available (or the signal
// ends), read it.
StreamResult stream(Stretcher& stretcher, const TestSignal& signal, const StreamOptions& options = {});

// CPU time consumed by the calling thread, in seconds.
double threadCpuSeconds();

} // namespace bench
