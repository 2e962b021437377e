/*
 * Writes 16-bit PCM WAV files whose header is valid after every block. create takes JUCE's header
 * for an empty file and derives a same-sized RF64 form of it. write converts frames through a
 * preallocated buffer, appends them, and patches the size fields with updateHeader, switching to
 * the RF64 header once the file would pass rf64From. A failed write sets an atomic flag that stops
 * all further writing, and close then trims the file to the whole frames on disk and rewrites the
 * header to count them.
 */
#include "WavBlockWriter.h"

#include <limits>

namespace
{
// The rounding of JUCE's own float writers (float to 32-bit, then the top 16 bits), so files
// match theirs sample for sample.
juce::int16 toInt16(float sample)
{
    // Examples: 0.5 gives roundToInt(1073741823.5) = 1073741824, and >> 16 gives 16384. 1.0 and
    // above give 32767; -1.0 and below give -32768.
    const double s = sample;
    int value = 0;
    if (s <= -1.0)
        value = std::numeric_limits<int>::min();
    else if (s >= 1.0)
        value = std::numeric_limits<int>::max();
    else
        value = juce::roundToInt(std::numeric_limits<int>::max() * s);
    return static_cast<juce::int16>(value >> 16);
}

/** The header JUCE's WAV format writes for an empty file; its last chunk header is "data". */
juce::MemoryBlock headerFor(juce::WavAudioFormat& format, double sampleRate, int numChannels)
{
    juce::MemoryBlock header;
    // The writer is destroyed at once, so it finishes the header into header without any sample.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::MemoryOutputStream(header, false), sampleRate,
                               juce::AudioChannelSet::canonicalChannelSet(numChannels), 16, {}, 0));
    writer.reset();

    const auto size = header.getSize();
    // The data chunk header must be the last 8 bytes, so its size field is at headerSize - 4,
    // where updateHeader writes it.
    if (size < 44 || std::memcmp(static_cast<const char*>(header.getData()) + size - 8, "data", 4) != 0)
        return {};
    return header;
}

constexpr int riffSizeAt = 4;
constexpr int ds64SizesAt = 20;

/** The RF64 form of `header` (JUCE's header for an empty file) as JUCE's writer turns it once
    the data passes 4 GB: "RF64" for "RIFF", a "ds64" chunk in place of the "JUNK" padding, an
    extensible "fmt " chunk and -1 in the 32-bit sizes. Same size as `header`; empty when
    `header` has another layout. */
juce::MemoryBlock rf64HeaderFor(const juce::MemoryBlock& header)
{
    const auto* in = static_cast<const char*>(header.getData());
    const auto size = header.getSize();
    const auto chunkSize = [&](size_t at)
    { return static_cast<size_t>(juce::ByteOrder::littleEndianInt(in + at)); };
    if (std::memcmp(in, "RIFF", 4) != 0 || std::memcmp(in + 12, "JUNK", 4) != 0)
        return {};
    // The JUNK chunk starts at 12 with its size at 16, so "fmt " follows at 20 plus that size.
    const auto fmtAt = 20 + chunkSize(16);
    if (fmtAt + 8 > size || std::memcmp(in + fmtAt, "fmt ", 4) != 0)
        return {};
    const auto fmtSize = chunkSize(fmtAt + 4);
    if (fmtSize != 16 && fmtSize != 40)
        return {};

    juce::MemoryBlock result;
    juce::MemoryOutputStream out(result, false);
    out.write("RF64", 4);
    out.writeInt(-1);
    out.write("WAVE", 4);
    out.write("ds64", 4);
    // The ds64 body is 28 zero bytes. Its first two 64-bit fields, at ds64SizesAt = 20, receive
    // the RIFF and data sizes in updateHeader.
    out.writeInt(28);
    out.writeRepeatedByte(0, 28);
    if (fmtSize == 40)
        out.write(in + fmtAt, 48);
    else
    {
        static constexpr unsigned char pcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                           0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        const auto bitsPerSample = juce::ByteOrder::littleEndianShort(in + fmtAt + 22);
        out.write("fmt ", 4);
        out.writeInt(40);
        out.writeShort(static_cast<short>(0xfffe));
        // The 14 bytes after the 16-bit format tag, from channels through bits per sample, are
        // copied unchanged; bits per sample is repeated as the valid-bits field.
        out.write(in + fmtAt + 10, 14);
        out.writeShort(22);
        out.writeShort(static_cast<short>(bitsPerSample));
        out.writeInt(0);
        out.write(pcmSubFormat, sizeof(pcmSubFormat));
    }
    out.write("data", 4);
    out.writeInt(-1);
    out.flush();

    // The RF64 header replaces the file's first bytes in place without moving the data, so a
    // different size yields empty and create returns null.
    if (result.getSize() != size)
        return {};
    return result;
}
} // namespace

