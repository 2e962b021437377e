#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// In-place radix-4 fast discrete Hartley transform of real single-precision arrays:
// H[k] = sum_n x[n] (cos(2 pi n k / L) + sin(2 pi n k / L)), unscaled, so applying it twice
// returns L times the input. The engine uses it both for analysis and for resynthesis.
class HartleyTransform
{
public:
    // Builds the plan for a length L that is a power of two from 4 to 16384: all trigonometry
    // and the bit-reversal search happen here. Where the processor supports AVX the plan runs
    // eight lanes wide, unless allowAvx is false (SSE2, four lanes); the results are the same bit
    // for bit either way. Allocates: not real-time safe.
    explicit HartleyTransform(int size, bool allowAvx = true);

    // Transforms x[0 .. length-1] in place; length must equal the plan's size.
    // Additions, multiplications and swaps only: real-time safe, any thread (no heap; about 5 KB
    // of stack).
    void perform(float* x, int length) const;

    // As perform, but only the elements that bins 0 .. bins-1 read come out: x[0 .. bins-1],
    // x[L/2] and x[L - bins + 1 .. L - 1], bit for bit as perform gives them; every other element
    // is left unspecified (1 <= bins <= L/2). The last stages skip the butterflies that feed none
    // of them. Real-time safe, any thread (about 5 KB of stack).
    void performFirstBins(float* x, int length, int bins) const;

    // The transform, in place, of a spectrum whose only non-zero elements are those bins
    // 0 .. bins-1 occupy: x[0 .. bins-1], x[L/2] and x[L - bins + 1 .. L - 1] (length = the plan's
    // size, 1 <= bins <= L/2). Only those are read; the result is bit for bit what perform gives
    // when every other element is +0. The bit reversal then gathers just those inputs and skips
    // the first-stage groups that hold only +0. Real-time safe, any thread (about 5 KB of stack).
    void performFromFirstBins(float* x, int length, int bins) const;

    // True when perform runs the AVX passes. Any thread.
    bool usesAvx() const
    {
        return useAvx;
    }

    // Reverses x[L/2 + 1 .. L - 1] in place (swaps x[L/2 + m] and x[L - m], m = 1 .. L/4 - 1).
    // After perform this turns bin k into the pair (x[k], x[L/2 + k]) = (1 + i) X[k]; applied
    // to a spectrum in that layout it prepares it for the inverse transform. Real-time safe.
    static void reverseUpperHalf(float* x, int length);

    // For every radix-4 stage after the first, rows of (c1, s1, c2, s2, c3, s3) for
    // j = 1 .. q/2 - 1.
    std::vector<float> twiddles;
    // Transpositions (i, j), j < i, realising the bit-reversal permutation, in increasing i.
    std::vector<std::int16_t> swapPairs;
    int numSwaps = 0;
    int size = 0;
    int oddPower = 0;

private:
    // 32-byte aligned storage, so the vector twiddles can be aligned SSE and AVX loads.
    template <typename T> struct AlignedAllocator
    {
        using value_type = T;
        AlignedAllocator() = default;
        template <typename U> AlignedAllocator(const AlignedAllocator<U>&) noexcept {}
        T* allocate(std::size_t n)
        {
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32)));
        }
        void deallocate(T* p, std::size_t) noexcept
        {
            ::operator delete(p, std::align_val_t(32));
        }
        template <typename U> bool operator==(const AlignedAllocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U> bool operator!=(const AlignedAllocator<U>&) const noexcept
        {
            return false;
        }
    };

    // The SIMD schedule (see HartleyTransform.cpp). It reorders data movement only: every
    // output element gets the same operations in the same order as the literal algorithm, so
    // results are bit-identical to it. Lengths too short for the schedule use the literal path.
    // performVector runs only the butterflies j < count of the stages after the tiles; with edges
    // it takes its input from the tiles' first and last rows (edges) and x[L/2] (half) alone.
    void performScalar(float* x) const;
    void performVector(float* x, int count, const float* edges, float half) const;

    int power = 0;        // log2(size)
    int tileBits = 0;     // K: bit reversal + first stages run on 2^K x 2^K tiles; 0 = literal path
    int firstVectorQ = 0; // quarter length of the first stage run across j (vectorised per block)
    bool useAvx = false;
    // Tile pairs (M, reverse(M)) of the middle index bits, M <= reverse(M).
    std::vector<std::int32_t> tilePairs;
    // Twiddles of the stages run across j, regrouped four j at a time: per stage a head group
    // (lanes j = 0..3, lane 0 unused and zero) followed by groups for j = 4, 8, .. q/2 - 4, each
    // group six vectors c1, s1, c2, s2, c3, s3 of four lanes.
    std::vector<float, AlignedAllocator<float>> vectorTwiddles;
    // The same for the AVX passes, eight j at a time, for the stages with q >= 16 (AVX plans only).
    std::vector<float, AlignedAllocator<float>> wideTwiddles;
};
