#pragma once

#include <vector>

// The benchmarks' input: harmonic tones with vibrato, noise bursts and clicks, generated
// deterministically (the same every run), held both interleaved (Dravel, SoundTouch) and one
// array per channel (Rubber Band), so each library reads its own layout with no conversion.
class TestSignal
{
public:
    TestSignal(int sampleRate, int channels, double seconds);

    int sampleRate() const
    {
        return rate;
    }
    int channels() const
    {
        return numChannels;
    }
    int frames() const
    {
        return numFrames;
    }

    // Interleaved frames from frame on.
    const float* interleavedFrom(int frame) const
    {
        return interleaved.data() + static_cast<std::size_t>(frame) * static_cast<std::size_t>(numChannels);
    }

    // One channel's samples from frame on.
    const float* channelFrom(int channel, int frame) const
    {
        return planar[static_cast<std::size_t>(channel)].data() + frame;
    }

private:
    int rate;
    int numChannels;
    int numFrames;
    std::vector<float> interleaved;
    std::vector<std::vector<float>> planar;
};
