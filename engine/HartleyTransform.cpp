#include "HartleyTransform.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "HartleyButterflies.h"

#if defined(__SSE2__) || defined(_M_X64)
#define DRAVEL_HARTLEY_SSE2 1
#else
#define DRAVEL_HARTLEY_SSE2 0
#endif
#if DRAVEL_HARTLEY_SSE2 && defined(__GNUC__)
#define DRAVEL_HARTLEY_AVX 1
#include "HartleyTransformAvx.h"
#else
#define DRAVEL_HARTLEY_AVX 0
#endif

// How the fast path stays bit-identical to the plain scalar algorithm:
// every output element is produced by the same IEEE operations, on the same operands, in the
// same order (no reassociation, no FMA contraction: the engine is built with -msse2, its AVX file
// with -mavx, never with FMA, and with -ffp-contract=off; a + b == b + a and a * b == b * a bit for
// bit, so operand order within one operation is free). Only the data movement differs, and the
// butterflies of one stage touch disjoint elements, so their order does not matter. The
// butterflies are written once as templates (HartleyButterflies.h) over float, __m128 and
// __m256, so the scalar path and the four- and eight-lane paths share one arithmetic description.
//
// Schedule of the vector path (length L = 2^p, tile size 2^K):
// 1. Bit reversal fused with the first stages. Write an index as (a, M, b) with a the top K
//    bits, b the low K bits and M the middle p - 2K bits; bit reversal sends it to
//    (rev b, rev M, rev a). Tile M (2^K rows a of 2^K consecutive floats) therefore lands in
//    tile rev M, and there each column b becomes one contiguous run of 2^K floats (a block of
//    the first stages). Loading four columns as vectors puts four runs side by side in the
//    four lanes, so the first stages (the 4- or 8-point stage, and for K = 4 / 5 the radix-4
//    stage with q = 4 / 8) run lane-wise with no shuffles; one 4 x 4 transpose per four
//    output vectors writes the runs back. Tiles are paired with their reversed partner; a
//    stack scratch copy of one tile makes the exchange in place.
// 2. The remaining radix-4 stages (q >= 8) run across j inside each block: four consecutive
//    j per vector; the elements B, Q, S, U at offsets q - j run backwards and are reversed
//    with a shuffle. The head group j = 0..3 runs the general butterfly on lanes 1..3 and the
//    j = 0 butterfly on lane 0 (merged with move_ss); j = q/2 is done scalar.
// The AVX passes (HartleyTransformAvx.cpp) do the same with eight columns per tile pass and eight
// j per vector in the stages with q >= 16.
// Lengths shorter than the tiles need (L < 256 for even p, L < 128 for odd p) take the
// literal path.
//
// performFirstBins: in a stage with quarter length q, butterfly j of a block writes the offsets
// j, q - j, q + j, .., 4q - j, and reads the same offsets one stage earlier. The elements bins
// 0 .. b-1 read are offsets 0 .. b-1 and 4q - b + 1 .. 4q - 1 of the last stage's single block, so
// butterflies j < b produce them; they read, in the blocks of the stage before, offsets within b
// of either end, which are again the butterflies j < b there, and so on back. Once b > q/2 a
// stage runs whole.

