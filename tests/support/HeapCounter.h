#pragma once

#include <cstddef>

// Counts the heap traffic of the whole binary while a counting window is open. Link the
// heap_counter target: C allocation calls of everything linked statically arrive through the
// linker's --wrap (its link options), C++ allocations through the global operators new and delete
// that it replaces. One window at a time; the counts are atomics, so other threads are counted too.
class HeapCounter
{
public:
    struct Counts
    {
        long allocations;    // calls that obtained memory (malloc, calloc, realloc, new, ...)
        long releases;       // calls that gave non-null memory back (free, delete)
        long long bytes;     // bytes asked for by those allocations
        long long heldBytes; // usable bytes obtained minus usable bytes given back
    };

    // Clears the counts and opens the window.
    static void start();
    // Closes the window and returns what it saw.
    static Counts stop();

    template <typename Work> static Counts during(Work&& work)
    {
        start();
        work();
        return stop();
    }
};
