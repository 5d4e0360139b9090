#pragma once

// Geometric checks of generated meshes: closed and consistently wound surfaces, enclosed volume, unit
// outward normals and bounds. Faces never share vertices, so closedness is judged after joining
// vertices whose positions are equal.

#include "tessellation/kernel/solid.hpp"
#include "tessellation/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace quarvel::test {

using Position = std::array<float, 3>;

inline Position positionAt(const tessellation::Mesh& mesh, std::uint32_t index) {
    Position p = mesh.vertices.at(index).position;
    for (float& x : p) x = x + 0.0f;  // -0 and +0 are the same point
    return p;
}

// Every edge of a non-degenerate triangle is met exactly once in each direction: the surface is closed,
// has no T-junctions and is wound the same way throughout.
inline testing::AssertionResult isClosedAndConsistent(const tessellation::Mesh& mesh) {
    if (mesh.indices.size() % 3 != 0) return testing::AssertionFailure() << "index count not a multiple of 3";
    std::map<Position, std::uint32_t> ids;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        std::array<std::uint32_t, 3> w{};
        for (int k = 0; k < 3; ++k) {
            w[k] = ids.emplace(positionAt(mesh, mesh.indices[t + k]), static_cast<std::uint32_t>(ids.size()))
                       .first->second;
        }
        if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) continue;  // no area, no edges of its own
        for (int k = 0; k < 3; ++k) ++directed[{w[k], w[(k + 1) % 3]}];
    }
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        const int reverse = back == directed.end() ? 0 : back->second;
        if (count != 1 || reverse != 1) {
            std::ostringstream out;
            Position a{}, b{};
            for (const auto& [p, id] : ids) {
                if (id == edge.first) a = p;
                if (id == edge.second) b = p;
            }
            out << "edge (" << a[0] << ", " << a[1] << ", " << a[2] << ") -> (" << b[0] << ", " << b[1] << ", " << b[2]
                << ") used " << count << " times, reversed " << reverse << " times";
            return testing::AssertionFailure() << out.str();
        }
    }
    return testing::AssertionSuccess();
}

// Every edge is met as often in one direction as in the other once equal positions are joined: a closed,
// consistently wound surface, also where it touches itself (more than two triangles at an edge).
inline testing::AssertionResult isClosedAfterWelding(const tessellation::Mesh& mesh) {
    std::map<Position, std::uint32_t> ids;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> balance;  // uses from the smaller id minus uses back
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        std::array<std::uint32_t, 3> w{};
        for (int k = 0; k < 3; ++k) {
            w[k] = ids.emplace(positionAt(mesh, mesh.indices[t + k]), static_cast<std::uint32_t>(ids.size())).first->second;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = w[k], b = w[(k + 1) % 3];
            balance[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
        }
    }
    for (const auto& [edge, count] : balance) {
        if (count != 0) return testing::AssertionFailure() << "an edge is met " << count << " more times one way than back";
    }
    return testing::AssertionSuccess();
}

// No triangle's corners lie on one line (coincident corners included), judged exactly.
inline testing::AssertionResult hasNoFlatTriangles(const tessellation::Mesh& mesh) {
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Position a = positionAt(mesh, mesh.indices[t]), b = positionAt(mesh, mesh.indices[t + 1]),
                       c = positionAt(mesh, mesh.indices[t + 2]);
        if (tessellation::kernel::collinear(a, b, c)) {
            return testing::AssertionFailure() << "triangle " << t / 3 << " (" << a[0] << ", " << a[1] << ", " << a[2] << ") ("
                                               << b[0] << ", " << b[1] << ", " << b[2] << ") (" << c[0] << ", " << c[1] << ", "
                                               << c[2] << ") has no area";
        }
    }
    return testing::AssertionSuccess();
}

// Positive for a closed surface wound counter-clockwise seen from outside.
inline double signedVolume(const tessellation::Mesh& mesh) {
    double sum = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Position a = positionAt(mesh, mesh.indices[t]), b = positionAt(mesh, mesh.indices[t + 1]),
                       c = positionAt(mesh, mesh.indices[t + 2]);
        sum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
               double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
               double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return sum / 6;
}

// Every normal has unit length, and every corner normal of a triangle with area points to the side its
// winding faces (for smooth surfaces within the angle one segment spans).
inline testing::AssertionResult hasUnitOutwardNormals(const tessellation::Mesh& mesh) {
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const auto& n = mesh.vertices[i].normal;
        const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        if (!(std::fabs(length - 1) < 1e-5)) {
            return testing::AssertionFailure() << "vertex " << i << " normal length " << length;
        }
    }
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Position a = positionAt(mesh, mesh.indices[t]), b = positionAt(mesh, mesh.indices[t + 1]),
                       c = positionAt(mesh, mesh.indices[t + 2]);
        const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
        const double vx = double(c[0]) - a[0], vy = double(c[1]) - a[1], vz = double(c[2]) - a[2];
        const double fx = uy * vz - uz * vy, fy = uz * vx - ux * vz, fz = ux * vy - uy * vx;
        const double area2 = std::sqrt(fx * fx + fy * fy + fz * fz);
        const double wx = double(c[0]) - b[0], wy = double(c[1]) - b[1], wz = double(c[2]) - b[2];
        const double longest2 =
            std::max({ux * ux + uy * uy + uz * uz, vx * vx + vy * vy + vz * vz, wx * wx + wy * wy + wz * wz});
        if (area2 <= 1e-6 * longest2) continue;  // a sliver: its direction is rounding noise
        for (int k = 0; k < 3; ++k) {
            const auto& n = mesh.vertices[mesh.indices[t + k]].normal;
            if (!((fx * n[0] + fy * n[1] + fz * n[2]) / area2 > 0)) {
                return testing::AssertionFailure()
                       << "triangle " << t / 3 << " corner " << k << " normal (" << n[0] << ", " << n[1] << ", " << n[2]
                       << ") against its face (" << fx / area2 << ", " << fy / area2 << ", " << fz / area2 << ")";
            }
        }
    }
    return testing::AssertionSuccess();
}

// A solid as it is written: closed once equal positions are joined, every triangle with an area, and a
// positive volume.
inline testing::AssertionResult isSolidAfterWelding(const tessellation::Mesh& mesh) {
    if (auto closed = isClosedAfterWelding(mesh); !closed) return closed;
    if (auto flat = hasNoFlatTriangles(mesh); !flat) return flat;
    if (const double v = signedVolume(mesh); !(v > 0)) return testing::AssertionFailure() << "volume " << v;
    return testing::AssertionSuccess();
}

// The kernel's check of a written mesh (see kernel::singlePrecisionStatus) on the mesh's positions.
inline tessellation::kernel::SolidStatus writtenMeshStatus(const std::vector<ir::render::Vertex>& vertices,
                                                           const std::vector<std::uint32_t>& indices) {
    tessellation::kernel::MeshRecord record;
    record.vertProperties.reserve(3 * vertices.size());
    for (const auto& v : vertices) record.vertProperties.insert(record.vertProperties.end(), v.position.begin(), v.position.end());
    record.triVerts = indices;
    return tessellation::kernel::singlePrecisionStatus(record);
}

struct Bounds {
    Position min{};
    Position max{};
};

inline Bounds boundsOf(const tessellation::Mesh& mesh) {
    Bounds b{mesh.vertices.at(0).position, mesh.vertices.at(0).position};
    for (const auto& v : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            b.min[k] = std::min(b.min[k], v.position[k]);
            b.max[k] = std::max(b.max[k], v.position[k]);
        }
    }
    return b;
}

}  // namespace quarvel::test
