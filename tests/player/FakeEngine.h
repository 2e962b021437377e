#pragma once

#include "Dravel.h"
#include "WaveToDravel.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

// A scripted engine: asks for a fixed number of frames per round, turns everything written into
// output at the next process (so output frame f is input frame f, in the order the engine
// stores it), and records every call the player makes. While frozen it makes a hop of a marker
// value per process, but only once it has output something.
class FakeEngine : public Dravel
{
public:
    explicit FakeEngine(int numChannels) : channels(numChannels) {}

    struct Write
    {
        std::vector<float> firstChannel; // channel 0 of each frame, in the order given
        int direction;
    };

    static constexpr float frozenMarker = 1.0e6f;

    int reset() override
    {
        pending.clear();
        output.clear();
        frozen = false;
        hasOutput = false;
        ++resets;
        return Success;
    }
    int setSampleRate(int) override
    {
        return Success;
    }
    int process() override
    {
        if (frozen)
        {
            if (hasOutput)
                output.insert(output.end(), static_cast<size_t>(frozenHop * channels), frozenMarker);
        }
        else
        {
            moveToOutput();
        }
        return getNumOutputAvailable();
    }
    int flush() override
    {
        EXPECT_FALSE(frozen) << "flushed while frozen";
        ++flushes;
        moveToOutput();
        return getNumOutputAvailable();
    }
    int getNumOutputAvailable() override
    {
        return static_cast<int>(output.size()) / channels;
    }
    int getInputRequired() override
    {
        return frozen ? 0 : request;
    }
    int readOutput(float* destination, int numFrames) override
    {
        EXPECT_LE(numFrames * channels, WaveToDravel::maxEngineFrames * WaveToDravel::maxEngineChannels);
        if (numFrames > getNumOutputAvailable())
            return ErrorNotEnoughOutput;
        for (int i = 0; i < numFrames * channels; ++i)
        {
            destination[i] = output.front();
            output.pop_front();
        }
        return Success;
    }
    int writeInput(const float* source, int numFrames, int direction) override
    {
        EXPECT_LE(numFrames * channels, WaveToDravel::maxEngineFrames * WaveToDravel::maxEngineChannels);
        Write write{{}, direction};
        for (int f = 0; f < numFrames; ++f)
        {
            write.firstChannel.push_back(source[f * channels]);
            const int stored = direction == 1 ? numFrames - 1 - f : f;
            pending.insert(pending.end(), source + stored * channels, source + (stored + 1) * channels);
        }
        writes.push_back(std::move(write));
        return Success;
    }
    int setPitchSemitones(float) override
    {
        return Success;
    }
    int setPitchPercent(float) override
    {
        return Success;
    }
    int setFormantSemitones(float) override
    {
        return Success;
    }
    int setFormantPercent(float) override
    {
        return Success;
    }
    int setSpeedPercent(float) override
    {
        return Success;
    }
    int getNumChannels() override
    {
        return channels;
    }
    void setFreeze(bool on) override
    {
        frozen = on;
        freezeCalls.push_back(on);
    }

    // Frames of output ready to read, as if earlier input had been processed.
    void preload(int frames, float value)
    {
        output.insert(output.end(), static_cast<size_t>(frames * channels), value);
        hasOutput = true;
    }

    int channels;
    int request = 64;
    int frozenHop = 64;
    bool frozen = false;
    bool hasOutput = false;
    int resets = 0;
    int flushes = 0;
    std::vector<Write> writes;
    std::vector<bool> freezeCalls;

private:
    void moveToOutput()
    {
        hasOutput = hasOutput || !pending.empty();
        output.insert(output.end(), pending.begin(), pending.end());
        pending.clear();
    }

    std::deque<float> pending;
    std::deque<float> output;
};
