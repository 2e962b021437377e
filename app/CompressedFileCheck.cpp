#include "CompressedFileCheck.h"

#include "OggChildDecoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
//==============================================================================
// MP3, as JUCE 7.0.5's decoder walks it.

/** How far past its start position JUCE's decoder looks for the next frame header, in bytes. */
constexpr int mp3SearchBytes = 32769;

/** Whether JUCE's decoder takes `header` as a frame header after frames of `layer` (0: any). */
bool isMp3Header(juce::uint32 header, int layer)
{
    const int newLayer = 4 - static_cast<int>((header >> 17) & 3);
    return (header & 0xffe00000) == 0xffe00000 && newLayer != 4 && (layer <= 0 || newLayer == layer) &&
           ((header >> 12) & 15) != 15 && ((header >> 10) & 3) != 3 && (header & 3) != 2;
}

struct Mp3Frame
{
    int layer = 0;
    int bytes = 0;   // header included
    int samples = 0; // per channel
};

/** The frame `header` starts; `bytes` is 0 for a free-format frame, which JUCE does not decode. */
Mp3Frame mp3Frame(juce::uint32 header)
{
    static constexpr int kbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

    const bool mpeg25 = (header & (1u << 20)) == 0;
    const int lsf = mpeg25 || (header & (1u << 19)) == 0 ? 1 : 0;
    const int rate = rates[static_cast<int>((header >> 10) & 3) + (mpeg25 ? 6 : lsf * 3)];
    const int bitrate = kbps[lsf][static_cast<int>(4 - ((header >> 17) & 3)) - 1][(header >> 12) & 15];
    const int padding = static_cast<int>((header >> 9) & 1);

    Mp3Frame frame;
    frame.layer = 4 - static_cast<int>((header >> 17) & 3);
    if (bitrate == 0)
        return frame;
    switch (frame.layer)
    {
    case 1:
        frame.bytes = (bitrate * 12000 / rate + padding) * 4;
        frame.samples = 384;
        break;
    case 2:
        frame.bytes = bitrate * 144000 / rate + padding;
        frame.samples = 1152;
        break;
    default:
        frame.bytes = bitrate * 144000 / (rate << lsf) + padding;
        frame.samples = lsf != 0 ? 576 : 1152;
        break;
    }
    return frame;
}

/** The bytes JUCE skips for a Xing or Info frame at the start of `data` (44 bytes), or 0 when
    there is none there. */
int xingFrameBytes(const juce::uint8* data)
{
    static constexpr short kbps[3][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
                                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1, -1}};
    static constexpr int rates[3][4] = {{22050, 24000, 16000, -1}, {44100, 48000, 32000, -1}, {11025, 12000, 8000, -1}};
    if (((data[1] >> 1) & 3) != 1)
        return 0;
    const int type = (data[1] >> 3) & 1;
    const int mode = (data[3] >> 6) & 3;
    const int rate = rates[(data[1] >> 4) == 0xe ? 2 : type][(data[2] >> 2) & 3];
    const int offset = type != 0 ? (mode != 3 ? 36 : 21) : (mode != 3 ? 21 : 13);
    const auto* tag = data + offset;
    const bool tagged = std::equal(tag, tag + 4, "Xing") || std::equal(tag, tag + 4, "Info");
    if (!tagged || rate <= 0)
        return 0;
    return std::max(((type + 1) * 72000 * kbps[type][(data[2] >> 4) & 15]) / rate, 1);
}

/** Where JUCE's reader starts looking for the first frame: past an ID3v2 tag. */
juce::int64 mp3Start(juce::InputStream& in)
{
    juce::uint8 tag[10] = {};
    in.setPosition(0);
    if (in.read(tag, 10) == 10 && tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3' && tag[4] != 0xff &&
        ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) == 0)
        return 10 + ((juce::int64{tag[6]} << 21) | (tag[7] << 14) | (tag[8] << 7) | tag[9]);
    return 0;
}

/** The offset from `position` of the first frame header JUCE's decoder takes after frames of
    `layer` (0: any) in `in`, with the header in `header`; -1 when there is none within its reach. */
