#pragma once

// The 13 solid shape kinds of the semantic scene. The order of the variant's alternatives is part of
// the system's vocabulary (binary shape type, visitors, hashing).

#include "ir/transform.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quarvel::ir::semantic {

inline constexpr double kFullTurn = 6.283185307179586;

// Lengths named d... are half-lengths; angles are radians.
struct Box {
    double dx = 0, dy = 0, dz = 0;
};
struct Tube {
    double rMin = 0, rMax = 0, dz = 0, phiStart = 0, phiDelta = kFullTurn;
};
struct Cone {
    double rMin1 = 0, rMax1 = 0, rMin2 = 0, rMax2 = 0, dz = 0, phiStart = 0, phiDelta = kFullTurn;
};
struct Trd {
    double dx1 = 0, dx2 = 0, dy1 = 0, dy2 = 0, dz = 0;
};
struct Para {
    double dx = 0, dy = 0, dz = 0, alpha = 0, theta = 0, phi = 0;
};
struct ZSection {
    double z = 0, rMin = 0, rMax = 0;
};
struct Pcon {
    double phiStart = 0, phiDelta = kFullTurn;
    std::vector<ZSection> sections;
};
struct Pgon {
    double phiStart = 0, phiDelta = kFullTurn;
    std::int32_t nSides = 0;
    std::vector<ZSection> sections;
};
struct Torus {
    double rMin = 0, rMax = 0, rTor = 0, phiStart = 0, phiDelta = kFullTurn;
};
struct Triangle {
    std::array<double, 9> vertices{};  // x, y, z of each vertex in turn
};
struct Tessellated {
    std::vector<Triangle> triangles;
};
// Union, Intersection and Subtraction (left minus right) share one layout; the tag keeps them apart.
template <int Tag>
struct BooleanShape {
    std::uint64_t left = 0;   // shape id
    std::uint64_t right = 0;  // shape id
    Transform rightTransform = identityTransform();
};
using Union = BooleanShape<0>;
using Intersection = BooleanShape<1>;
using Subtraction = BooleanShape<2>;
struct Unknown {
    std::string originalType;
};

using ShapeParams =
    std::variant<Box, Tube, Cone, Trd, Para, Pcon, Pgon, Torus, Tessellated, Union, Intersection, Subtraction, Unknown>;

// Kind indices, in variant order.
enum class ShapeKind : std::uint8_t {
    Box, Tube, Cone, Trd, Para, Pcon, Pgon, Torus, Tessellated, Union, Intersection, Subtraction, Unknown
};

inline ShapeKind shapeKind(const ShapeParams& p) noexcept { return static_cast<ShapeKind>(p.index()); }

// Bit-exact equality: 0.0 and -0.0 differ, NaNs with the same bits are equal.
bool shapeParamsEqual(const ShapeParams& a, const ShapeParams& b) noexcept;

// 64-bit hash consistent with shapeParamsEqual.
std::uint64_t hashShapeParams(const ShapeParams& p) noexcept;

// The combining step of the scene's hashes: seed ^ (v + 0x9e3779b9 + (seed << 6) + (seed >> 2)).
std::uint64_t hashCombine(std::uint64_t seed, std::uint64_t v) noexcept;

// Seed 0, then the bit patterns of all 16 elements in storage order.
std::uint64_t hashTransform(const Transform& t) noexcept;

struct ShapeParamsHash {
    std::uint64_t operator()(const ShapeParams& p) const noexcept { return hashShapeParams(p); }
};
struct ShapeParamsEqual {
    bool operator()(const ShapeParams& a, const ShapeParams& b) const noexcept { return shapeParamsEqual(a, b); }
};

}  // namespace quarvel::ir::semantic
