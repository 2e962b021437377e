/*
 * Counts heap traffic by routing every C allocation call, through the __wrap_ functions, and every
 * global operator new and delete into noteAllocation and noteRelease. Those two add to shared
 * atomics only while counting is set; start raises it after clearing the counts, and stop lowers
 * it before reading them. The operators take memory from __real_posix_memalign and give it back
 * through __real_free directly, so a C++ allocation is counted once and not a second time by the
 * wrappers. Held bytes use malloc_usable_size on both sides, so an allocation and its release
 * cancel exactly.
 */
#include "HeapCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long long> bytes{0};
// Usable size can exceed the request, so this follows what the allocator hands out rather than
// what was asked for.
std::atomic<long long> held{0};

void* noteAllocation(void* pointer, std::size_t size)
{
    if (pointer != nullptr && counting.load(std::memory_order_relaxed))
    {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
        held.fetch_add(static_cast<long long>(malloc_usable_size(pointer)), std::memory_order_relaxed);
    }
    return pointer;
}

void noteRelease(void* pointer)
{
    if (pointer != nullptr && counting.load(std::memory_order_relaxed))
    {
        releases.fetch_add(1, std::memory_order_relaxed);
        held.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)), std::memory_order_relaxed);
    }
}
} // namespace

void HeapCounter::start()
{
    // The counts are cleared before the flag opens, so nothing counted inside the new window can
    // be wiped by the reset.
    allocations = 0;
    releases = 0;
    bytes = 0;
    held = 0;
    counting = true;
}

HeapCounter::Counts HeapCounter::stop()
{
    // The flag closes before the loads, so allocations this thread makes after stop do not move
    // the returned values.
    counting = false;
    return {allocations.load(), releases.load(), bytes.load(), held.load()};
}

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
        return noteAllocation(__real_malloc(size), size);
    }

    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        return noteAllocation(__real_calloc(count, size), count * size);
    }

    void* __wrap_realloc(void* pointer, std::size_t size)
    {
        // The old block is noted before the real call, because afterwards it may already be freed
        // and malloc_usable_size could not read it; a null pointer notes nothing, so
        // realloc(nullptr, n) counts as a plain allocation.
        noteRelease(pointer);
        return noteAllocation(__real_realloc(pointer, size), size);
    }

    void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
    {
        return noteAllocation(__real_aligned_alloc(alignment, size), size);
    }

    int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        const int result = __real_posix_memalign(out, alignment, size);
        // *out is only meaningful on success, so a failed call leaves the counts alone.
        if (result == 0)
            noteAllocation(*out, size);
        return result;
    }

    void __wrap_free(void* pointer)
    {
        noteRelease(pointer);
        __real_free(pointer);
    }
}

namespace
{
void* allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) noexcept
{
    void* pointer = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requests
    // are raised, for example 4 to 8 where pointers take 8 bytes; a size of 0 becomes 1 so
    // operator new(0) still yields a non-null pointer, while bytes still records 0.
    if (__real_posix_memalign(&pointer, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0)
        return nullptr;
    return noteAllocation(pointer, size);
}

void* orThrow(void* pointer)
{
    // The throwing forms turn a null from allocate into std::bad_alloc; the nothrow forms return
    // the null as it is.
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
    return orThrow(allocate(size, static_cast<std::size_t>(alignment)));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return orThrow(allocate(size, static_cast<std::size_t>(alignment)));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
// Every delete form ignores its size and alignment, since memory from posix_memalign goes back
// through free whatever its alignment.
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
