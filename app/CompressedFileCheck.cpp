#include "CompressedFileCheck.h"

#include "OggChildDecoder.h"

#include <algorithm>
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
        auto stream = file.createInputStream();
        if (stream == nullptr)
            return nullptr;
        std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(stream.release(), true));
        if (reader == nullptr)
            continue;

        const bool mp3 = dynamic_cast<juce::MP3AudioFormat*>(format) != nullptr;
        const bool flac = dynamic_cast<juce::FlacAudioFormat*>(format) != nullptr;
        if (mp3 || flac)
        {
            juce::FileInputStream raw(file);
            if (!raw.openedOk())
                return nullptr;
            juce::BufferedInputStream in(raw, 1 << 16);
            // JUCE's MP3 reader claims whole frames of 1,152 samples.
            reader->lengthInSamples = mp3 ? mp3Length(in, reader->lengthInSamples / 1152)
                                          : flacLength(in, reader->lengthInSamples);
            // JUCE refuses an MP3 in which it finds nothing to decode.
            if (mp3 && reader->lengthInSamples == 0)
                continue;
        }
        return reader;
    }
    return nullptr;
}
