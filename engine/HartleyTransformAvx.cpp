/*
 * Computes the transform's first stages fused with the bit-reversal permutation, and later radix-4
 * stages, eight floats per AVX instruction. The 2^power floats are viewed as n = 2^K rows of
 * stride = 2^(power-K) floats, and tile m is columns m·n .. m·n + n-1 of every row. For each tile
 * pair, the source tile is read row by row in bit-reversed order with one lane per column, run
 * through tileStages, and transposed back so that each column becomes a row at its bit-reversed
 * place in the partner tile. The edges variant builds the same tiles from two stored rows and one
 * scalar instead of reading x. radix4Stage runs one later stage in place, pairing offset j of a
 * quarter with q - j through reversed or mirrored loads.
 */
#include "HartleyTransformAvx.h"

#include "HartleyButterflies.h"

#include <cstring>

// Built with -mavx (and -ffp-contract=off, like the whole engine): no FMA, the same IEEE operations
// as the four-lane passes, only twice as many lanes per instruction.

namespace
{
// Lanes in reverse order.
inline __m256 reversed(__m256 v)
{
    // Permuting inside each 128-bit half with indices 3, 2, 1, 0 turns lanes [0..7] into
    // [3,2,1,0,7,6,5,4]; swapping the halves then gives [7..0].
    const __m256 r = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_permute2f128_ps(r, r, 1);
}

// Lane 0 stays, lane l (1 .. 7) takes lane 8 - l; its own inverse. Turns the eight floats that end
// at a quarter boundary, offsets [q-8 .. q-1], into lanes where lane j holds offset q - j.
inline __m256 mirrored(__m256 v)
{
    // Within each half lane 0 stays and lanes 1..3 take 3..1, giving [v0,v3,v2,v1,v4,v7,v6,v5].
    // Blend 0xEE takes lanes 1-3 and 5-7 from the half-swapped copy, so the result is
    // [v0,v7,v6,v5,v4,v3,v2,v1].
    const __m256 p = _mm256_permute_ps(v, _MM_SHUFFLE(1, 2, 3, 0));
    return _mm256_blend_ps(p, _mm256_permute2f128_ps(p, p, 1), 0xEE);
}

// Afterwards r[i] lane j holds what r[j] lane i held. The unpacks interleave row pairs, the
// shuffles gather four-wide columns in each half, and permute2f128 joins the low halves (0x20)
// into rows 0-3 and the high halves (0x31) into rows 4-7.
inline void transpose8(__m256* r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Writes the runs of tile columns 8c .. 8c + 7 (one per lane of z) to the bit-reversed runs
// starting at dst + b' * dstStride, transposing eight vectors at a time.
template <int K> void storeRuns(__m256* z, int c, float* dst, std::ptrdiff_t dstStride)
{
    constexpr Tile<K> tile;
    constexpr int n = Tile<K>::n;
    // runs[l] is where column 8c + l goes: row tile.rev[8c + l] of the destination.
    float* runs[8];
    for (int l = 0; l < 8; ++l)
        runs[l] = dst + tile.rev[8 * c + l] * dstStride;
    // After transpose8, z[s + l] holds column 8c + l's values for positions s .. s+7, which are
    // stored contiguously into that column's run.
    for (int s = 0; s < n; s += 8)
    {
        transpose8(z + s);
        for (int l = 0; l < 8; ++l)
            _mm256_storeu_ps(runs[l] + s, z[s + l]);
    }
}

// As transformTile in HartleyTransform.cpp, eight columns per pass.
template <int K>
void transformTile(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                   const __m256* rows, __m256 rt)
{
    constexpr Tile<K> tile;
    constexpr int n = Tile<K>::n;
    for (int c = 0; c < n / 8; ++c)
    {
        // Lane l of z[pos] is column 8c + l of source row tile.rev[pos], so eight columns go
        // through tileStages side by side.
        __m256 z[n];
        for (int pos = 0; pos < n; ++pos)
            z[pos] = _mm256_loadu_ps(src + tile.rev[pos] * srcStride + 8 * c);
        tileStages<false>(std::integral_constant<int, K>(), z, rows, rt);
        storeRuns<K>(z, c, dst, dstStride);
    }
}

// Each pair (m, r) writes tile m's result into tile r and tile r's result into tile m, with a
// self-paired tile transformed in place.
template <int K>
void bitReverseTiles(float* x, int power, const std::int32_t* pairs, std::size_t pairValues,
                     const __m256* rows, __m256 rt)
{
    constexpr int n = 1 << K;
    // Holds one whole tile contiguously, with row stride n.
    alignas(32) float scratch[n * n];
    // Row a of tile m starts at x + m·n + a·stride. For example, power 10 and K 4 give stride 64:
    // rows of 64 floats, with four 16-wide tiles side by side.
    const std::ptrdiff_t stride = std::ptrdiff_t(1) << (power - K);
    for (std::size_t k = 0; k < pairValues; k += 2)
    {
        // Each pair takes two numbers and pairValues counts numbers, hence k += 2.
        const int m = pairs[k], r = pairs[k + 1];
        float* tileM = x + (std::ptrdiff_t(m) << K);
        float* tileR = x + (std::ptrdiff_t(r) << K);
        // Tile r is saved first because the next call overwrites it while tile m is still its
        // source. For m == r the saved copy is the only source, because transformTile stores
        // earlier column groups before it loads later ones.
        for (int a = 0; a < n; ++a)
            std::memcpy(scratch + a * n, tileR + a * stride, sizeof(float) * n);
        if (m != r)
            transformTile<K>(tileM, stride, tileR, stride, rows, rt);
        transformTile<K>(scratch, n, tileM, stride, rows, rt);
    }
}

// As bitReverseFirstStagesFromEdges in HartleyTransform.cpp, eight columns per pass.
template <int K>
void bitReverseTilesFromEdges(float* x, int power, const std::int32_t* pairs, std::size_t pairValues,
                              const float* edges, float half, const __m256* rows, __m256 rt)
{
    constexpr int n = 1 << K;
    const std::ptrdiff_t stride = std::ptrdiff_t(1) << (power - K);
    // Walks every number rather than every pair, so each tile is written once as a destination. At
    // even k, m = pairs[k] is built into pairs[k + 1]; at odd k, the other way round. x is never
    // read, so no scratch copy is needed.
    for (std::size_t k = 0; k < pairValues; ++k)
    {
        // A self-paired tile appears as two equal numbers; skipping its odd entry builds it only
        // once.
        if (k % 2 == 1 && pairs[k] == pairs[k - 1])
            continue;
        const int m = pairs[k], r = pairs[k ^ 1];
        for (int c = 0; c < n / 8; ++c)
        {
            __m256 z[n];
            for (int pos = 1; pos < n - 1; ++pos)
                z[pos] = _mm256_setzero_ps();
            // edges holds row 0 and then, at offset stride, row n-1. Tile m's columns start at m
            // << K in each.
            z[0] = _mm256_loadu_ps(edges + (m << K) + 8 * c);
            z[n - 1] = _mm256_loadu_ps(edges + stride + (m << K) + 8 * c);
            // x[L/2] is the first element of row n/2, in tile 0 column 0. It goes into lane 0 of
            // z[1], the slot that row takes in bit-reversed row order.
            if (m == 0 && c == 0)
                z[1] = _mm256_setr_ps(half, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            tileStages<true>(std::integral_constant<int, K>(), z, rows, rt);
            storeRuns<K>(z, c, x + (std::ptrdiff_t(r) << K), stride);
        }
    }
}

// Broadcast twiddle rows of the radix-4 stage inside the tiles.
void broadcastTileRows(int tileBits, const float* tileRows, __m256* rows)
{
    // Each twiddle row has six values (c1, s1, c2, s2, c3, s3): one row for 4-bit tiles, three for
    // 5-bit, none for 3-bit. That makes at most 18 vectors, the size of the callers' rows arrays.
    const int rowCount = tileBits == 4 ? 1 : (tileBits == 5 ? 3 : 0);
    for (int k = 0; k < 6 * rowCount; ++k)
        rows[k] = _mm256_set1_ps(tileRows[k]);
}
} // namespace

namespace hartleyavx
{

void bitReverseFirstStages(int tileBits, float* x, int power, const std::int32_t* pairs,
                           std::size_t pairValues, const float* tileRows)
{
    const __m256 rt = _mm256_set1_ps(kRoot2);
    __m256 rows[18];
    broadcastTileRows(tileBits, tileRows, rows);
    // Any tileBits other than 4 or 5 runs the 3-bit tiles.
    if (tileBits == 4)
        bitReverseTiles<4>(x, power, pairs, pairValues, rows, rt);
    else if (tileBits == 5)
        bitReverseTiles<5>(x, power, pairs, pairValues, rows, rt);
    else
        bitReverseTiles<3>(x, power, pairs, pairValues, rows, rt);
}

void bitReverseFirstStagesFromEdges(int tileBits, float* x, int power, const std::int32_t* pairs,
                                    std::size_t pairValues, const float* tileRows, const float* edges,
                                    float half)
{
    const __m256 rt = _mm256_set1_ps(kRoot2);
    __m256 rows[18];
    broadcastTileRows(tileBits, tileRows, rows);
    if (tileBits == 4)
        bitReverseTilesFromEdges<4>(x, power, pairs, pairValues, edges, half, rows, rt);
    else if (tileBits == 5)
        bitReverseTilesFromEdges<5>(x, power, pairs, pairValues, edges, half, rows, rt);
    else
        bitReverseTilesFromEdges<3>(x, power, pairs, pairValues, edges, half, rows, rt);
}

void radix4Stage(float* x, int length, int q, const float* tw, int count)
{
    // h is the quarter's middle offset. end limits the vector groups to j < min(count, h), because
    // offsets past h are reached as partners q - j.
    const int h = q / 2;
    const int end = count < h ? count : h;
    // Each block of 4q floats has quarters starting at x0 .. x3, and x4 marks the block's end. So
    // x1 - j, x2 - j and so on index the previous quarter backwards from its end.
    for (int i = 0; i < length; i += 4 * q)
    {
        float* x0 = x + i;
        float* x1 = x0 + q;
        float* x2 = x1 + q;
        float* x3 = x2 + q;
        float* x4 = x3 + q;
        // Head group, lanes j = 0 .. 7: the general butterfly on lanes 1 .. 7, the j = 0 butterfly
        // merged into lane 0. The mirror vectors' lane 0 (offsets q-8, 2q-8, ..) is stored back as
        // loaded.
        {
            __m256 A = _mm256_loadu_ps(x0), P = _mm256_loadu_ps(x1);
            __m256 R = _mm256_loadu_ps(x2), T = _mm256_loadu_ps(x3);
            // Worked example for q = 32: mb covers x0[24..31]. After mirrored, lane j of B is
            // x0[32 - j] for j = 1..7, the partner of A's x0[j], while lane 0 holds x0[24], which
            // belongs to group j = 8.
            const __m256 mb = _mm256_loadu_ps(x1 - 8), mq = _mm256_loadu_ps(x2 - 8);
            const __m256 ms = _mm256_loadu_ps(x3 - 8), mu = _mm256_loadu_ps(x4 - 8);
            __m256 B = mirrored(mb), Q = mirrored(mq), S = mirrored(ms), U = mirrored(mu);
            // Lane 0 (j = 0) needs butterflyZero, so it runs on copies and its lane is blended
            // back over butterflyGeneral's result.
            __m256 a0 = A, p0 = P, r0 = R, t0 = T;
            butterflyZero(a0, p0, r0, t0);
            // Twiddles are read with aligned loads: six vectors, 48 floats per group of eight j.
            butterflyGeneral(A, B, P, Q, R, S, T, U, _mm256_load_ps(tw), _mm256_load_ps(tw + 8),
                             _mm256_load_ps(tw + 16), _mm256_load_ps(tw + 24), _mm256_load_ps(tw + 32),
                             _mm256_load_ps(tw + 40));
            _mm256_storeu_ps(x0, _mm256_blend_ps(A, a0, 1));
            _mm256_storeu_ps(x1, _mm256_blend_ps(P, p0, 1));
            _mm256_storeu_ps(x2, _mm256_blend_ps(R, r0, 1));
            _mm256_storeu_ps(x3, _mm256_blend_ps(T, t0, 1));
            // Each mirror vector's lane 0 is restored as loaded before mirroring back, so x0[q-8]
            // and its counterparts stay intact for group j = 8, or for butterflyHalf when q = 16.
            _mm256_storeu_ps(x1 - 8, mirrored(_mm256_blend_ps(B, mb, 1)));
            _mm256_storeu_ps(x2 - 8, mirrored(_mm256_blend_ps(Q, mq, 1)));
            _mm256_storeu_ps(x3 - 8, mirrored(_mm256_blend_ps(S, ms, 1)));
            _mm256_storeu_ps(x4 - 8, mirrored(_mm256_blend_ps(U, mu, 1)));
        }
        // Groups j = 8g .. 8g + 7, after the head: the head's mirror lane 0 is this range's j = 8.
        const float* t = tw + 48;
        // For q = 32 this loop runs once, with j = 8: A covers x0[8..15] and the reversed B covers
        // x0[24] down to x0[17]. Offset 16 then goes to butterflyHalf. For q = 16, h = 8 and the
        // loop does not run.
        for (int j = 8; j < end; j += 8, t += 48)
        {
            __m256 A = _mm256_loadu_ps(x0 + j), P = _mm256_loadu_ps(x1 + j);
            __m256 R = _mm256_loadu_ps(x2 + j), T = _mm256_loadu_ps(x3 + j);
            // Loading q-j-7 .. q-j and reversing puts x0[q - j - l] in lane l, the partner of x0[j
            // + l].
            __m256 B = reversed(_mm256_loadu_ps(x1 - j - 7)), Q = reversed(_mm256_loadu_ps(x2 - j - 7));
            __m256 S = reversed(_mm256_loadu_ps(x3 - j - 7)), U = reversed(_mm256_loadu_ps(x4 - j - 7));
            butterflyGeneral(A, B, P, Q, R, S, T, U, _mm256_load_ps(t), _mm256_load_ps(t + 8),
                             _mm256_load_ps(t + 16), _mm256_load_ps(t + 24), _mm256_load_ps(t + 32),
                             _mm256_load_ps(t + 40));
            _mm256_storeu_ps(x0 + j, A);
            _mm256_storeu_ps(x1 + j, P);
            _mm256_storeu_ps(x2 + j, R);
            _mm256_storeu_ps(x3 + j, T);
            _mm256_storeu_ps(x1 - j - 7, reversed(B));
            _mm256_storeu_ps(x2 - j - 7, reversed(Q));
            _mm256_storeu_ps(x3 - j - 7, reversed(S));
            _mm256_storeu_ps(x4 - j - 7, reversed(U));
        }
        // j = q/2, after the head (for q = 16 it is the head's mirror lane 0).
        if (count > h)
            butterflyHalf(x0[h], x1[h], x2[h], x3[h], kRoot2);
    }
}

} // namespace hartleyavx
