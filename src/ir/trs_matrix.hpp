#pragma once

// Node matrices as glTF holds them: a translation, a rotation and a scale along the node's own axes,
// which a reader takes apart again. A placement read from a scene carries rounding (rotations given to
// twelve digits, products of many of them, single precision) and may carry worse, a shear: the matrix
// written is the nearest rotation times a scale, made exact in double precision before it is rounded to
// single.

#include "ir/transform.hpp"

#include <array>

namespace quarvel::ir {

// How far the axes of the upper 3x3 block are from square: the largest |cosine| of the angle between
// two of its columns; 1 when a column is zero or not finite.
double axisSkew(const Transform& m) noexcept;

// Skews up to this are rounding; beyond it the block is not a rotation and a scale.
inline constexpr double kRoundingSkew = 1e-4;

// Whether the block is a rotation and a scale up to rounding (axisSkew within kRoundingSkew); cheap
// enough to ask of every node.
bool holdsRotationAndScale(const Transform& m) noexcept;

// `m` as translation x rotation x scale, in single precision, with the last row 0 0 0 1. The rotation
// is the one nearest to the block's axes: the orthogonal factor of the polar decomposition of its columns
// made unit (a rotation, or a rotation and a reflection); each scale is the block's column along its
// axis. A degenerate block (a zero,
// non-finite or coplanar column) keeps the axes it has, completed to a rotation, and no scale is
// written below a millionth of the largest, so that the matrix stays invertible. A non-finite
// translation is written as 0; values beyond single precision as its largest.
std::array<float, 16> trsMatrix(const Transform& m) noexcept;

}  // namespace quarvel::ir
