#pragma once

// Shape parameters are doubles; meshes are computed in single precision from their float values.

#include <cfloat>
#include <limits>

namespace quarvel::tessellation {

// Values beyond the float range become infinities (a plain conversion would be undefined there); the
// tessellator refuses meshes with non-finite coordinates afterwards.
inline float toFloat(double value) noexcept {
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace quarvel::tessellation