std::unique_ptr<WavBlockWriter> WavBlockWriter::create(juce::WavAudioFormat& format, const juce::File& file,
                                                       double sampleRate, int numChannels,
                                                       juce::uint64 rf64From)
{
    if (numChannels <= 0)
        return nullptr;

    const auto header = headerFor(format, sampleRate, numChannels);
    auto rf64Header = rf64HeaderFor(header);
    if (header.isEmpty() || rf64Header.isEmpty())
        return nullptr;

    // Unbuffered, so that every write reports what reached the disk.
    auto stream = std::make_unique<juce::FileOutputStream>(file, 0);
    // A file that could not be deleted is opened at its end: start from its first byte instead.
    if (!stream->openedOk() || !stream->setPosition(0) || stream->truncate().failed())
        return nullptr;
    // A failed header write leaves a partial file, which is removed.
    if (!stream->write(header.getData(), header.getSize()))
    {
        stream.reset();
        file.deleteFile();
        return nullptr;
    }

    std::unique_ptr<WavBlockWriter> result(new WavBlockWriter());
    result->file = file;
    result->stream = std::move(stream);
    result->rf64Header = std::move(rf64Header);
    result->headerSize = static_cast<juce::int64>(header.getSize());
    result->rf64From = rf64From;
    result->numChannels = numChannels;
    // Room for chunkFrames frames of every channel at 2 bytes each, so write never allocates.
    result->bytes.calloc(static_cast<size_t>(numChannels) * chunkFrames * sizeof(juce::int16));

    // Writes the zero sizes and checks the stream. On failure, close finds no frame past the
    // header and deletes the file.
    if (!result->updateHeader())
    {
        close(std::move(result));
        return nullptr;
    }
    return result;
}

WavBlockWriter::~WavBlockWriter() = default;

bool WavBlockWriter::updateHeader()
{
    // Example: 2 channels and 1000 frames give dataBytes 4000 and a RIFF size of headerSize +
    // 3992.
    const auto end = headerSize + static_cast<juce::int64>(dataBytes);
    bool ok = false;
    if (rf64)
    {
        auto* sizes = static_cast<char*>(rf64Header.getData()) + ds64SizesAt;
        const juce::uint64 values[] = {juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint64>(end - 8)),
                                       juce::ByteOrder::swapIfBigEndian(dataBytes)};
        std::memcpy(sizes, values, sizeof(values));
        // In RF64 form the whole header is rewritten, with the 64-bit sizes in its ds64 chunk.
        ok = stream->setPosition(0) && stream->write(rf64Header.getData(), rf64Header.getSize());
    }
    else
    {
        ok = stream->setPosition(riffSizeAt) && stream->writeInt(static_cast<int>(end - 8)) &&
             stream->setPosition(headerSize - 4) && stream->writeInt(static_cast<int>(dataBytes));
    }
    // Seeking back to the data's end makes the next write append.
    ok = ok && stream->setPosition(end) && stream->getStatus().wasOk();
    if (!ok)
        failed.store(true, std::memory_order_release);
    return ok;
}

bool WavBlockWriter::write(const juce::AudioBuffer<float>& block, int numSamples)
{
    if (hasFailed())
        return false;

    const int blockChannels = block.getNumChannels();
    const auto frameBytes = static_cast<juce::uint32>(numChannels) * 2u;

    for (int done = 0; done < numSamples;)
    {
        const int frames = std::min(chunkFrames, numSamples - done);
        const auto size = static_cast<juce::uint32>(frames) * frameBytes;
        // Checked before each chunk, so the switch happens while the file still fits a RIFF
        // header; once set, rf64 stays set.
        if (!rf64 && static_cast<juce::uint64>(headerSize) + dataBytes + size > rf64From)
        {
            rf64 = true;
            if (!updateHeader())
                return false;
        }

        // Frames are interleaved, each sample stored low byte first whatever the host's byte
        // order.
        auto* out = reinterpret_cast<unsigned char*>(bytes.get());
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < numChannels; ++c)
            {
                const auto value =
                    static_cast<juce::uint16>(c < blockChannels ? toInt16(block.getSample(c, done + i)) : 0);
                *out++ = static_cast<unsigned char>(value & 0xff);
                *out++ = static_cast<unsigned char>(value >> 8);
            }

        // On failure dataBytes is not advanced; close recovers what reached the disk from the file
        // size.
        if (!stream->write(bytes.get(), size))
        {
            failed.store(true, std::memory_order_release);
            return false;
        }
        dataBytes += size;
        done += frames;
    }

    return updateHeader();
}

bool WavBlockWriter::close(std::unique_ptr<WavBlockWriter> writer)
{
    if (writer == nullptr)
        return false;

    auto& w = *writer;
    // The file is complete only when no failure was recorded and the stream can still seek to the
    // data's end.
    const bool complete = !w.failed.load() &&
                          w.stream->setPosition(w.headerSize + static_cast<juce::int64>(w.dataBytes)) &&
                          w.stream->getStatus().wasOk();
    w.stream.reset();
    if (complete)
        return true;

    // What reached the disk is the header and then the data in order; its whole frames are kept.
    const auto frameBytes = static_cast<juce::int64>(w.numChannels) * 2;
    // Example: 2 channels (4 bytes per frame) with headerSize + 4098 bytes on disk keep 4096 bytes
    // and cut the 2-byte partial frame.
    const auto onDisk = std::max<juce::int64>(0, w.file.getSize() - w.headerSize) / frameBytes * frameBytes;
    if (onDisk == 0)
    {
        w.file.deleteFile();
        return false;
    }

    w.dataBytes = static_cast<juce::uint64>(onDisk);
    // The reopened stream starts at the file's end, so it seeks to the kept length and truncates
    // there before the header is rewritten.
    w.stream = std::make_unique<juce::FileOutputStream>(w.file, 0);
    if (w.stream->openedOk() && w.stream->setPosition(w.headerSize + onDisk) && w.stream->truncate().wasOk())
        w.updateHeader();
    w.stream.reset();
    return false;
}
