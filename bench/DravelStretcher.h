#pragma once

#include "Dravel.h"
#include "Stretcher.h"

#include <vector>

// Dravel as the player drives it: interleaved frames in, as many as getInputRequired asks for,
// process after each write, interleaved frames out.
class DravelStretcher : public Stretcher
{
public:
    DravelStretcher(const Scenario& scenario, const TestSignal& signal);

    void setParameters() override;
    int inputWanted() override;
    void write(int firstFrame, int frames) override;
    int available() override;
    void read(int frames, float* channel0) override;
    int reportedDelay() override;

private:
    const Scenario& scenario;
    const TestSignal& signal;
    Dravel engine;
    std::vector<float> output;
};
