#include "Dravel.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

// The engine's output, bit for bit, in nine streaming cases that together reach every rate class,
// one to three channels, both qualities, all four write directions, freeze, reset and parameters
// that change every block. Speed work on the engine must leave every hash as it is; a deliberate
// change of the sound records new ones. The hashes were taken on x86-64 with glibc's maths
// library (the engine's tables and one gain use cos, sin, exp and pow), so elsewhere the test skips.
// The analysis normalises each bin by the processor's reciprocal estimate, whose bits x86-64 leaves
// to the processor's maker, so the hashes are recorded per estimate family, told apart at run time
// by a fingerprint of the estimate; on a family with none recorded the test skips and prints what
// it measured, so that the family's hashes can be added.

namespace
{

using namespace enginetest;

constexpr int blockFrames = 512;

// The reciprocal-estimate families whose hashes are recorded, in the order of
// GoldenCase::expectedHash, by fingerprint.
struct EstimateFamily
{
    const char* seenOn;
    std::uint64_t fingerprint;
};

constexpr EstimateFamily families[] = {
    {"AMD", 0xf7ba415b37cf2325ull},
    {"Intel", 0xe46220483be10383ull},
};
constexpr std::size_t familyCount = sizeof(families) / sizeof(families[0]);

// FNV-1a-64 over the estimate of every float in [1, 2), each result hashed as one 32-bit word. For
// the magnitudes the engine meets the estimate's bits follow from the mantissa alone, so this tells
// the families apart.
std::uint64_t reciprocalEstimateFingerprint()
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint32_t bits = 0x3f800000u; bits < 0x40000000u; bits += 4)
    {
        const __m128i inputs =
            _mm_add_epi32(_mm_set1_epi32(static_cast<int>(bits)), _mm_setr_epi32(0, 1, 2, 3));
        alignas(16) std::uint32_t estimates[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(estimates),
                        _mm_castps_si128(_mm_rcp_ps(_mm_castsi128_ps(inputs))));
        for (const std::uint32_t estimate : estimates)
            hash = (hash ^ estimate) * 0x100000001b3ull;
    }
    return hash;
}

std::string hex(std::uint64_t value)
{
    char text[19];
    std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Index into families, or familyCount when this processor's family has no recorded hashes.
std::size_t thisProcessorsFamily()
{
    static const std::uint64_t fingerprint = reciprocalEstimateFingerprint();
    std::size_t index = 0;
    while (index < familyCount && families[index].fingerprint != fingerprint)
        ++index;
    return index;
}

struct BlockControl
{
    BlockSettings settings;
    bool percentSetters = false; // pitch and formant through the percent setters instead
    bool resetFirst = false;     // reset the engine before the block
};

struct GoldenCase
{
    const char* name;
    int sampleRate;
    int channels;
    int quality;
    double seconds;
    std::function<int(int write)> direction;
    std::function<BlockControl(int block)> control;
    std::array<std::uint64_t, familyCount> expectedHash;
    long long expectedFrames;
};

// Per channel a different mixture, so that every analysis path runs: an exponential sweep, a
// harmonic tone, clicks (transients), a stretch of exact silence, a noise burst, and a few
// non-finite and subnormal samples that the engine must store as 0 or flush.
std::vector<float> material(int sampleRate, int channels, double seconds)
{
    const int frames = static_cast<int>(seconds * sampleRate);
    std::vector<std::vector<float>> perChannel;
    std::uint32_t noise = 12345u;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> x = makeSweep(80.0 * (c + 1), 9000.0, sampleRate, frames, 0.3);
        const std::vector<float> voice =
            makeVoice(110.0 + 37.0 * c, 700.0 + 300.0 * c, 250.0, sampleRate, frames);
        for (int f = 0; f < frames; ++f)
        {
            float v = x[static_cast<std::size_t>(f)] + voice[static_cast<std::size_t>(f)];
            if (f % (sampleRate / 3 + 101 * c) < 40)
                v += (f % 2 == 0 ? 0.8f : -0.8f);
            const int position = 1000 * f / frames;
            if (position >= 400 && position < 450)
                v = 0.0f;
            if (position >= 600 && position < 620)
            {
                noise = noise * 1664525u + 1013904223u;
                v = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            }
            x[static_cast<std::size_t>(f)] = v;
        }
        x[static_cast<std::size_t>(frames / 7)] = std::numeric_limits<float>::quiet_NaN();
        x[static_cast<std::size_t>(frames / 5)] = std::numeric_limits<float>::infinity();
        x[static_cast<std::size_t>(frames / 3)] = std::numeric_limits<float>::denorm_min();
        x[static_cast<std::size_t>(frames / 2)] = -0.0f;
        perChannel.push_back(std::move(x));
    }
    return interleave(perChannel);
}

