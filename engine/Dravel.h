#pragma once

// Public interface of the voice engine: a multi-channel phase vocoder that shifts pitch,
// speed and formants independently. Audio goes in and out as interleaved 32-bit float
// frames (one value per channel, channel order) at the sample rate given to initialise.
//
// Threads: the engine takes no locks. All calls on one engine must come from one thread at a
// time (the audio thread while playing, the save thread while rendering, the message thread
// only while the audio callback cannot reach the engine). Two engines share nothing.
//
// Real-time safety: initialise, setSampleRate and the destructor allocate or free memory and
// must stay off the audio thread. Every other operation allocates nothing, takes no lock and
// makes no system call. process and flush leave the calling thread with flush-to-zero and
// denormals-are-zero set.

struct DravelState;

// Status codes: every negative result of an operation is one of these; any other result is a
// count of frames (or channels) or 0 for success.
enum DravelStatus : int
{
    Success = 0,
    ErrorNotInitialised = -9996,  // no state: never initialised or refused rate / channel count
    ErrorParameterRange = -9995,  // value outside the setter's range (or NaN); nothing changed
    ErrorNotEnoughOutput = -9994, // readOutput asked for more frames than available
    ErrorNullBuffer = -9993,      // writeInput got a null source
};

class Dravel
{
public:
    Dravel() = default;
    Dravel(const Dravel&) = delete;
    Dravel& operator=(const Dravel&) = delete;

    // Frees the state if it is still held; an owner may also release, delete and null
    // the state itself first. Not real-time safe.
    virtual ~Dravel();

    // Clears all audio, rings, counters and phases, turns freeze off and re-arms priming
    // (the next getInputRequired asks for 2N frames). Parameter ratios are kept.
    // Real-time safe. Returns 0 or ErrorNotInitialised.
    virtual int reset();

    // Rebuilds the state for a new sample rate (Hz), keeping channel count and quality;
    // parameters return to neutral. A refused rate leaves the engine without state.
    // Allocates: not real-time safe. Always returns 0.
    virtual int setSampleRate(int sampleRate);

    // Runs analysis and synthesis on the buffered input. Returns the frames available to
    // read, or ErrorNotInitialised. Real-time safe.
    virtual int process();

    // Pushes the buffered input through to its end with silence that produces no output of
    // its own. Returns the frames available, or ErrorNotInitialised. Real-time safe.
    virtual int flush();

    // Frames waiting to be read, or ErrorNotInitialised. Real-time safe.
    virtual int getNumOutputAvailable();

    // Frames to write before process can make its next output hop: 0 while frozen, 2N while
    // priming after a reset, otherwise a positive multiple of the hop. Or ErrorNotInitialised.
    // Real-time safe.
    virtual int getInputRequired();

    // Copies numFrames interleaved frames out of the engine. Returns 0, ErrorNotEnoughOutput
    // when more than available, ErrorParameterRange for a negative count, or
    // ErrorNotInitialised. Real-time safe.
    virtual int readOutput(float* destination, int numFrames);

    // Stores numFrames interleaved frames. direction: 0 as given, 1 reversed frame order,
    // 2 cross-fade from reversed to forward, 3 cross-fade from forward to reversed; any other
    // value behaves as 2. Non-finite samples are stored as 0. The caller keeps the buffered
    // input at most 65536 frames. Returns 0, ErrorNullBuffer, ErrorParameterRange for a
    // negative count, or ErrorNotInitialised. Real-time safe.
    virtual int writeInput(const float* source, int numFrames, int direction);

    // Pitch in semitones, -24 to 24. Applies from the next frame written. Real-time safe.
    virtual int setPitchSemitones(float semitones);

    // Pitch in percent of the original, 25 to 400. Real-time safe.
    virtual int setPitchPercent(float percent);

    // Formant shift in semitones, -24 to 24 (positive moves the spectral envelope up).
    // Applies from the next synthesised hop. Real-time safe.
    virtual int setFormantSemitones(float semitones);

    // Formant shift in percent, 25 to 400. Real-time safe.
    virtual int setFormantPercent(float percent);

    // Speed in percent of real time, above 0 up to 800. Applies from the next frame written.
    // Real-time safe.
    virtual int setSpeedPercent(float percent);

    // Channel count (1 to 8), or ErrorNotInitialised. Real-time safe.
    virtual int getNumChannels();

    // While frozen the engine consumes no input and keeps re-synthesising its last analysis.
    // Real-time safe.
    virtual void setFreeze(bool on);

    // Builds the state for sampleRate (Hz, 32000 to 196000), numChannels (1 to 8) and
    // quality (non-zero: overlap 4; 0: overlap 2). Other arguments, or a failed allocation,
    // leave the engine without state. Expects an engine without state.
    // Allocates: not real-time safe.
    void initialise(int sampleRate, int numChannels, int quality);

    // The engine's private state record, or null without state. Owners that discard an engine
    // may release and delete it themselves (DravelState::release, delete, set null).
    DravelState* state = nullptr;
};
