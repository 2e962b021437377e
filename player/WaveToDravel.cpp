/*
 * Plays a loop region of a sample buffer through two engines, A and B, and mixes their outputs
 * into one block. The message thread sets the region, speed, pitch and transport state through
 * atomics. The render thread calls renderMixedBlock, which applies the parameters, runs
 * renderBlock once per engine with that engine's own play position, mixes B into A by blockMix and
 * clamps the result. renderBlock feeds an engine frames gathered forwards or backwards from the
 * region, wrapping when looping, until a block of output is ready, and moves the transport from
 * playing to draining to stopped at the region's end.
 */
#include "WaveToDravel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;

// Arithmetic instead of repeated steps: after a seek far from a short region a loop of steps
// could run for millions of iterations on the audio thread.
juce::int64 wrapDown(juce::int64 index, juce::int64 start, juce::int64 end)
{
    // Example: start 100, end 200 and index 450 go back 250 / 100 + 1 = 3 lengths to 150; index
    // 200 goes to 100. Needs end > start.
    return index >= end ? index - ((index - end) / (end - start) + 1) * (end - start) : index;
}

juce::int64 wrapUp(juce::int64 index, juce::int64 start, juce::int64 end)
{
    // Example: start 100, end 200 and index 50 go forward (50 + 99) / 100 = 1 length to 150. An
    // index at or above start is returned as is.
    return index < start ? index + (start - index + end - start - 1) / (end - start) * (end - start) : index;
}
} // namespace

// One interleaved buffer, shared by gather for engine input and by readInto for engine output.
WaveToDravel::WaveToDravel() : scratchBuffer(static_cast<size_t>(maxEngineFrames) * maxEngineChannels) {}

WaveToDravel::~WaveToDravel()
{
    engineA.reset();
    engineB.reset();
}

void WaveToDravel::start()
{
    const auto regionStart = loopStart.load(relaxed);
    const auto regionEnd = loopEnd.load(relaxed);

    if (regionPlayable(regionEnd - regionStart) && canRender(engineA.get()) && canRender(engineB.get()))
    {
        // The resets are only flagged here; renderBlock performs each one on the render thread
        // before that engine's next input.
        resetPendingA.store(true, relaxed);
        resetPendingB.store(true, relaxed);
        // Called for its side effect: it stores in reversed the direction that the speed control
        // asks for, which is read just below.
        speedPercent();
        const bool backwards = reversed.load(relaxed);
        // The first block of a run is never a change of direction, whatever the last run did.
        lastReversed.store(backwards, relaxed);
        positionA.store(backwards ? regionEnd : regionStart, relaxed);
        positionB.store(backwards ? regionEnd : regionStart, relaxed);
        // The release pairs with renderBlock's acquire loads, so the positions and flags stored
        // above are visible once playing is.
        transportState.store(TransportState::playing, release);
    }
    else
    {
        transportState.store(TransportState::stopped, release);
    }
    sendChangeMessage();
}

bool WaveToDravel::regionPlayable(juce::int64 regionLength) const
{
    // At least one frame, even when the rate or duration rounds to zero.
    const auto shortest = static_cast<juce::int64>(std::ceil(sampleRate * shortestRegionSeconds));
    return regionLength >= std::max<juce::int64>(shortest, 1);
}

void WaveToDravel::stop()
{
    frozen.store(false, relaxed);
    // While paused, stop goes straight to stopped; otherwise draining lets renderBlock play out
    // what the engines hold.
    transportState.store(paused.load(relaxed) ? TransportState::stopped : TransportState::draining, release);
    sendChangeMessage();
}

void WaveToDravel::stopImmediately()
{
    frozen.store(false, relaxed);
    paused.store(false, relaxed);
    transportState.store(TransportState::stopped, release);
    sendChangeMessage();
}

void WaveToDravel::applyParameters()
{
    engineA->setPitchSemitones(pitchA.load(relaxed));
    engineB->setPitchSemitones(pitchB.load(relaxed));
    engineA->setFormantSemitones(formantA.load(relaxed));
    engineB->setFormantSemitones(formantB.load(relaxed));
    engineA->setSpeedPercent(speedPercent());
    engineB->setSpeedPercent(speedPercent());
}

