/*
 * Supplies the geometry behind the wedge cut: axis-aligned boxes of shapes, the angle a box covers
 * around the z axis, matrix inversion and plane keys. A shape's box is found in its own frame by
 * ShapeBoundsCache, carried into the world by transformBounds, and its x and y limits then go to
 * angularSpan. Boxes may be larger than the shape but are meant to enclose it, so a caller can
 * judge a node without meshing it. The cache is the one piece of state; a remembered box holds
 * only while its shape stays unchanged.
 */
#include "tessellation/wedge_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

// One non-finite limit discards the whole box, so overflow in a caller's arithmetic ends here as a
// default Bounds and not as an infinite box.
Bounds makeBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const Bounds b{{x0, y0, z0}, {x1, y1, z1}, true};
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i])) return Bounds{};
    }
    return b;
}

Bounds centred(double hx, double hy, double hz) { return makeBox(-hx, -hy, -hz, hx, hy, hz); }

// The z planes of a polycone: radius `radialFactor` times the largest outer radius, z from the lowest
// plane to the highest.
Bounds sectionBounds(const std::vector<sem::ZSection>& sections, double radialFactor) {
    if (sections.empty()) return Bounds{};
    double r = 0;
    double zLow = sections.front().z;
    double zHigh = sections.front().z;
    for (const auto& s : sections) {
        // Tested by hand because std::max(r, NaN) returns r: a NaN radius would otherwise vanish
        // without trace and leave a box that looks valid.
        if (!std::isfinite(s.rMax) || !std::isfinite(s.z)) return Bounds{};
        r = std::max(r, s.rMax);
        zLow = std::min(zLow, s.z);
        zHigh = std::max(zHigh, s.z);
    }
    r *= radialFactor;
    return makeBox(-r, -r, zLow, r, r, zHigh);
}

