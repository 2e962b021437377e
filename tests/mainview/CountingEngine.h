#pragma once

#include "Dravel.h"

#include <juce_core/juce_core.h>

/** A real engine that counts the frames the player reads out of it, so that a test knows how
    many frames of a block engine A delivered. Same thread rules as the engine. */
class CountingEngine : public Dravel
{
public:
    int readOutput(float* destination, int numFrames) override
    {
        const int result = Dravel::readOutput(destination, numFrames);
        if (result == 0)
            framesRead += numFrames;
        return result;
    }

    juce::int64 framesRead = 0;
};
