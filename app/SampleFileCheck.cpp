/*
 * Inspects WAV, RF64 and AIFF/AIFC files before JUCE's readers parse them, refusing any whose
 * structure those readers would mishandle and counting the audio frames the file actually holds.
 * `Bytes` reads fixed-width fields at absolute offsets over an input stream, returning zeros for
 * anything past the end. `check` picks the chunk walk by the file's magic, and each walk follows
 * the matching reader's own stopping rules. A refusal stores its reason and sets `framesPresent`
 * to -1. Inputs of any other format, or shorter than 12 bytes, pass with no refusal.
 */
#include "SampleFileCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace
{
// Only 8, 16, 24 and 32 bits pass; callers require 32 bits for float data as well.
bool isSupportedBitDepth(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The sub-formats of WAVE_FORMAT_EXTENSIBLE the reader converts, as the file stores them.
constexpr unsigned char pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr unsigned char floatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr unsigned char ambisonicSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                  0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};
} // namespace

/** Fields of the file at absolute offsets; bytes past its end read as zero. */
class SampleFileCheck::Bytes
{
public:
    // A stream of unknown length reports a negative size, which `check` treats as too short.
    explicit Bytes(juce::InputStream& in) : size(in.getTotalLength()), input(in) {}

    // Exactly four bytes are compared, so `id` needs four characters; its terminator is never
    // read.
    bool is(juce::int64 at, const char* id)
    {
        char bytes[4];
        read(at, bytes, 4);
        return std::memcmp(bytes, id, 4) == 0;
    }

    bool matches(juce::int64 at, const unsigned char (&expected)[16])
    {
        unsigned char bytes[16];
        read(at, bytes, 16);
        return std::memcmp(bytes, expected, 16) == 0;
    }

    juce::uint8 byte(juce::int64 at)
    {
        juce::uint8 b = 0;
        read(at, &b, 1);
        return b;
    }

    juce::uint16 le16(juce::int64 at)
    {
        return decoded<2>(at, juce::ByteOrder::littleEndianShort);
    }

    juce::uint32 le32(juce::int64 at)
    {
        return decoded<4>(at, juce::ByteOrder::littleEndianInt);
    }

    juce::int64 le64(juce::int64 at)
    {
        // The unsigned value is reinterpreted as signed, so a size with its top bit set comes back
        // negative, which `checkWave` refuses.
        return static_cast<juce::int64>(decoded<8>(at, juce::ByteOrder::littleEndianInt64));
    }

    juce::uint16 be16(juce::int64 at)
    {
        return decoded<2>(at, juce::ByteOrder::bigEndianShort);
    }

    juce::uint32 be32(juce::int64 at)
    {
        return decoded<4>(at, juce::ByteOrder::bigEndianInt);
    }

    /** How many of the `length` bytes from `at` are `c`. */
    juce::int64 count(juce::int64 at, juce::int64 length, char c)
    {
        juce::int64 n = 0;
        char block[4096];
        for (juce::int64 done = 0; done < length; done += static_cast<juce::int64>(sizeof(block)))
        {
            const int part = static_cast<int>(std::min<juce::int64>(sizeof(block), length - done));
            read(at + done, block, part);
            n += std::count(block, block + part, c);
        }
        return n;
    }

    const juce::int64 size;

private:
    template <int n, typename Value> Value decoded(juce::int64 at, Value (*decode)(const void*))
    {
        char bytes[n];
        read(at, bytes, n);
        return decode(bytes);
    }

    // The destination is zeroed first and filled only when the whole range lies inside the file. A
    // field crossing the end, such as 4 bytes at `size` - 2, therefore reads as all zeros, not
    // partly read.
    void read(juce::int64 at, void* destination, int n)
    {
        std::memset(destination, 0, static_cast<size_t>(n));
        if (at >= 0 && at + n <= size && input.setPosition(at))
            input.read(destination, n);
    }

    juce::InputStream& input;
};

SampleFileCheck::SampleFileCheck(const juce::File& file)
{
    // Opening a named pipe waits for a writer, and a device need never end.
    struct stat info;
    // When `stat` fails, the check goes on to open the file. Only an existing file that is not
    // regular is refused.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        refuse("not a regular file");
        return;
    }
    juce::FileInputStream stream(file);
    // A file that cannot be opened is left without a refusal.
    if (!stream.openedOk())
        return;
    // Buffered because the chunk walk makes many small seeks and reads close together.
    juce::BufferedInputStream buffered(stream, 4096);
    check(buffered);
}