Bounds triangleBounds(const std::vector<sem::Triangle>& triangles) {
    if (triangles.empty()) return Bounds{};
    std::array<double, 3> lo{triangles.front().vertices[0], triangles.front().vertices[1],
                             triangles.front().vertices[2]};
    std::array<double, 3> hi = lo;
    for (const auto& t : triangles) {
        for (std::size_t k = 0; k < t.vertices.size(); ++k) {
            const double v = t.vertices[k];
            // std::min and std::max would skip a NaN here as well, so makeBox could not notice it
            // afterwards.
            if (!std::isfinite(v)) return Bounds{};
            // Vertices lie flat as x, y, z triples, so k % 3 is the axis: k = 4 is the y of the
            // second vertex.
            lo[k % 3] = std::min(lo[k % 3], v);
            hi[k % 3] = std::max(hi[k % 3], v);
        }
    }
    return makeBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

// Takes its valid flag from `a`, so call it with two valid boxes.
Bounds unionOf(const Bounds& a, const Bounds& b) {
    Bounds u = a;
    for (int i = 0; i < 3; ++i) {
        u.min[i] = std::min(a.min[i], b.min[i]);
        u.max[i] = std::max(a.max[i], b.max[i]);
    }
    return u;
}

std::int64_t roundSaturated(double v) {
    // Casting a double outside the int64 range is undefined, hence the clamping. 2^63 is exact as
    // a double but one too large for the type, so the upper test includes it; -2^63 does fit, so
    // the lower test is strict.
    constexpr double kTop = 9223372036854775808.0;  // 2^63
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= kTop) return std::numeric_limits<std::int64_t>::max();
    if (r < -kTop) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

// Measures a shape and, for booleans, the operands it needs, using an explicit stack in place of
// recursion. Each finished box is remembered, so a shape shared by many nodes or booleans is
// worked out once.
Bounds ShapeBoundsCache::boundsOf(const sem::Scene& scene, std::uint64_t shapeId) {
    if (const auto memo = bounds_.find(shapeId); memo != bounds_.end()) return memo->second;
    if (const auto found = scene.shapes.find(shapeId); found != scene.shapes.end()) {
        // This check has to come first: the loop below has no guard against cycles, and a boolean
        // that led back to itself would push operands for ever. The refusal itself is not stored
        // in bounds_.
        if (const auto operands = operandIds(found->second.params);
            operands && !levels_.withinLimit(scene, operands->left, operands->right)) {
            return Bounds{};
        }
    }
    // Operands before the booleans that use them; the tree is known to be finite and within the limit.
    std::vector<std::uint64_t> stack{shapeId};
    // An id stays on the stack until its box is known, and is popped on the next look. For a union
    // 7 of 3 and 5 the stack goes from 7 to 7, 5, 3; then 3 and 5 are measured and popped, and 7
    // finds both boxes ready.
    while (!stack.empty()) {
        const std::uint64_t id = stack.back();
        if (bounds_.contains(id)) {
            stack.pop_back();
            continue;
        }
        const auto found = scene.shapes.find(id);
        if (found == scene.shapes.end()) {
            // A missing shape gets an entry too, so that a boolean using it can go on and the
            // lookups further down always find something.
            bounds_.insert_or_assign(id, Bounds{});
            continue;
        }
        const auto operands = operandIds(found->second.params);
        if (operands) {
            // An intersection or a subtraction lies within its left operand: the right one is not needed.
            const bool isUnion = sem::shapeKind(found->second.params) == sem::ShapeKind::Union;
            const bool leftKnown = bounds_.contains(operands->left);
            const bool rightKnown = !isUnion || bounds_.contains(operands->right);
            if (!leftKnown || !rightKnown) {
                if (!rightKnown) stack.push_back(operands->right);
                if (!leftKnown) stack.push_back(operands->left);
                continue;
            }
        }
        bounds_.insert_or_assign(id, std::visit(
            [&](const auto& s) -> Bounds {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, sem::Box>) {
                    return centred(s.dx, s.dy, s.dz);
                } else if constexpr (std::is_same_v<T, sem::Tube>) {
                    // The inner radius and the angular range are ignored, so a tube segment gets
                    // the box of the full tube.
                    return centred(s.rMax, s.rMax, s.dz);
                } else if constexpr (std::is_same_v<T, sem::Cone>) {
                    const double r = std::max(s.rMax1, s.rMax2);
                    return centred(r, r, s.dz);
                } else if constexpr (std::is_same_v<T, sem::Trd>) {
                    return centred(std::max(s.dx1, s.dx2), std::max(s.dy1, s.dy2), s.dz);
                } else if constexpr (std::is_same_v<T, sem::Para>) {
                    const double slantZ = s.dz * std::tan(s.theta);
                    // Each shear widens the box by its absolute value, as it may lean either way.
                    // With dx 1, dy 2, dz 3, alpha and theta 45 degrees and phi 0, the half widths
                    // are 1 + 2 + 3 = 6, 2 and 3.
                    return centred(s.dx + std::abs(s.dy * std::tan(s.alpha)) + std::abs(slantZ * std::cos(s.phi)),
                                   s.dy + std::abs(slantZ * std::sin(s.phi)), s.dz);
                } else if constexpr (std::is_same_v<T, sem::Pcon>) {
                    return sectionBounds(s.sections, 1.0);
                } else if constexpr (std::is_same_v<T, sem::Pgon>) {
                    // the outer radius is the apothem: the corners reach further out
                    const double sides = std::max(s.nSides, 3);
                    // Six sides give a factor of about 1.155, three give 2. The clamp to three
                    // keeps the cosine away from zero, which two sides would bring it to.
                    return sectionBounds(s.sections, 1.0 / std::cos(std::numbers::pi / sides));
                } else if constexpr (std::is_same_v<T, sem::Torus>) {
                    const double r = s.rTor + s.rMax;
                    return centred(r, r, s.rMax);
                } else if constexpr (std::is_same_v<T, sem::Tessellated>) {
                    return triangleBounds(s.triangles);
                } else if constexpr (std::is_same_v<T, sem::Union>) {
                    const Bounds left = bounds_.find(s.left)->second;
                    // The left operand is already in the union's frame; only the right one has to
                    // be moved into it.
                    const Bounds right = transformBounds(bounds_.find(s.right)->second, s.rightTransform);
                    // An operand without a box does not spoil the other's. If both lack one, the
                    // right box is returned, still invalid.
                    if (left.valid && right.valid) return unionOf(left, right);
                    return left.valid ? left : right;
                } else if constexpr (std::is_same_v<T, sem::Intersection> || std::is_same_v<T, sem::Subtraction>) {
                    return bounds_.find(s.left)->second;
                } else {
                    return Bounds{};
                }
            },
            found->second.params));
    }
    return bounds_.find(shapeId)->second;
}

// The cache dies with the call, so measuring many shapes this way repeats the work on shared
// operands; keep a ShapeBoundsCache for that.
Bounds shapeBounds(const sem::Scene& scene, std::uint64_t shapeId) {
    ShapeBoundsCache cache;
    return cache.boundsOf(scene, shapeId);
}

