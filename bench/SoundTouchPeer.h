#pragma once

#include "Stretcher.h"

#include <soundtouch/SoundTouch.h>

#include <vector>

// SoundTouch (time-domain overlap-add plus resampling), interleaved frames in 512-frame chunks,
// interleaved frames out. It has no formant handling.
class SoundTouchPeer : public Stretcher
{
public:
    SoundTouchPeer(const Scenario& scenario, const TestSignal& signal);

    void setParameters() override;
    int inputWanted() override;
    void write(int firstFrame, int frames) override;
    int available() override;
    void read(int frames, float* channel0) override;
    int reportedDelay() override;

private:
    const Scenario& scenario;
    const TestSignal& signal;
    soundtouch::SoundTouch stretcher;
    std::vector<float> output;
};
