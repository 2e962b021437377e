#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

/** One output WAV file of the stream or the save: 16-bit PCM at the device rate with the
    sample's channel count. Float blocks are converted into integer buffers allocated when the
    file is opened, so appending a block allocates nothing. The first failed write (a full disk,
    a stream error) stops all further writing and is remembered, so that the message thread can
    close the file and tell the user.

    Threads: `open`, `close` and the destructor on the message thread; `write` on the one thread
    that renders (the audio thread under the main view's writer lock, or the save thread).
*/
class WavBlockWriter
{
public:
    /** Frames converted per call to the format writer. */
    static constexpr int chunkFrames = 4096;

    /** Creates `file` afresh (an existing file is replaced, never appended to) and writes the
        WAV header: `sampleRate` in Hz, `numChannels` channels, 16 bits. Returns null when the
        file cannot be created or written. Message thread; allocates. */
    static std::unique_ptr<WavBlockWriter> create(juce::WavAudioFormat& format, const juce::File& file,
                                                  double sampleRate, int numChannels);

    /** Completes the header and closes the file. */
    ~WavBlockWriter();

    /** Appends the first `numSamples` frames of `block`: its channel c goes to the file's channel
        c; file channels the block lacks are silent, block channels beyond the file's are
        dropped. Then brings the header up to date, so the file on disk is valid after every
        block. Returns false, and writes nothing from then on, once a write or the stream has
        failed. Real-time safe: no allocation or lock; the file system calls of one buffered
        write and one header update. */
    bool write(const juce::AudioBuffer<float>& block, int numSamples);

    /** True once a write has failed. Any thread. */
    bool hasFailed() const
    {
        return failed.load(std::memory_order_acquire);
    }

    /** Closes the file; when a write failed, deletes it, since its header may claim data the
        disk never took. Returns true when a complete file stays on disk. Message thread. */
    static bool close(std::unique_ptr<WavBlockWriter> writer);

private:
    WavBlockWriter() = default;

    juce::File file;
    juce::FileOutputStream* stream = nullptr; // owned by `writer`
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::HeapBlock<int> samples;
    juce::HeapBlock<const int*> channelPointers;
    int numChannels = 0;
    std::atomic<bool> failed{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WavBlockWriter)
};
