#pragma once

#include "Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <vector>

// Rubber Band in real-time mode, R2 or R3, one array per channel in and out, fed in the amounts
// getSamplesRequired asks for. Formant preservation is on when the scenario asks for formant
// handling; no start padding (a player starts playing at once).
class RubberBandPeer : public Stretcher
{
public:
    RubberBandPeer(bool finer, const Scenario& scenario, const TestSignal& signal);

    void setParameters() override;
    int inputWanted() override;
    void write(int firstFrame, int frames) override;
    int available() override;
    void read(int frames, float* channel0) override;
    int reportedDelay() override;

    static constexpr int maxBlock = 512;

private:
    const Scenario& scenario;
    const TestSignal& signal;
    RubberBand::RubberBandStretcher stretcher;
    std::vector<std::vector<float>> output;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};
