/*
 * Turns a seed file into a repeatable mutant. `mutate` seeds a juce::Random from the key, copies
 * the seed's bytes and extension, then applies one to three operations. Each pick takes the
 * container's structured list from `operationsFor` 60% of the time and the generic byte-level list
 * otherwise. Every operation works through a Context that holds the seed, the mutant's bytes, the
 * one random source and the list of applied tags, so one key always replays the same draws and the
 * same mutant. Structured operations first parse the container (RIFF/AIFF chunks, FLAC STREAMINFO,
 * Ogg pages through OggPages, MP3 frames through Mp3Frames) and then overwrite fields with `put`,
 * `get` and `putBits`. The tags are joined with "+" into the mutant's operations string, and now
 * and then the extension is swapped as well.
 */
#include "FuzzMutator.h"

#include "Mp3Frames.h"
#include "OggPages.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
using Bytes = std::vector<std::uint8_t>;

/** Values that make readers misbehave: zero, one, the edges of each width and sizes that overflow
    once multiplied. */
const std::uint32_t interesting32[] = {
    0u,          1u,          2u,          3u,          4u,          7u,          8u,          12u,
    17u,         64u,         65u,         999u,        1000u,       0x7fffu,     0xffffu,     0x10000u,
    0x20000000u, 0x40000000u, 0x7ffffffeu, 0x7fffffffu, 0x80000000u, 0xfffffff0u, 0xfffffffeu, 0xffffffffu};
// Two-byte counterparts used by value16 for channel counts, bit depths and other 16-bit fields;
// 0x7fff and 0x8000 sit on either side of the signed edge.
const std::uint16_t interesting16[] = {0,  1,  2,  3,  4,  7,  8,   9,      12,     16,     17,
                                       20, 24, 32, 33, 64, 65, 255, 0x7fff, 0x8000, 0xfffe, 0xffff};

/** Bit patterns of float samples that are not audio. */
const std::uint32_t notAudio[] = {
    0x7fc00000u, 0xffc00000u, 0x7f800000u, 0xff800000u, 0x7f7fffffu, 0xff7fffffu, 0x501502f9u /* 1e10 */,
    0x3f800001u};

// Holds everything by reference, so operations edit the mutant's bytes in place and append their
// tag to done; all draws come from the single random so a key reproduces the whole sequence.
struct Context
{
    const FuzzSeed& seed;
    Bytes& bytes;
    juce::Random& random;
    juce::StringArray& done;

    // Masks off the sign bit of the 64-bit draw so the modulo sees a non-negative value and the
    // result lies in [0, n); for n of zero it returns 0, so callers guard empty containers before
    // indexing with it.
    std::size_t pick(std::size_t n) const
    {
        return n == 0 ? 0 : static_cast<std::size_t>(random.nextInt64() & 0x7fffffffffffffffll) % n;
    }
    // True with probability p, since nextDouble lies in [0, 1).
    bool chance(double p) const
    {
        return random.nextDouble() < p;
    }
    std::uint32_t value32() const
    {
        // Four draws in five come from the table of edge values; the rest are any 32-bit pattern.
        return chance(0.8) ? interesting32[pick(std::size(interesting32))]
                           : static_cast<std::uint32_t>(random.nextInt());
    }
    std::uint16_t value16() const
    {
        // Same 80/20 split as value32; the random branch covers the full range 0 to 65535.
        return chance(0.8) ? interesting16[pick(std::size(interesting16))]
                           : static_cast<std::uint16_t>(random.nextInt(65536));
    }
};

// Writes the low `width` bytes of value starting at `at`, least significant first, or mirrored for
// big-endian. For example, 0x1234 with width 2 big-endian puts 0x12 at `at` and 0x34 at at+1.
// Bytes that would fall past the end are dropped, so a field that straddles the end is cut short
// and the buffer never grows.
void put(Bytes& b, std::size_t at, std::uint64_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i)
    {
        const auto index = at + static_cast<std::size_t>(bigEndian ? width - 1 - i : i);
        if (index < b.size())
            b[index] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reads the same layout put writes; bytes past the end count as zero, so a field cut by the end of
// the file reads as a smaller value instead of failing.
std::uint32_t get(const Bytes& b, std::size_t at, int width, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i)
    {
        const auto index = at + static_cast<std::size_t>(bigEndian ? width - 1 - i : i);
        if (index < b.size())
            v |= static_cast<std::uint32_t>(b[index]) << (8 * i);
    }
    return v;
}

