#pragma once

// Geometry of the wedge cutaway: axis-aligned boxes of shapes, their extent around the z axis, and
// the wedge's boundary planes seen from a node's own frame.

#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/boolean_depth.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quarvel::tessellation {

// Axis-aligned box. An invalid box has all six values zero. A box with a non-finite coordinate is
// never valid: it cannot be placed relative to the wedge, and it would blow up the cutting solid.
struct Bounds {
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    bool valid = false;
};

// Local boxes of shapes by id, each computed once, with an explicit stack however deep booleans nest: a
// shape used many times (a union of a shape with itself, nested many times) costs one visit. A boolean
// that the kernel bridge refuses (nested deeper than kMaxBooleanDepth, or leading back to itself) has no
// box. Shapes must not change while a cache is in use.
class ShapeBoundsCache {
public:
    // Invalid when the id names no shape. A shape variant without a value throws std::bad_variant_access.
    Bounds boundsOf(const ir::semantic::Scene& scene, std::uint64_t shapeId);

private:
    DenseMap<std::uint64_t, Bounds> bounds_;
    BooleanLevels levels_;
};

// One-off box of a shape (see ShapeBoundsCache).
Bounds shapeBounds(const ir::semantic::Scene& scene, std::uint64_t shapeId);

// The box spanning the eight corners mapped by `m` (its bottom row is not read); invalid stays invalid.
Bounds transformBounds(const Bounds& box, const ir::Transform& m);

// Angular range around the z axis covered by a box's x/y rectangle: counter-clockwise from `start`
// (in [0, 2 pi)) over `width`.
struct AngularRange {
    double start = 0;
    double width = 0;
};

// None when the rectangle touches or contains the z axis.
std::optional<AngularRange> angularSpan(double minX, double minY, double maxX, double maxY);

// The angle reduced into [0, 2 pi) (a tiny negative angle rounds to 2 pi itself).
double wrapAngle(double a);

// General 4x4 inverse by cofactors; a singular matrix gives non-finite elements.
ir::Transform invertTransform(const ir::Transform& m);

// The plane p = (a, b, c, d) in the frame that `m` maps into the plane's frame (q = m^T p), normalised
// on its normal and quantised: the normal in millionths, the offset in thousandths of a length unit.
// Values beyond the 64-bit range saturate.
std::array<std::int64_t, 4> quantizePlane(const std::array<double, 4>& plane, const ir::Transform& m);

}  // namespace quarvel::tessellation
