#include "Benchmarks.h"
#include "HartleyTransform.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// HartleyTransform::perform against FFTW's single-precision discrete Hartley transform
// (fftwf r2r, FFTW_DHT, planned with FFTW_MEASURE), both in place on the same input, both
// unnormalised. The team's bar: HartleyTransform within 2x of FFTW at 1024 .. 8192.
//
// Repeated in-place transforms grow the data by about sqrt(L) each, so every batch restores the
// input and then runs 8 transforms (which stays finite up to L = 8192, never denormal); the
// time of the restore alone is measured too and subtracted.

namespace
{
constexpr int transformsPerBatch = 8;

struct FftwBuffer
{
    explicit FftwBuffer(int length) : data(fftwf_alloc_real(static_cast<std::size_t>(length))) {}
    ~FftwBuffer()
    {
        fftwf_free(data);
    }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
    float* data;
};
} // namespace

void runTransformBenchmark()
{
    std::printf("Transform: HartleyTransform::perform vs FFTW (%s) fftwf r2r FFTW_DHT, FFTW_MEASURE;\n"
                "in place, ns per transform (median of 7 runs)\n",
                fftwf_version);
    std::printf("%7s %14s %14s %8s %16s\n", "size", "Hartley ns", "FFTW DHT ns", "ratio", "max rel. diff");

    for (int length : {1024, 2048, 4096, 8192})
    {
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(length);
        FftwBuffer buffer(length);
        const fftwf_plan fftw = fftwf_plan_r2r_1d(length, buffer.data, buffer.data, FFTW_DHT, FFTW_MEASURE);
        const HartleyTransform plan(length);

        std::vector<float> input(static_cast<std::size_t>(length));
        std::mt19937 generator(static_cast<std::uint32_t>(length));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (float& v : input)
            v = uniform(generator);

        // Same convention: both give the unnormalised DHT of the input.
        std::vector<float> ours = input;
        plan.perform(ours.data(), length);
        std::memcpy(buffer.data, input.data(), bytes);
        fftwf_execute(fftw);
        double maxDiff = 0.0, maxValue = 0.0;
        for (std::size_t k = 0; k < ours.size(); ++k)
        {
            maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(ours[k]) - buffer.data[k]));
            maxValue = std::max(maxValue, std::fabs(static_cast<double>(buffer.data[k])));
        }

        float* x = buffer.data;
        const double restore = bench::medianNanoseconds(
            [&]
            {
                std::memcpy(x, input.data(), bytes);
                bench::keep(x);
            });
        const double hartleyBatch = bench::medianNanoseconds(
            [&]
            {
                std::memcpy(x, input.data(), bytes);
                for (int t = 0; t < transformsPerBatch; ++t)
                    plan.perform(x, length);
                bench::keep(x);
            });
        const double fftwBatch = bench::medianNanoseconds(
            [&]
            {
                std::memcpy(x, input.data(), bytes);
                for (int t = 0; t < transformsPerBatch; ++t)
                    fftwf_execute(fftw);
                bench::keep(x);
            });
        fftwf_destroy_plan(fftw);

        const double hartley = (hartleyBatch - restore) / transformsPerBatch;
        const double fftwNs = (fftwBatch - restore) / transformsPerBatch;
        std::printf("%7d %14.1f %14.1f %8.2f %16.2e\n", length, hartley, fftwNs, hartley / fftwNs,
                    maxDiff / maxValue);
        std::fflush(stdout);
    }
    std::printf("ratio = Hartley / FFTW (the bar: at most 2.00)\n");
}