// --- any file -------------------------------------------------------------------------------

void flipBits(Context& c)
{
    // Between one and eight single-bit flips.
    const int flips = 1 + c.random.nextInt(8);
    for (int i = 0; i < flips && !c.bytes.empty(); ++i)
    {
        // Half the flips are drawn from the first 256 bytes, the rest from anywhere in the file.
        const auto at =
            c.chance(0.5) ? c.pick(std::min<std::size_t>(c.bytes.size(), 256)) : c.pick(c.bytes.size());
        c.bytes[at] ^= static_cast<std::uint8_t>(1u << c.random.nextInt(8));
    }
    c.done.add("flip" + juce::String(flips));
}

void setValue(Context& c)
{
    if (c.bytes.empty())
        return;
    // Seven times in ten the value goes within the first 128 bytes.
    const auto at =
        c.chance(0.7) ? c.pick(std::min<std::size_t>(c.bytes.size(), 128)) : c.pick(c.bytes.size());
    const bool big = c.chance(0.5);
    // Chooses a 4-, 2- or 1-byte write; for the 1-byte case the low byte of value16 is used and
    // the byte order makes no difference.
    switch (c.random.nextInt(3))
    {
        case 0:
            put(c.bytes, at, c.value32(), 4, big);
            break;
        case 1:
            put(c.bytes, at, c.value16(), 2, big);
            break;
        default:
            put(c.bytes, at, static_cast<std::uint8_t>(c.value16()), 1, big);
            break;
    }
    c.done.add("set@" + juce::String(static_cast<juce::int64>(at)));
}

void cutShort(Context& c)
{
    const auto size = c.bytes.size();
    std::size_t keep;
    switch (c.random.nextInt(3))
    {
        case 0:
            // A cut somewhere in the first 80 bytes.
            keep = c.pick(std::min<std::size_t>(size, 80));
            break; // inside the header
        case 1:
            // Drops between 1 and 64 bytes from the end. For example, size 1000 keeps 936 to 999
            // bytes.
            keep = size - 1 - c.pick(std::min<std::size_t>(size, 64));
            break;
        default:
            keep = c.pick(size);
            break;
    }
    // The min keeps the resize from ever growing the buffer.
    c.bytes.resize(std::min(keep, size));
    c.done.add("cut" + juce::String(static_cast<juce::int64>(c.bytes.size())));
}

void spliceBytes(Context& c)
{
    if (c.bytes.size() < 8)
        return;
    const auto from = c.pick(c.bytes.size());
    // The length is 1 to 512 and never runs past the end, because pick(size - from) < size - from.
    // For example, size 100 and from 90 give a length of 1 to 10.
    const auto length = 1 + c.pick(std::min<std::size_t>(c.bytes.size() - from, 512));
    switch (c.random.nextInt(3))
    {
        case 0:
            c.bytes.erase(c.bytes.begin() + static_cast<long>(from),
                          c.bytes.begin() + static_cast<long>(from + length));
            c.done.add("delete");
            break;
        case 1:
        {
            const Bytes copy(c.bytes.begin() + static_cast<long>(from),
                             c.bytes.begin() + static_cast<long>(from + length));
            // The copied run is reinserted at a random position of the current buffer.
            c.bytes.insert(c.bytes.begin() + static_cast<long>(c.pick(c.bytes.size())), copy.begin(),
                           copy.end());
            c.done.add("duplicate");
            break;
        }
        default:
        {
            Bytes noise(length);
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(c.random.nextInt(256));
            // The random bytes are inserted at `from`, with the same length as the chosen run.
            c.bytes.insert(c.bytes.begin() + static_cast<long>(from), noise.begin(), noise.end());
            c.done.add("insert");
            break;
        }
    }
}

/** Samples that are not audio (NaN, infinities, 3.4e38) written over the second half, where the
    sample data lies in every seed. */
void notAudioSamples(Context& c)
{
    if (c.bytes.size() < 16)
        return;
    // Usually one to four samples; one time in five, up to 2000.
    const int count = 1 + c.random.nextInt(c.chance(0.2) ? 2000 : 4);
    // AIFF samples are big-endian; every other container is written little-endian.
    const bool big = c.seed.container == FuzzSeed::Container::aiff;
    for (int i = 0; i < count; ++i)
    {
        // The offset lies in [size/2, size-4), so the 4-byte write always fits; masking off the
        // low bit aligns it to two bytes. For example, size 100 gives offsets 50 to 94.
        const auto at = c.bytes.size() / 2 + c.pick(c.bytes.size() / 2 - 4);
        put(c.bytes, at & ~std::size_t{1}, notAudio[c.pick(std::size(notAudio))], 4, big);
    }
    c.done.add("nan" + juce::String(count));
}

