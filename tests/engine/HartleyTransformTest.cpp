/*
 * Checks HartleyTransform, an in-place real discrete Hartley transform, against LiteralHartley, a
 * scalar radix-4 reference, and checks the reference against sums in double. LiteralHartley's
 * constructor builds the twiddle rows and bit-reversal swaps; perform runs bitReverse, firstStage
 * and radix4Stages in that order, each stage reading what the previous one left. The tests cover
 * the plan's tables, bit-identical results of perform, performFirstBins and performFromFirstBins
 * with and without AVX, accuracy, the transform being its own inverse up to a factor L,
 * reverseUpperHalf, and small lengths. Comparisons use firstBitDifference, so signed zeros and NaN
 * bits count.
 */
#include "HartleyTransform.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The engine's transform must be bit-identical to the plain scalar radix-4 algorithm
// (LiteralHartley below), so that the vectorised schedule is a pure optimisation; the plain
// algorithm itself is checked against the defining sum computed in double.

namespace
{

constexpr double pi = 3.14159265358979323846;

// ----- plain scalar radix-4 algorithm (reference only) --------------------------------------

struct LiteralHartley
{
    // Sizes are powers of two, at least 4; swap indices are int16_t, so size must stay below
    // 32768.
    int size = 0;
    // log2(size) mod 2: an odd power begins with an eight-point stage, an even one with a
    // four-point stage.
    int oddPower = 0;
    std::vector<float> twiddles;                              // rows (c1, s1, c2, s2, c3, s3)
    std::vector<std::pair<std::int16_t, std::int16_t>> swaps; // (i, j), j < i

    explicit LiteralHartley(int length) : size(length)
    {
        int p = 0;
        while ((1 << p) < size)
            ++p;
        oddPower = p % 2;
        // One block of rows per radix-4 stage after the first, in the order radix4Stages reads
        // them; q starts at 4 or 8 and grows by 4 up to size / 4. For 32 only q = 8 runs, giving
        // rows j = 1 .. 3.
        for (int q = 1 << (oddPower + 2); q <= size / 4; q *= 4)
        {
            // 0.7853982f is pi / 4 in float, so t is pi / (2 q); angles and their cos and sin are
            // formed in float so the plan's tables can match bit for bit.
            const float t = 0.7853982f / static_cast<float>(q / 2);
            for (int j = 1; j <= q / 2 - 1; ++j)
            {
                const float angles[3] = {static_cast<float>(j) * t, static_cast<float>(2 * j) * t,
                                         static_cast<float>(3 * j) * t};
                for (float angle : angles)
                {
                    twiddles.push_back(std::cos(angle));
                    twiddles.push_back(std::sin(angle));
                }
            }
        }
        // r holds the bit reversal of i and is advanced by adding one from the top bit down: each
        // set bit met is cleared and the carry moves to the next lower bit until a clear bit is
        // set. For size 8, i = 3 gives r = 6 and i = 4 clears 4 and 2 and sets 1, so r = 1.
        std::int16_t r = 0;
        for (std::int16_t i = 1; i < size; ++i)
        {
            std::int16_t b = static_cast<std::int16_t>(size);
            do
            {
                b = static_cast<std::int16_t>(b / 2);
                r = static_cast<std::int16_t>(r ^ b);
            } while ((r & b) == 0);
            // Keeping only r < i stores each transposition once and skips fixed points; size 8
            // gives (4, 1) and (6, 3).
            if (r < i)
                swaps.emplace_back(i, r);
        }
    }

    void bitReverse(float* x) const
    {
        for (const auto& s : swaps)
            std::swap(x[s.first], x[s.second]);
    }

