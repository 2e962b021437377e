#include "Benchmarks.h"
#include "Dravel.h"
#include "HeapCounter.h"

#include <cstdio>

// Heap memory Dravel::initialise takes, counted by the program's heap counter.
// "held" leaves out what initialise freed again (the transform plans' vectors growing).

void runMemoryBenchmark()
{
    std::printf("Memory: heap allocated by Dravel::initialise (quality 1)\n");
    std::printf("%8s %9s %12s %14s %12s\n", "rate", "channels", "allocations", "bytes asked", "held KiB");
    for (int rate : {48000, 192000})
        for (int channels : {1, 2, 8})
        {
            Dravel engine;
            const HeapCounter::Counts counts =
                HeapCounter::during([&] { engine.initialise(rate, channels, 1); });
            std::printf("%8d %9d %12ld %14lld %12.1f\n", rate, channels, counts.allocations, counts.bytes,
                        static_cast<double>(counts.heldBytes) / 1024.0);
        }
}
