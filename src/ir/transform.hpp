#pragma once

#include <array>
#include <cstddef>

namespace quarvel::ir {

// 4x4 matrix, column-major (element = column * 4 + row); translation in elements 12, 13 and 14.
using Transform = std::array<double, 16>;

// The elements of the upper 3x3 block, column by column, and of the translation: the two parts that the
// file forms store of a transform.
inline constexpr std::array<std::size_t, 9> kRotationElements{0, 1, 2, 4, 5, 6, 8, 9, 10};
inline constexpr std::array<std::size_t, 3> kTranslationElements{12, 13, 14};

inline constexpr Transform identityTransform() noexcept {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// parent x child: column j of the result is `parent` applied to column j of `child`.
Transform composeTransforms(const Transform& parent, const Transform& child) noexcept;

}  // namespace quarvel::ir
