#pragma once

#include <cstddef>
#include <cstdint>

// Eight-lane (AVX) versions of the two passes of HartleyTransform's vector schedule (see
// HartleyTransform.cpp), built in their own translation unit with AVX enabled. HartleyTransform
// calls them only on a processor that supports AVX. Every element gets the same operations in the
// same order as in the four-lane passes, so the results are the same bit for bit. No heap, no
// system call: real-time safe, any thread.
namespace hartleyavx
{

// Bit reversal fused with the first stages, for tiles of 2^tileBits x 2^tileBits (3, 4 or 5), on
// x[0 .. 2^power - 1] in place. pairs: the tile pairs (M, reverse(M)), pairValues numbers in all.
// tileRows: the twiddle rows (c1, s1, c2, s2, c3, s3) of the radix-4 stage run inside the tiles
// (none for 3, one for 4, three for 5).
void bitReverseFirstStages(int tileBits, float* x, int power, const std::int32_t* pairs,
                           std::size_t pairValues, const float* tileRows);

// The same for an input that is +0 except in the tiles' first and last rows and at x[L/2]:
// edges holds x[0 .. stride-1] and then x[L - stride .. L-1] (stride = L / 2^tileBits), half holds
// x[L/2]. x is only written.
void bitReverseFirstStagesFromEdges(int tileBits, float* x, int power, const std::int32_t* pairs,
                                    std::size_t pairValues, const float* tileRows, const float* edges,
                                    float half);

// One radix-4 stage with quarter length q >= 16 over x[0 .. length-1], eight consecutive j per
// vector. Only the butterflies j < count run (count > q/2: all of them; count >= 1). twiddles
// (32-byte aligned): the stage's q/16 groups of six eight-lane vectors c1, s1, c2, s2, c3, s3 for
// j = 8g .. 8g + 7 (lane j = 0 unused).
void radix4Stage(float* x, int length, int q, const float* twiddles, int count);

} // namespace hartleyavx
