#include "AllocationCounter.h"
#include "Benchmarks.h"
#include "Dravel.h"

#include <cstdio>

// Heap memory Dravel::initialise takes, counted through the program's replaced operator new.
// "held" leaves out what initialise freed again (the transform plans' vectors growing).

void runMemoryBenchmark()
{
    std::printf("Memory: heap allocated by Dravel::initialise (quality 1)\n");
    std::printf("%8s %9s %12s %14s %12s\n", "rate", "channels", "allocations", "bytes asked", "held KiB");
    for (int rate : {48000, 192000})
        for (int channels : {1, 2, 8})
        {
            Dravel engine;
            AllocationCounter::start();
            engine.initialise(rate, channels, 1);
            AllocationCounter::stop();
            std::printf("%8d %9d %12lld %14lld %12.1f\n", rate, channels, AllocationCounter::allocations(),
                        AllocationCounter::requestedBytes(),
                        static_cast<double>(AllocationCounter::heldBytes()) / 1024.0);
        }
}