    void firstStage(float* x) const
    {
        // sqrt(2) in float, scaling the differences of the second half of each group of eight.
        const float rt = 1.4142135f;
        if (oddPower == 0)
        {
            // Even power: a four-point Hartley transform of each group of four. For input 1, 2, 3,
            // 4, bit reversal gives 1, 3, 2, 4, so a = -2, b = 4, c = -2, d = 6 and the result is
            // 10, -4, -2, 0.
            for (int i = 0; i < size; i += 4)
            {
                float* y = x + i;
                const float a = y[0] - y[1], b = y[0] + y[1], c = y[2] - y[3], d = y[2] + y[3];
                y[0] = b + d;
                y[1] = a + c;
                y[2] = b - d;
                y[3] = a - c;
            }
            return;
        }
        // Odd power: an eight-point Hartley transform of each group of eight.
        for (int i = 0; i < size; i += 8)
        {
            float* y = x + i;
            const float u0 = y[0] + y[1], u1 = y[0] - y[1], u2 = y[2] + y[3], u3 = y[2] - y[3];
            const float u4 = y[4] + y[5], d4 = (y[4] - y[5]) * rt;
            const float u6 = y[6] + y[7], d6 = (y[6] - y[7]) * rt;
            y[0] = (u2 + u0) + (u4 + u6);
            y[4] = (u2 + u0) - (u4 + u6);
            y[2] = (u0 - u2) + (u4 - u6);
            y[6] = (u0 - u2) - (u4 - u6);
            y[1] = (u3 + u1) + d4;
            y[5] = (u3 + u1) - d4;
            y[3] = (u1 - u3) + d6;
            y[7] = (u1 - u3) - d6;
        }
    }

    // Radix-4 stages; runs at most maxStages of them (all by default).
    void radix4Stages(float* x, int maxStages = 64) const
    {
        const float rt = 1.4142135f;
        // q is the length the first stage finished divided by 4, so after q *= 4 each stage
        // combines four transforms of length q into one of 4q; the loop stops once the finished
        // length 4q reaches size.
        int q = oddPower == 0 ? 1 : 2;
        const float* row = twiddles.data();
        for (int stage = 0; 4 * q < size && stage < maxStages; ++stage)
        {
            q *= 4;
            const int h = q / 2;
            for (int i = 0; i < size; i += 4 * q)
            {
                // The butterflies at j = 0 and j = h need no table row: their angles are 0 and
                // multiples of pi / 4, the latter handled by the sqrt(2) factor.
                const float a = x[i] - x[i + q], b = x[i] + x[i + q], c = x[i + 2 * q], d = x[i + 3 * q];
                x[i] = (c + d) + b;
                x[i + 2 * q] = b - (c + d);
                x[i + q] = (c - d) + a;
                x[i + 3 * q] = a - (c - d);
                const float e = x[i + h], f = x[i + q + h], g = x[i + 2 * q + h] * rt,
                            k = x[i + 3 * q + h] * rt;
                x[i + h] = (e + f) + g;
                x[i + 2 * q + h] = (e + f) - g;
                x[i + q + h] = (e - f) + k;
                x[i + 3 * q + h] = (e - f) - k;
            }
            // General butterflies pair index j with q - j in each of the four sub-blocks, using
            // row j; row advances six floats per j and so ends on the next stage's first row.
            for (int j = 1; j <= h - 1; ++j, row += 6)
            {
                const float c1 = row[0], s1 = row[1], c2 = row[2], s2 = row[3], c3 = row[4], s3 = row[5];
                for (int i = 0; i < size; i += 4 * q)
                {
                    const float A = x[i + j], B = x[i + q - j], P = x[i + q + j], Q = x[i + 2 * q - j];
                    const float R = x[i + 2 * q + j], S = x[i + 3 * q - j], T = x[i + 3 * q + j],
                                U = x[i + 4 * q - j];
                    const float m = s2 * Q + c2 * P, n = P * s2 - Q * c2;
                    const float u = s1 * S + c1 * R, v = R * s1 - S * c1;
                    const float w = s3 * U + c3 * T, z = T * s3 - U * c3;
                    x[i + j] = (A + m) + (w + u);
                    x[i + 2 * q + j] = (A + m) - (w + u);
                    x[i + q + j] = (A - m) - (v - z);
                    x[i + 3 * q + j] = (A - m) + (v - z);
                    x[i + 2 * q - j] = (B - n) + (z + v);
                    x[i + 4 * q - j] = (B - n) - (z + v);
                    x[i + q - j] = (B + n) + (u - w);
                    x[i + 3 * q - j] = (B + n) - (u - w);
                }
            }
        }
    }