int findMp3Header(juce::InputStream& in, juce::int64 position, int layer, juce::uint32& header)
{
    constexpr int chunk = 4096;
    juce::uint8 bytes[chunk + 3];
    for (int start = 0; start < mp3SearchBytes - 3; start += chunk)
    {
        in.setPosition(position + start);
        const int got = in.read(bytes, std::min(chunk + 3, mp3SearchBytes - start));
        for (int i = 0; i + 4 <= got; ++i)
        {
            header = juce::ByteOrder::bigEndianInt(bytes + i);
            if (isMp3Header(header, layer))
                return start + i;
        }
        if (got < chunk + 3)
            break;
    }
    return -1;
}

/** Whether `a` and `b` head frames of one stream: the same MPEG version, layer and rate. */
bool sameMp3Stream(juce::uint32 a, juce::uint32 b)
{
    constexpr juce::uint32 versionLayerRate = (3u << 19) | (3u << 17) | (3u << 10);
    return ((a ^ b) & versionLayerRate) == 0;
}

/** Whether one of the tags other tools append after the audio starts at `position` of `in`:
    ID3v1, APEv2, Lyrics3 or an appended ID3v2. */
bool trailingTagAt(juce::InputStream& in, juce::int64 position)
{
    char id[11] = {};
    in.setPosition(position);
    const auto got = static_cast<size_t>(std::max(in.read(id, static_cast<int>(sizeof(id))), 0));
    for (const char* tag : {"TAG", "APETAGEX", "LYRICSBEGIN", "ID3"})
        if (got >= std::strlen(tag) && std::memcmp(id, tag, std::strlen(tag)) == 0)
            return true;
    return false;
}

/** The bits of a frame after its header, read from the front; past the end they read as 0. */
class FrameBits
{
public:
    FrameBits(const juce::uint8* frameData, int frameBytes) : data(frameData), bytes(frameBytes) {}

    int read(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i, ++at)
            value = (value << 1) | (at < 8 * bytes ? (data[at / 8] >> (7 - at % 8)) & 1 : 0);
        return value;
    }

private:
    const juce::uint8* data;
    int bytes;
    int at = 0;
};

/** Whether the layer II frame `data` (`bytes` long, header included) holds what its bit
    allocation says: allocations, scale factor selections, scale factors and 36 samples of every
    allocated subband. An encoder allocates within its frame, so this always holds for a layer II
    stream; frames of another layer read as layer II mostly claim far more. Subband allocation tables as JUCE's
    decoder chooses them: tables 0 to 3 of MPEG-1 by rate, channels and bitrate, 4 for MPEG-2. */