float WaveToDravel::blockMix() const
{
    // Products truncated towards zero: 0.0004 and 0.0009 semitones count as equal.
    const bool samePitch =
        static_cast<int>(1000.0f * pitchA.load(relaxed)) == static_cast<int>(1000.0f * pitchB.load(relaxed));
    // Truncation also makes -0.0004 and 0.0004 equal, since both become 0. Equal pitches give mix
    // 0, so the output comes from A alone.
    return samePitch ? 0.0f : mixAmount.load(relaxed);
}

void WaveToDravel::mix(juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels,
                       int numSamples, int numFromB, float m)
{
    // B may have produced fewer frames than A; past them, A is only scaled by 1 - m. std::max
    // keeps a negative count from starting the second loop below 0.
    const int fromB = std::min(numSamples, numFromB);
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = a.getWritePointer(c);
        const float* in = b.getReadPointer(c);
        for (int i = 0; i < fromB; ++i)
            out[i] = out[i] * (1.0f - m) + in[i] * m;
        for (int i = std::max(fromB, 0); i < numSamples; ++i)
            out[i] = out[i] * (1.0f - m);
    }
}

void WaveToDravel::limitToFullScale(juce::AudioBuffer<float>& block, int numChannels, int numSamples)
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = block.getWritePointer(c);
        for (int i = 0; i < numSamples; ++i)
        {
            // x - x is 0 only for a finite x: a select, no branch, so the loop vectorises.
            const float finite = x[i] - x[i] == 0.0f ? x[i] : 0.0f;
            x[i] = std::min(std::max(finite, -1.0f), 1.0f);
        }
    }
}

void WaveToDravel::setPosition(juce::int64 sample)
{
    // Clamped to [0, numSamples]. When stopped, the position sets the loop start instead.
    const auto p = juce::jlimit<juce::int64>(0, sampleBuffer.getNumSamples(), sample);
    if (transportState.load(acquire) != TransportState::stopped)
    {
        positionA.store(p, relaxed);
        positionB.store(p, relaxed);
    }
    else
    {
        setLoopStart(p);
    }
}

void WaveToDravel::setLoopStart(juce::int64 sample)
{
    const auto start = juce::jlimit<juce::int64>(0, sampleBuffer.getNumSamples(), sample);
    loopStart.store(start, relaxed);
    // An end at or before the new start is pushed to start + 1, which setLoopEnd caps at the
    // sample length.
    if (start >= loopEnd.load(relaxed))
        setLoopEnd(start + 1);
}

void WaveToDravel::setLoopEnd(juce::int64 sample)
{
    const auto length = static_cast<juce::int64>(sampleBuffer.getNumSamples());
    const auto start = loopStart.load(relaxed);
    auto end = juce::jlimit<juce::int64>(0, length, sample);
    // An end below start becomes start + 1, capped at the length. An end that still equals start
    // is not stored, so the old end stays.
    if (end < start)
        end = std::min(start + 1, length);
    if (end > start)
        loopEnd.store(end, relaxed);
}

float WaveToDravel::speedPercent()
{
    const float control = speedControl.load(relaxed);
    // Negative control values count double. For example, -15 gives x = -30, which is below -24, so
    // playback is reversed with exponent -48 + 30 = -18; -6 gives x = -12, forwards with exponent
    // -12.
    const float x = control < 0.0f ? 2.0f * control : control;
    const bool backwards = x < -24.0f;
    reversed.store(backwards, relaxed);
    return 100.0f * std::pow(1.0594631f, backwards ? -48.0f - x : x);
}

