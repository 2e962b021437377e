#include "PlayerTestSignals.h"
#include "WaveToDravel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Counts heap traffic while a flag is set: C allocation calls of everything linked statically
// (the player, JUCE, the engine) arrive through the linker's --wrap, C++ allocations through the
// replaced global operators below.
namespace
{
std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};

void note()
{
    if (counting.load(std::memory_order_relaxed))
        heapCalls.fetch_add(1, std::memory_order_relaxed);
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
        note();
        return __real_malloc(size);
    }
    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        note();
        return __real_calloc(count, size);
    }
    void* __wrap_realloc(void* pointer, std::size_t size)
    {
        note();
        return __real_realloc(pointer, size);
    }
    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        note();
        return __real_aligned_alloc(alignment, size);
    }
    int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        note();
        return __real_posix_memalign(out, alignment, size);
    }
    void __wrap_free(void* pointer)
    {
        if (pointer != nullptr)
            note();
        __real_free(pointer);
    }
}

namespace
{
void* allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) noexcept
{
    note();
    void* pointer = nullptr;
    if (__real_posix_memalign(&pointer, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0)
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
    if (pointer != nullptr)
        note();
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
    return orThrow(allocate(size, static_cast<std::size_t>(alignment)));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return orThrow(allocate(size, static_cast<std::size_t>(alignment)));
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

namespace
{
template <typename Function> long heapCallsIn(Function&& function)
{
    heapCalls = 0;
    counting = true;
    function();
    counting = false;
    return heapCalls.load();
}

struct Listener : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
};
} // namespace

TEST(PlayerAllocations, TheCounterSeesHeapUse)
{
    // Calls into library code, which the compiler cannot optimise away.
    EXPECT_GE(heapCallsIn([] { juce::MemoryBlock block(1000); }), 2);
    EXPECT_GE(heapCallsIn([] { juce::StringArray strings{"an", "array"}; }), 2);
}

TEST(PlayerAllocations, AWholeRunAllocatesNothingButTheBroadcastsThatEndIt)
{
    constexpr double rate = 48000.0;
    WaveToDravel player;
    loadSample(player, makeVoiceLikeSignal(2, static_cast<int>(rate * 1.5), rate), rate);
    Listener listener;
    player.addChangeListener(&listener);
    player.pitchA = 3.0f;
    player.pitchB = -5.0f;
    player.formantA = 2.0f;
    player.formantB = -1.0f;
    player.looping = true;
    player.start();

    juce::AudioBuffer<float> out(2, 512);
    player.tempBuffer.setSize(2, 512);
    int broadcastingCalls = 0;
    int block = 0;
    for (; block < 2000 && player.transportState.load() != TransportState::stopped; ++block)
    {
        // What the user does between blocks: faster, reversed, frozen, then to the end unlooped.
        if (block == 40)
            player.speedControl = 12.0f;
        if (block == 80)
            player.speedControl = -20.0f;
        if (block == 120)
            player.frozen = true;
        if (block == 140)
            player.frozen = false;
        if (block == 160)
        {
            player.speedControl = 0.0f;
            player.looping = false;
        }

        EXPECT_EQ(heapCallsIn([&] { applyParameters(player); }), 0) << "block " << block;
        for (auto* engine : {player.engineA.get(), player.engineB.get()})
        {
            auto& position = engine == player.engineA.get() ? player.positionA : player.positionB;
            auto& buffer = engine == player.engineA.get() ? out : player.tempBuffer;
            const auto before = player.transportState.load();
            const long calls = heapCallsIn([&] { player.renderBlock(position, buffer, engine); });
            if (player.transportState.load() != before)
                ++broadcastingCalls;
            else
                EXPECT_EQ(calls, 0) << "block " << block;
        }
    }
    EXPECT_EQ(player.transportState.load(), TransportState::stopped);
    EXPECT_GT(block, 160);
    EXPECT_EQ(broadcastingCalls, 2) << "draining begins, then an engine runs dry";

    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    player.removeChangeListener(&listener);
}
