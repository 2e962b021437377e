#include "Benchmarks.h"
#include "HartleyTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// HartleyTransform::perform against two FFTW single-precision transforms at the engine's sizes,
// all planned with FFTW_MEASURE and unnormalised:
// - the real-to-complex DFT (fftwf r2c, out of place), the fastest way to the same spectrum: after
//   perform and reverseUpperHalf, bin k is (Re - Im, Re + Im) of the r2c output. Bar: perform
//   within 1.2x of it at 1024 .. 4096.
// - the discrete Hartley transform itself (fftwf r2r FFTW_DHT, in place), a slow path of FFTW.
//   The team's earlier bar: within 2x of it at 1024 .. 8192.
// perform runs its AVX passes where the processor has AVX; the SSE2 column times the same plan
// built without them, the path of processors without AVX.
//
// Repeated in-place transforms grow the data by about sqrt(L) each, so every in-place batch
// restores the input and then runs 8 transforms (which stays finite up to L = 8192, never
// denormal); the time of the restore alone is measured too and subtracted. The r2c plan reads its
// input without changing it, so it is timed call by call.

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
    std::printf("Transform: HartleyTransform::perform (%s) vs FFTW %s (FFTW_MEASURE): r2c = fftwf r2c\n"
                "out of place, DHT = fftwf r2r FFTW_DHT in place; ns per transform (median of 7 runs)\n",
                HartleyTransform(1024).usesAvx() ? "AVX" : "SSE2", fftwf_version);
    std::printf("%7s %12s %10s %12s %9s %9s %12s %9s %10s %10s\n", "size", "Hartley ns", "SSE2 ns",
                "FFTW r2c ns", "H/r2c", "SSE2/r2c", "FFTW DHT ns", "H/DHT", "r2c diff", "DHT diff");

    constexpr double barReal = 1.2;
    constexpr double barHartley = 2.0;
    bool realMet = true;
    bool hartleyMet = true;
    for (int length : {1024, 2048, 4096, 8192})
    {
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(length);
        FftwBuffer buffer(length);
        FftwBuffer realInput(length);
        fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(length / 2 + 1));
        const fftwf_plan fftw = fftwf_plan_r2r_1d(length, buffer.data, buffer.data, FFTW_DHT, FFTW_MEASURE);
        const fftwf_plan r2c = fftwf_plan_dft_r2c_1d(length, realInput.data, spectrum, FFTW_MEASURE);
        const HartleyTransform plan(length);
        const HartleyTransform sse2Plan(length, false);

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

        // The same spectrum: bin k of the engine's layout against (Re - Im, Re + Im) of r2c.
        std::memcpy(realInput.data, input.data(), bytes);
        fftwf_execute(r2c);
        HartleyTransform::reverseUpperHalf(ours.data(), length);
        const std::size_t half = static_cast<std::size_t>(length / 2);
        double realDiff = std::max(std::fabs(static_cast<double>(ours[0]) - spectrum[0][0]),
                                   std::fabs(static_cast<double>(ours[half]) - spectrum[half][0]));
        for (std::size_t k = 1; k < half; ++k)
        {
            const double re = spectrum[k][0], im = spectrum[k][1];
            realDiff = std::max(realDiff, std::fabs(static_cast<double>(ours[k]) - (re - im)));
            realDiff = std::max(realDiff, std::fabs(static_cast<double>(ours[half + k]) - (re + im)));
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
        const double sse2Batch = bench::medianNanoseconds(
            [&]
            {
                std::memcpy(x, input.data(), bytes);
                for (int t = 0; t < transformsPerBatch; ++t)
                    sse2Plan.perform(x, length);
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
        const double realNs = bench::medianNanoseconds(
            [&]
            {
                fftwf_execute(r2c);
                bench::keep(spectrum);
            });
        fftwf_destroy_plan(fftw);
        fftwf_destroy_plan(r2c);
        fftwf_free(spectrum);

        const double hartley = (hartleyBatch - restore) / transformsPerBatch;
        const double sse2 = (sse2Batch - restore) / transformsPerBatch;
        const double fftwNs = (fftwBatch - restore) / transformsPerBatch;
        if (length <= 4096)
            realMet = realMet && hartley / realNs <= barReal;
        hartleyMet = hartleyMet && hartley / fftwNs <= barHartley;
        std::printf("%7d %12.1f %10.1f %12.1f %9.2f %9.2f %12.1f %9.2f %10.2e %10.2e\n", length, hartley,
                    sse2, realNs, hartley / realNs, sse2 / realNs, fftwNs, hartley / fftwNs,
                    realDiff / maxValue, maxDiff / maxValue);
        std::fflush(stdout);
    }
    std::printf("Bars: H/r2c <= %.1f at 1024 .. 4096: %s; H/DHT <= %.1f at 1024 .. 8192: %s\n"
                "(diff = largest difference / largest DHT value)\n",
                barReal, realMet ? "met" : "MISSED", barHartley, hartleyMet ? "met" : "MISSED");
}
