/*
 * Runs the benchmark sections chosen on the command line: all of them with no arguments, otherwise
 * each one whose name appears. Sections run in table order and once each, and unknown names are
 * ignored.
 */
#include "Benchmarks.h"

#include <cstdio>
#include <cstring>

// dravel_bench [section ...]: runs the named sections, or all of them.
namespace
{
struct Section
{
    const char* name;
    void (*run)();
};

const Section sections[] = {
    {"throughput", runThroughputBenchmark},
    {"blocks", runBlockCostBenchmark},
    {"transform", runTransformBenchmark},
    {"memory", runMemoryBenchmark},
    {"latency", runLatencyBenchmark},
#ifdef DRAVEL_BENCH_LOAD
    {"load", runLoadBenchmark},
#endif
};
} // namespace

int main(int argc, char** argv)
{
    int ran = 0;
    for (const Section& section : sections)
    {
        // Starts true only when there are no arguments; otherwise any matching argument selects
        // the section.
        bool wanted = argc < 2;
        for (int a = 1; a < argc; ++a)
            wanted = wanted || std::strcmp(argv[a], section.name) == 0;
        if (!wanted)
            continue;
        // A blank line separates the tables of consecutive sections.
        if (ran++ > 0)
            std::printf("\n");
        section.run();
    }
    // Nothing ran, so no argument named a section: print the usage with the section names and
    // return 2.
    if (ran == 0)
    {
        std::fprintf(stderr, "usage: %s [section ...]; sections:", argv[0]);
        for (const Section& section : sections)
            std::fprintf(stderr, " %s", section.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    return 0;
}
