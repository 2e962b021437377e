/*
 * Drives SoundTouch through the Stretcher interface with interleaved frames. The constructor sets
 * rate and channels before the first parameters, inputWanted asks for fixed 512-frame chunks, and
 * read pulls output through a 512-frame interleaved scratch buffer, keeping channel 0 when asked.
 * Only pitch and tempo are set, never formants.
 */
#include "SoundTouchPeer.h"

#include "TestSignal.h"

#include <algorithm>

namespace
{
constexpr int chunk = 512;
}

SoundTouchPeer::SoundTouchPeer(const Scenario& scenarioToRun, const TestSignal& input)
    : scenario(scenarioToRun), signal(input), output(static_cast<std::size_t>(chunk * scenario.channels))
{
    stretcher.setSampleRate(static_cast<unsigned>(scenario.sampleRate));
    stretcher.setChannels(static_cast<unsigned>(scenario.channels));
    setParameters();
}

void SoundTouchPeer::setParameters()
{
    stretcher.setPitchSemiTones(scenario.pitchSemitones);
    stretcher.setTempo(scenario.speedPercent / 100.0);
}

int SoundTouchPeer::inputWanted()
{
    return chunk;
}

void SoundTouchPeer::write(int firstFrame, int frames)
{
    stretcher.putSamples(signal.interleavedFrom(firstFrame), static_cast<unsigned>(frames));
}

int SoundTouchPeer::available()
{
    return static_cast<int>(stretcher.numSamples());
}

void SoundTouchPeer::read(int frames, float* channel0)
{
    const int channels = scenario.channels;
    for (int done = 0; done < frames;)
    {
        const int count = std::min(frames - done, chunk);
        const int got =
            static_cast<int>(stretcher.receiveSamples(output.data(), static_cast<unsigned>(count)));
        if (channel0 != nullptr)
            for (int f = 0; f < got; ++f)
                channel0[done + f] = output[static_cast<std::size_t>(f * channels)];
        // At least 1 per pass, so the loop ends even when receiveSamples returns nothing.
        done += std::max(got, 1);
    }
}

int SoundTouchPeer::reportedDelay()
{
    // SoundTouch's own initial-latency setting, shown as the reported delay.
    return stretcher.getSetting(SETTING_INITIAL_LATENCY);
}