    void perform(float* x) const
    {
        // The stages assume bit-reversed input, so this order is required.
        bitReverse(x);
        firstStage(x);
        radix4Stages(x);
    }
};

// ----- double-precision references -----------------------------------------------------------

// H[k] = sum_n x[n] (cos(2 pi n k / L) + sin(2 pi n k / L)), with exact reduction of n k mod L.
std::vector<double> hartleyDouble(const std::vector<float>& x)
{
    // L must be a power of two: the mask L - 1 keeps index equal to n k mod L without forming the
    // product.
    const std::size_t L = x.size();
    std::vector<double> cas(L), h(L, 0.0);
    for (std::size_t m = 0; m < L; ++m)
    {
        const double a = 2.0 * pi * static_cast<double>(m) / static_cast<double>(L);
        cas[m] = std::cos(a) + std::sin(a);
    }
    for (std::size_t k = 0; k < L; ++k)
    {
        double sum = 0.0;
        std::size_t index = 0;
        for (std::size_t n = 0; n < L; ++n, index = (index + k) & (L - 1))
            sum += static_cast<double>(x[n]) * cas[index];
        h[k] = sum;
    }
    return h;
}

struct Complex
{
    double re, im;
};

// X[k] = sum_n x[n] e^(-2 pi i n k / L) for k = 0 .. L/2.
std::vector<Complex> dftDouble(const std::vector<float>& x)
{
    const std::size_t L = x.size();
    std::vector<double> c(L), s(L);
    for (std::size_t m = 0; m < L; ++m)
    {
        const double a = 2.0 * pi * static_cast<double>(m) / static_cast<double>(L);
        c[m] = std::cos(a);
        s[m] = std::sin(a);
    }
    // Only k = 0 .. L/2: a real input's other coefficients are conjugates of these.
    std::vector<Complex> X(L / 2 + 1);
    for (std::size_t k = 0; k <= L / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        std::size_t index = 0;
        for (std::size_t n = 0; n < L; ++n, index = (index + k) & (L - 1))
        {
            re += static_cast<double>(x[n]) * c[index];
            im -= static_cast<double>(x[n]) * s[index];
        }
        X[k] = {re, im};
    }
    return X;
}

// ----- helpers --------------------------------------------------------------------------------

std::vector<float> randomSignal(int length, std::uint32_t seed)
{
    // A fixed seed makes every run use the same signal.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(length));
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// x is taken by value, so the caller's vector is left unchanged.
std::vector<float> transformed(const HartleyTransform& plan, std::vector<float> x)
{
    plan.perform(x.data(), static_cast<int>(x.size()));
    return x;
}

std::vector<float> literalTransformed(const LiteralHartley& plan, std::vector<float> x)
{
    plan.perform(x.data());
    return x;
}

double l2Norm(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum);
}

// Rounds up to the next power of two; exact for the sizes used.
int log2Of(int length)
{
    int p = 0;
    while ((1 << p) < length)
        ++p;
    return p;
}

// Index of the first element whose bits differ, or -1.
long firstBitDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // A size mismatch is reported as a difference at index 0.
    if (a.size() != b.size())
        return 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0)
            return static_cast<long>(k);
    return -1;
}

std::string sizeName(const testing::TestParamInfo<int>& info)
{
    return "L" + std::to_string(info.param);
}

const std::vector<int> allSizes = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
// Accuracy sizes: even and odd powers, small and as used by the engine.
const std::vector<int> accuracySizes = {16, 32, 1024, 2048, 4096, 8192};

// ----- plan tables ------------------------------------------------------------------------------

class HartleyPlan : public testing::TestWithParam<int>
{
};

