#include "Dravel.h"
#include "DravelState.h"
#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

// Counts heap traffic while a flag is set: the engine's C allocation calls arrive through the
// linker's --wrap, C++ allocations through the replaced global operators below.
namespace
{

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};

void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void noteRelease(const void* pointer)
{
    if (pointer != nullptr && counting.load(std::memory_order_relaxed))
        releases.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C"
{
    void* __real_malloc(std::size_t size);
    void* __real_calloc(std::size_t count, std::size_t size);
    void* __real_realloc(void* pointer, std::size_t size);
    void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
    int __real_posix_memalign(void** out, std::size_t alignment, std::size_t size);
    void __real_free(void* pointer);

    void* __wrap_malloc(std::size_t size)
    {
        noteAllocation();
        return __real_malloc(size);
    }

    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __real_calloc(count, size);
    }

    void* __wrap_realloc(void* pointer, std::size_t size)
    {
        noteAllocation();
        return __real_realloc(pointer, size);
    }

    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __real_aligned_alloc(alignment, size);
    }

    int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __real_posix_memalign(out, alignment, size);
    }

    void __wrap_free(void* pointer)
    {
        noteRelease(pointer);
        __real_free(pointer);
    }
}

namespace
{

void* allocate(std::size_t size) noexcept
{
    noteAllocation();
    return __real_malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    void* pointer = nullptr;
    if (__real_posix_memalign(&pointer, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0)
        return nullptr;
    return pointer;
}

void* orThrow(void* pointer)
{
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

void release(void* pointer) noexcept
{
    noteRelease(pointer);
    __real_free(pointer);
}

} // namespace

void* operator new(std::size_t size)
{
    return orThrow(allocate(size));
}
void* operator new[](std::size_t size)
{
    return orThrow(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return orThrow(allocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return orThrow(allocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void operator delete(void* pointer) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(pointer);
}

namespace
{

struct Counts
{
    long allocations;
    long releases;
};

template <typename Work> Counts countDuring(Work&& work)
{
    allocations = 0;
    releases = 0;
    counting = true;
    work();
    counting = false;
    return {allocations.load(), releases.load()};
}

TEST(DravelAllocation, EngineReleasesWhatItAllocates)
{
    Dravel* engine = nullptr;
    const Counts built = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(96000, 3, 1);
        });
    ASSERT_NE(engine->state, nullptr);
    // Proves the counting sees the engine at all.
    EXPECT_GT(built.allocations, 10);
    const long held = built.allocations - built.releases;
    EXPECT_EQ(countDuring([&] { delete engine; }).releases, held);

    const Counts owned = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(44100, 2, 0);
            engine->state->release();
            delete engine->state;
            engine->state = nullptr;
            delete engine;
        });
    EXPECT_EQ(owned.releases, owned.allocations);

    const Counts rebuilt = countDuring(
        [&]
        {
            engine = new Dravel;
            engine->initialise(44100, 2, 1);
            engine->setSampleRate(64000);
            engine->setSampleRate(10);
            engine->initialise(32000, 1, 1);
            delete engine;
        });
    EXPECT_EQ(rebuilt.releases, rebuilt.allocations);
}

TEST(DravelAllocation, ProcessingAllocatesNothing)
{
    struct Config
    {
        int sampleRate;
        int channels;
        int quality;
    };
    for (const Config& config : {Config{44100, 2, 1}, Config{96000, 3, 0}})
    {
        SCOPED_TRACE(config.sampleRate);
        Dravel engine;
        engine.initialise(config.sampleRate, config.channels, config.quality);
        ASSERT_NE(engine.state, nullptr);
        const std::size_t stride = static_cast<std::size_t>(config.channels);
        const int longFrame = engine.state->longFrameSize;
        const std::vector<float> material =
            enginetest::makeTones(std::vector<double>(stride, 440.0), config.sampleRate, 16 * longFrame);
        std::vector<float> output(stride * 65536);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        int failures = 0;

        const Counts counts = countDuring(
            [&]
            {
                for (int block = 0; block < 300; ++block)
                {
                    const int n = 256 + static_cast<int>(random() % 768);
                    failures += engine.setPitchSemitones(48.0f * unit(random) - 24.0f) != 0;
                    failures += engine.setFormantSemitones(48.0f * unit(random) - 24.0f) != 0;
                    failures += engine.setSpeedPercent(25.0f * std::pow(16.0f, unit(random))) != 0;
                    if (block % 37 == 5)
                        failures += engine.setPitchPercent(150.0f) != 0;
                    if (block % 41 == 7)
                        failures += engine.setFormantPercent(70.0f) != 0;
                    engine.setFreeze(block % 50 > 44);
                    if (block % 97 == 96)
                        failures += engine.reset() != 0;
                    for (int round = 0; round < 32 && engine.getNumOutputAvailable() < n; ++round)
                    {
                        const int required = engine.getInputRequired();
                        failures += engine.writeInput(material.data(), required, block % 4) != 0;
                        failures += engine.process() < 0;
                    }
                    failures +=
                        engine.readOutput(output.data(), std::min(n, engine.getNumOutputAvailable())) != 0;
                }
                engine.setFreeze(false);
                for (int call = 0; call < 8; ++call)
                {
                    const int available = engine.flush();
                    failures += engine.readOutput(output.data(), available) != 0;
                }
                failures += engine.reset() != 0;
                failures += engine.flush() != 0;
            });
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.releases, 0);
    }
}

} // namespace
