#include "HartleyTransform.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#define DRAVEL_HARTLEY_SSE2 1
#include <emmintrin.h>
#else
#define DRAVEL_HARTLEY_SSE2 0
#endif

// How the fast path stays bit-identical to the plain scalar algorithm:
// every output element is produced by the same IEEE operations, on the same operands, in the
// same order (no reassociation, no FMA contraction: the engine is built with -msse2 only; a
// build with -mfma or -march=native would also need -ffp-contract=off; a + b == b + a and
// a * b == b * a bit for bit, so operand order within one operation is free). Only
// the data movement differs, and the butterflies of one stage touch disjoint elements, so
// their order does not matter. The butterflies are written once as templates over float and
// __m128, so the scalar path and the four-lane path share a single arithmetic description.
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
// Lengths shorter than the tiles need (L < 256 for even p, L < 128 for odd p) take the
// literal path.

namespace
{
constexpr float kRoot2 = 1.4142135f;

int reverseBits(int value, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r = (r << 1) | ((value >> b) & 1);
    return r;
}

inline float add(float a, float b)
{
    return a + b;
}
inline float sub(float a, float b)
{
    return a - b;
}
inline float mul(float a, float b)
{
    return a * b;
}
#if DRAVEL_HARTLEY_SSE2
inline __m128 add(__m128 a, __m128 b)
{
    return _mm_add_ps(a, b);
}
inline __m128 sub(__m128 a, __m128 b)
{
    return _mm_sub_ps(a, b);
}
inline __m128 mul(__m128 a, __m128 b)
{
    return _mm_mul_ps(a, b);
}
inline __m128 reversed(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// First stage, even power: one group of four.
template <typename T> inline void firstStage4(T& x0, T& x1, T& x2, T& x3)
{
    const T a = sub(x0, x1), b = add(x0, x1), c = sub(x2, x3), d = add(x2, x3);
    x0 = add(b, d);
    x1 = add(a, c);
    x2 = sub(b, d);
    x3 = sub(a, c);
}

// First stage, odd power: one group of eight.
template <typename T> inline void firstStage8(T* y, T rt)
{
    const T u0 = add(y[0], y[1]), u1 = sub(y[0], y[1]), u2 = add(y[2], y[3]), u3 = sub(y[2], y[3]);
    const T u4 = add(y[4], y[5]), d4 = mul(sub(y[4], y[5]), rt);
    const T u6 = add(y[6], y[7]), d6 = mul(sub(y[6], y[7]), rt);
    const T s20 = add(u2, u0), s46 = add(u4, u6), d02 = sub(u0, u2), d46 = sub(u4, u6);
    const T s31 = add(u3, u1), d13 = sub(u1, u3);
    y[0] = add(s20, s46);
    y[4] = sub(s20, s46);
    y[2] = add(d02, d46);
    y[6] = sub(d02, d46);
    y[1] = add(s31, d4);
    y[5] = sub(s31, d4);
    y[3] = add(d13, d6);
    y[7] = sub(d13, d6);
}

// Radix-4 stage, j = 0: x0..x3 = x[i], x[i+q], x[i+2q], x[i+3q].
template <typename T> inline void butterflyZero(T& x0, T& x1, T& x2, T& x3)
{
    const T a = sub(x0, x1), b = add(x0, x1);
    const T cpd = add(x2, x3), cmd = sub(x2, x3);
    x0 = add(cpd, b);
    x2 = sub(b, cpd);
    x1 = add(cmd, a);
    x3 = sub(a, cmd);
}

// Radix-4 stage, j = q/2: x0..x3 = x[i+h], x[i+q+h], x[i+2q+h], x[i+3q+h].
template <typename T> inline void butterflyHalf(T& x0, T& x1, T& x2, T& x3, T rt)
{
    const T e = x0, f = x1, g = mul(x2, rt), k = mul(x3, rt);
    const T epf = add(e, f), emf = sub(e, f);
    x0 = add(epf, g);
    x2 = sub(epf, g);
    x1 = add(emf, k);
    x3 = sub(emf, k);
}

// Radix-4 stage, 0 < j < q/2: A = x[i+j], B = x[i+q-j], P = x[i+q+j], Q = x[i+2q-j],
// R = x[i+2q+j], S = x[i+3q-j], T = x[i+3q+j], U = x[i+4q-j], each updated in place.
template <typename V>
inline void butterflyGeneral(V& A, V& B, V& P, V& Q, V& R, V& S, V& T, V& U, V c1, V s1, V c2, V s2, V c3,
                             V s3)
{
    const V m = add(mul(s2, Q), mul(c2, P)), n = sub(mul(P, s2), mul(Q, c2));
    const V u = add(mul(s1, S), mul(c1, R)), v = sub(mul(R, s1), mul(S, c1));
    const V w = add(mul(s3, U), mul(c3, T)), z = sub(mul(T, s3), mul(U, c3));
    const V apm = add(A, m), amm = sub(A, m), bmn = sub(B, n), bpn = add(B, n);
    const V wpu = add(w, u), vmz = sub(v, z), zpv = add(z, v), umw = sub(u, w);
    A = add(apm, wpu); // x[i+j]
    R = sub(apm, wpu); // x[i+2q+j]
    P = sub(amm, vmz); // x[i+q+j]
    T = add(amm, vmz); // x[i+3q+j]
    Q = add(bmn, zpv); // x[i+2q-j]
    U = sub(bmn, zpv); // x[i+4q-j]
    B = add(bpn, umw); // x[i+q-j]
    S = sub(bpn, umw); // x[i+3q-j]
}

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

template <int K> struct Tile
{
    static constexpr int n = 1 << K;
    // rev[i] = i with its K bits reversed.
    int rev[n];
    constexpr Tile() : rev()
    {
        for (int i = 0; i < n; ++i)
        {
            int r = 0;
            for (int b = 0; b < K; ++b)
                r = (r << 1) | ((i >> b) & 1);
            rev[i] = r;
        }
    }
};

// The stages that run inside one tile column set: z[0 .. 2^K - 1] are positions of four
// runs (one per lane). rows holds the broadcast twiddle rows of the radix-4 stage, if any.
inline void tileStages(std::integral_constant<int, 3>, __m128* z, const __m128*, __m128 rt)
{
    firstStage8(z, rt);
}

inline void tileStages(std::integral_constant<int, 4>, __m128* z, const __m128* rows, __m128 rt)
{
    for (int g = 0; g < 16; g += 4)
        firstStage4(z[g], z[g + 1], z[g + 2], z[g + 3]);
    // Radix-4 stage q = 4 (one block of 16): j = 0, j = h = 2, j = 1.
    butterflyZero(z[0], z[4], z[8], z[12]);
    butterflyHalf(z[2], z[6], z[10], z[14], rt);
    butterflyGeneral(z[1], z[3], z[5], z[7], z[9], z[11], z[13], z[15], rows[0], rows[1], rows[2], rows[3],
                     rows[4], rows[5]);
}

inline void tileStages(std::integral_constant<int, 5>, __m128* z, const __m128* rows, __m128 rt)
{
    for (int g = 0; g < 32; g += 8)
        firstStage8(z + g, rt);
    // Radix-4 stage q = 8 (one block of 32): j = 0, j = h = 4, j = 1 .. 3.
    butterflyZero(z[0], z[8], z[16], z[24]);
    butterflyHalf(z[4], z[12], z[20], z[28], rt);
    for (int j = 1; j < 4; ++j)
    {
        const __m128* r = rows + 6 * (j - 1);
        butterflyGeneral(z[j], z[8 - j], z[8 + j], z[16 - j], z[16 + j], z[24 - j], z[24 + j], z[32 - j],
                         r[0], r[1], r[2], r[3], r[4], r[5]);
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
        tileStages(std::integral_constant<int, K>(), z, rows, rt);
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

// One radix-4 stage (q >= 8) across j: tw (16-byte aligned) holds the stage's q/8 groups of
// six vectors.
void radix4StageVector(float* x, int length, int q, const float* tw)
{
    const int h = q / 2;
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
        for (int j = 4; j < h; j += 4, t += 24)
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
        butterflyHalf(x0[h], x1[h], x2[h], x3[h], kRoot2);
    }
}

#endif // DRAVEL_HARTLEY_SSE2
} // namespace

HartleyTransform::HartleyTransform(int length) : size(length)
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

    int rowOffset = 0; // row index of the stage's j = 1 within twiddles
    for (int q = 1 << (oddPower + 2); q <= size / 4; q *= 4)
    {
        if (q >= firstVectorQ)
        {
            for (int g = 0; g < q / 8; ++g)
                for (int component = 0; component < 6; ++component)
                    for (int lane = 0; lane < 4; ++lane)
                    {
                        const int j = 4 * g + lane;
                        vectorTwiddles.push_back(
                            j == 0 ? 0.0f
                                   : twiddles[static_cast<std::size_t>(6 * (rowOffset + j - 1) + component)]);
                    }
        }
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
        performVector(x);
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

void HartleyTransform::performVector(float* x) const
{
#if DRAVEL_HARTLEY_SSE2
    const __m128 rt = _mm_set1_ps(kRoot2);
    // Broadcast rows of the radix-4 stage that runs inside the tiles (the first radix-4 stage).
    __m128 rows[18];
    const int tileRows = tileBits == 4 ? 1 : (tileBits == 5 ? 3 : 0);
    for (int k = 0; k < 6 * tileRows; ++k)
        rows[k] = _mm_set1_ps(twiddles[static_cast<std::size_t>(k)]);

    if (tileBits == 4)
        bitReverseFirstStages<4>(x, power, tilePairs.data(), tilePairs.size(), rows, rt);
    else if (tileBits == 5)
        bitReverseFirstStages<5>(x, power, tilePairs.data(), tilePairs.size(), rows, rt);
    else
        bitReverseFirstStages<3>(x, power, tilePairs.data(), tilePairs.size(), rows, rt);

    const float* tw = vectorTwiddles.data();
    for (int q = firstVectorQ; q <= size / 4; q *= 4)
    {
        radix4StageVector(x, size, q, tw);
        tw += 24 * (q / 8);
    }
#else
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
