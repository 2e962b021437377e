#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

/** One output WAV file of the stream or the save: 16-bit PCM at the device rate with the
    sample's channel count. The header comes from JUCE's WAV format when the file is opened;
    blocks are converted into a byte buffer allocated then, appended to the file and followed by
    an update of the header's size fields, so the file on disk is valid after every block and
    appending allocates nothing. A file about to grow past what a RIFF header counts gets the
    RF64 header JUCE's writer gives such files (the padding it reserves becomes the "ds64" chunk
    with 64-bit sizes) and goes on growing. The first failed write (a full disk, a stream error)
    stops all further writing and is remembered, so that the message thread can close the file
    and tell the user.

    Threads: `create`, `close` and the destructor on the message thread; `write` on the one thread
    that renders (the audio thread under the main view's writer lock, or the save thread).
*/
class WavBlockWriter
{
public:
    /** Frames converted per write to the file. */
    static constexpr int chunkFrames = 4096;

    /** The largest file, in bytes, a RIFF header can count. */
    static constexpr juce::uint64 riffLimit = 0xffffffffu;

    /** Creates `file` afresh (an existing file is replaced, never appended to) and writes the
        WAV header: `sampleRate` in Hz, `numChannels` channels, 16 bits. The header turns RF64
        before a write would take the file past `rf64From` bytes; only tests lower it from
        `riffLimit`. Returns null when the file cannot be created or written, removing what
        it created of it. Message thread; allocates. */
    static std::unique_ptr<WavBlockWriter> create(juce::WavAudioFormat& format, const juce::File& file,
                                                  double sampleRate, int numChannels,
                                                  juce::uint64 rf64From = riffLimit);

    ~WavBlockWriter();

    /** Appends the first `numSamples` frames of `block`: its channel c goes to the file's channel
        c; file channels the block lacks are silent, block channels beyond the file's are
        dropped. Samples are rounded as JUCE's own writers round them. Then brings the header up
        to date, turning it RF64 first when the file would outgrow a RIFF header. Returns false,
        and writes nothing from then on, once a write or the stream has failed. Real-time safe:
        no allocation or lock; the file system calls of an unbuffered write and a header
        update. */
    bool write(const juce::AudioBuffer<float>& block, int numSamples);

    /** True once writing has stopped on a failure. Any thread. */
    bool hasFailed() const
    {
        return failed.load(std::memory_order_acquire);
    }

    /** Closes the file. Returns true when every frame written is in it. After a failure it
        returns false and keeps the whole frames that reached the disk, a partial write's
        included, under a header that counts them, cutting off a partial frame; a file left
        without a frame is deleted. Message thread; may wait for the disk. */
    static bool close(std::unique_ptr<WavBlockWriter> writer);

private:
    WavBlockWriter() = default;

    bool updateHeader();

    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::HeapBlock<char> bytes;
    juce::MemoryBlock rf64Header;
    juce::int64 headerSize = 0;
    juce::uint64 dataBytes = 0;
    juce::uint64 rf64From = riffLimit;
    int numChannels = 0;
    bool rf64 = false;
    std::atomic<bool> failed{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WavBlockWriter)
};
