#pragma once

#include <functional>
#include <vector>

class Dravel;

// Generated signals, a block-by-block engine client and measurements shared by the engine tests.
namespace enginetest
{

constexpr double pi = 3.14159265358979323846;

// Interleaved frames with one sine per channel (the channel count is the number of frequencies).
std::vector<float> makeTones(const std::vector<double>& frequencies, double sampleRate, int frames,
                             double amplitude = 0.5);

// Mono harmonic tone: harmonic h has the amplitude of a resonance at formantHz (Gaussian, widthHz)
// over a floor, so moving the spectral envelope changes which harmonics are loud.
std::vector<float> makeVoice(double fundamental, double formantHz, double widthHz, double sampleRate,
                             int frames);

// Mono exponential sweep from startHz to endHz.
std::vector<float> makeSweep(double startHz, double endHz, double sampleRate, int frames,
                             double amplitude = 0.5);

// Interleaves equally long mono signals.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

std::vector<float> channelOf(const std::vector<float>& interleaved, int numChannels, int channel);

std::vector<float> slice(const std::vector<float>& mono, int begin, int length);

bool allFinite(const std::vector<float>& samples);

double rms(const std::vector<float>& mono);

// Frequency of the strongest spectral peak between lowHz and highHz (Hann window, fine grid search
// and parabolic interpolation of the log magnitude).
double peakFrequency(const std::vector<float>& mono, double sampleRate, double lowHz, double highHz);

// Amplitude of the component at frequencyHz (Hann-windowed DFT, normalised to a sine's peak).
double toneAmplitude(const std::vector<float>& mono, double sampleRate, double frequencyHz);

// Residual of output against reference, in dB relative to the reference energy, after fitting one
// gain per segment of segmentFrames (slow level drift is not an error). Compares min of the lengths.
double fittedResidualDb(const std::vector<float>& output, const std::vector<float>& reference,
                        int segmentFrames);

// Parameters a client sets before a block, in the calling order of the engine.
struct BlockSettings
{
    float pitchSemitones = 0.0f;
    float formantSemitones = 0.0f;
    float speedPercent = 100.0f;
    bool freeze = false;
};

using SettingsForBlock = std::function<BlockSettings(int block)>;

struct Rendering
{
    std::vector<float> output; // interleaved, everything read from the engine
    int blocks = 0;            // blocks rendered, draining included
    int flushCalls = 0;
    bool drained = false; // the flush loop ran dry within the allowed blocks
    bool statusOk = true; // no call returned an error
};

// Plays interleaved material through an initialised engine as a player does, one output block of
// blockFrames at a time: settings, then write what the engine asks for and process until a block is
// available, then read. Once the material has ended: flush once per block and read until nothing is
// left (at most maxDrainBlocks blocks).
Rendering renderThroughEngine(Dravel& engine, const std::vector<float>& material, int blockFrames,
                              const SettingsForBlock& settings = {}, int maxDrainBlocks = 2000);

} // namespace enginetest