// --- RIFF WAV and AIFF ----------------------------------------------------------------------

struct Chunk
{
    // Offset in the mutant's bytes; the size field is at at + 4 and the body at at + 8.
    std::size_t at; // offset of its id
    // The four id bytes plus a terminator, so the id can be used as a C string.
    char id[5];
    // The size as stored in the file, which need not match the bytes that follow.
    std::uint32_t size;
};

// Walks the chunk list after the 12-byte RIFF/FORM header. Each step skips the 8-byte header, the
// claimed body and one pad byte when the size is odd. For example, a chunk at 12 claiming 17 bytes
// puts the next one at 38. The walk stops once fewer than 8 bytes remain, so a huge claimed size
// simply ends the list.
std::vector<Chunk> chunks(const Bytes& b, bool bigEndian)
{
    std::vector<Chunk> list;
    std::size_t at = 12;
    while (at + 8 <= b.size())
    {
        Chunk chunk{at, {}, get(b, at + 4, 4, bigEndian)};
        std::memcpy(chunk.id, b.data() + at, 4);
        chunk.id[4] = 0;
        list.push_back(chunk);
        at += 8 + static_cast<std::size_t>(chunk.size) + (chunk.size & 1);
    }
    return list;
}

// Returns the first chunk with that id; the pointer refers into `list` and is valid only while
// that vector lives.
const Chunk* findChunk(const std::vector<Chunk>& list, const char* id)
{
    for (const auto& chunk : list)
        if (std::memcmp(chunk.id, id, 4) == 0)
            return &chunk;
    return nullptr;
}

void chunkSize(Context& c, bool big)
{
    const auto list = chunks(c.bytes, big);
    const auto fileSize = static_cast<std::uint32_t>(c.bytes.size());
    // Default target: the outer size at offset 4, used when no chunk is picked.
    std::size_t at = 4; // the RIFF or FORM size itself
    juce::String name = big ? "FORM" : "RIFF";
    std::uint32_t old = get(c.bytes, 4, 4, big);
    // Four times in five, a real chunk's size field is overwritten instead of the outer one.
    if (!list.empty() && c.chance(0.8))
    {
        const auto& chunk = list[c.pick(list.size())];
        at = chunk.at + 4;
        name = chunk.id;
        old = chunk.size;
    }
    std::uint32_t value;
    // Slightly too large, slightly too small (unsigned, so a small old size wraps to a huge one),
    // past the file's length, or an edge value.
    switch (c.random.nextInt(4))
    {
        case 0:
            value = old + 1 + static_cast<std::uint32_t>(c.random.nextInt(16));
            break;
        case 1:
            value = old - 1 - static_cast<std::uint32_t>(c.random.nextInt(16));
            break;
        case 2:
            value = fileSize + static_cast<std::uint32_t>(c.random.nextInt(4096));
            break;
        default:
            value = c.value32();
            break;
    }
    put(c.bytes, at, value, 4, big);
    // Trim removes the trailing space of ids such as "fmt ".
    c.done.add("size-" + name.trim() + "=" + juce::String::toHexString(static_cast<juce::int64>(value)));
}

/** A field of the WAV fmt chunk: tag, channels, rate, byte rate, block align, bits, extension
    size, valid bits, channel mask, sub-format. */
void fmtField(Context& c)
{
    const auto list = chunks(c.bytes, false);
    const auto* fmt = findChunk(list, "fmt ");
    if (fmt == nullptr)
        return;
    struct Field
    {
        const char* name;
        std::size_t offset;
        int width;
    };
    // Offsets are relative to the fmt body, which starts 8 bytes after the chunk's id; a field
    // beyond a short body is dropped by put.
    static const Field fields[] = {
        {"tag", 0, 2},   {"channels", 2, 2}, {"rate", 4, 4},       {"byterate", 8, 4}, {"align", 12, 2},
        {"bits", 14, 2}, {"cbsize", 16, 2},  {"validbits", 18, 2}, {"mask", 20, 4},    {"subformat", 24, 2}};
    const auto& field = fields[c.pick(std::size(fields))];
    std::uint32_t value = field.width == 4 ? c.value32() : c.value16();
    // Format tag and sub-format draw from known format codes four times in five.
    if (std::strcmp(field.name, "tag") == 0 || std::strcmp(field.name, "subformat") == 0)
    {
        static const std::uint16_t tags[] = {0, 1, 2, 3, 6, 7, 0x55, 0xfffe};
        value = c.chance(0.8) ? tags[c.pick(std::size(tags))] : c.value16();
    }
    // Half the time the rate becomes something between 1 and 2000.
    if (std::strcmp(field.name, "rate") == 0 && c.chance(0.5))
        value = 1 + static_cast<std::uint32_t>(c.random.nextInt(2000));
    put(c.bytes, fmt->at + 8 + field.offset, value, field.width, false);
    c.done.add(juce::String("fmt-") + field.name + "=" + juce::String(static_cast<juce::int64>(value)));
}

