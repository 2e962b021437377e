#pragma once

// The arithmetic of HartleyTransform, written once as templates over float, __m128 and (in a
// translation unit built with AVX) __m256, so that the scalar, four-lane and eight-lane schedules
// share one description and give every element the same operations in the same order.
//
// Everything here has internal linkage on purpose: the AVX translation unit compiles these
// functions with AVX encodings, and a shared (inline, external) definition could let the linker
// hand that copy to code that runs on a processor without AVX.

#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace
{
constexpr float kRoot2 = 1.4142135f;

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
#if defined(__SSE2__) || defined(_M_X64)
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
#endif
#if defined(__AVX__)
inline __m256 add(__m256 a, __m256 b)
{
    return _mm256_add_ps(a, b);
}
inline __m256 sub(__m256 a, __m256 b)
{
    return _mm256_sub_ps(a, b);
}
inline __m256 mul(__m256 a, __m256 b)
{
    return _mm256_mul_ps(a, b);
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

// The stages that run inside one tile column set: z[0 .. 2^K - 1] are positions of one run per
// lane. rows holds the broadcast twiddle rows of the radix-4 stage, if any. EdgeRows: only
// z[0], z[1] and z[2^K - 1] may be non-zero, every other z is +0; the first-stage groups that
// then hold only +0 are skipped, since they would turn +0 into +0 again (a sum, difference or
// positive multiple of +0 and +0 is +0).
template <bool EdgeRows, typename V>
inline void tileStages(std::integral_constant<int, 3>, V* z, const V*, V rt)
{
    firstStage8(z, rt);
}

template <bool EdgeRows, typename V>
inline void tileStages(std::integral_constant<int, 4>, V* z, const V* rows, V rt)
{
    for (int g = 0; g < 16; g += 4)
        if (!EdgeRows || g == 0 || g == 12)
            firstStage4(z[g], z[g + 1], z[g + 2], z[g + 3]);
    // Radix-4 stage q = 4 (one block of 16): j = 0, j = h = 2, j = 1.
    butterflyZero(z[0], z[4], z[8], z[12]);
    butterflyHalf(z[2], z[6], z[10], z[14], rt);
    butterflyGeneral(z[1], z[3], z[5], z[7], z[9], z[11], z[13], z[15], rows[0], rows[1], rows[2], rows[3],
                     rows[4], rows[5]);
}

template <bool EdgeRows, typename V>
inline void tileStages(std::integral_constant<int, 5>, V* z, const V* rows, V rt)
{
    for (int g = 0; g < 32; g += 8)
        if (!EdgeRows || g == 0 || g == 24)
            firstStage8(z + g, rt);
    // Radix-4 stage q = 8 (one block of 32): j = 0, j = h = 4, j = 1 .. 3.
    butterflyZero(z[0], z[8], z[16], z[24]);
    butterflyHalf(z[4], z[12], z[20], z[28], rt);
    for (int j = 1; j < 4; ++j)
    {
        const V* r = rows + 6 * (j - 1);
        butterflyGeneral(z[j], z[8 - j], z[8 + j], z[16 - j], z[16 + j], z[24 - j], z[24 + j], z[32 - j],
                         r[0], r[1], r[2], r[3], r[4], r[5]);
    }
}
} // namespace
