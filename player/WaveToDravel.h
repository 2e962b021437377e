#pragma once

#include "Dravel.h"
#include "TransportState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

/** The sample player: the loaded sample, engines A and B with one play position each, the loop
    region, direction, freeze, pause, loop and transport state, and the parameter values that
    the user interface writes. It streams the sample through one engine per `renderBlock` call.

    Threads. The rendering thread is the audio device thread inside the audio callback (with the
    device manager's audio callback lock held) or the save thread while the message thread holds
    that lock, so two renders never overlap. The message thread writes the parameter values and
    the flags at any time; they are atomics read as the render goes. `transportState` is written
    last with release ordering by whoever changes it and read first with acquire ordering by
    `renderBlock`, so a render that sees `playing` also sees the positions and direction that
    `start` wrote, and a message thread that sees `stopped` also sees everything the render did
    before it stopped. The engines are fed, reset and drained only by the rendering thread (the
    message thread replaces them under the audio callback lock and otherwise only asks for their
    channel count). Change messages are broadcast from whichever thread changes the state and
    delivered on the message thread.
*/
class WaveToDravel : public juce::ChangeBroadcaster
{
public:
    /** Stopped, no engines, nothing loaded. Allocates the interleave block once. */
    WaveToDravel();
    ~WaveToDravel() override;

    /** Starts playback of the loop region: both positions go to its start (its end when the speed
        control is in the reverse range), the engines are reset before their first render, and the
        state becomes `playing`, written last. A region shorter than `shortestRegionSeconds` (an
        empty or inverted one included), or engines that are missing or without state, leave the
        player `stopped`. Always broadcasts a change message. Message thread while `stopped`, or
        the save thread under the audio callback lock. */
    void start();

    /** The shortest loop region, in seconds, that `start` plays. A shorter one is a click when
        played once and, looped, a buzz above 1 kHz around the region's mean: a constant level,
        which for the one-sample region that the region edits can leave is all there is. */
    static constexpr double shortestRegionSeconds = 0.001;

    /** Asks playback to end: `draining` (the engines' tails play out), or `stopped` at once when
        paused. Clears freeze and broadcasts a change message. Message thread. */
    void stop();

    /** Ends playback at once: clears freeze and pause, `stopped`, broadcasts a change message.
        Message thread; also called by the render when an engine runs dry. */
    void stopImmediately();

    /** Hands each set's pitch and formant (semitones) to its engine and the shared speed
        (percent, through `speedPercent`) to both, A before B; codes returned are ignored. Both
        engines must exist. Rendering thread, once per block. Real-time safe. */
    void applyParameters();

    /** The block's A-to-B mix amount: 0 (set A alone) when the pitches of A and B are equal to a
        thousandth of a semitone, else `mixAmount`. Rendering thread. Real-time safe. */
    float blockMix() const;

    /** Cross-fades B into A over the first `numSamples` samples of the first `numChannels`
        channels: a = a x (1 - m) + b x m, with b silent from sample `numFromB` on. Real-time
        safe. */
    static void mix(juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels,
                    int numSamples, int numFromB, float m);

    /** Makes the first `numSamples` samples of the first `numChannels` channels fit for a device
        or a file: a sample that is not a finite number becomes 0, and the rest are clipped to
        full scale, -1 to 1; samples within it stay as they are. Any thread; real-time safe. */
    static void limitToFullScale(juce::AudioBuffer<float>& block, int numChannels, int numSamples);

    /** Seeks: while playing or draining both positions go to `sample`, clamped to the sample;
        while stopped the loop start goes there instead. Message thread, under the audio callback
        lock while playing. */
    void setPosition(juce::int64 sample);

    /** Moves the loop start to `sample`, clamped to the sample; a start at or after the end
        pushes the end to one sample after it (within the sample). Message thread. */
    void setLoopStart(juce::int64 sample);

    /** Moves the loop end to `sample`, clamped to the sample; an end before the start becomes
        start + 1 (within the sample); an end that would not lie after the start is ignored.
        Message thread. */
    void setLoopEnd(juce::int64 sample);

    /** Sets `reversed` from `speedControl` and returns the engines' speed in percent (25 to 400
        forwards, 25 to 100 backwards). Rendering thread once per block, and `start`.
        Real-time safe. */
    float speedPercent();

    /** Fills `out` from `engine`, feeding the engine from `sampleBuffer` at `position` (a sample
        index, `positionA` with `engineA` or `positionB` with `engineB`, A before B in each block).
        Returns the number of frames written at the start of `out`; while stopped, or with an
        engine that cannot render, the whole block is cleared and its length returned. Samples
        after the returned count are left as they were. Rendering thread only. Real-time safe:
        no allocation, lock or system call, except the change broadcast when draining begins or
        playback ends. */
    int renderBlock(std::atomic<juce::int64>& position, juce::AudioBuffer<float>& out, Dravel* engine);