bool layer2FrameFits(const juce::uint8* data, int bytes, juce::uint32 header)
{
    // Bits per three samples of each allocation code from 1 on: the 3, 5 and 9 level quantisers
    // code three samples in one word, the others each sample on its own.
    static constexpr juce::uint8 a4[] = {5, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48};
    static constexpr juce::uint8 b4[] = {5, 7, 9, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 48};
    static constexpr juce::uint8 b3[] = {5, 7, 9, 10, 12, 15, 48};
    static constexpr juce::uint8 b2[] = {5, 7, 48};
    static constexpr juce::uint8 c4[] = {5, 7, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45};
    static constexpr juce::uint8 c3[] = {5, 7, 10, 12, 15, 18, 21};
    static constexpr juce::uint8 d4[] = {5, 7, 9, 10, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42};
    static constexpr juce::uint8 d2[] = {5, 7, 10};
    struct Subbands
    {
        int count;
        int allocationBits;
        const juce::uint8* sampleBits;
    };
    static constexpr Subbands tables[5][4] = {{{3, 4, a4}, {8, 4, b4}, {12, 3, b3}, {4, 2, b2}},
                                              {{3, 4, a4}, {8, 4, b4}, {12, 3, b3}, {7, 2, b2}},
                                              {{2, 4, c4}, {6, 3, c3}},
                                              {{2, 4, c4}, {10, 3, c3}},
                                              {{4, 4, d4}, {7, 3, c3}, {19, 2, d2}}};
    static constexpr int mpeg1Table[3][2][16] = {
        {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 0}, {0, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0, 3, 3, 3, 3, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 0}, {0, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}}};

    const bool mpeg1 = (header & (3u << 19)) == (3u << 19);
    const int mode = static_cast<int>((header >> 6) & 3);
    const int channels = mode == 3 ? 1 : 2;
    const auto& table = tables[mpeg1 ? mpeg1Table[(header >> 10) & 3][2 - channels][(header >> 12) & 15] : 4];
    const int crcBytes = (header & (1u << 16)) == 0 ? 2 : 0;
    FrameBits bits(data + 4 + crcBytes, bytes - 4 - crcBytes);

    int limit = 0;
    for (const auto& run : table)
        limit += run.count;
    // Joint stereo codes the subbands from the bound up once for both channels.
    const int bound = mode == 1 ? std::min(limit, 4 * static_cast<int>((header >> 4) & 3) + 4) : limit;
    int allocation[32][2] = {};
    const juce::uint8* sampleBits[32] = {};
    juce::int64 used = 0;
    for (int subband = 0, run = 0, inRun = 0; subband < limit; ++subband, ++inRun)
    {
        if (inRun == table[run].count)
        {
            ++run;
            inRun = 0;
        }
        sampleBits[subband] = table[run].sampleBits;
        for (int c = 0; c < (subband < bound ? channels : 1); ++c)
        {
            allocation[subband][c] = bits.read(table[run].allocationBits);
            used += table[run].allocationBits;
        }
        if (subband >= bound)
            allocation[subband][1] = allocation[subband][0];
    }
    for (int subband = 0; subband < limit; ++subband)
        for (int c = 0; c < channels; ++c)
            if (allocation[subband][c] != 0)
            {
                // Scale factor selection, then one to three scale factors of 6 bits.
                static constexpr int scaleFactors[4] = {3, 2, 1, 2};
                used += 2 + 6 * scaleFactors[bits.read(2)];
                if (c == 0 || subband < bound)
                    used += 12 * sampleBits[subband][allocation[subband][c] - 1];
            }
    return used <= 8 * static_cast<juce::int64>(bytes - 4 - crcBytes);
}

/** Frames of a layer II stream judged by their bit allocation: about 26 s at 44,100 Hz. */
constexpr int layer2FramesJudged = 1000;

/** Whether the frame at `position` of `in`, `bytes` long with `header`, holds what its layer
    says; a frame the file holds only part of is not judged. */
bool frameFitsItsLayer(juce::InputStream& in, juce::int64 position, juce::uint32 header, int bytes)
{
    // The longest layer II frame: 160 kbit/s at 8,000 Hz, padded.
    constexpr int mostBytes = 160 * 144000 / 8000 + 1;
    juce::uint8 data[mostBytes];
    if (mp3Frame(header).layer != 2 || bytes > mostBytes)
        return true;
    in.setPosition(position);
    return in.read(data, bytes) != bytes || layer2FrameFits(data, bytes, header);
}

struct Mp3Chain
{
    int frames = 0;
    bool toTheEnd = false; // the last frame ends at the end of the file or where a trailing tag starts
    bool misfit = false;   // the chain ended at a frame that does not hold what its layer says
};

/** The frames of one stream that follow one another from `position` of `in`, whose header is
    `header`, up to `most` of them. */
Mp3Chain chainedMp3Frames(juce::InputStream& in, juce::int64 position, juce::uint32 header, int most)
{
    Mp3Chain chain;
    for (;;)
    {
        // A free-format frame does not tell its length.
        const auto frame = mp3Frame(header);
        if (frame.bytes == 0)
            return chain;
        if (!frameFitsItsLayer(in, position, header, frame.bytes))
        {
            chain.misfit = true;
            return chain;
        }
        if (++chain.frames == most)
            return chain;
        position += frame.bytes;
        juce::uint8 next[4] = {};
        in.setPosition(position);
        if (position >= in.getTotalLength() || in.read(next, 4) != 4)
        {
            chain.toTheEnd = position == in.getTotalLength();
            return chain;
        }
        const auto nextHeader = juce::ByteOrder::bigEndianInt(next);
        if (!isMp3Header(nextHeader, 0) || !sameMp3Stream(header, nextHeader))
        {
            chain.toTheEnd = trailingTagAt(in, position);
            return chain;
        }
        header = nextHeader;
    }
}

