#pragma once

#include "core/kernels.h"

#include <array>
#include <cstdint>

// T[s][r]: the output for picture value s and reference value r of one colour plane.
using PairTable = std::array<std::uint8_t, 256 * 256>;

using PairFunction = std::uint8_t (*)(int s, int r, std::int32_t factor, std::int32_t offset);

std::uint8_t PairSubtract(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairAdd(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairDivide(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairMultiply(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairSquare(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairCube(int s, int r, std::int32_t factor, std::int32_t offset);
std::uint8_t PairPower(int s, int r, std::int32_t factor, std::int32_t offset);

void BuildPairTable(
    PairTable& table, PairFunction function, std::int32_t factor, std::int32_t offset);

// The kernel of the batch operations: each colour plane of the result becomes
// T[frame value][reference value]. Missing params fail with NoReference, a frame of another
// size or an empty frame with the common checks' reasons. A 1 x 1 reference is enlarged to the
// frame's size and filled black first (and stays so); a reference of any other wrong size
// fails with ReferenceSize (the run shows the box for it). The result buffer is an output
// only, but it must already have the frame's size (a run seeds it with the first picture).
KernelStatus ApplyPairTable(const ImageBuffer& frame, ImageBuffer& result, KernelParams* params,
    KernelContext* context, PairFunction function);

// ApplyPairTable bound to each pair function: the seven batch kernels.
KernelStatus ApplySubtract(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplyAdd(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplyDivide(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplyMultiply(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplySquare(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplyCube(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
KernelStatus ApplyPower(const ImageBuffer&, ImageBuffer&, KernelParams*, KernelContext*);