// Boxes the eight transformed corners, which stays enclosing under rotation but can grow: a square
// of half width 1 turned 45 degrees about z gets half width 1.414.
Bounds transformBounds(const Bounds& box, const ir::Transform& m) {
    if (!box.valid) return box;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 3> lo{inf, inf, inf};
    std::array<double, 3> hi{-inf, -inf, -inf};
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of `corner` choose max or min per axis: 5 is binary 101, so max x, min y, max
        // z.
        const double x = (corner & 1) ? box.max[0] : box.min[0];
        const double y = (corner & 2) ? box.max[1] : box.min[1];
        const double z = (corner & 4) ? box.max[2] : box.min[2];
        for (int i = 0; i < 3; ++i) {
            const double v = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
            if (!std::isfinite(v)) return Bounds{};
            lo[i] = std::min(lo[i], v);
            hi[i] = std::max(hi[i], v);
        }
    }
    return makeBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

double wrapAngle(double a) {
    const double r = std::fmod(a, sem::kFullTurn);
    // fmod keeps the sign of its argument, so -90 degrees stays negative and becomes 270 here. NaN
    // passes through, which WedgeCutPass::prepare relies on to reject non-finite angles.
    return r < 0 ? r + sem::kFullTurn : r;
}

std::optional<AngularRange> angularSpan(double minX, double minY, double maxX, double maxY) {
    // A rectangle holding or touching the axis has no usable range. Any other is convex and seen
    // under less than half a turn, so its corners alone give the extreme angles.
    if (minX <= 0 && minY <= 0 && maxX >= 0 && maxY >= 0) return std::nullopt;
    std::array<double, 4> a{wrapAngle(std::atan2(minY, minX)), wrapAngle(std::atan2(minY, maxX)),
                            wrapAngle(std::atan2(maxY, minX)), wrapAngle(std::atan2(maxY, maxX))};
    std::sort(a.begin(), a.end());
    // the gap before a[i]; the widest empty arc ends where the covered range starts
    const std::array<double, 4> gaps{a[0] + sem::kFullTurn - a[3], a[1] - a[0], a[2] - a[1], a[3] - a[2]};
    // For x from 1 to 2 and y from -1 to 1 the sorted angles are about 26.6, 45, 315 and 333.4
    // degrees. The widest gap, 270, lies before 315, so the range starts at 315 and is 90 wide,
    // across the zero angle.
    std::size_t widest = 0;
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        if (gaps[i] > gaps[widest]) widest = i;
    }
    return AngularRange{a[widest], sem::kFullTurn - gaps[widest]};
}

// Does not test for a singular matrix: dividing by a zero determinant leaves infinities or NaN,
// which the caller must look for, as cutVolumeFor does.
ir::Transform invertTransform(const ir::Transform& m) {
    // element (row r, column c) is m[4 c + r]; the inverse is the transposed cofactor matrix over the
    // determinant
    std::array<double, 16> cofactor{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            std::array<int, 3> rows{}, cols{};
            for (int k = 0, i = 0, j = 0; k < 4; ++k) {
                if (k != r) rows[i++] = k;
                if (k != c) cols[j++] = k;
            }
            // Element (i, j) of the 3x3 matrix left after striking out row r and column c.
            const auto a = [&](int i, int j) { return m[4 * cols[j] + rows[i]]; };
            const double minor = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                                 a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                                 a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
            cofactor[4 * r + c] = ((r + c) % 2 == 0) ? minor : -minor;
        }
    }
    double det = 0;
    for (int c = 0; c < 4; ++c) det += m[4 * c] * cofactor[c];
    ir::Transform inverse;
    for (int r = 0; r < 4; ++r) {
        // The index looks unchanged, but it does the transposing: cofactor[4 r + c] belongs to row
        // r, column c, while inverse[4 r + c] is row c, column r.
        for (int c = 0; c < 4; ++c) inverse[4 * r + c] = cofactor[4 * r + c] / det;
    }
    return inverse;
}

std::array<std::int64_t, 4> quantizePlane(const std::array<double, 4>& plane, const ir::Transform& m) {
    std::array<double, 4> q{};
    for (int i = 0; i < 4; ++i) {
        // Multiplies by the transpose of m, which carries a world plane into the node's frame
        // without needing the inverse.
        for (int j = 0; j < 4; ++j) q[i] += m[4 * i + j] * plane[j];
    }
    const double normSquared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    // Dividing all four terms by the normal's length makes keys independent of the node's scale; a
    // zero normal is left as it is.
    if (normSquared > 0) {
        const double norm = std::sqrt(normSquared);
        for (double& v : q) v /= norm;
    }
    // Rounding absorbs floating-point noise between like placements. For the plane (0,1,0,0) and
    // an unrotated node at y = 5, q is (0,1,0,5) and the key part 0, 1000000, 0, 5000.
    return {roundSaturated(1e6 * q[0]), roundSaturated(1e6 * q[1]), roundSaturated(1e6 * q[2]),
            roundSaturated(1e3 * q[3])};
}

}  // namespace quarvel::tessellation