/** The samples (per channel) JUCE's decoder gets from the first `claimedFrames` audio frames of
    the MP3 in `in`, or from all of them when it holds fewer. */
juce::int64 mp3Length(juce::InputStream& in, juce::int64 claimedFrames)
{
    juce::int64 position = mp3Start(in);
    juce::int64 frames = 0;
    juce::int64 samples = 0;
    int layer = 0;
    // JUCE looks for a Xing or Info frame where it starts and after each stretch it skips.
    bool tagPossible = true;
    while (frames < claimedFrames)
    {
        in.setPosition(position);
        juce::uint8 head[44] = {};
        const int got = in.read(head, tagPossible ? 44 : 4);
        if (tagPossible)
        {
            tagPossible = false;
            if (const int tagBytes = xingFrameBytes(head))
            {
                position += tagBytes;
                continue;
            }
        }
        int offset = 0;
        juce::uint32 header = juce::ByteOrder::bigEndianInt(head);
        if (got < 4 || !isMp3Header(header, layer))
        {
            offset = findMp3Header(in, position, layer, header);
            if (offset < 0)
                break;
            tagPossible = true;
        }
        const auto frame = mp3Frame(header);
        if (frame.bytes == 0)
            break;
        ++frames;
        samples += frame.samples;
        layer = frame.layer;
        position += offset + frame.bytes;
    }
    return samples;
}

//==============================================================================
// FLAC

/** The tail of a FLAC file searched for its last frame headers, in bytes: three of its largest
    frames, when STREAMINFO tells their size, within these bounds. */
constexpr int flacTailMinBytes = 1 << 16;
constexpr int flacTailMaxBytes = 4 << 20;

struct StreamInfo
{
    int maxBlockSize = 0;
    int maxFrameBytes = 0; // 0: not known
    int channels = 0;
    int bitsPerSample = 0;
    juce::int64 audioStart = 0;
};

/** STREAMINFO's fields and where the frames start, after the metadata blocks; false when the
    stream has no STREAMINFO. */
bool readStreamInfo(juce::InputStream& in, StreamInfo& info)
{
    juce::uint8 head[10] = {};
    if (in.read(head, 4) != 4)
        return false;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        if (in.read(head + 4, 6) != 6)
            return false;
        in.setPosition(10 + ((juce::int64{head[6] & 0x7f} << 21) | ((head[7] & 0x7f) << 14) |
                             ((head[8] & 0x7f) << 7) | (head[9] & 0x7f)));
        if (in.read(head, 4) != 4)
            return false;
    }
    if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C')
        return false;

    bool found = false;
    for (bool last = false; !last;)
    {
        juce::uint8 block[4] = {};
        if (in.read(block, 4) != 4)
            return false;
        last = (block[0] & 0x80) != 0;
        const int length = (block[1] << 16) | (block[2] << 8) | block[3];
        const auto next = in.getPosition() + length;
        juce::uint8 streamInfo[34] = {};
        if ((block[0] & 0x7f) == 0 && length >= 34 && in.read(streamInfo, 34) == 34)
        {
            info.maxBlockSize = (streamInfo[2] << 8) | streamInfo[3];
            info.maxFrameBytes = (streamInfo[7] << 16) | (streamInfo[8] << 8) | streamInfo[9];
            info.channels = ((streamInfo[12] >> 1) & 7) + 1;
            info.bitsPerSample = (((streamInfo[12] & 1) << 4) | (streamInfo[13] >> 4)) + 1;
            found = true;
        }
        if (!in.setPosition(next) || next > in.getTotalLength())
            return false;
    }
    info.audioStart = in.getPosition();
    return found;
}