SampleFileCheck::SampleFileCheck(juce::InputStream& input)
{
    check(input);
}

void SampleFileCheck::refuse(const char* why)
{
    refusal = why;
    framesPresent = -1;
}

void SampleFileCheck::check(juce::InputStream& input)
{
    Bytes bytes(input);
    if (bytes.size < 12)
        return;
    if ((bytes.is(0, "RIFF") || bytes.is(0, "RF64")) && bytes.is(8, "WAVE"))
        checkWave(bytes, bytes.is(0, "RF64"));
    else if (bytes.is(0, "FORM") && (bytes.is(8, "AIFF") || bytes.is(8, "AIFC")))
        checkAiff(bytes);
}

// The chunk walk follows JUCE's WAV reader: it stops at the end the RIFF (or ds64) size gives,
// at the end of the file, and at the first chunk of a type it does not know that is empty.
void SampleFileCheck::checkWave(Bytes& b, bool rf64)
{
    // The end is held in 64 bits, so a RIFF size of 0xffffffff plus 8 does not wrap.
    auto end = juce::uint64{b.le32(4)} + 8;
    juce::int64 pos = 12;
    juce::int64 rf64DataLength = 0;
    if (rf64)
    {
        // The ds64 chunk must come first and be long enough to hold both the RIFF size at 20 and
        // the data size at 28. With length 28 the walk resumes at 48.
        const juce::int64 length = b.le32(16);
        if (!b.is(12, "ds64") || length < 28 || 20 + length > b.size)
            return refuse("RF64 without a whole ds64 chunk first");
        end = static_cast<juce::uint64>(b.le64(20)) + 8;
        rf64DataLength = b.le64(28);
        if (rf64DataLength < 0)
            return refuse("negative RF64 data size");
        pos = 20 + length + (length & 1);
    }

    bool haveFormat = false;
    bool haveData = false;
    int blockAlign = 0;
    while (static_cast<juce::uint64>(pos) < end && pos + 8 <= b.size)
    {
        const juce::int64 length = b.le32(pos + 4);
        const juce::int64 body = pos + 8;
        const bool fits = body + length <= b.size;
        // Chunk bodies are padded to an even length: a length of 5 places the next chunk at `body`
        // + 6.
        juce::int64 next = body + length + (length & 1);

        if (b.is(pos, "data"))
        {
            // Requiring the format chunk first guarantees a checked `blockAlign` of at least 1 for
            // the division below.
            if (!haveFormat || haveData)
                return refuse("an audio chunk before the format chunk, or two of them");
            haveData = true;
            juce::int64 dataLength = length;
            // In RF64 the data chunk's own 32-bit size is ignored in favour of the ds64 size. A
            // ds64 size of 0 keeps the skip given by the 32-bit field.
            if (rf64)
            {
                dataLength = rf64DataLength;
                if (dataLength > 0)
                    next = body + dataLength + (dataLength & 1);
            }
            // Frames are counted over the declared size or the bytes left, whichever is smaller.
            // For example, 1000 declared bytes with only 500 present and a block align of 4 give
            // 125 frames.
            framesPresent = std::min(dataLength, b.size - body) / blockAlign;
            // Both flags are already set here, so a cut-short file still passes the final test.
            if (body + dataLength > b.size)
                break; // cut short: the rest of the file is audio
        }
        else if (!fits)
            return refuse("a chunk runs past the end of the file");
        else if (b.is(pos, "fmt "))
        {
            if (haveFormat)
                return refuse("two format chunks");
            haveFormat = true;
            if (length < 16)
                return refuse("format chunk too short");
            const int tag = b.le16(body);
            const int channels = b.le16(body + 2);
            const juce::uint32 rate = b.le32(body + 4);
            const juce::uint32 byteRate = b.le32(body + 8);
            blockAlign = b.le16(body + 12);
            const int bits = b.le16(body + 14);
            bool isFloat = tag == 3;
            if (tag == 0xfffe)
            {
                // An extensible body needs 40 bytes so that the 16-byte sub-format at offset 24
                // lies inside it.
                if (length < 40)
                    return refuse("extensible format chunk too short");
                isFloat = b.matches(body + 24, floatSubFormat);
                if (!isFloat && !b.matches(body + 24, pcmSubFormat) &&
                    !b.matches(body + 24, ambisonicSubFormat))
                    return refuse("an encoding the reader cannot convert");
            }
            else if (tag != 1 && tag != 3)
                return refuse("an encoding the reader cannot convert");
            if (channels < 1 || channels > 0x7fff)
                return refuse("a channel count the reader cannot hold");
            if (!isSupportedBitDepth(bits) || (isFloat && bits != 32))
                return refuse("a bit depth the reader cannot convert");
            // For example, 2 channels at 24 bits need a block align of 6.
            if (blockAlign != channels * bits / 8)
                return refuse("block align disagrees with channels and bit depth");
            if (rate < lowestFileRate || rate > 0x7fffffff)
                return refuse("a rate below 1000 Hz or beyond an int");
            // The product is taken in 64 bits, so a large rate times the block align cannot wrap;
            // for example, 44100 Hz with a block align of 4 needs a byte rate of 176400.
            if (juce::uint64{byteRate} != juce::uint64{rate} * static_cast<juce::uint64>(blockAlign))
                return refuse("byte rate disagrees with rate and block align");
        }
        else if (b.is(pos, "cue "))
        {
            // A 4-byte count followed by 24 bytes per point: 2 points need 52 bytes. The
            // multiplication is done in 64 bits.
            if (length < 4 || 4 + 24 * juce::int64{b.le32(body)} > length)
                return refuse("cue points do not fit their chunk");
        }
        else if (b.is(pos, "smpl"))
        {
            // The loop count sits at offset 28 of a 36-byte header, with 24 bytes per loop after
            // it.
            if (length < 36 || 36 + 24 * juce::int64{b.le32(body + 28)} > length)
                return refuse("sample loops do not fit their chunk");
        }
        else if (b.is(pos, "LIST"))
        {
            if (length < 4)
                return refuse("list chunk too short");
            if (b.is(body, "adtl"))
            {
                // Each entry's 8-byte header and body must end inside the list. Label and note
                // entries must hold at least 4 bytes, and `ltxt` entries at least 20.
                const auto listEnd = body + length;
                for (auto p = body + 4; p < listEnd;)
                {
                    const juce::int64 entryLength = b.le32(p + 4);
                    const bool text = b.is(p, "labl") || b.is(p, "note");
                    if (p + 8 + entryLength > listEnd || (text && entryLength < 4) ||
                        (b.is(p, "ltxt") && entryLength < 20))
                        return refuse("an adtl entry does not fit its list");
                    p += 8 + entryLength + (entryLength & 1);
                }
            }
        }
        else if (b.is(pos, "iXML") || b.is(pos, "axml"))
        {
            // Every nested element takes a '<', so their count bounds the parser's recursion.
            if (b.count(body, length, '<') > mostXmlTags)
                return refuse("more XML tags than the reader can parse safely");
        }
        else if (length == 0 && !(b.is(pos, "bext") || b.is(pos, "inst") || b.is(pos, "INST") ||
                                  b.is(pos, "acid") || b.is(pos, "Trkn")))
            break;
        pos = next;
    }

    if (!haveFormat || !haveData)
        return refuse("no format chunk or no audio chunk");
}

