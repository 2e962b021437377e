#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Decodes an Ogg Vorbis file in a child process, so that a decoder that crashes, hangs or eats
    memory on a damaged file (libvorbis 1.3.7 divides by zero on some damaged setup headers)
    costs a refusal instead of the application.

    The child is forked, opens the file with libvorbisfile under an address-space limit and
    streams the decoded samples back through a pipe; the parent keeps them in memory. The file's
    audio is whatever decodes, past damaged pages and packets, until the end of the stream, a run
    of 64 decoding errors, or a chained stream's change of channel count or rate. */
class OggChildDecoder
{
public:
    /** The decoded file as a reader over memory (format name "Ogg-Vorbis file", 32-bit float), or
        nullptr when the file does not open as Ogg Vorbis, or the child dies by a signal, sends
        nothing for `stallLimitMs` milliseconds, outgrows its memory limit, or decodes more
        samples than an int counts (then the child is killed). Blocks until the child has ended.
        Any thread; not real-time safe (it forks, allocates and waits). */
    static std::unique_ptr<juce::AudioFormatReader> decode(const juce::File& file);

    /** How long the parent waits for the child's next bytes before it kills it, in
        milliseconds: far beyond what one block of an honest file takes to decode. */
    static constexpr int stallLimitMs = 10000;

    /** The memory the child may map beyond what it inherits from the parent, in bytes. */
    static constexpr long long memoryLimitBytes = 1LL << 30;
};