/** A field of the AIFF COMM chunk: channels, frames, bits, the rate's exponent or mantissa, or the
    compression type. */
void commField(Context& c)
{
    const auto list = chunks(c.bytes, true);
    const auto* comm = findChunk(list, "COMM");
    if (comm == nullptr)
        return;
    // Start of the COMM body: channels (2 bytes), frames (4), bits (2), the 80-bit rate as
    // exponent (2) and mantissa, then the compression type at offset 18.
    const auto base = comm->at + 8;
    switch (c.random.nextInt(6))
    {
        case 0:
            put(c.bytes, base, c.value16(), 2, true);
            c.done.add("comm-channels");
            break;
        case 1:
        {
            const auto frames = c.chance(0.3) ? 200000000u : c.value32();
            put(c.bytes, base + 2, frames, 4, true);
            c.done.add("comm-frames=" + juce::String(static_cast<juce::int64>(frames)));
            break;
        }
        case 2:
        {
            static const std::uint16_t bits[] = {0, 1, 4, 7, 12, 20, 31, 33, 64, 24000, 65535};
            const auto value = bits[c.pick(std::size(bits))];
            put(c.bytes, base + 6, value, 2, true);
            c.done.add("comm-bits=" + juce::String(value));
            break;
        }
        case 3:
        {
            // The exponent is 0x3ff0 plus 0 to 63, written over the rate's first two bytes.
            const auto exponent = static_cast<std::uint16_t>(0x3ff0 + c.random.nextInt(0x40));
            put(c.bytes, base + 8, exponent, 2, true);
            c.done.add("comm-exponent=" + juce::String::toHexString(exponent));
            break;
        }
        case 4:
            put(c.bytes, base + 10, c.value32(), 4, true);
            c.done.add("comm-mantissa");
            break;
        default:
        {
            static const char* types[] = {"NONE", "sowt", "fl32", "FL32", "twos", "ulaw", "fl64", "XXXX"};
            // The type is written only when the chunk claims room for four bytes at offset 18.
            if (comm->size >= 22)
            {
                const char* type = types[c.pick(std::size(types))];
                std::memcpy(c.bytes.data() + base + 18, type, 4);
                c.done.add(juce::String("comm-type=") + type);
            }
            break;
        }
    }
}

// Builds an 8-byte header whose size field holds claimedSize, whatever the body's real length; an
// odd body gets one pad byte that the claimed size does not count.
Bytes chunkBytes(const char* id, const Bytes& body, std::uint32_t claimedSize, bool big)
{
    Bytes b(8);
    std::memcpy(b.data(), id, 4);
    put(b, 4, claimedSize, 4, big);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back(0);
    return b;
}

/** A metadata chunk whose counts or sizes do not fit it: cue, smpl, LIST adtl, LIST INFO, inst,
    acid, bext for WAV; MARK, INST, COMT, APPL, a second SSND for AIFF. Placed before the audio
    or at the end, with the outer size updated or not. */