TEST_P(HartleyPlan, TablesMatchTheLiteralConstruction)
{
    const int L = GetParam();
    const HartleyTransform plan(L);
    const LiteralHartley reference(L);

    EXPECT_EQ(plan.size, L);
    EXPECT_EQ(plan.oddPower, log2Of(L) % 2);
    ASSERT_EQ(plan.twiddles.size(), reference.twiddles.size());
    // The twiddle tables must agree bit for bit, not just to float accuracy.
    EXPECT_EQ(firstBitDifference(plan.twiddles, reference.twiddles), -1);
    ASSERT_EQ(plan.numSwaps, static_cast<int>(reference.swaps.size()));
    // swapPairs holds each pair flattened as i followed by j.
    ASSERT_EQ(plan.swapPairs.size(), 2 * reference.swaps.size());
    for (std::size_t k = 0; k < reference.swaps.size(); ++k)
    {
        EXPECT_EQ(plan.swapPairs[2 * k], reference.swaps[k].first) << "pair " << k;
        EXPECT_EQ(plan.swapPairs[2 * k + 1], reference.swaps[k].second) << "pair " << k;
    }
    // Pairs are transpositions j < i in increasing i, and they realise the bit reversal.
    std::vector<int> permutation(static_cast<std::size_t>(L));
    for (int i = 0; i < L; ++i)
        permutation[static_cast<std::size_t>(i)] = i;
    for (int k = 0; k < plan.numSwaps; ++k)
    {
        const int i = plan.swapPairs[static_cast<std::size_t>(2 * k)];
        const int j = plan.swapPairs[static_cast<std::size_t>(2 * k + 1)];
        EXPECT_LT(j, i);
        if (k > 0)
        {
            EXPECT_GT(i, plan.swapPairs[static_cast<std::size_t>(2 * k - 2)]);
        }
        std::swap(permutation[static_cast<std::size_t>(i)], permutation[static_cast<std::size_t>(j)]);
    }
    // Applying the transpositions to the identity must give each index's reversed bits, computed
    // here one bit at a time.
    const int bits = log2Of(L);
    for (int i = 0; i < L; ++i)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);
        ASSERT_EQ(permutation[static_cast<std::size_t>(i)], reversed) << "index " << i;
    }
    // Every twiddle row is (cos, sin) of j, 2j and 3j times pi / (2 q), to float accuracy.
    int row = 0;
    for (int q = 1 << (plan.oddPower + 2); q <= L / 4; q *= 4)
        for (int j = 1; j < q / 2; ++j, ++row)
            for (int multiple = 1; multiple <= 3; ++multiple)
            {
                // The double-precision angle is pi * multiple * j / (2 q); 2e-6 allows for the
                // angle itself being formed in float.
                const double angle = pi * multiple * j / (2.0 * q);
                const std::size_t at = static_cast<std::size_t>(6 * row + 2 * (multiple - 1));
                EXPECT_NEAR(plan.twiddles[at], std::cos(angle), 2e-6) << "q " << q << " j " << j;
                EXPECT_NEAR(plan.twiddles[at + 1], std::sin(angle), 2e-6) << "q " << q << " j " << j;
            }
    // Every row is consumed, so the table has no extra entries.
    EXPECT_EQ(static_cast<std::size_t>(6 * row), plan.twiddles.size());
}

INSTANTIATE_TEST_SUITE_P(AllSizes, HartleyPlan, testing::ValuesIn(allSizes), sizeName);

// ----- bit-identity with the literal transcription ------------------------------------------------

class HartleyBitIdentity : public testing::TestWithParam<int>
{
};

// Random, Gaussian, small exact integers with signed zeros, and values spread over 60 octaves.
std::vector<std::vector<float>> bitIdentityInputs(int L)
{
    // The seed depends on L, so each size gets its own reproducible inputs.
    std::mt19937 generator(static_cast<std::uint32_t>(L) * 7919u);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1000.0f);
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
    std::vector<float> a(static_cast<std::size_t>(L)), b(a), c(a), d(a);
    for (std::size_t n = 0; n < a.size(); ++n)
    {
        a[n] = uniform(generator);
        b[n] = normal(generator);
        c[n] =
            static_cast<float>(small(generator)) * (n % 5 == 0 ? -0.0f : 1.0f); // exact values, signed zeros
        // Scales values by powers of two between about 2^-30 and 2^30.
        d[n] = uniform(generator) * std::exp2(exponent(generator));             // wide dynamic range
    }
    return {a, b, c, d};
}

