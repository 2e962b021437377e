#pragma once

#include "WaveToDravel.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A voice-like test signal: a gliding harmonic tone with a syllable-rate envelope and a little
// noise, different in every channel, peak below 0.5.
juce::AudioBuffer<float> makeVoiceLikeSignal(int channels, int length, double sampleRate);

// Loads `sample` into the player as the file loader does: the loop region is the whole sample,
// both positions at 0, two fresh engines of type EngineType for the sample's channel count.
template <typename EngineType = Dravel>
void loadSample(WaveToDravel& player, const juce::AudioBuffer<float>& sample, double sampleRate)
{
    player.stopImmediately();
    player.sampleRate = sampleRate;
    player.sampleBuffer.makeCopyOf(sample);
    player.loopStart = 0;
    player.loopEnd = sample.getNumSamples();
    player.positionA = 0;
    player.positionB = 0;
    player.engineA = std::make_unique<EngineType>();
    player.engineB = std::make_unique<EngineType>();
    player.engineA->initialise(static_cast<int>(sampleRate), sample.getNumChannels(), 1);
    player.engineB->initialise(static_cast<int>(sampleRate), sample.getNumChannels(), 1);
}

// Hands the player's parameter values to both engines, as the audio callback and the save task
// do before every block.
void applyParameters(WaveToDravel& player);

// Plays from `start` until the player stops, in blocks of `blockSize` frames rendered for A then
// B as the save task does, and returns engine A's output. Gives up after `maxBlocks`.
juce::AudioBuffer<float> renderUntilStopped(WaveToDravel& player, int blockSize, int maxBlocks);

struct Alignment
{
    int lag;            // output frame that lines up with reference frame 0
    double correlation; // normalised, over the overlap
};

// The lag in 0..maxLag at which `output` best matches `reference` (channel 0 of each).
Alignment align(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference,
                int maxLag);
