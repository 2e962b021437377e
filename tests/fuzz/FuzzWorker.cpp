#include "FuzzWorker.h"

#include "WriteAll.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
constexpr int resultDescriptor = 3;

/** A field of /proc/self/status in kB ("VmRSS", "VmHWM"). */
long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

/** Samples of `sample` in runs of 64 or more that hold the heap's fill pattern (the driver has
    ASan fill every new block with 0x7f bytes): audio no reader wrote. As integer PCM, converted
    as JUCE converts it, the pattern is 0.996; as float, 3.4e38. */
long unwrittenSamples(const juce::AudioBuffer<float>& sample)
{
    const float asInteger = static_cast<float>(0x7f7f7f7f) * (1.0f / static_cast<float>(0x7fffffff));
    const std::uint32_t pattern = 0x7f7f7f7fu;
    float asFloat;
    std::memcpy(&asFloat, &pattern, sizeof(asFloat));
    long count = 0;
    for (int c = 0; c < sample.getNumChannels(); ++c)
    {
        int run = 0;
        for (int i = 0; i <= sample.getNumSamples(); ++i)
        {
            const float v = i < sample.getNumSamples() ? sample.getSample(c, i) : 0.0f;
            if (std::abs(v - asInteger) < 1.0e-6f || std::abs(v / asFloat - 1.0f) < 1.0e-6f)
                ++run;
            else
            {
                count += run >= 64 ? run : 0;
                run = 0;
            }
        }
    }
    return count;
}

/** From here on VmHWM is the peak resident memory since this call. */
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int FuzzWorker::run()
{
    SetUp();
    constexpr int blockSize = 512;
    view->prepareToPlay(blockSize, 48000.0);
    writeAll(resultDescriptor, "ready\n");

    juce::AudioBuffer<float> block(2, blockSize);
    std::string path;
    while (std::getline(std::cin, path))
    {
        // The driver keeps this process's messages of one file only: a crash report then
        // belongs to the file that caused it.
        if (ftruncate(STDERR_FILENO, 0) != 0)
            std::perror("ftruncate");
        resetPeakMemory();
        const long before = statusKilobytes("VmRSS");

        const bool loaded = view->loadFile(juce::File(path));
        long unwritten = 0, nonFinite = 0, beyond = 0;
        float peak = 0.0f;
        const int frames = player().sampleBuffer.getNumSamples();
        if (loaded)
        {
            unwritten = unwrittenSamples(player().sampleBuffer);
            view->buttonClicked(&playButton());
            const int blocks = std::min(frames / blockSize + 16, 96);
            for (int b = 0; b < blocks; ++b)
            {
                block.clear();
                view->getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, blockSize));
                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float v = std::abs(block.getSample(c, i));
                        if (!std::isfinite(v))
                        {
                            ++nonFinite;
                            continue;
                        }
                        beyond += v > 1.0f ? 1 : 0;
                        peak = std::max(peak, v);
                    }
            }
            player().stopImmediately();
        }
        pump(1);

        const long growth = statusKilobytes("VmHWM") - before;
        writeAll(resultDescriptor, std::string(loaded ? "loaded " : "refused ") + std::to_string(frames) +
                                       " " + std::to_string(player().sampleBuffer.getNumChannels()) + " " +
                                       std::to_string(unwritten) + " " + std::to_string(nonFinite) + " " +
                                       std::to_string(beyond) + " " + std::to_string(peak) + " " +
                                       std::to_string(growth) + "\n");
    }
    TearDown();
    return 0;
}