void insertChunk(Context& c, bool big)
{
    // Six times in ten the entry count is 0x7fffffff, far more entries than the body holds.
    const auto count = c.chance(0.6) ? 0x7fffffffu : c.value32();
    // Zero to three real entries follow the count.
    const auto entries = static_cast<std::size_t>(c.random.nextInt(4));
    Bytes body;
    const char* id;
    // Appends `width` bytes to the body in the container's byte order.
    auto add = [&](std::uint32_t v, int width)
    {
        body.resize(body.size() + static_cast<std::size_t>(width));
        put(body, body.size() - static_cast<std::size_t>(width), v, width, big);
    };
    if (!big)
    {
        // LIST appears twice so it is picked twice as often, once as an adtl list and once as
        // INFO; "fact" falls to the default case.
        static const char* ids[] = {"cue ", "smpl", "LIST", "LIST", "inst", "acid", "bext", "fact"};
        const auto which = c.pick(std::size(ids));
        id = ids[which];
        switch (which)
        {
            case 0:
                add(count, 4);
                // Each cue entry is six 32-bit words.
                for (std::size_t i = 0; i < entries * 6; ++i)
                    add(c.value32(), 4);
                break;
            case 1:
                // Seven header words, then the loop count, one more word and the loop entries of
                // six words each.
                for (int i = 0; i < 7; ++i)
                    add(c.value32(), 4);
                add(count, 4);
                add(c.value32(), 4);
                for (std::size_t i = 0; i < entries * 6; ++i)
                    add(c.value32(), 4);
                break;
            case 2:
                body = {'a', 'd', 't', 'l'};
                for (std::size_t i = 0; i < entries + 1; ++i)
                {
                    static const char* subs[] = {"labl", "note", "ltxt"};
                    const char* sub = subs[c.pick(3)];
                    body.insert(body.end(), sub, sub + 4);
                    add(c.chance(0.5) ? c.value32() : 0x7fffffffu, 4);
                    add(c.value32(), 4);
                    add(c.value32(), 4);
                }
                break;
            case 3:
                body = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
                add(c.value32(), 4);
                body.insert(body.end(), {'t', 'o', 'n', 'e'});
                break;
            case 4:
                for (int i = 0; i < 7; ++i)
                    body.push_back(static_cast<std::uint8_t>(c.value16()));
                break;
            case 5:
                for (int i = 0; i < 6; ++i)
                    add(c.value32(), 4);
                break;
            case 6:
                body.resize(602, 0);
                put(body, 338, c.value32(), 4, false);
                break;
            default:
                add(count, 4);
                break;
        }
    }
    else
    {
        static const char* ids[] = {"MARK", "INST", "COMT", "APPL", "SSND"};
        const auto which = c.pick(std::size(ids));
        id = ids[which];
        switch (which)
        {
            case 0:
            case 2:
                // MARK and COMT share this layout: a 16-bit count, then entries of a 16-bit value,
                // a 32-bit value and one byte.
                add(c.chance(0.6) ? 0xffffu : c.value16(), 2);
                for (std::size_t i = 0; i < entries; ++i)
                {
                    add(c.value16(), 2);
                    add(c.value32(), 4);
                    body.push_back(static_cast<std::uint8_t>(c.value16()));
                }
                break;
            case 1:
                for (int i = 0; i < 20; ++i)
                    body.push_back(static_cast<std::uint8_t>(c.value16()));
                break;
            case 3:
                body = {'p', 'd', 'o', 's'};
                add(c.value32(), 4);
                break;
            default:
                // A second SSND: two 32-bit words followed by 64 random bytes.
                add(c.value32(), 4);
                add(c.value32(), 4);
                for (int i = 0; i < 64; ++i)
                    body.push_back(static_cast<std::uint8_t>(c.random.nextInt(256)));
                break;
        }
    }

    // Half the time the claimed size is the body's true length; otherwise it is the count or an
    // edge value.
    const auto claimed =
        c.chance(0.5) ? static_cast<std::uint32_t>(body.size()) : (c.chance(0.5) ? count : c.value32());
    const auto inserted = chunkBytes(id, body, claimed, big);
    // The chunk list is walked again so the insertion point reflects the current bytes.
    const auto list = chunks(c.bytes, big);
    const auto* audio = findChunk(list, big ? "SSND" : "data");
    // Seven times in ten the chunk goes just before the audio chunk; otherwise, or when there is
    // none, it goes at the end.
    const auto at = (audio != nullptr && c.chance(0.7)) ? audio->at : c.bytes.size();
    c.bytes.insert(c.bytes.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
    // Seven times in ten the outer RIFF/FORM size grows by the inserted length; otherwise it is
    // left stale.
    if (c.chance(0.7))
        put(c.bytes, 4, get(c.bytes, 4, 4, big) + static_cast<std::uint32_t>(inserted.size()), 4, big);
    c.done.add(juce::String("chunk-") + juce::String(id).trim() + "=" +
               juce::String::toHexString(static_cast<juce::int64>(claimed)));
}

void removeChunk(Context& c, bool big)
{
    const auto list = chunks(c.bytes, big);
    if (list.empty())
        return;
    const auto& chunk = list[c.pick(list.size())];
    // The end is clamped to the file, so a chunk whose size runs past the end removes everything
    // after it.
    const auto end = std::min(c.bytes.size(), chunk.at + 8 + chunk.size + (chunk.size & 1));
    c.bytes.erase(c.bytes.begin() + static_cast<long>(chunk.at), c.bytes.begin() + static_cast<long>(end));
    c.done.add(juce::String("remove-") + juce::String(chunk.id).trim());
}

// --- FLAC -----------------------------------------------------------------------------------

/** Writes `bits` bits of `value` at bit `bit` (from the most significant) of the STREAMINFO body. */
void putBits(Bytes& b, std::size_t base, int bit, int bits, std::uint64_t value)
{
    // Bits are written most significant first. For example, bit 108 lands in byte base+13 under
    // mask 0x08. Writing stops at the first byte past the buffer.
    for (int i = 0; i < bits; ++i)
    {
        const int at = bit + i;
        const auto index = base + static_cast<std::size_t>(at / 8);
        if (index >= b.size())
            return;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
        if (((value >> (bits - 1 - i)) & 1u) != 0)
            b[index] |= mask;
        else
            b[index] &= static_cast<std::uint8_t>(~mask);
    }
}

void flacField(Context& c)
{
    // Needs the magic, the 4-byte block header and the 34-byte STREAMINFO body: 42 bytes in all.
    if (c.bytes.size() < 42 || std::memcmp(c.bytes.data(), "fLaC", 4) != 0)
        return;
    const std::size_t info = 8; // STREAMINFO's body
    switch (c.random.nextInt(7))
    {
        case 0:
        {
            static const std::uint64_t totals[] = {0, 1, 200000000, 0xffffffffull, 0xfffffffffull};
            const auto total = totals[c.pick(std::size(totals))];
            // The 36-bit total-samples field at bit 108.
            putBits(c.bytes, info, 108, 36, total);
            c.done.add("flac-total=" + juce::String(static_cast<juce::int64>(total)));
            break;
        }
        case 1:
        {
            static const std::uint32_t rates[] = {0, 1, 999, 1000, 8000, 655350, 0xfffff};
            const auto rate = rates[c.pick(std::size(rates))];
            // The 20-bit sample rate at bit 80.
            putBits(c.bytes, info, 80, 20, rate);
            c.done.add("flac-rate=" + juce::String(static_cast<juce::int64>(rate)));
            break;
        }
        case 2:
        {
            const auto channels = static_cast<std::uint64_t>(c.random.nextInt(8));
            // The field stores channels minus one, so the tag reports the value plus one; bits per
            // sample below works the same way.
            putBits(c.bytes, info, 100, 3, channels);
            c.done.add("flac-channels=" + juce::String(static_cast<juce::int64>(channels + 1)));
            break;
        }
        case 3:
        {
            const auto bits = static_cast<std::uint64_t>(c.random.nextInt(32));
            putBits(c.bytes, info, 103, 5, bits);
            c.done.add("flac-bits=" + juce::String(static_cast<juce::int64>(bits + 1)));
            break;
        }
        case 4:
            // Minimum or maximum block size, each 16 bits at bit 0 or 16.
            putBits(c.bytes, info, c.chance(0.5) ? 0 : 16, 16, c.value16());
            c.done.add("flac-blocksize");
            break;
        case 5:
            // Bytes 5 to 7 are STREAMINFO's 24-bit block length.
            put(c.bytes, 5, c.value32(), 3, true);
            c.done.add("flac-infolength");
            break;
        default:
        {
            // A metadata block after STREAMINFO (which then is not the last) whose length or
            // counts do not fit: padding, application, seek table, comments, picture.
            Bytes block(4);
            // Types 1 to 6; block[0] holds the type with the high bit clear, so the new block does
            // not claim to be last either.
            const auto type = static_cast<std::uint8_t>(1 + c.random.nextInt(6));
            block[0] = type;
            Bytes body(static_cast<std::size_t>(c.random.nextInt(64)));
            for (auto& b : body)
                b = static_cast<std::uint8_t>(c.random.nextInt(256));
            // Bodies of 8 bytes or more get an edge value at a random offset.
            if (body.size() >= 8)
                put(body, c.pick(body.size() - 4), c.value32(), 4, c.chance(0.5));
            put(block, 1, c.chance(0.5) ? static_cast<std::uint32_t>(body.size()) : c.value32(), 3, true);
            block.insert(block.end(), body.begin(), body.end());
            // Clears the last-block flag in STREAMINFO's header byte.
            c.bytes[4] &= 0x7f;
            // Inserted directly after STREAMINFO, which the size check above guarantees is
            // present.
            c.bytes.insert(c.bytes.begin() + 42, block.begin(), block.end());
            c.done.add("flac-block" + juce::String(type));
            break;
        }
    }
}

// --- Ogg ------------------------------------------------------------------------------------

/** Damage under a valid checksum: bits of a page's body (mostly the three header packets, where a
    flipped bit reaches the decoder's setup), a granule position or the lacing. */
void oggPage(Context& c)
{
    const auto pages = OggPages::find(c.bytes);
    if (pages.empty())
        return;
    // Seven times in ten one of the first three pages is chosen.
    const auto index = c.chance(0.7) ? c.pick(std::min<std::size_t>(pages.size(), 3)) : c.pick(pages.size());
    const auto& page = pages[index];
    switch (c.random.nextInt(4))
    {
        case 0:
        case 1:
        {
            const int flips = 1 + c.random.nextInt(3);
            // The guard skips flips on a page with an empty body.
            for (int i = 0; i < flips && page.end > page.bodyStart; ++i)
                c.bytes[page.bodyStart + c.pick(page.end - page.bodyStart)] ^=
                    static_cast<std::uint8_t>(1u << c.random.nextInt(8));
            c.done.add("ogg-flip-page" + juce::String(static_cast<juce::int64>(index)));
            break;
        }
        case 2:
        {
            const auto granule = c.chance(0.5)
                                     ? 0x7fffffffffffffffull
                                     : static_cast<std::uint64_t>(c.value32()) << c.random.nextInt(24);
            // The granule position is the 8 little-endian bytes at page offset 6.
            put(c.bytes, page.start + 6, granule, 8, false);
            c.done.add("ogg-granule-page" + juce::String(static_cast<juce::int64>(index)));
            break;
        }
        default:
        {
            // Byte 26 of a page is its segment count; the lacing values follow from byte 27.
            const std::size_t segments = c.bytes[page.start + 26];
            if (segments > 0)
                c.bytes[page.start + 27 + c.pick(segments)] =
                    static_cast<std::uint8_t>(c.random.nextInt(256));
            c.done.add("ogg-lacing-page" + juce::String(static_cast<juce::int64>(index)));
            break;
        }
    }
    // A changed lacing moves the page's end: the checksum covers what the page now claims.
    for (const auto& p : OggPages::find(c.bytes))
        if (p.start == page.start)
            OggPages::setChecksum(c.bytes, p);
}

// --- MP3 ------------------------------------------------------------------------------------

std::vector<std::size_t> mp3Frames(const Bytes& b)
{
    return Mp3Frames::find(b.data(), b.size());
}

void mp3Header(Context& c)
{
    const auto frames = mp3Frames(c.bytes);
    if (frames.empty())
        return;
    struct Field
    {
        const char* name;
        int shift;
        int bits;
    };
    static const Field fields[] = {{"version", 19, 2}, {"layer", 17, 2},  {"bitrate", 12, 4},
                                   {"rate", 10, 2},    {"padding", 9, 1}, {"mode", 6, 2}};
    const auto& field = fields[c.pick(std::size(fields))];
    const auto value = static_cast<std::uint32_t>(c.random.nextInt(1 << field.bits));
    // Half the time every frame gets the same value; otherwise only frame `one` is changed.
    const bool all = c.chance(0.5);
    const auto one = c.pick(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (all || i == one)
        {
            auto h = get(c.bytes, frames[i], 4, true);
            // The mask selects the field's bits in the 32-bit header. For example, bitrate (shift
            // 12, 4 bits) gives 0xf000.
            const auto mask = ((1u << field.bits) - 1u) << field.shift;
            h = (h & ~mask) | (value << field.shift);
            put(c.bytes, frames[i], h, 4, true);
        }
    c.done.add(juce::String("mp3-") + field.name + "=" + juce::String(static_cast<juce::int64>(value)) +
               (all ? "-all" : ""));
}

/** A Xing tag in the first frame claiming a frame count, as encoders write for variable rates. */
void xingCount(Context& c)
{
    const auto frames = mp3Frames(c.bytes);
    if (frames.empty())
        return;
    const auto h = get(c.bytes, frames[0], 4, true);
    const bool mpeg1 = ((h >> 19) & 3) == 3, mono = ((h >> 6) & 3) == 3;
    // Side information is 32 or 17 bytes for MPEG-1 (stereo or mono) and 17 or 9 otherwise, so the
    // tag lands right after it.
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const auto at = frames[0] + 4 + sideInfo;
    // Needs 12 bytes: the tag id, the flags word and the count.
    if (at + 12 > c.bytes.size())
        return;
    const auto count = c.chance(0.5) ? 65535u : c.value32();
    std::memcpy(c.bytes.data() + at, "Xing", 4);
    // Flags word 1: only the frame-count field follows.
    put(c.bytes, at + 4, 1, 4, true);
    put(c.bytes, at + 8, count, 4, true);
    c.done.add("xing=" + juce::String(static_cast<juce::int64>(count)));
}

/** An ID3v2 tag in front whose size runs past the file, or not. */
void id3Tag(Context& c)
{
    const auto size =
        c.chance(0.5) ? static_cast<std::uint32_t>(c.random.nextInt(64)) : c.value32() & 0x0fffffffu;
    // ID3v2 header: the "ID3" marker, version 3, revision 0 and no flags, followed by the size.
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    // The size is stored as four 7-bit groups, most significant first. For example, 200 becomes 0,
    // 0, 1, 0x48.
    for (int i = 3; i >= 0; --i)
        tag.push_back(static_cast<std::uint8_t>((size >> (7 * i)) & 0x7f));
    for (int i = 0; i < 32; ++i)
        tag.push_back(static_cast<std::uint8_t>(c.random.nextInt(256)));
    c.bytes.insert(c.bytes.begin(), tag.begin(), tag.end());
    c.done.add("id3=" + juce::String(static_cast<juce::int64>(size)));
}

using Operation = std::function<void(Context&)>;

// Repeated entries weight the draw; for example, RIFF picks fmtField two times in six.
std::vector<Operation> operationsFor(FuzzSeed::Container container)
{
    using C = FuzzSeed::Container;
    std::vector<Operation> structured;
    switch (container)
    {
        case C::riff:
            structured = {fmtField,
                          fmtField,
                          [](Context& c) { chunkSize(c, false); },
                          [](Context& c) { insertChunk(c, false); },
                          [](Context& c) { insertChunk(c, false); },
                          [](Context& c) { removeChunk(c, false); }};
            break;
        case C::aiff:
            structured = {commField, commField, [](Context& c) { chunkSize(c, true); },
                          [](Context& c) { insertChunk(c, true); }, [](Context& c) { removeChunk(c, true); }};
            break;
        case C::flac:
            structured = {flacField};
            break;
        case C::ogg:
            structured = {oggPage};
            break;
        case C::mp3:
            structured = {mp3Header, mp3Header, xingCount, id3Tag};
            break;
    }
    return structured;
}
} // namespace

FuzzMutator::Mutant FuzzMutator::mutate(const FuzzSeed& seed, juce::int64 key)
{
    // The generator depends only on the key, so the same seed and key always rebuild the same
    // mutant.
    juce::Random random(key * 0x9e3779b97f4a7c15ll + 0x5eed);
    Mutant mutant{seed.bytes, seed.extension, {}};
    juce::StringArray done;
    Context c{seed, mutant.bytes, random, done};

    static const std::vector<Operation> generic = {flipBits, setValue, cutShort, spliceBytes,
                                                   notAudioSamples};
    const auto structured = operationsFor(seed.container);
    // One operation half the time, two 30% of the time, three 20% of the time.
    const int count = 1 + (c.chance(0.5) ? 0 : (c.chance(0.6) ? 1 : 2));
    for (int i = 0; i < count; ++i)
    {
        // Six picks in ten go to the container's structured list.
        if (c.chance(0.6))
            structured[c.pick(structured.size())](c);
        else
            generic[c.pick(generic.size())](c);
    }

    // In 8% of mutants the extension is replaced by one from the list, which may belong to another
    // format.
    if (c.chance(0.08))
    {
        static const char* extensions[] = {"wav", "aiff", "aif", "flac", "ogg", "mp3"};
        mutant.extension = extensions[c.pick(std::size(extensions))];
        done.add("as-" + mutant.extension);
    }
    // Operations that returned early added no tag, so the string lists only what was applied.
    mutant.operations = done.joinIntoString("+");
    return mutant;
}
