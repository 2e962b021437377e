#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens an audio file through the application's formats so that no compressed file loads as
    more than it holds, and no Ogg Vorbis decoder fault takes the application down.

    - MP3: JUCE's reader counts every frame as 1,152 samples and trusts a Xing header's frame
      count. The length becomes the samples of the frames the file really holds, found by walking
      their headers as JUCE's decoder does (576 a frame for MPEG-2 and 2.5 layer III, 384 for
      layer I), never more than the frames JUCE claims.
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
};
