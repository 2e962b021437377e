#pragma once

// Counts the heap traffic of the benchmark program through its replaced global operator new and
// delete (the engine allocates with aligned operator new[]). Counting costs one relaxed flag test
// per allocation while off. One counting window at a time, from one thread.
class AllocationCounter
{
public:
    // Clears the counts and starts counting.
    static void start();
    static void stop();

    static long long allocations();
    // Bytes asked for.
    static long long requestedBytes();
    // Usable bytes allocated minus usable bytes freed while counting: what the window still holds.
    static long long heldBytes();
};