    /** One block of the mix that is heard and saved: hands the parameters to both engines
        (`applyParameters`), renders A into `out` and B into `blockB` (`renderBlock`), cross-fades
        B into A with `blockMix` (`mix`), silences `out` after the frames A produced and limits the
        rest to full scale (`limitToFullScale`). `blockB` takes `out`'s channels and length; its
        storage grows only when the block is longer or wider than any before. Returns the number
        of frames A produced, from 0 to `out`'s length. Both engines must exist. Rendering thread
        only. Real-time safe once `blockB` has held a block of this size. */
    int renderMixedBlock(juce::AudioBuffer<float>& out, juce::AudioBuffer<float>& blockB);

    /** Frames per channel the interleave block holds at the largest channel count: the engine's
        ring size, the most it can ever ask for or hand out in one call. */
    static constexpr int maxEngineFrames = 65536;
    static constexpr int maxEngineChannels = 8;

    /** Play backwards; set by `speedPercent`. */
    std::atomic<bool> reversed{false};
    /** `reversed` as it was when the last input block went to an engine; shared by both engines,
        so only engine A's render sees a change of direction. */
    std::atomic<bool> lastReversed{false};
    /** Freeze: the engine re-synthesises the current moment, the positions stand still. */
    std::atomic<bool> frozen{false};
    /** Pause: the audio callback renders nothing. */
    std::atomic<bool> paused{false};

    /** Engines of parameter sets A and B; null until a sample is loaded, replaced together under
        the audio callback lock. */
    std::unique_ptr<Dravel> engineA;
    std::unique_ptr<Dravel> engineB;

    /** Sample indices: the next sample to feed each engine, and the loop region (start inclusive,
        end exclusive, within 0 to the sample length). The region changes only while stopped or
        under the audio callback lock. */
    std::atomic<juce::int64> positionA{0};
    std::atomic<juce::int64> loopStart{0};
    std::atomic<juce::int64> loopEnd{0};
    std::atomic<juce::int64> positionB{0};

    /** The whole loaded file at `sampleRate`; its channel count is the engines' channel count.
        Replaced only under the audio callback lock. */
    juce::AudioBuffer<float> sampleBuffer;
    /** Block buffers of the callers: live, engine B's block; offline, A's block then the mix. */
    juce::AudioBuffer<float> tempBuffer;
    /** Offline only: engine B's block. */
    juce::AudioBuffer<float> tempBuffer2;

    /** Play-head in samples, set by every render. */
    std::atomic<juce::int64> displayPosition{0};
    std::atomic<TransportState> transportState{TransportState::stopped};
    /** Wrap playback inside the loop region. */
    std::atomic<bool> looping{false};

    /** Pitch of sets A and B in semitones, -24 to 24. */
    std::atomic<float> pitchA{0.0f};
    std::atomic<float> pitchB{0.0f};
    /** The speed slider's value, -24 to 24 (0 = 100 %), shared by both engines. */
    std::atomic<float> speedControl{0.0f};
    /** A to B cross-fade, 0 (A only) to 1 (B only). */
    std::atomic<float> mixAmount{0.0f};
    /** Formant shift of sets A and B in semitones, -24 to 24. */
    std::atomic<float> formantA{0.0f};
    std::atomic<float> formantB{0.0f};

    /** The audio device's sample rate in Hz, 0 until the device first starts. Message thread. */
    double sampleRate = 0.0;

private:
    struct Region
    {
        juce::int64 start;
        juce::int64 end;
        bool wraps;
    };

    /** Whether a region of `regionLength` samples is at least `shortestRegionSeconds` at
        `sampleRate`, and at least one sample. */
    bool regionPlayable(juce::int64 regionLength) const;
    bool canRender(Dravel* engine) const;
    bool engineShouldFreeze() const;
    std::atomic<bool>* pendingResetFor(Dravel* engine);
    int gather(juce::int64 position, int frames, bool backwards, bool afterReversed, const Region& region,
               int numChannels);
    void readInto(juce::AudioBuffer<float>& out, Dravel* engine, int frames, int numChannels);

    std::vector<float> scratchBuffer;
    // Set by start, taken by the first render of each engine, so that the message thread never
    // calls into an engine that the rendering thread may still be using.
    std::atomic<bool> resetPendingA{false};
    std::atomic<bool> resetPendingB{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveToDravel)
};
