#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// WAV and AIFF files built byte by byte, with any field as the test wants it, sound or not.
// Header only, shared by the main view test binaries.
namespace CraftedFiles
{
/** Bytes appended in either byte order. */
class Bytes
{
public:
    explicit Bytes(bool bigEndianToUse = false) : bigEndian(bigEndianToUse) {}

    Bytes& id(const char* fourCharacters)
    {
        out.write(fourCharacters, 4);
        return *this;
    }
    Bytes& u16(int value)
    {
        bigEndian ? out.writeShortBigEndian(static_cast<short>(value))
                  : out.writeShort(static_cast<short>(value));
        return *this;
    }
    Bytes& u32(juce::int64 value)
    {
        bigEndian ? out.writeIntBigEndian(static_cast<int>(value)) : out.writeInt(static_cast<int>(value));
        return *this;
    }
    Bytes& byte(int value)
    {
        out.writeByte(static_cast<char>(value));
        return *this;
    }
    Bytes& zeros(int n)
    {
        out.writeRepeatedByte(0, static_cast<size_t>(n));
        return *this;
    }
    /** `n` bytes of a loud square wave, 64 bytes a half period. */
    Bytes& square(int n)
    {
        for (int i = 0; i < n; ++i)
            out.writeByte(static_cast<char>((i / 64) % 2 == 0 ? 0x40 : 0xc0));
        return *this;
    }
    Bytes& raw(const juce::MemoryBlock& block)
    {
        out.write(block.getData(), block.getSize());
        return *this;
    }
    juce::MemoryBlock block()
    {
        out.flush();
        return out.getMemoryBlock();
    }

private:
    bool bigEndian;
    juce::MemoryOutputStream out;
};

/** A chunk: its id, its size field (the body's size unless `claimedSize` is given) and its body,
    padded to an even length. */
inline juce::MemoryBlock chunk(const char* id, const juce::MemoryBlock& body, bool bigEndian = false,
                               juce::int64 claimedSize = -1)
{
    Bytes b(bigEndian);
    b.id(id).u32(claimedSize >= 0 ? claimedSize : static_cast<juce::int64>(body.getSize())).raw(body);
    if (body.getSize() % 2 != 0)
        b.zeros(1);
    return b.block();
}

/** A RIFF WAVE file of `chunks`, its RIFF size counting them all. */
inline juce::MemoryBlock wave(const std::vector<juce::MemoryBlock>& chunks)
{
    juce::MemoryBlock all;
    for (const auto& c : chunks)
        all.append(c.getData(), c.getSize());
    return Bytes().id("RIFF").u32(4 + static_cast<juce::int64>(all.getSize())).id("WAVE").raw(all).block();
}

/** A FORM file of type `type` ("AIFF" or "AIFC") of `chunks`. */
inline juce::MemoryBlock form(const char* type, const std::vector<juce::MemoryBlock>& chunks)
{
    juce::MemoryBlock all;
    for (const auto& c : chunks)
        all.append(c.getData(), c.getSize());
    return Bytes(true).id("FORM").u32(4 + static_cast<juce::int64>(all.getSize())).id(type).raw(all).block();
}

/** The fields of a "fmt " chunk; block align and byte rate follow from the others unless set. */
struct Format
{
    int tag = 1;
    int channels = 1;
    juce::int64 rate = 48000;
    int bits = 16;
    int blockAlign = -1;
    juce::int64 byteRate = -1;
};

inline juce::MemoryBlock fmt(const Format& f)
{
    const int align = f.blockAlign >= 0 ? f.blockAlign : f.channels * f.bits / 8;
    return chunk("fmt ", Bytes()
                             .u16(f.tag)
                             .u16(f.channels)
                             .u32(f.rate)
                             .u32(f.byteRate >= 0 ? f.byteRate : f.rate * align)
                             .u16(align)
                             .u16(f.bits)
                             .block());
}

/** A "data" chunk holding `present` bytes of a square wave under a size field of `claimed`. */
inline juce::MemoryBlock data(int present, juce::int64 claimed = -1)
{
    return Bytes().id("data").u32(claimed >= 0 ? claimed : present).square(present).block();
}

/** `rate` as AIFF's 80-bit extended float. */
inline juce::MemoryBlock extended(double rate)
{
    int exponent = 0;
    const double mantissa = std::frexp(rate, &exponent);
    const auto bits = static_cast<juce::uint64>(std::ldexp(mantissa, 64));
    return Bytes(true)
        .u16(16382 + exponent)
        .u32(static_cast<juce::int64>(bits >> 32))
        .u32(static_cast<juce::int64>(bits & 0xffffffffu))
        .block();
}

/** A "COMM" chunk; with `compression` set it has the AIFC form. */
inline juce::MemoryBlock comm(int channels, juce::int64 frames, int bits, double rate,
                              const char* compression = nullptr)
{
    Bytes b(true);
    b.u16(channels).u32(frames).u16(bits).raw(extended(rate));
    if (compression != nullptr)
        b.id(compression).byte(0).byte(0);
    return chunk("COMM", b.block(), true);
}

/** A "SSND" chunk (offset and block size 0) holding `present` bytes of a square wave under a
    size field that counts `claimed` audio bytes. */
inline juce::MemoryBlock ssnd(int present, juce::int64 claimed = -1)
{
    return Bytes(true)
        .id("SSND")
        .u32(8 + (claimed >= 0 ? claimed : present))
        .u32(0)
        .u32(0)
        .square(present)
        .block();
}
} // namespace CraftedFiles