std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i)
        hash = (hash ^ p[i]) * 0x100000001b3ull;
    return hash;
}

struct Result
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    long long frames = 0;
    bool statusOk = true;
};

// A player's loop: per block the settings, then writes of what the engine asks for (in the case's
// direction) and process until a block is available, then the read; once the material has ended,
// flush and read until nothing is left.
Result render(const GoldenCase& c)
{
    Result result;
    Dravel engine;
    engine.initialise(c.sampleRate, c.channels, c.quality);
    if (engine.getNumChannels() != c.channels)
    {
        result.statusOk = false;
        return result;
    }
    const std::vector<float> input = material(c.sampleRate, c.channels, c.seconds);
    const std::size_t stride = static_cast<std::size_t>(c.channels);
    const int total = static_cast<int>(input.size() / stride);
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * stride);
    auto note = [&result](int status)
    {
        if (status < 0)
            result.statusOk = false;
        return status;
    };

    int position = 0;
    int writes = 0;
    for (int b = 0; b < 4000 && result.statusOk; ++b)
    {
        const BlockControl control = c.control(b);
        if (control.resetFirst)
            note(engine.reset());
        const BlockSettings& s = control.settings;
        if (control.percentSetters)
        {
            note(engine.setPitchPercent(100.0f * std::exp2(s.pitchSemitones / 12.0f)));
            note(engine.setFormantPercent(100.0f * std::exp2(s.formantSemitones / 12.0f)));
        }
        else
        {
            note(engine.setPitchSemitones(s.pitchSemitones));
            note(engine.setFormantSemitones(s.formantSemitones));
        }
        note(engine.setSpeedPercent(s.speedPercent));
        engine.setFreeze(s.freeze);

        int available = note(engine.getNumOutputAvailable());
        if (position < total)
            while (available < blockFrames && position < total && result.statusOk)
            {
                const int frames = std::min(note(engine.getInputRequired()), total - position);
                note(engine.writeInput(input.data() + static_cast<std::size_t>(position) * stride, frames,
                                       c.direction(writes++)));
                position += frames;
                const int before = available;
                available = note(engine.process());
                if (frames == 0 && available <= before)
                    break;
            }
        else
        {
            available = note(engine.flush());
            if (available == 0)
                break;
        }
        const int frames = std::min(available, blockFrames);
        note(engine.readOutput(block.data(), frames));
        result.hash =
            fnv1a(result.hash, block.data(), sizeof(float) * stride * static_cast<std::size_t>(frames));
        result.frames += frames;
    }
    return result;
}

// A case's hashes, one per family in the order of families.
std::array<std::uint64_t, familyCount> recorded(std::uint64_t amd, std::uint64_t intel)
{
    return {amd, intel};
}

std::function<int(int)> always(int direction)
{
    return [direction](int) { return direction; };
}

std::function<BlockControl(int)> steady(float pitch, float speed, float formant = 0.0f)
{
    return [=](int)
    {
        BlockControl control;
        control.settings.pitchSemitones = pitch;
        control.settings.speedPercent = speed;
        control.settings.formantSemitones = formant;
        return control;
    };
}

