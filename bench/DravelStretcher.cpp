/*
 * Adapts Dravel to the Stretcher interface with interleaved frames: the engine is initialised at
 * quality 1, write feeds frames and processes them at once so available counts fresh output, and
 * read drains it through a 4096-frame interleaved scratch buffer.
 */
#include "DravelStretcher.h"

#include "TestSignal.h"

DravelStretcher::DravelStretcher(const Scenario& scenarioToRun, const TestSignal& input)
    : scenario(scenarioToRun), signal(input)
{
    engine.initialise(scenario.sampleRate, scenario.channels, 1);
    output.resize(static_cast<std::size_t>(4096 * scenario.channels));
}

void DravelStretcher::setParameters()
{
    engine.setPitchSemitones(scenario.pitchSemitones);
    engine.setFormantSemitones(scenario.formantHandling ? scenario.formantSemitones : 0.0f);
    engine.setSpeedPercent(scenario.speedPercent);
}

int DravelStretcher::inputWanted()
{
    const int required = engine.getInputRequired();
    // Never below 1, so the stream's write loop always advances even when the engine asks for
    // nothing.
    return required > 0 ? required : 1;
}

void DravelStretcher::write(int firstFrame, int frames)
{
    engine.writeInput(signal.interleavedFrom(firstFrame), frames, 0);
    engine.process();
}

int DravelStretcher::available()
{
    return engine.getNumOutputAvailable();
}

void DravelStretcher::read(int frames, float* channel0)
{
    const int channels = scenario.channels;
    for (int done = 0; done < frames;)
    {
        // Slices of at most 4096 frames fit the scratch buffer: 5000 frames are read as 4096, then
        // 904.
        const int count = frames - done < 4096 ? frames - done : 4096;
        engine.readOutput(output.data(), count);
        if (channel0 != nullptr)
            for (int f = 0; f < count; ++f)
                channel0[done + f] = output[static_cast<std::size_t>(f * channels)];
        done += count;
    }
}

int DravelStretcher::reportedDelay()
{
    return -1;
}
