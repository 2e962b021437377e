#pragma once

#include <cstdint>
#include <vector>

// In-place radix-4 fast discrete Hartley transform of real single-precision arrays:
// H[k] = sum_n x[n] (cos(2 pi n k / L) + sin(2 pi n k / L)), unscaled, so applying it twice
// returns L times the input. The engine uses it both for analysis and for resynthesis.
class HartleyTransform
{
public:
    // Builds the plan for a length L that is a power of two from 4 to 16384: all trigonometry
    // and the bit-reversal search happen here. Allocates: not real-time safe.
    explicit HartleyTransform(int size);

    // Transforms x[0 .. length-1] in place; length must equal the plan's size.
    // Additions, multiplications and swaps only: real-time safe, any thread.
    void perform(float* x, int length) const;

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
};
