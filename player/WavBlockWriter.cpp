#include "WavBlockWriter.h"

#include <limits>

namespace
{
// The conversion JUCE's own float writers use, so files match theirs sample for sample.
int toInt(float sample)
{
    const double s = sample;
    if (s <= -1.0)
        return std::numeric_limits<int>::min();
    if (s >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt(std::numeric_limits<int>::max() * s);
}
} // namespace

std::unique_ptr<WavBlockWriter> WavBlockWriter::create(juce::WavAudioFormat& format, const juce::File& file,
                                                       double sampleRate, int numChannels)
{
    if (numChannels <= 0)
        return nullptr;

    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    // A file that could not be deleted is opened at its end: start from its first byte instead.
    if (!stream->openedOk() || !stream->setPosition(0) || stream->truncate().failed())
        return nullptr;

    std::unique_ptr<WavBlockWriter> result(new WavBlockWriter());
    result->file = file;
    result->stream = stream.get();
    result->writer.reset(format.createWriterFor(
        stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(numChannels), 16, {}, 0));
    if (result->writer == nullptr)
        return nullptr;
    stream.release();

    result->numChannels = numChannels;
    result->samples.calloc(static_cast<size_t>(numChannels) * chunkFrames);
    result->channelPointers.calloc(static_cast<size_t>(numChannels) + 1);
    for (int c = 0; c < numChannels; ++c)
        result->channelPointers[c] = result->samples + c * chunkFrames;

    if (!result->writer->flush() || result->stream->getStatus().failed())
    {
        close(std::move(result));
        return nullptr;
    }
    return result;
}

WavBlockWriter::~WavBlockWriter() = default;

bool WavBlockWriter::write(const juce::AudioBuffer<float>& block, int numSamples)
{
    if (failed.load(std::memory_order_relaxed))
        return false;

    const int blockChannels = block.getNumChannels();
    bool ok = true;

    for (int done = 0; ok && done < numSamples;)
    {
        const int frames = std::min(chunkFrames, numSamples - done);
        for (int c = 0; c < numChannels; ++c)
        {
            int* destination = samples + c * chunkFrames;
            if (c < blockChannels)
            {
                const float* source = block.getReadPointer(c, done);
                for (int i = 0; i < frames; ++i)
                    destination[i] = toInt(source[i]);
            }
            else
            {
                std::fill(destination, destination + frames, 0);
            }
        }
        ok = writer->write(channelPointers.get(), frames);
        done += frames;
    }

    // The writer's flush rewrites the header and hands the buffered bytes to the system (no
    // fsync), so a killed process still leaves a valid file.
    ok = ok && writer->flush() && stream->getStatus().wasOk();
    if (!ok)
        failed.store(true, std::memory_order_release);
    return ok;
}

bool WavBlockWriter::close(std::unique_ptr<WavBlockWriter> writer)
{
    if (writer == nullptr)
        return false;

    const auto file = writer->file;
    bool complete = !writer->hasFailed() && writer->writer->flush() && writer->stream->getStatus().wasOk();
    writer.reset();

    if (!complete)
        file.deleteFile();
    return complete;
}
