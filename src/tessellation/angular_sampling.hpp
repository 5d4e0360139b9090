#pragma once

// Angles of the shapes swept around the z axis, sampled in single precision so that rings close bit
// for bit and end walls meet the last segment exactly.

#include "tessellation/vector3.hpp"

#include <cstdint>
#include <vector>

namespace quarvel::tessellation {

inline constexpr float kTwoPiF = 6.2831855f;  // 2 pi rounded to single precision

// The sweep from `start` over `delta` radians in `segments` equal steps. A negative delta is the same
// sweep walked backwards; it is turned around so that faces keep facing outward.
struct Sweep {
    float start = 0;
    float delta = 0;
    std::int32_t segments = 3;
    bool fullTurn = false;  // the ring closes on itself: no end walls, last sample = first sample

    Sweep(double phiStart, double phiDelta, std::int32_t segmentCount) noexcept;

    // Sample k before the closing of a full turn: (delta * k) / segments + start.
    [[nodiscard]] float rawAngle(std::int64_t k) const noexcept;
};

// Segments of a full circle from a requested count: at least 3.
inline std::int32_t circleSegments(std::int32_t requested) noexcept { return requested > 3 ? requested : 3; }

// Cosines and sines of the samples 0 ... segments; on a full turn the last equals the first exactly.
struct RingSamples {
    std::vector<float> cos;
    std::vector<float> sin;

    explicit RingSamples(const Sweep& sweep);
    explicit RingSamples(std::vector<float> angles);

    [[nodiscard]] std::size_t segments() const noexcept { return cos.size() - 1; }

    // P(r, a_k, z) = (cos a_k * r, sin a_k * r, z).
    [[nodiscard]] Vec3 point(std::size_t k, float r, float z) const noexcept { return {cos[k] * r, sin[k] * r, z}; }
    // R(a_k) scaled by `radial`, with `axial` as z: the normal of a surface of revolution.
    [[nodiscard]] Vec3 normal(std::size_t k, float radial, float axial) const noexcept {
        return {cos[k] * radial, sin[k] * radial, axial};
    }
};

}  // namespace quarvel::tessellation