juce::uint8 crc8(const juce::uint8* data, int size)
{
    juce::uint8 crc = 0;
    for (int i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<juce::uint8>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

struct FlacFrame
{
    juce::int64 position = 0; // in the searched bytes
    bool variable = false;    // the number counts samples, not frames
    juce::int64 number = 0;
    int blockSize = 0;
};

/** The frame header at `data` (with `size` bytes readable), if it is one the stream can have. */
bool flacFrame(const juce::uint8* data, int size, const StreamInfo& info, FlacFrame& frame)
{
    static constexpr int bits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    if (size < 6 || data[0] != 0xff || (data[1] & 0xfe) != 0xf8)
        return false;
    const int blockCode = data[2] >> 4;
    const int rateCode = data[2] & 15;
    const int channelCode = data[3] >> 4;
    const int sizeCode = (data[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (data[3] & 1) != 0)
        return false;
    if ((channelCode < 8 ? channelCode + 1 : 2) != info.channels ||
        (sizeCode != 0 && bits[sizeCode] != info.bitsPerSample))
        return false;

    // The frame or sample number, coded as UTF-8 is, up to 36 bits.
    int at = 4;
    const int lead = data[at];
    int extra = 0;
    while (extra < 7 && (lead & (0x80 >> extra)) != 0)
        ++extra;
    if (extra == 1 || extra == 7 || lead == 0xff || at + std::max(extra, 1) > size)
        return false;
    juce::int64 number = extra == 0 ? lead : lead & (0x7f >> extra);
    for (int i = 1; i < extra; ++i)
    {
        if ((data[at + i] & 0xc0) != 0x80)
            return false;
        number = (number << 6) | (data[at + i] & 0x3f);
    }
    at += std::max(extra, 1);

    int blockSize = 0;
    if (blockCode == 1)
        blockSize = 192;
    else if (blockCode <= 5)
        blockSize = 576 << (blockCode - 2);
    else if (blockCode >= 8)
        blockSize = 256 << (blockCode - 8);
    const int blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const int rateBytes = rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0;
    if (at + blockBytes + rateBytes + 1 > size)
        return false;
    if (blockBytes == 1)
        blockSize = data[at] + 1;
    else if (blockBytes == 2)
        blockSize = ((data[at] << 8) | data[at + 1]) + 1;
    at += blockBytes + rateBytes;
    if (crc8(data, at) != data[at])
        return false;

    frame.variable = (data[1] & 1) != 0;
    frame.number = number;
    frame.blockSize = blockSize;
    return true;
}

/** The sample after the last frame, from the last two consecutive frame headers in the file's
    tail (or the first frame's alone, when it is the last); -1 when none are found. */
juce::int64 flacEnd(juce::InputStream& in, const StreamInfo& info)
{
    const int tailBytes = info.maxFrameBytes > 0 ? std::clamp(3 * info.maxFrameBytes, flacTailMinBytes, flacTailMaxBytes)
                                                 : flacTailMaxBytes;
    const juce::int64 tailStart = std::max(info.audioStart, in.getTotalLength() - tailBytes);
    const int size = static_cast<int>(in.getTotalLength() - tailStart);
    if (size <= 0)
        return -1;
    std::vector<juce::uint8> tail(static_cast<size_t>(size));
    in.setPosition(tailStart);
    if (in.read(tail.data(), size) != size)
        return -1;

    std::vector<FlacFrame> found;
    for (int i = 0; i + 1 < size; ++i)
    {
        FlacFrame frame;
        if (flacFrame(tail.data() + i, size - i, info, frame))
        {
            frame.position = i;
            found.push_back(frame);
        }
    }
    for (auto last = found.rbegin(); last != found.rend(); ++last)
    {
        if (tailStart + last->position == info.audioStart && last->number == 0)
            return last->blockSize;
        // Honest streams chain to the nearest header before; a few false ones may lie between.
        const auto nearest = std::distance(std::next(last), found.rend());
        for (auto before = std::next(last); before != std::next(last, 1 + std::min<std::ptrdiff_t>(nearest, 8)); ++before)
        {
            if (before->variable != last->variable)
                continue;
            if (last->variable && before->number + before->blockSize == last->number)
                return last->number + last->blockSize;
            if (!last->variable && before->number + 1 == last->number)
                return last->number * before->blockSize + last->blockSize;
        }
    }
    return -1;
}

/** The samples the FLAC stream in `in` can hold, at most `claimed`. */
juce::int64 flacLength(juce::InputStream& in, juce::int64 claimed)
{
    StreamInfo info;
    // Frames start where the metadata chain ends: a chain that cannot be walked to its end, one
    // block running past the end of the file say, leaves no frame to decode.
    if (!readStreamInfo(in, info))
        return 0;
    // The smallest frame: a 6-byte header, one constant subframe a channel (an 8-bit header and
    // one sample, a bit wider on the side channel), the CRC-16.
    const juce::int64 smallestFrame = 6 + (info.channels * (8 + info.bitsPerSample) + 1 + 7) / 8 + 2;
    const juce::int64 largestBlock = info.maxBlockSize >= 16 ? info.maxBlockSize : 65535;
    const juce::int64 held = (in.getTotalLength() - info.audioStart) / smallestFrame * largestBlock;
    const juce::int64 end = flacEnd(in, info);
    return std::min({claimed, held, end >= 0 ? end : claimed});
}
} // namespace

bool CompressedFileCheck::holdsMp3Stream(juce::InputStream& in)
{
    const juce::int64 start = mp3Start(in);
    std::vector<juce::uint8> bytes(mp3SearchBytes);
    in.setPosition(start);
    const int got = in.read(bytes.data(), mp3SearchBytes);
    // JUCE's decoder starts at the first header it finds and from then on takes only headers of
    // that layer.
    int layer = 0;
    bool onlyZeros = true;
    for (int i = 0; i + 4 <= got; ++i)
    {
        const auto header = juce::ByteOrder::bigEndianInt(bytes.data() + i);
        if (isMp3Header(header, layer))
        {
            layer = mp3Frame(header).layer;
            // Frames of another layer fit layer II's allocation often in silence, seldom in sound:
            // a layer II stream has every frame judged, up to a limit.
            const auto chain =
                chainedMp3Frames(in, start + i, header, layer == 2 ? layer2FramesJudged : mp3StreamFrames);
            // A file of a few frames shows every one of them from its start.
            const bool wholeFile = onlyZeros && chain.toTheEnd && chain.frames > 0;
            if (chain.frames >= mp3StreamFrames || wholeFile)
                return !chain.misfit;
        }
        onlyZeros = onlyZeros && bytes[static_cast<size_t>(i)] == 0;
    }
    return false;
}

bool CompressedFileCheck::decodedAsAudio(const juce::AudioFormatReader& reader, float peak)
{
    return !(peak > mp3DecodedCeiling) || reader.getFormatName() != juce::MP3AudioFormat().getFormatName();
}

std::unique_ptr<juce::AudioFormatReader> CompressedFileCheck::createReaderFor(juce::AudioFormatManager& formats,
                                                                              const juce::File& file)
{
    for (auto* format : formats)
    {
        if (!format->canHandleFile(file))
            continue;
        if (dynamic_cast<juce::OggVorbisAudioFormat*>(format) != nullptr)
        {
            if (auto reader = OggChildDecoder::decode(file))
                return reader;
            continue;
        }
        const bool mp3 = dynamic_cast<juce::MP3AudioFormat*>(format) != nullptr;
        const bool flac = dynamic_cast<juce::FlacAudioFormat*>(format) != nullptr;
        std::unique_ptr<juce::FileInputStream> raw;
        std::unique_ptr<juce::BufferedInputStream> in;
        if (mp3 || flac)
        {
            raw = std::make_unique<juce::FileInputStream>(file);
            if (!raw->openedOk())
                return nullptr;
            in = std::make_unique<juce::BufferedInputStream>(*raw, 1 << 16);
            // JUCE's MP3 reader decodes whatever follows a stray frame sync.
            if (mp3 && !holdsMp3Stream(*in))
                continue;
        }

        auto stream = file.createInputStream();
        if (stream == nullptr)
            return nullptr;
        std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(stream.release(), true));
        if (reader == nullptr)
            continue;

        if (mp3 || flac)
        {
            // JUCE's MP3 reader claims whole frames of 1,152 samples.
            reader->lengthInSamples = mp3 ? mp3Length(*in, reader->lengthInSamples / 1152)
                                          : flacLength(*in, reader->lengthInSamples);
            // JUCE refuses an MP3 in which it finds nothing to decode.
            if (mp3 && reader->lengthInSamples == 0)
                continue;
        }
        return reader;
    }
    return nullptr;
}
