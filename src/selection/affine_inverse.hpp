#pragma once

#include "ir/transform.hpp"

namespace quarvel::selection {

// Inverse of an affine placement: the upper-left 3x3 block inverted through its determinant, the
// translation mapped back through it, bottom row 0, 0, 0, 1. Elements 3, 7, 11 and 15 are not read.
// A singular block gives non-finite values.
[[nodiscard]] ir::Transform invertAffine(const ir::Transform& m) noexcept;

}  // namespace quarvel::selection