int WaveToDravel::renderBlock(std::atomic<juce::int64>& position, juce::AudioBuffer<float>& out,
                              Dravel* engine)
{
    const auto state = transportState.load(acquire);
    const int n = out.getNumSamples();
    const int numChannels = sampleBuffer.getNumChannels();
    auto pos = position.load(relaxed);

    // When stopped, or when the engine does not match the sample's channels, a full block of
    // silence counts as rendered, and a transport not yet stopped is stopped.
    if (state == TransportState::stopped || !canRender(engine))
    {
        if (state != TransportState::stopped)
            stopImmediately();
        displayPosition.store(std::max<juce::int64>(pos - n, 0), relaxed);
        out.clear(0, n);
        return n;
    }

    // exchange clears the flag, so each requested reset runs once.
    if (auto* pending = pendingResetFor(engine); pending != nullptr && pending->exchange(false, relaxed))
        engine->reset();

    const bool backwards = reversed.load(relaxed);
    Region region{loopStart.load(relaxed), loopEnd.load(relaxed), false};
    // Wrapping needs a non-empty region, because wrapDown and wrapUp divide by its length.
    region.wraps = looping.load(relaxed) && region.end > region.start;
    // Frames per engine write that fit in scratchBuffer at this channel count.
    const int capacity = static_cast<int>(scratchBuffer.size()) / numChannels;

    engine->setFreeze(engineShouldFreeze());

    while (transportState.load(acquire) == TransportState::playing)
    {
        const int before = engine->getNumOutputAvailable();
        if (before >= n)
            break;

        const int frames = juce::jlimit(0, capacity, engine->getInputRequired());
        const bool afterReversed = lastReversed.load(relaxed);
        // Combines the current and the previous direction: 0 is forward after forward, 1 backwards
        // after backwards, 2 forward after backwards, 3 backwards after forward.
        const int direction = backwards ? (afterReversed ? 1 : 3) : (afterReversed ? 2 : 0);
        const int gathered = gather(pos, frames, backwards, afterReversed, region, numChannels);

        // A short gather means a non-wrapping region has ended: the transport drains (or stops
        // when paused), and the partial input is still given to the engine.
        if (gathered < frames)
        {
            frozen.store(false, relaxed);
            transportState.store(paused.load(relaxed) ? TransportState::stopped : TransportState::draining,
                                 release);
            sendChangeMessage();
            engine->writeInput(scratchBuffer.data(), gathered, direction);
            lastReversed.store(backwards, relaxed);
            break;
        }

        engine->writeInput(scratchBuffer.data(), frames, direction);
        lastReversed.store(backwards, relaxed);

        // Another thread may have stopped the transport since the loop check; the position is then
        // left as it is.
        if (transportState.load(acquire) == TransportState::playing)
        {
            // The position follows exactly what the engine took, so a freeze that arrives during
            // the round neither skips nor repeats input.
            if (backwards)
            {
                pos -= frames;
                // Without wrapping, a backwards position stops at region.start; going forwards,
                // gather's end check ends the run instead.
                pos = region.wraps ? wrapUp(pos, region.start, region.end) : std::max(pos, region.start);
            }
            else
            {
                pos += frames;
                pos = region.wraps ? wrapDown(pos, region.start, region.end) : pos;
            }
            position.store(pos, relaxed);
        }

        engine->setFreeze(engineShouldFreeze());
        const int after = engine->process();

        // A frozen engine that has not analysed anything yet takes nothing and makes nothing.
        if (frames == 0 && after <= before)
            break;
    }

    // The shown position trails the play position by one block and is floored at 0.
    displayPosition.store(std::max<juce::int64>(pos - n, 0), relaxed);

    const auto now = transportState.load(acquire);
    if (now == TransportState::stopped)
    {
        out.clear(0, n);
        return n;
    }

    if (now == TransportState::draining)
    {
        // Draining may have begun during this render, after the engine was frozen; flushing a
        // frozen engine would never end.
        engine->setFreeze(false);
        engine->flush();
    }

    const int available = engine->getNumOutputAvailable();
    const int frames = std::min(n, available);
    readInto(out, engine, frames, numChannels);

    // Once draining leaves the engine with no output, the run ends and both positions return to
    // the region start.
    if (now == TransportState::draining && available <= 0)
    {
        displayPosition.store(region.start, relaxed);
        position.store(region.start, relaxed);
        stopImmediately();
    }

    // The count can be below n while draining; renderMixedBlock clears A's tail, and mix handles
    // B's missing frames.
    return std::max(frames, 0);
}

