/*
 * Runs the player-style streaming loop the benchmarks share and measures it in thread CPU time.
 * Each outer pass is one output block: set the parameters, write input until a block is available
 * or the signal ends, then read up to blockFrames, optionally copying channel 0.
 */
#include "Streaming.h"

#include "Stretcher.h"
#include "TestSignal.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace bench
{

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

StreamResult stream(Stretcher& stretcher, const TestSignal& signal, const StreamOptions& options)
{
    using Clock = std::chrono::steady_clock;
    const int total = signal.frames();
    if (options.channel0 != nullptr)
    {
        const long long capacity = options.maxOutputFrames >= 0 ? options.maxOutputFrames : 8LL * total;
        // One spare block of room, because the last read can pass maxOutputFrames by up to
        // blockFrames − 1; without a cap, 4 s at 48 kHz gives 8 × 192,000 + 512 = 1,536,512
        // frames.
        options.channel0->assign(static_cast<std::size_t>(capacity + blockFrames), 0.0f);
    }

    StreamResult result;
    int position = 0;
    const double cpuStart = threadCpuSeconds();
    while (position < total)
    {
        const Clock::time_point blockStart = Clock::now();
        stretcher.setParameters();
        while (stretcher.available() < blockFrames && position < total)
        {
            const bool single = options.exactFirstOutput && result.inputBeforeFirstOutput < 0;
            // One frame per write until output first appears, so inputBeforeFirstOutput is exact;
            // otherwise as much as the library wants, never past the signal's end.
            const int frames = single ? 1 : std::min(stretcher.inputWanted(), total - position);
            stretcher.write(position, frames);
            position += frames;
            if (result.inputBeforeFirstOutput < 0 && stretcher.available() > 0)
                result.inputBeforeFirstOutput = position;
        }
        // Falls short of a block, even to 0, only once the signal is used up.
        const int frames = std::min(stretcher.available(), blockFrames);
        float* copy = options.channel0 != nullptr ? options.channel0->data() + result.outputFrames : nullptr;
        stretcher.read(frames, copy);
        result.outputFrames += frames;
        if (options.blockSeconds != nullptr)
            options.blockSeconds->push_back(std::chrono::duration<double>(Clock::now() - blockStart).count());
        if (options.maxOutputFrames >= 0 && result.outputFrames >= options.maxOutputFrames)
            break;
    }
    result.cpuSeconds = threadCpuSeconds() - cpuStart;
    if (options.channel0 != nullptr)
        options.channel0->resize(static_cast<std::size_t>(result.outputFrames));
    return result;
}

} // namespace bench
