#pragma once

#include <array>

namespace quarvel::ir {

// 4x4 matrix, column-major (element = column * 4 + row); translation in elements 12, 13 and 14.
using Transform = std::array<double, 16>;

inline constexpr Transform identityTransform() noexcept {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// parent x child: column j of the result is `parent` applied to column j of `child`.
Transform composeTransforms(const Transform& parent, const Transform& child) noexcept;

}  // namespace quarvel::ir