// The chunk walk follows JUCE's AIFF reader: it stops at the end the FORM size gives (a signed
// size), at a format version it does not know, and at the first chunk of a type it does not
// know once it has seen the version, the common and the sound chunks.
void SampleFileCheck::checkAiff(Bytes& b)
{
    // The FORM size is read as signed, so a size with its top bit set puts `end` below 12. The
    // walk then never starts and the file is refused for lacking its chunks.
    const juce::int64 end = juce::int64{8} + static_cast<juce::int32>(b.be32(4));
    juce::int64 pos = 12;
    bool haveVersion = false;
    bool haveCommon = false;
    bool haveSound = false;
    int frameBytes = 0;
    juce::int64 frames = 0;
    juce::int64 soundBytes = 0;
    while (pos < end && pos + 8 <= b.size)
    {
        const juce::int64 length = b.be32(pos + 4);
        const juce::int64 body = pos + 8;
        const juce::int64 chunkEnd = body + length;

        if (b.is(pos, "SSND"))
        {
            if (haveSound)
                return refuse("two sound chunks");
            haveSound = true;
            // The offset is signed and must be non-negative, with the sample data starting after
            // the 8-byte offset and block size fields and inside the chunk.
            const auto offset = static_cast<juce::int32>(b.be32(body));
            if (length < 8 || body + 8 > b.size || offset < 0 || 8 + juce::int64{offset} > length)
                return refuse("sound chunk header or offset outside its chunk");
            const auto dataStart = body + 8 + offset;
            // Counts only the sound bytes present in the file, never fewer than 0.
            soundBytes = std::max<juce::int64>(0, std::min(chunkEnd, b.size) - dataStart);
            // A sound chunk cut short ends the walk, so a common chunk placed after it is never
            // seen and the file is refused below.
            if (chunkEnd > b.size)
                break; // cut short: the rest of the file is audio
        }
        else if (chunkEnd > b.size)
            return refuse("a chunk runs past the end of the file");
        else if (b.is(pos, "COMM"))
        {
            if (haveCommon)
                return refuse("two common chunks");
            haveCommon = true;
            if (length < 18)
                return refuse("common chunk too short");
            const int channels = b.be16(body);
            // The unsigned 32-bit frame count is widened to 64 bits so that the comparison below
            // can catch counts beyond an int.
            frames = b.be32(body + 2);
            const int bits = b.be16(body + 6);
            if (channels < 1 || channels > 0x7fff)
                return refuse("a channel count the reader cannot hold");
            if (frames > 0x7fffffff)
                return refuse("a frame count beyond an int");
            // The reader's own conversion of the 80-bit rate, which it refuses outside 1 to 2^29 Hz.
            if (b.byte(body + 8) != 0x40 || b.byte(body + 9) > 0x1c ||
                (b.be32(body + 10) >> (16414 - b.be16(body + 8))) < lowestFileRate)
                return refuse("a rate below 1000 Hz or beyond the reader");
            bool isFloat = false;
            if (length > 18)
            {
                if (length < 22)
                    return refuse("compression type cut short");
                // A chunk of exactly 18 bytes has no compression type and holds integer data.
                // Otherwise the type must be float (`fl32` in either case) or one of the three
                // integer types.
                isFloat = b.is(body + 18, "fl32") || b.is(body + 18, "FL32");
                if (!isFloat && !b.is(body + 18, "NONE") && !b.is(body + 18, "twos") &&
                    !b.is(body + 18, "sowt"))
                    return refuse("an encoding the reader cannot convert");
            }
            if (!isSupportedBitDepth(bits) || (isFloat && bits != 32))
                return refuse("a bit depth the reader cannot convert");
            // This is at least 1, since a channel count of at least 1 and a depth of at least 8
            // bits have both passed.
            frameBytes = channels * bits / 8;
        }
        else if (b.is(pos, "FVER"))
        {
            if (length < 4)
                return refuse("version chunk too short");
            haveVersion = true;
            const auto version = b.be32(body);
            // An unknown version ends the walk, as it ends the reader's, without a refusal.
            if (version != 0 && version != 0xa2805140)
                break;
        }
        else if (b.is(pos, "MARK"))
        {
            if (length < 2)
                return refuse("markers do not fit their chunk");
            auto p = body + 2;
            // Each marker is 7 bytes plus its text, padded so that the length byte and the text
            // together are even: text of 5 advances 12, and text of 4 also advances 12. A marker
            // whose header runs past the chunk advances 8, which the next test refuses.
            for (int i = b.be16(body); i > 0; --i)
            {
                // Identifier, position, then a Pascal string padded to an even length.
                const int text = p + 7 <= chunkEnd ? b.byte(p + 6) : 0;
                p += 7 + text + ((text & 1) == 0 ? 1 : 0);
                if (p > chunkEnd)
                    return refuse("markers do not fit their chunk");
            }
        }
        else if (b.is(pos, "COMT"))
        {
            if (length < 2)
                return refuse("comments do not fit their chunk");
            auto p = body + 2;
            for (int i = b.be16(body); i > 0; --i)
            {
                // Each comment has an 8-byte header with its text length at offset 6, followed by
                // the text padded to even: text of 3 advances 12.
                const int text = p + 8 <= chunkEnd ? b.be16(p + 6) : 0;
                p += 8 + text + (text & 1);
                if (p > chunkEnd)
                    return refuse("comments do not fit their chunk");
            }
        }
        else if (b.is(pos, "cate"))
        {
            // The reader scans the tags for letters past their end and decodes the last one as
            // UTF-8 up to the chunk's end: a NUL there keeps both inside the chunk.
            if (length < 4 || (length > 4 && b.byte(chunkEnd - 1) != 0))
                return refuse("category chunk without a closing NUL");
        }
        else if (!b.is(pos, "INST") && !b.is(pos, "basc") && haveVersion && haveCommon && haveSound)
            break;
        pos = chunkEnd + (chunkEnd & 1);
    }

    if (!haveCommon || !haveSound)
        return refuse("no common chunk or no sound chunk");
    // Frames are capped by the sound bytes present: 1000 declared frames with 3000 bytes at 4
    // bytes per frame give 750.
    framesPresent = std::min(frames, soundBytes / frameBytes);
}
