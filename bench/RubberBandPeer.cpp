/*
 * Drives Rubber Band in real-time mode through the Stretcher interface, using the R3 (finer) or R2
 * (faster) engine and adding formant preservation when the scenario asks for formant handling.
 * Input goes in as one pointer per channel straight into the test signal. Output comes back
 * through per-channel arrays of maxBlock frames, so no process or retrieve call exceeds that size.
 */
#include "RubberBandPeer.h"

#include "TestSignal.h"

#include <algorithm>
#include <cmath>

namespace
{
RubberBand::RubberBandStretcher::Options optionsFor(bool finer, const Scenario& scenario)
{
    using RB = RubberBand::RubberBandStretcher;
    RB::Options options = RB::OptionProcessRealTime;
    options |= finer ? RB::OptionEngineFiner : RB::OptionEngineFaster;
    if (scenario.formantHandling)
        options |= RB::OptionFormantPreserved;
    return options;
}
} // namespace

RubberBandPeer::RubberBandPeer(bool finer, const Scenario& scenarioToRun, const TestSignal& input)
    : scenario(scenarioToRun), signal(input),
      stretcher(static_cast<std::size_t>(scenario.sampleRate), static_cast<std::size_t>(scenario.channels),
                optionsFor(finer, scenario)),
      output(static_cast<std::size_t>(scenario.channels), std::vector<float>(maxBlock)),
      inputPointers(static_cast<std::size_t>(scenario.channels)),
      outputPointers(static_cast<std::size_t>(scenario.channels))
{
    // Caps each process call at maxBlock; inputWanted clamps its request to the same bound.
    stretcher.setMaxProcessSize(maxBlock);
    setParameters();
}

void RubberBandPeer::setParameters()
{
    stretcher.setPitchScale(std::pow(2.0, scenario.pitchSemitones / 12.0));
    // Speed 50 % gives a time ratio of 2, twice as long; formantSemitones is not used because
    // Rubber Band only preserves formants.
    stretcher.setTimeRatio(100.0 / scenario.speedPercent);
}

int RubberBandPeer::inputWanted()
{
    const int required = static_cast<int>(stretcher.getSamplesRequired());
    // A request of 2048 frames is written 512 at a time, and a request of 0 becomes 1.
    return std::clamp(required, 1, maxBlock);
}

void RubberBandPeer::write(int firstFrame, int frames)
{
    for (int c = 0; c < scenario.channels; ++c)
        inputPointers[static_cast<std::size_t>(c)] = signal.channelFrom(c, firstFrame);
    stretcher.process(inputPointers.data(), static_cast<std::size_t>(frames), false);
}

int RubberBandPeer::available()
{
    // A negative count from the library reads as 0.
    return std::max(stretcher.available(), 0);
}

void RubberBandPeer::read(int frames, float* channel0)
{
    for (int done = 0; done < frames;)
    {
        const int count = std::min(frames - done, maxBlock);
        for (int c = 0; c < scenario.channels; ++c)
            outputPointers[static_cast<std::size_t>(c)] = output[static_cast<std::size_t>(c)].data();
        stretcher.retrieve(outputPointers.data(), static_cast<std::size_t>(count));
        if (channel0 != nullptr)
            std::copy(output[0].begin(), output[0].begin() + count, channel0 + done);
        done += count;
    }
}

int RubberBandPeer::reportedDelay()
{
    return static_cast<int>(stretcher.getStartDelay());
}
