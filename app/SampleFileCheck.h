#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

/** The structure of a WAV (RIFF or RF64) or AIFF (AIFF or AIFC) file, read byte by byte before
    JUCE's reader is given the file. JUCE 7.0.5's readers trust their headers: a bit depth they
    cannot convert leaves the read buffer unwritten, divides by zero or loops for ever, a chunk
    that runs past the end of the file or a metadata count larger than its chunk makes the
    header parse loop for ever or allocate gigabytes, and a data size is taken as the length
    whatever the file holds.

    A file is refused when the reader would not read it soundly: a chunk other than the final
    "data" or "SSND" chunk that does not fit in the file; a missing or repeated format or
    audio chunk; format fields that disagree (channels, a bit depth and encoding the reader can
    convert, block align, byte rate); a rate below `lowestFileRate`; metadata that the reader
    walks ("cue ", "smpl", the "adtl" list, "MARK", "COMT", "cate") whose counts or sizes do
    not fit their chunk; XML metadata with more than `mostXmlTags` tags. Only the chunks the
    reader itself looks at are judged. A final audio chunk cut short is accepted: its length is
    bounded to the whole frames the file holds. Files of any other format are neither judged nor
    bounded here, except that anything but a regular file (a named pipe, a device, a folder) is
    refused, whatever its name.

    Any thread; the constructors read the file's headers and metadata chunks, never its audio.
*/
class SampleFileCheck
{
public:
    /** Checks `file`; a file that cannot be opened is not judged (no reader can open it). */
    explicit SampleFileCheck(const juce::File& file);

    /** Checks the bytes of `input` from its position 0 to its total length. */
    explicit SampleFileCheck(juce::InputStream& input);

    /** True for a WAV or AIFF file that JUCE's reader must not be given. */
    bool isRefused() const
    {
        return refusal != nullptr;
    }

    /** Why the file was refused (a short English phrase), or null. */
    const char* getRefusal() const
    {
        return refusal;
    }

    /** `readerLength` (frames) bounded by the whole frames the audio chunk of an accepted WAV or
        AIFF file holds; unchanged for a file of another format. */
    juce::int64 boundLength(juce::int64 readerLength) const
    {
        return framesPresent < 0 ? readerLength : std::min(readerLength, framesPresent);
    }

    /** The lowest file rate, in Hz, that is accepted. */
    static constexpr int lowestFileRate = 1000;

    /** The most tags an "iXML" or "axml" chunk may hold: JUCE parses XML by recursion, one level
        a nested element, and a few tens of thousands of levels overflow the message thread's
        stack. */
    static constexpr int mostXmlTags = 2000;

private:
    class Bytes;

    void check(juce::InputStream& input);
    void checkWave(Bytes& bytes, bool rf64);
    void checkAiff(Bytes& bytes);
    void refuse(const char* why);

    const char* refusal = nullptr;
    juce::int64 framesPresent = -1;
};
