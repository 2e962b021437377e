#pragma once

#include "Dravel.h"
#include "DravelState.h"

#include <gtest/gtest.h>

namespace enginetest
{

// A stereo engine at 44,100 Hz, quality 1, with its state at hand for tests that look inside.
class StereoEngineFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        engine.initialise(44100, 2, 1);
        ASSERT_NE(engine.state, nullptr);
    }

    DravelState& state()
    {
        return *engine.state;
    }

    Dravel engine;
};

} // namespace enginetest
