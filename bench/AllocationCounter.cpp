/*
 * Replaces every global operator new and delete with malloc, aligned_alloc and free, and counts
 * allocations, requested bytes and usable bytes held while the flag is set. Throwing forms go
 * through allocateOrThrow, and nothrow forms call allocate and return null on failure. Every
 * delete form goes to release, because blocks from both malloc and aligned_alloc are freed with
 * free.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
// Relaxed order is enough because each counter is a standalone total; no other data is published
// through it.
std::atomic<bool> counting{false};
std::atomic<long long> allocationCount{0};
std::atomic<long long> requested{0};
std::atomic<long long> held{0};

void* allocate(std::size_t size, std::size_t alignment)
{
    // A zero-byte request still gets its own block, since operator new must return a distinct
    // non-null pointer.
    if (size == 0)
        size = 1;
    // Alignment 0 (the plain forms) or up to max_align_t is met by malloc. Larger alignments go to
    // aligned_alloc, whose size must be a multiple of the alignment, so 100 bytes at 64 becomes
    // 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr && counting.load(std::memory_order_relaxed))
    {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
        requested.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
        // malloc_usable_size gives the block's real size, which can exceed the request.
        held.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    return p;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    // Only frees made while counting are subtracted, including frees of blocks allocated before
    // start, so heldBytes can drop below zero.
    if (counting.load(std::memory_order_relaxed))
        held.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void AllocationCounter::start()
{
    allocationCount = 0;
    requested = 0;
    held = 0;
    // The flag is raised only after the totals are zeroed.
    counting = true;
}

void AllocationCounter::stop()
{
    counting = false;
}

long long AllocationCounter::allocations()
{
    return allocationCount;
}

long long AllocationCounter::requestedBytes()
{
    return requested;
}

long long AllocationCounter::heldBytes()
{
    return held;
}

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
