#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens an audio file through the application's formats so that no compressed file loads as
    more than it holds or as what it does not hold, and no Ogg Vorbis decoder fault takes the
    application down.

    - MP3: JUCE's reader decodes whatever follows the first bytes that look like a frame header,
      so a file opens only when it holds an MPEG audio stream (`holdsMp3Stream`), and a load
      refuses what decodes far beyond full scale (`decodedAsAudio`). JUCE's reader counts every
      frame as 1,152 samples and trusts a Xing header's frame count. The length becomes the
      samples of the frames the file really holds, found by walking their headers as JUCE's
      decoder does (576 a frame for MPEG-2 and 2.5 layer III, 384 for layer I), never more than
      the frames JUCE claims.
    - FLAC: the STREAMINFO total is bounded by the end of the last frame (read from the last
      frame headers in the file's tail, when two consecutive ones are found) and by what the file's
      bytes could hold at the smallest possible frame of the stream's largest block.
    - Ogg Vorbis: decoded in a child process (OggChildDecoder); the reader serves what decoded.
    - Everything else opens as `AudioFormatManager::createReaderFor` opens it. */
class CompressedFileCheck
{
public:
    /** A reader for `file` from the first of `formats` that handles its extension and opens it,
        as `AudioFormatManager::createReaderFor` picks one, with the length bounded as above; or
        nullptr. Message thread (or any thread the formats may be used on); reads the file and,
        for Ogg Vorbis, decodes it whole in a child process before it returns. Not real-time safe. */
    static std::unique_ptr<juce::AudioFormatReader> createReaderFor(juce::AudioFormatManager& formats,
                                                                    const juce::File& file);

    /** Whether the bytes of `in` hold an MPEG audio stream where JUCE's MP3 reader looks for one:
        past an ID3v2 tag and within the reach of its search for the first frame, a run of
        `mp3StreamFrames` frame headers of one MPEG version, layer and rate, each where the
        frame before it ends; in a file too short for that run, frames chained from the start
        (after nothing but zero bytes) to the end of the file or to a tag appended there. The
        layer is the one of the first header JUCE takes; of a layer II stream, the first
        thousand frames must each hold what their bit allocation says. Reads a few tens of
        kilobytes (of layer II, up to about a megabyte) whatever the length. Any thread; not
        real-time safe. */
    static bool holdsMp3Stream(juce::InputStream& in);

    /** False when `reader` is JUCE's MP3 reader and `peak`, the largest magnitude of what it
        read (infinity when a sample was not finite), is beyond `mp3DecodedCeiling`: frames
        decoded as what they are not. True for every other reader. Any thread; not real-time safe. */
    static bool decodedAsAudio(const juce::AudioFormatReader& reader, float peak);

    /** Frame headers in a row that show an MPEG audio stream. Decoders that sync on a stream
        look for one to three more headers where the first says. In random bytes a frame header
        turns up by chance at about one position in seven thousand, and about one of those in
        150,000 has a second header of its stream where it says. */
    static constexpr int mp3StreamFrames = 4;

    /** The highest magnitude an MP3 decodes to honestly, +10 dBFS. Encodes of full-scale clipped
        white noise, the loudest there are, decode to at most +7.8 dBFS (layer III at 8 to
        320 kbit/s, layer II at 32 to 384); layer III frames whose headers say layer I, to
        +20 dBFS and often to 1e10. */
    static constexpr float mp3DecodedCeiling = 3.1622777f;
};