// Both instruction sets: the AVX passes where the processor has them, and the SSE2 passes.
TEST_P(HartleyBitIdentity, EqualsTheLiteralScalarTranscriptionBitForBit)
{
    const int L = GetParam();
    const LiteralHartley reference(L);
    const std::vector<std::vector<float>> inputs = bitIdentityInputs(L);
    for (const bool allowAvx : {true, false})
    {
        SCOPED_TRACE(allowAvx ? "AVX allowed" : "SSE2 only");
        const HartleyTransform plan(L, allowAvx);
        const HartleyTransform copy = plan; // copies keep working (own tables)
        if (!allowAvx)
        {
            EXPECT_FALSE(plan.usesAvx());
        }
        else if (L >= 128 && __builtin_cpu_supports("avx"))
        {
            EXPECT_TRUE(plan.usesAvx()) << "the AVX passes would go untested";
        }
        for (std::size_t s = 0; s < inputs.size(); ++s)
        {
            const std::vector<float> expected = literalTransformed(reference, inputs[s]);
            EXPECT_EQ(firstBitDifference(transformed(plan, inputs[s]), expected), -1)
                << "input set " << s << " (index of first differing element)";
            EXPECT_EQ(firstBitDifference(transformed(copy, inputs[s]), expected), -1)
                << "copy, input set " << s;
        }
        // A buffer that is not 16-byte aligned gives the same bits.
        std::vector<float> shifted(static_cast<std::size_t>(L) + 1);
        std::memcpy(shifted.data() + 1, inputs[0].data(), sizeof(float) * static_cast<std::size_t>(L));
        plan.perform(shifted.data() + 1, L);
        EXPECT_EQ(firstBitDifference(std::vector<float>(shifted.begin() + 1, shifted.end()),
                                     literalTransformed(reference, inputs[0])),
                  -1);
    }
}

// performFirstBins gives exactly perform's bits where bins 0 .. bins-1 read: x[0 .. bins-1], x[L/2]
// and x[L - bins + 1 .. L - 1], for bin counts around the stage boundaries where butterflies
// start to be skipped.
TEST_P(HartleyBitIdentity, FirstBinsEqualTheFullTransformWhereTheyAreRead)
{
    const int L = GetParam();
    const LiteralHartley reference(L);
    const std::vector<std::vector<float>> inputs = bitIdentityInputs(L);
    std::vector<int> binCounts = {1, 2, 3, L / 2};
    // For each q from 4 to L/4, bin counts just below, at and above q / 2, kept only within 1 ..
    // L/2; for L = 16 only q = 4 runs and adds 1, 2 and 3, while 9 is dropped.
    for (int q = 4; q <= L / 4; q *= 2)
        for (int bins : {q / 2 - 1, q / 2, q / 2 + 1, q / 2 + 7})
            if (bins >= 1 && bins <= L / 2)
                binCounts.push_back(bins);
    for (const int bins : {52, 56, 80, 104})
        if (bins <= L / 2)
            binCounts.push_back(bins);
    for (const bool allowAvx : {true, false})
    {
        const HartleyTransform plan(L, allowAvx);
        for (std::size_t s = 0; s < inputs.size(); ++s)
        {
            const std::vector<float> expected = literalTransformed(reference, inputs[s]);
            for (const int bins : binCounts)
            {
                std::vector<float> x = inputs[s];
                plan.performFirstBins(x.data(), L, bins);
                // Only these indices are compared; performFirstBins may leave the others different
                // from perform.
                std::vector<std::size_t> read;
                for (int k = 0; k < bins; ++k)
                    read.push_back(static_cast<std::size_t>(k));
                read.push_back(static_cast<std::size_t>(L / 2));
                for (int k = 1; k < bins; ++k)
                    read.push_back(static_cast<std::size_t>(L - k));
                for (const std::size_t at : read)
                    ASSERT_EQ(std::memcmp(&x[at], &expected[at], sizeof(float)), 0)
                        << (allowAvx ? "AVX allowed" : "SSE2 only") << ", input set " << s << ", bins "
                        << bins << ", element " << at;
            }
        }
    }
}