int WaveToDravel::renderMixedBlock(juce::AudioBuffer<float>& out, juce::AudioBuffer<float>& blockB)
{
    const int n = out.getNumSamples();
    const int numChannels = out.getNumChannels();

    // Parameters are applied on every block, so changes take effect from the next block.
    applyParameters();
    const int nA = renderBlock(positionA, out, engineA.get());
    // Resized without reallocating when blockB already has room.
    blockB.setSize(numChannels, n, false, false, true);
    const int nB = renderBlock(positionB, blockB, engineB.get());

    mix(out, blockB, numChannels, nA, nB, blockMix());
    // Frames past A's count are cleared and only A's frames are limited; the return value is A's
    // count.
    for (int c = 0; c < numChannels && nA < n; ++c)
        juce::FloatVectorOperations::clear(out.getWritePointer(c, nA), n - nA);
    limitToFullScale(out, numChannels, nA);
    return nA;
}

bool WaveToDravel::canRender(Dravel* engine) const
{
    const int numChannels = sampleBuffer.getNumChannels();
    // An engine must have exactly the sample's channel count, and no more channels than
    // scratchBuffer holds per frame.
    return engine != nullptr && numChannels <= maxEngineChannels && engine->getNumChannels() == numChannels;
}

bool WaveToDravel::engineShouldFreeze() const
{
    // Freezing is ignored while draining, so a flush can finish.
    return frozen.load(relaxed) && transportState.load(relaxed) != TransportState::draining;
}

std::atomic<bool>* WaveToDravel::pendingResetFor(Dravel* engine)
{
    if (engine == engineA.get())
        return &resetPendingA;
    if (engine == engineB.get())
        return &resetPendingB;
    // An engine that is neither A nor B has no reset flag and is never reset.
    return nullptr;
}

int WaveToDravel::gather(juce::int64 position, int frames, bool backwards, bool afterReversed,
                         const Region& region, int numChannels)
{
    const auto length = static_cast<juce::int64>(sampleBuffer.getNumSamples());
    const float* const* channels = sampleBuffer.getArrayOfReadPointers();
    // A reversed block is the frames that end at the position; the first one after a change of
    // direction starts there instead.
    const juce::int64 offset = backwards && afterReversed ? frames - 1 : 0;
    float* frame = scratchBuffer.data();

    for (int i = 0; i < frames; ++i, frame += numChannels)
    {
        // Example, continuing backwards: position 1000 and 256 frames give indices 745 .. 1000.
        // renderBlock then moves to 744, so the next block ends there with no gap or repeat.
        // Frames are stored in ascending index order in both directions.
        auto index = position + i - offset;
        // Without wrapping, the return value is the number of frames gathered before the region
        // edge. Going backwards, indices ascend from the block's lowest, so a block that would
        // reach region.start returns at its first frame.
        if (region.wraps)
            index = wrapUp(wrapDown(index, region.start, region.end), region.start, region.end);
        else if (backwards ? index <= region.start : index >= region.end)
            return i;

        // Blocks at the edges of a region can reach past the sample; those frames are silent.
        const bool inside = index >= 0 && index < length;
        for (int c = 0; c < numChannels; ++c)
            frame[c] = inside ? channels[c][index] : 0.0f;
    }
    return frames;
}

void WaveToDravel::readInto(juce::AudioBuffer<float>& out, Dravel* engine, int frames, int numChannels)
{
    const int outChannels = out.getNumChannels();
    const int mapped = std::min(outChannels, numChannels);
    const int capacity = static_cast<int>(scratchBuffer.size()) / numChannels;

    for (int done = 0; done < frames;)
    {
        const int chunk = std::min(frames - done, capacity);
        // Each chunk is read interleaved into scratchBuffer; then the first mapped channels are
        // de-interleaved into out at offset done.
        engine->readOutput(scratchBuffer.data(), chunk);
        for (int c = 0; c < mapped; ++c)
        {
            float* destination = out.getWritePointer(c, done);
            const float* source = scratchBuffer.data() + c;
            for (int f = 0; f < chunk; ++f)
                destination[f] = source[f * numChannels];
        }
        done += chunk;
    }

    // Output channels beyond the sample's copy its last channel; sample channels beyond the
    // output's are dropped.
    for (int c = numChannels; c < outChannels && frames > 0; ++c)
        juce::FloatVectorOperations::copy(out.getWritePointer(c), out.getReadPointer(numChannels - 1),
                                          frames);
}