const GoldenCase cases[] = {
    {"Mono44k1Up7", 44100, 1, 1, 2.0, always(0), steady(7.0f, 100.0f),
     recorded(0xbef8332cbb8550eeull, 0xd833b6f3586e5a7cull), 88255},
    {"Stereo48kDown5Speed150", 48000, 2, 1, 2.0, always(0), steady(-5.0f, 150.0f),
     recorded(0x845f6a9a645c6510ull, 0x40d1538900d271c8ull), 63902},
    {"Stereo48kUp7Formant", 48000, 2, 1, 2.0, always(0), steady(7.0f, 100.0f, -7.0f),
     recorded(0x2a7d322b9e38b0f7ull, 0x7aeedabd34f0b57full), 96024},
    {"Stereo48kSpeed50Reversed", 48000, 2, 1, 1.5, always(1), steady(0.0f, 50.0f),
     recorded(0x0e2f86125bf2816dull, 0x9a68e0fb49c5aa40ull), 144000},
    {"ThreeChannels64kCrossFade", 64000, 3, 1, 1.5, always(2), steady(3.0f, 80.0f, 4.0f),
     recorded(0xe19a34eb489fcc00ull, 0x1a295f389d6857f7ull), 120121},
    {"Stereo96kQuality0FadeToReverse", 96000, 2, 0, 1.5, always(3), steady(-12.0f, 200.0f, 5.0f),
     recorded(0xb1917794ec7297c1ull, 0xe02d8ff51b7b211full), 69632},
    {"Mono192kUp12", 192000, 1, 1, 1.0, always(0), steady(12.0f, 125.0f),
     recorded(0xebfba5fd8f452601ull, 0x94cb3869fea9042eull), 153856},
    {"Stereo32kFreeze", 32000, 2, 1, 2.0, always(0),
     [](int b)
     {
         BlockControl control;
         control.settings.pitchSemitones = 4.0f;
         control.settings.freeze = b >= 40 && b < 90;
         return control;
     },
     recorded(0x02b0d41cb917edc8ull, 0x2bcf3686b7857f3bull), 89606},
    {"ThreeChannels48kEverythingMoves", 48000, 3, 1, 2.0, [](int write) { return write % 4; },
     [](int b)
     {
         BlockControl control;
         BlockSettings& s = control.settings;
         s.pitchSemitones = -14.0f + 0.37f * static_cast<float>(b % 80);
         s.formantSemitones = 9.0f - 0.29f * static_cast<float>(b % 61);
         s.speedPercent = 40.0f + 4.3f * static_cast<float>(b % 47);
         s.freeze = b % 53 >= 50;
         control.percentSetters = b % 3 == 1;
         control.resetFirst = b == 120;
         return control;
     },
     recorded(0xffe12d59b2cf825bull, 0xb8444804f604fd16ull), 77829},
};

void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << c.name;
}

class GoldenOutput : public testing::TestWithParam<GoldenCase>
{
};

std::string caseName(const testing::TestParamInfo<GoldenCase>& info)
{
    return info.param.name;
}

TEST_P(GoldenOutput, MatchesTheRecordedOutputBitForBit)
{
#if !(defined(__x86_64__) && defined(__GLIBC__))
    GTEST_SKIP() << "hashes recorded on x86-64 with glibc";
#endif
    const GoldenCase& c = GetParam();
    const Result r = render(c);
    ASSERT_TRUE(r.statusOk);
    // How much output there is depends on the schedule alone, not on the estimate's bits.
    EXPECT_EQ(r.frames, c.expectedFrames);
    const std::size_t family = thisProcessorsFamily();
    if (family == familyCount)
        GTEST_SKIP() << "no hashes recorded for this processor's reciprocal-estimate family, fingerprint "
                     << hex(reciprocalEstimateFingerprint()) << "; measured for " << c.name << ": "
                     << hex(r.hash);
    EXPECT_EQ(r.hash, c.expectedHash[family])
        << "hash " << hex(r.hash) << " (estimate family seen on " << families[family].seenOn << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenOutput, testing::ValuesIn(cases), caseName);

} // namespace