// performFromFirstBins reads only what bins 0 .. bins-1 occupy (x[0 .. bins-1], x[L/2],
// x[L - bins + 1 .. L - 1]) and gives perform's bits for the spectrum that is +0 everywhere else:
// the unread elements hold NaN here, so reading one shows. Besides the general inputs, spectra of
// signed zeros only, whose output signs depend on every addition.
TEST_P(HartleyBitIdentity, FromFirstBinsEqualsTheFullTransformOfTheZeroFilledSpectrum)
{
    const int L = GetParam();
    const LiteralHartley reference(L);
    std::vector<std::vector<float>> inputs = bitIdentityInputs(L);
    // All -0 spectra, and a mix with +0 at every third index.
    std::vector<float> negativeZeros(static_cast<std::size_t>(L), -0.0f), mixedZeros(negativeZeros);
    for (std::size_t n = 0; n < mixedZeros.size(); n += 3)
        mixedZeros[n] = 0.0f;
    inputs.push_back(negativeZeros);
    inputs.push_back(mixedZeros);
    // Some counts fall outside 1 .. L/2 for small L (L = 4 gives L / 8 = 0) and are skipped below.
    std::vector<int> binCounts = {1, 2, 3, 4, 5, L / 8, L / 4, L / 2};
    for (const int bins : {52, 56, 63, 64, 65, 80, 104, 255, 256, 257})
        if (bins <= L / 2)
            binCounts.push_back(bins);
    for (const bool allowAvx : {true, false})
    {
        const HartleyTransform plan(L, allowAvx);
        for (std::size_t s = 0; s < inputs.size(); ++s)
            for (const int bins : binCounts)
            {
                if (bins < 1 || bins > L / 2)
                    continue;
                // spectrum is +0 outside the kept indices while x holds NaN there, so reading an
                // unkept element of x would carry NaN into the output and fail the bitwise
                // comparison.
                std::vector<float> spectrum(static_cast<std::size_t>(L), 0.0f);
                std::vector<float> x(static_cast<std::size_t>(L), std::numeric_limits<float>::quiet_NaN());
                auto keep = [&](int at)
                {
                    spectrum[static_cast<std::size_t>(at)] = inputs[s][static_cast<std::size_t>(at)];
                    x[static_cast<std::size_t>(at)] = inputs[s][static_cast<std::size_t>(at)];
                };
                for (int k = 0; k < bins; ++k)
                    keep(k);
                keep(L / 2);
                for (int k = 1; k < bins; ++k)
                    keep(L - k);
                plan.performFromFirstBins(x.data(), L, bins);
                ASSERT_EQ(firstBitDifference(x, literalTransformed(reference, spectrum)), -1)
                    << (allowAvx ? "AVX allowed" : "SSE2 only") << ", input set " << s << ", bins " << bins
                    << " (index of first differing element)";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(AllSizes, HartleyBitIdentity, testing::ValuesIn(allSizes), sizeName);

// ----- the defining sum and self-inverse ----------------------------------------------------------

class HartleyAccuracy : public testing::TestWithParam<int>
{
};

TEST_P(HartleyAccuracy, EqualsTheDefiningSumToSinglePrecision)
{
    const int L = GetParam();
    const HartleyTransform plan(L);
    const std::vector<float> x = randomSignal(L, 1234u + static_cast<std::uint32_t>(L));
    const std::vector<float> h = transformed(plan, x);
    const std::vector<double> exact = hartleyDouble(x);

    // Rounding grows with the number of passes: bound the error relative to ||H|| = sqrt(L) ||x||
    // (overall) and to ||x|| (per element, the rms size of H[k]).
    const double bound = 0.5 * FLT_EPSILON * log2Of(L);
    double errorSquares = 0.0, exactSquares = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < h.size(); ++k)
    {
        const double error = static_cast<double>(h[k]) - exact[k];
        errorSquares += error * error;
        exactSquares += exact[k] * exact[k];
        worst = std::max(worst, std::fabs(error));
    }
    EXPECT_LT(std::sqrt(errorSquares / exactSquares), bound);
    // The worst single element is measured against ||x|| with a bound four times looser.
    EXPECT_LT(worst / l2Norm(x), 4.0 * bound);
}

TEST_P(HartleyAccuracy, TwiceGivesLengthTimesTheInput)
{
    const int L = GetParam();
    const HartleyTransform plan(L);
    const std::vector<float> x = randomSignal(L, 99u + static_cast<std::uint32_t>(L));
    // The Hartley transform is its own inverse up to a factor L, so two passes give L x.
    const std::vector<float> twice = transformed(plan, transformed(plan, x));
    // Each pass adds about eps log2(L) relative to ||H|| = sqrt(L) ||x||.
    const double bound = 4.0 * FLT_EPSILON * log2Of(L) * std::sqrt(static_cast<double>(L)) * l2Norm(x);
    for (std::size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR(twice[n], static_cast<double>(L) * x[n], bound) << "n " << n;
}

// After perform and the upper-half reversal, bin k is (x[k], x[L/2 + k]) = (1 + i) X[k] and bin 0
// holds the DC and Nyquist terms.
TEST_P(HartleyAccuracy, ReversedUpperHalfReadsAsOnePlusITimesTheFourierCoefficient)
{
    const int L = GetParam();
    const HartleyTransform plan(L);
    const std::vector<float> x = randomSignal(L, 4321u + static_cast<std::uint32_t>(L));
    std::vector<float> y = transformed(plan, x);
    // Swaps x[L/2 + m] with x[L - m] for m = 1 .. L/4 - 1, as the reversal test below requires.
    HartleyTransform::reverseUpperHalf(y.data(), L);
    const std::vector<Complex> X = dftDouble(x);

    const double tolerance = 4.0 * FLT_EPSILON * log2Of(L) * l2Norm(x);
    const std::size_t half = static_cast<std::size_t>(L / 2);
    // Bins 0 and L/2 of a real signal are real, so only their real parts are compared.
    EXPECT_NEAR(y[0], X[0].re, tolerance);
    EXPECT_NEAR(y[half], X[half].re, tolerance);
    // Checks the double reference itself: the Nyquist coefficient has no imaginary part.
    EXPECT_NEAR(X[half].im, 0.0, tolerance);
    for (std::size_t k = 1; k < half; ++k)
    {
        // (1 + i)(re + i im) = (re - im) + i (re + im)
        ASSERT_NEAR(y[k], X[k].re - X[k].im, tolerance) << "bin " << k;
        ASSERT_NEAR(y[half + k], X[k].re + X[k].im, tolerance) << "bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HartleyAccuracy, testing::ValuesIn(accuracySizes), sizeName);

// ----- the upper-half reversal ----------------------------------------------------------------------

class HartleyReversal : public testing::TestWithParam<int>
{
};

TEST_P(HartleyReversal, SwapsUpperHalfPairsAndIsItsOwnInverse)
{
    const int L = GetParam();
    std::vector<float> x(static_cast<std::size_t>(L));
    for (int n = 0; n < L; ++n)
        x[static_cast<std::size_t>(n)] = static_cast<float>(n);
    std::vector<float> expected = x;
    // For L = 4 the range is empty and nothing moves; in every case L/2 and 3L/4 stay in place.
    for (int m = 1; m <= L / 4 - 1; ++m)
        std::swap(expected[static_cast<std::size_t>(L / 2 + m)], expected[static_cast<std::size_t>(L - m)]);

    std::vector<float> y = x;
    HartleyTransform::reverseUpperHalf(y.data(), L);
    EXPECT_EQ(y, expected);
    EXPECT_EQ(y[static_cast<std::size_t>(L / 2)], static_cast<float>(L / 2));
    EXPECT_EQ(y[static_cast<std::size_t>(3 * L / 4)], static_cast<float>(3 * L / 4));
    HartleyTransform::reverseUpperHalf(y.data(), L);
    EXPECT_EQ(y, x);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, HartleyReversal, testing::ValuesIn(allSizes), sizeName);

// ----- small cases and stage structure ---------------------------------------------------

TEST(HartleyTransform, LengthFourExamples)
{
    // Exact comparison works because these inputs and results are small integers; the last case is
    // traced in LiteralHartley::firstStage.
    const HartleyTransform plan(4);
    // clang-format off
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
        {{1, 0, 0, 0}, {1, 1, 1, 1}},
        {{0, 1, 0, 0}, {1, 1, -1, -1}},
        {{0, 0, 1, 0}, {1, -1, 1, -1}},
        {{0, 0, 0, 1}, {1, -1, -1, 1}},
        {{1, 2, 3, 4}, {10, -4, -2, 0}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(transformed(plan, c.first), c.second);
}

// Expected twiddle rows per size: one row per j = 1 .. q/2 - 1 of every radix-4 stage after the
// first (L = 8: none, the eight-point stage alone; L = 32: the eight-point stage and one
// radix-4 stage q = 8 with three rows).
TEST(HartleyTransform, StageStructure)
{
    struct Structure
    {
        int size, oddPower, rows;
    };
    // Rows are the sum of q/2 - 1 over the radix-4 stages; 64 has q = 4 and 16 giving 1 + 7 = 8,
    // and 128 has q = 8 and 32 giving 3 + 15 = 18.
    const std::vector<Structure> table = {
        {4, 0, 0},      {8, 1, 0},       {16, 0, 1},       {32, 1, 3},     {64, 0, 8},
        {128, 1, 18},   {256, 0, 39},    {512, 1, 81},     {1024, 0, 166}, {2048, 1, 336},
        {4096, 0, 677}, {8192, 1, 1359}, {16384, 0, 2724},
    };
    for (const Structure& s : table)
    {
        const HartleyTransform plan(s.size);
        EXPECT_EQ(plan.oddPower, s.oddPower) << s.size;
        EXPECT_EQ(plan.twiddles.size(), static_cast<std::size_t>(6 * s.rows)) << s.size;
    }
}

TEST(HartleyTransform, LengthEightIsTheEightPointStageAlone)
{
    // With no twiddle rows, L = 8 must equal bit reversal and the eight-point stage alone; the
    // exact sum is then met within 8 eps.
    const HartleyTransform plan(8);
    const LiteralHartley reference(8);
    const std::vector<float> x = randomSignal(8, 8u);
    std::vector<float> expected = x;
    reference.bitReverse(expected.data());
    reference.firstStage(expected.data());
    EXPECT_EQ(firstBitDifference(transformed(plan, x), expected), -1);

    const std::vector<double> exact = hartleyDouble(x);
    const std::vector<float> h = transformed(plan, x);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(h[k], exact[k], 8 * FLT_EPSILON) << "k " << k;
}

TEST(HartleyTransform, LengthThirtyTwoIsTheEightPointStageAndOneRadix4StageWithThreeRows)
{
    const HartleyTransform plan(32);
    ASSERT_EQ(plan.twiddles.size(), 18u);
    // t is formed exactly as in the constructor, so the rows compare with EXPECT_EQ rather than a
    // tolerance.
    const float t = 0.7853982f / 4.0f;
    for (int j = 1; j <= 3; ++j)
    {
        const float* row = plan.twiddles.data() + 6 * (j - 1);
        for (int multiple = 1; multiple <= 3; ++multiple)
        {
            const float angle = static_cast<float>(multiple * j) * t;
            EXPECT_EQ(row[2 * (multiple - 1)], std::cos(angle)) << "j " << j;
            EXPECT_EQ(row[2 * (multiple - 1) + 1], std::sin(angle)) << "j " << j;
        }
    }

    const LiteralHartley reference(32);
    const std::vector<float> x = randomSignal(32, 32u);
    std::vector<float> afterFirst = x;
    reference.bitReverse(afterFirst.data());
    reference.firstStage(afterFirst.data());
    std::vector<float> afterOne = afterFirst;
    // One radix-4 stage and all stages must give the same bits, showing that only one stage runs
    // for L = 32.
    reference.radix4Stages(afterOne.data(), 1);
    std::vector<float> afterAll = afterFirst;
    reference.radix4Stages(afterAll.data());
    EXPECT_EQ(firstBitDifference(afterOne, afterAll), -1) << "a second radix-4 stage ran";
    EXPECT_EQ(firstBitDifference(transformed(plan, x), afterOne), -1);
}

} // namespace