namespace
{
int reverseBits(int value, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r = (r << 1) | ((value >> b) & 1);
    return r;
}

#if DRAVEL_HARTLEY_SSE2
inline __m128 reversed(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// One literal radix-4 stage with quarter length q (q >= 4) over x[0 .. length-1].
void radix4StageScalar(float* x, int length, int q, const float* rows)
{
    const int h = q / 2;
    for (int i = 0; i < length; i += 4 * q)
    {
        butterflyZero(x[i], x[i + q], x[i + 2 * q], x[i + 3 * q]);
        butterflyHalf(x[i + h], x[i + q + h], x[i + 2 * q + h], x[i + 3 * q + h], kRoot2);
    }
    for (int j = 1; j < h; ++j, rows += 6)
    {
        for (int i = 0; i < length; i += 4 * q)
        {
            butterflyGeneral(x[i + j], x[i + q - j], x[i + q + j], x[i + 2 * q - j], x[i + 2 * q + j],
                             x[i + 3 * q - j], x[i + 3 * q + j], x[i + 4 * q - j], rows[0], rows[1], rows[2],
                             rows[3], rows[4], rows[5]);
        }
    }
}

#if DRAVEL_HARTLEY_SSE2

// Writes the runs of tile columns 4c .. 4c + 3 (one per lane of z) to the bit-reversed runs
// starting at dst + b' * dstStride, transposing four vectors at a time.
template <int K> void storeRuns(__m128* z, int c, float* dst, std::ptrdiff_t dstStride)
{
    constexpr Tile<K> tile;
    constexpr int n = Tile<K>::n;
    float* run0 = dst + tile.rev[4 * c + 0] * dstStride;
    float* run1 = dst + tile.rev[4 * c + 1] * dstStride;
    float* run2 = dst + tile.rev[4 * c + 2] * dstStride;
    float* run3 = dst + tile.rev[4 * c + 3] * dstStride;
    for (int s = 0; s < n; s += 4)
    {
        __m128 t0 = z[s], t1 = z[s + 1], t2 = z[s + 2], t3 = z[s + 3];
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        _mm_storeu_ps(run0 + s, t0);
        _mm_storeu_ps(run1 + s, t1);
        _mm_storeu_ps(run2 + s, t2);
        _mm_storeu_ps(run3 + s, t3);
    }
}

// Bit-reverses one tile and runs the first stages on it: source row a starts at
// src + a * srcStride; destination run b' (the bit-reversed column) at dst + b' * dstStride.
template <int K>
void transformTile(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                   const __m128* rows, __m128 rt)
{
    constexpr Tile<K> tile;
    constexpr int n = Tile<K>::n;
    for (int c = 0; c < n / 4; ++c)
    {
        // Lane l holds column b = 4c + l, which becomes run rev(b); vector pos holds row rev(pos).
        __m128 z[n];
        for (int pos = 0; pos < n; ++pos)
            z[pos] = _mm_loadu_ps(src + tile.rev[pos] * srcStride + 4 * c);
        tileStages<false>(std::integral_constant<int, K>(), z, rows, rt);
        storeRuns<K>(z, c, dst, dstStride);
    }
}

// Bit reversal and first stages for the whole array, tile pair by tile pair, in place.
template <int K>
void bitReverseFirstStages(float* x, int power, const std::int32_t* pairs, std::size_t pairValues,
                           const __m128* rows, __m128 rt)
{
    constexpr int n = 1 << K;
    alignas(16) float scratch[n * n];
    const std::ptrdiff_t stride = std::ptrdiff_t(1) << (power - K);
    for (std::size_t k = 0; k < pairValues; k += 2)
    {
        const int m = pairs[k], r = pairs[k + 1];
        float* tileM = x + (std::ptrdiff_t(m) << K);
        float* tileR = x + (std::ptrdiff_t(r) << K);
        for (int a = 0; a < n; ++a)
            std::memcpy(scratch + a * n, tileR + a * stride, sizeof(float) * n);
        if (m != r)
            transformTile<K>(tileM, stride, tileR, stride, rows, rt);
        transformTile<K>(scratch, n, tileM, stride, rows, rt);
    }
}

// The same for an input that is +0 outside the first and last rows of the tiles and x[L/2]:
// edges holds row 0 of all tiles (x[0 .. stride-1]) and then their last row
// (x[L - stride .. L-1]); half is x[L/2], row 2^(K-1) of tile 0, column 0. x is only written.
template <int K>
void bitReverseFirstStagesFromEdges(float* x, int power, const std::int32_t* pairs, std::size_t pairValues,
                                    const float* edges, float half, const __m128* rows, __m128 rt)
{
    constexpr int n = 1 << K;
    const std::ptrdiff_t stride = std::ptrdiff_t(1) << (power - K);
    for (std::size_t k = 0; k < pairValues; ++k)
    {
        if (k % 2 == 1 && pairs[k] == pairs[k - 1])
            continue;
        const int m = pairs[k], r = pairs[k ^ 1];
        for (int c = 0; c < n / 4; ++c)
        {
            // Rows 0, 2^(K-1) and 2^K - 1 sit at positions 0, 1 and 2^K - 1.
            __m128 z[n];
            for (int pos = 1; pos < n - 1; ++pos)
                z[pos] = _mm_setzero_ps();
            z[0] = _mm_loadu_ps(edges + (m << K) + 4 * c);
            z[n - 1] = _mm_loadu_ps(edges + stride + (m << K) + 4 * c);
            if (m == 0 && c == 0)
                z[1] = _mm_set_ss(half);
            tileStages<true>(std::integral_constant<int, K>(), z, rows, rt);
            storeRuns<K>(z, c, x + (std::ptrdiff_t(r) << K), stride);
        }
    }
}

// One radix-4 stage (q >= 8) across j: tw (16-byte aligned) holds the stage's q/8 groups of
// six vectors. Only the butterflies j < count run (count > q/2: all of them).
void radix4StageVector(float* x, int length, int q, const float* tw, int count)
{
    const int h = q / 2;
    const int end = count < h ? count : h;
    for (int i = 0; i < length; i += 4 * q)
    {
        float* x0 = x + i;
        float* x1 = x0 + q;
        float* x2 = x1 + q;
        float* x3 = x2 + q;
        float* x4 = x3 + q;
        // Head group, lanes j = 0..3. The mirror vectors are the quadruples that end at the
        // quarter boundaries, offsets [q-4, q-3, q-2, q-1], turned into lanes [q-4, q-1, q-2, q-3]
        // so that lane j holds offset q - j; lane 0 (offset q-4) passes through unchanged.
        {
            __m128 A = _mm_loadu_ps(x0), P = _mm_loadu_ps(x1), R = _mm_loadu_ps(x2), T = _mm_loadu_ps(x3);
            const __m128 mb = _mm_loadu_ps(x1 - 4), mq = _mm_loadu_ps(x2 - 4);
            const __m128 ms = _mm_loadu_ps(x3 - 4), mu = _mm_loadu_ps(x4 - 4);
            __m128 B = _mm_shuffle_ps(mb, mb, _MM_SHUFFLE(1, 2, 3, 0));
            __m128 Q = _mm_shuffle_ps(mq, mq, _MM_SHUFFLE(1, 2, 3, 0));
            __m128 S = _mm_shuffle_ps(ms, ms, _MM_SHUFFLE(1, 2, 3, 0));
            __m128 U = _mm_shuffle_ps(mu, mu, _MM_SHUFFLE(1, 2, 3, 0));
            __m128 a0 = A, p0 = P, r0 = R, t0 = T;
            butterflyZero(a0, p0, r0, t0);
            butterflyGeneral(A, B, P, Q, R, S, T, U, _mm_load_ps(tw), _mm_load_ps(tw + 4),
                             _mm_load_ps(tw + 8), _mm_load_ps(tw + 12), _mm_load_ps(tw + 16),
                             _mm_load_ps(tw + 20));
            _mm_storeu_ps(x0, _mm_move_ss(A, a0));
            _mm_storeu_ps(x1, _mm_move_ss(P, p0));
            _mm_storeu_ps(x2, _mm_move_ss(R, r0));
            _mm_storeu_ps(x3, _mm_move_ss(T, t0));
            B = _mm_move_ss(B, mb);
            Q = _mm_move_ss(Q, mq);
            S = _mm_move_ss(S, ms);
            U = _mm_move_ss(U, mu);
            _mm_storeu_ps(x1 - 4, _mm_shuffle_ps(B, B, _MM_SHUFFLE(1, 2, 3, 0)));
            _mm_storeu_ps(x2 - 4, _mm_shuffle_ps(Q, Q, _MM_SHUFFLE(1, 2, 3, 0)));
            _mm_storeu_ps(x3 - 4, _mm_shuffle_ps(S, S, _MM_SHUFFLE(1, 2, 3, 0)));
            _mm_storeu_ps(x4 - 4, _mm_shuffle_ps(U, U, _MM_SHUFFLE(1, 2, 3, 0)));
        }
        // Groups j = 4g .. 4g + 3 for g = 1 .. q/8 - 1.
        const float* t = tw + 24;
        for (int j = 4; j < end; j += 4, t += 24)
        {
            __m128 A = _mm_loadu_ps(x0 + j), P = _mm_loadu_ps(x1 + j);
            __m128 R = _mm_loadu_ps(x2 + j), T = _mm_loadu_ps(x3 + j);
            __m128 B = reversed(_mm_loadu_ps(x1 - j - 3)), Q = reversed(_mm_loadu_ps(x2 - j - 3));
            __m128 S = reversed(_mm_loadu_ps(x3 - j - 3)), U = reversed(_mm_loadu_ps(x4 - j - 3));
            butterflyGeneral(A, B, P, Q, R, S, T, U, _mm_load_ps(t), _mm_load_ps(t + 4), _mm_load_ps(t + 8),
                             _mm_load_ps(t + 12), _mm_load_ps(t + 16), _mm_load_ps(t + 20));
            _mm_storeu_ps(x0 + j, A);
            _mm_storeu_ps(x1 + j, P);
            _mm_storeu_ps(x2 + j, R);
            _mm_storeu_ps(x3 + j, T);
            _mm_storeu_ps(x1 - j - 3, reversed(B));
            _mm_storeu_ps(x2 - j - 3, reversed(Q));
            _mm_storeu_ps(x3 - j - 3, reversed(S));
            _mm_storeu_ps(x4 - j - 3, reversed(U));
        }
        // j = q/2 (its offset is lane 0 of the head's mirror quadruple when q = 8, so it
        // must come after the head).
        if (count > h)
            butterflyHalf(x0[h], x1[h], x2[h], x3[h], kRoot2);
    }
}

#endif // DRAVEL_HARTLEY_SSE2
} // namespace

HartleyTransform::HartleyTransform(int length, bool allowAvx) : size(length)
{
    assert(length >= 4 && length <= 16384 && (length & (length - 1)) == 0);
    while ((1 << power) < size)
        ++power;
    oddPower = power % 2;

    // Twiddle rows of every radix-4 stage after the first.
    for (int q = 1 << (oddPower + 2); q <= size / 4; q *= 4)
    {
        const float t = 0.7853982f / static_cast<float>(q / 2);
        for (int j = 1; j <= q / 2 - 1; ++j)
        {
            const float a1 = static_cast<float>(j) * t;
            const float a2 = static_cast<float>(2 * j) * t;
            const float a3 = static_cast<float>(3 * j) * t;
            twiddles.push_back(std::cos(a1));
            twiddles.push_back(std::sin(a1));
            twiddles.push_back(std::cos(a2));
            twiddles.push_back(std::sin(a2));
            twiddles.push_back(std::cos(a3));
            twiddles.push_back(std::sin(a3));
        }
    }

    // Bit-reversal transpositions, found with a bit-reversed counter.
    std::int16_t r = 0;
    for (std::int16_t i = 1; i < size; ++i)
    {
        std::int16_t b = static_cast<std::int16_t>(size);
        do
        {
            b = static_cast<std::int16_t>(b / 2);
            r = static_cast<std::int16_t>(r ^ b);
        } while ((r & b) == 0);
        if (r < i)
        {
            swapPairs.push_back(i);
            swapPairs.push_back(r);
        }
    }
    numSwaps = static_cast<int>(swapPairs.size() / 2);

#if DRAVEL_HARTLEY_SSE2
    // Vector schedule: tiles of 16 x 16 (even powers, 4-point stage + q = 4 stage) or
    // 32 x 32 / 8 x 8 (odd powers, 8-point stage + q = 8 stage / 8-point stage only).
    if (oddPower == 0 && power >= 8)
        tileBits = 4;
    else if (oddPower == 1 && power >= 11)
        tileBits = 5;
    else if (oddPower == 1 && power >= 7)
        tileBits = 3;
#endif
    if (tileBits == 0)
        return;

    firstVectorQ = tileBits == 4 ? 16 : (tileBits == 5 ? 32 : 8);
    const int middleBits = power - 2 * tileBits;
    for (int m = 0; m < (1 << middleBits); ++m)
    {
        const int rm = reverseBits(m, middleBits);
        if (m <= rm)
        {
            tilePairs.push_back(m);
            tilePairs.push_back(rm);
        }
    }

#if DRAVEL_HARTLEY_AVX
    __builtin_cpu_init();
    useAvx = allowAvx && __builtin_cpu_supports("avx");
#else
    (void)allowAvx;
#endif

    // Regrouped twiddles of the stages run across j: lanes j = 4g .. 4g + 3 (and, for the AVX
    // passes, j = 8g .. 8g + 7 of the stages with q >= 16); lane j = 0 is unused and zero.
    std::size_t narrowValues = 0, wideValues = 0; // 6 vectors per group: 3q values per stage
    for (int q = firstVectorQ; q <= size / 4; q *= 4)
    {
        narrowValues += static_cast<std::size_t>(3 * q);
        wideValues += useAvx && q >= 16 ? static_cast<std::size_t>(3 * q) : 0;
    }
    vectorTwiddles.reserve(narrowValues);
    wideTwiddles.reserve(wideValues);
    int rowOffset = 0; // row index of the stage's j = 1 within twiddles
    for (int q = 1 << (oddPower + 2); q <= size / 4; q *= 4)
    {
        const auto regroup = [&](std::vector<float, AlignedAllocator<float>>& table, int lanes)
        {
            for (int g = 0; g < q / (2 * lanes); ++g)
                for (int component = 0; component < 6; ++component)
                    for (int lane = 0; lane < lanes; ++lane)
                    {
                        const int j = lanes * g + lane;
                        table.push_back(
                            j == 0 ? 0.0f
                                   : twiddles[static_cast<std::size_t>(6 * (rowOffset + j - 1) + component)]);
                    }
        };
        if (q >= firstVectorQ)
            regroup(vectorTwiddles, 4);
        if (useAvx && q >= firstVectorQ && q >= 16)
            regroup(wideTwiddles, 8);
        rowOffset += q / 2 - 1;
    }
}

void HartleyTransform::perform(float* x, int length) const
{
    assert(length == size);
    (void)length;
    if (tileBits == 0)
        performScalar(x);
    else
        performVector(x, size, nullptr, 0.0f);
}

void HartleyTransform::performFirstBins(float* x, int length, int bins) const
{
    assert(length == size && bins >= 1 && bins <= size / 2);
    (void)length;
    if (tileBits == 0)
        performScalar(x);
    else
        performVector(x, bins, nullptr, 0.0f);
}

void HartleyTransform::performFromFirstBins(float* x, int length, int bins) const
{
    assert(length == size && bins >= 1 && bins <= size / 2);
    (void)length;
    // The inputs must all lie in the tiles' first and last rows (x[0 .. stride-1] and
    // x[L - stride .. L-1]) besides x[L/2]; otherwise the unread elements are cleared first.
    constexpr int maxEdgeStride = 256;
    const int stride = size >> tileBits;
    if (tileBits == 0 || bins > stride || stride > maxEdgeStride)
    {
        const std::size_t silent = sizeof(float) * static_cast<std::size_t>(size / 2 - bins);
        std::memset(x + bins, 0, silent);
        std::memset(x + size / 2 + 1, 0, silent);
        perform(x, size);
        return;
    }
    alignas(32) float edges[2 * maxEdgeStride];
    std::memcpy(edges, x, sizeof(float) * static_cast<std::size_t>(bins));
    std::memset(edges + bins, 0, sizeof(float) * static_cast<std::size_t>(2 * stride - 2 * bins + 1));
    std::memcpy(edges + 2 * stride - bins + 1, x + size - bins + 1,
                sizeof(float) * static_cast<std::size_t>(bins - 1));
    performVector(x, size, edges, x[size / 2]);
}

void HartleyTransform::performScalar(float* x) const
{
    for (std::size_t k = 0; k < swapPairs.size(); k += 2)
        std::swap(x[swapPairs[k]], x[swapPairs[k + 1]]);

    int q;
    if (oddPower == 0)
    {
        for (int i = 0; i < size; i += 4)
            firstStage4(x[i], x[i + 1], x[i + 2], x[i + 3]);
        q = 1;
    }
    else
    {
        for (int i = 0; i < size; i += 8)
            firstStage8(x + i, kRoot2);
        q = 2;
    }
    const float* rows = twiddles.data();
    while (4 * q < size)
    {
        q *= 4;
        radix4StageScalar(x, size, q, rows);
        rows += 6 * (q / 2 - 1);
    }
}

void HartleyTransform::performVector(float* x, int count, const float* edges, float half) const
{
#if DRAVEL_HARTLEY_SSE2
#if DRAVEL_HARTLEY_AVX
    if (useAvx)
    {
        if (edges != nullptr)
            hartleyavx::bitReverseFirstStagesFromEdges(tileBits, x, power, tilePairs.data(), tilePairs.size(),
                                                       twiddles.data(), edges, half);
        else
            hartleyavx::bitReverseFirstStages(tileBits, x, power, tilePairs.data(), tilePairs.size(),
                                              twiddles.data());
        const float* tw = vectorTwiddles.data();
        const float* wide = wideTwiddles.data();
        for (int q = firstVectorQ; q <= size / 4; q *= 4)
        {
            if (q >= 16)
            {
                hartleyavx::radix4Stage(x, size, q, wide, count);
                wide += 48 * (q / 16);
            }
            else
                radix4StageVector(x, size, q, tw, count);
            tw += 24 * (q / 8);
        }
        return;
    }
#endif
    const __m128 rt = _mm_set1_ps(kRoot2);
    // Broadcast rows of the radix-4 stage that runs inside the tiles (the first radix-4 stage).
    __m128 rows[18];
    const int tileRows = tileBits == 4 ? 1 : (tileBits == 5 ? 3 : 0);
    for (int k = 0; k < 6 * tileRows; ++k)
        rows[k] = _mm_set1_ps(twiddles[static_cast<std::size_t>(k)]);

    const std::int32_t* pairs = tilePairs.data();
    const std::size_t pairValues = tilePairs.size();
    if (edges != nullptr)
    {
        if (tileBits == 4)
            bitReverseFirstStagesFromEdges<4>(x, power, pairs, pairValues, edges, half, rows, rt);
        else if (tileBits == 5)
            bitReverseFirstStagesFromEdges<5>(x, power, pairs, pairValues, edges, half, rows, rt);
        else
            bitReverseFirstStagesFromEdges<3>(x, power, pairs, pairValues, edges, half, rows, rt);
    }
    else if (tileBits == 4)
        bitReverseFirstStages<4>(x, power, pairs, pairValues, rows, rt);
    else if (tileBits == 5)
        bitReverseFirstStages<5>(x, power, pairs, pairValues, rows, rt);
    else
        bitReverseFirstStages<3>(x, power, pairs, pairValues, rows, rt);

    const float* tw = vectorTwiddles.data();
    for (int q = firstVectorQ; q <= size / 4; q *= 4)
    {
        radix4StageVector(x, size, q, tw, count);
        tw += 24 * (q / 8);
    }
#else
    (void)count;
    (void)edges;
    (void)half;
    performScalar(x);
#endif
}

void HartleyTransform::reverseUpperHalf(float* x, int length)
{
    // Swap x[L/2 + m] and x[L - m] for m = 1 .. L/4 - 1, four pairs at a time.
    float* lo = x + length / 2 + 1;
    float* hi = x + length - 1;
    int count = length / 4 - 1;
#if DRAVEL_HARTLEY_SSE2
    for (; count >= 4; count -= 4, lo += 4, hi -= 4)
    {
        const __m128 a = _mm_loadu_ps(lo);
        const __m128 b = _mm_loadu_ps(hi - 3);
        _mm_storeu_ps(lo, reversed(b));
        _mm_storeu_ps(hi - 3, reversed(a));
    }
#endif
    for (; count > 0; --count, ++lo, --hi)
        std::swap(*lo, *hi);
}
