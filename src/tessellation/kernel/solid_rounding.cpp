// Solids in single precision: the rounded surface a writer gets, its repair and its check.
//
// Rounding exact points to floats can join points, flatten thin triangles onto a line and fold slivers
// onto their neighbours. Joining points keeps a closed surface closed (an edge and its reverse move
// together), so what is repaired here is the triangles that lose their area; the check afterwards
// tells whether the surface is still a solid.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <unordered_map>
#include <cmath>
#include <numeric>
#include <utility>

namespace quarvel::tessellation::kernel {

namespace {

using Position = std::array<float, 3>;
using DoubleKernel = CGAL::Exact_predicates_inexact_constructions_kernel;

DoubleKernel::Point_3 pointOf(const Position& p) { return {p[0], p[1], p[2]}; }

bool hasRepeatedCorner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

std::uint64_t edgeKey(Index from, Index to) { return (std::uint64_t{from} << 32) | to; }

// Triangles joined by equal positions: `index` maps each position to the first one equal to it.
std::vector<Index> firstOfEqual(const std::vector<Position>& positions) {
    std::vector<Index> order(positions.size());
    std::iota(order.begin(), order.end(), Index{0});
    const auto key = [&](Index i) {
        const Position& p = positions[i];
        return Position{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};  // -0 and +0 are one point
    };
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        const Position ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
    std::vector<Index> first(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        first[order[i]] = i > 0 && key(order[i]) == key(order[i - 1]) ? first[order[i - 1]] : order[i];
    }
    return first;
}

struct Traced {
    Triangle corners;
    Index source;
};

// Drops pairs of triangles over the same three points wound against each other.
void dropOpposedPairs(std::vector<Traced>& triangles) {
    std::map<Triangle, std::vector<std::size_t>> byCorners;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        Triangle t = triangles[i].corners;
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        byCorners[t].push_back(i);
    }
    std::vector<char> drop(triangles.size(), 0);
    bool any = false;
    for (auto& [corners, uses] : byCorners) {
        if (corners[1] < corners[2]) continue;  // each pair is seen from the side with corners[1] > corners[2]
        const auto other = byCorners.find({corners[0], corners[2], corners[1]});
        if (other == byCorners.end()) continue;
        const std::size_t pairs = std::min(uses.size(), other->second.size());
        for (std::size_t k = 0; k < pairs; ++k) drop[uses[k]] = drop[other->second[k]] = 1;
        any = true;
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (!drop[i]) triangles[kept++] = triangles[i];
    }
    triangles.resize(kept);
}

}  // namespace

void repairFlatTriangles(FloatSoup& soup, bool dropSheets) {
    std::vector<Traced> triangles;
    triangles.reserve(soup.triangles.size());
    const bool traced = soup.source.size() == soup.triangles.size();
    for (std::size_t i = 0; i < soup.triangles.size(); ++i) {
        triangles.push_back({soup.triangles[i], traced ? soup.source[i] : static_cast<Index>(i)});
    }
    const auto point = [&](Index v) { return pointOf(soup.positions[v]); };
    const auto isFlat = [&](const Traced& t) { return CGAL::collinear(point(t.corners[0]), point(t.corners[1]), point(t.corners[2])); };
    constexpr int kMaxPasses = 64;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::erase_if(triangles, [](const Traced& t) { return hasRepeatedCorner(t.corners); });
        if (dropSheets) dropOpposedPairs(triangles);
        std::vector<std::size_t> flat;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            if (isFlat(triangles[i])) flat.push_back(i);
        }
        if (flat.empty()) break;

        std::vector<std::pair<std::uint64_t, std::size_t>> edges;
        edges.reserve(3 * triangles.size());
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            const Triangle& c = triangles[i].corners;
            for (std::size_t k = 0; k < 3; ++k) edges.emplace_back(edgeKey(c[k], c[(k + 1) % 3]), i);
        }
        std::sort(edges.begin(), edges.end());
        std::vector<char> alive(triangles.size(), 1);
        std::vector<Traced> added;
        bool changed = false;
        for (const std::size_t i : flat) {
            if (!alive[i]) continue;
            // Turn the triangle to (a, b, c) with c on the segment from a to b.
            Triangle t = triangles[i].corners;
            for (int turn = 0; turn < 3; ++turn) {
                if (CGAL::collinear_are_ordered_along_line(point(t[0]), point(t[2]), point(t[1]))) break;
                std::rotate(t.begin(), t.begin() + 1, t.end());
            }
            const Index a = t[0], b = t[1], c = t[2];
            // The neighbour across the long edge, preferring one with an area of its own.
            std::size_t across = triangles.size();
            const auto range = std::equal_range(edges.begin(), edges.end(), std::pair{edgeKey(b, a), std::size_t{0}},
                                                [](const auto& x, const auto& y) { return x.first < y.first; });
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == i || !alive[it->second]) continue;
                if (across == triangles.size() || (isFlat(triangles[across]) && !isFlat(triangles[it->second]))) {
                    across = it->second;
                }
            }
            if (across == triangles.size()) continue;
            Triangle n = triangles[across].corners;
            while (n[0] != b) std::rotate(n.begin(), n.begin() + 1, n.end());
            const Index d = n[2];
            alive[i] = alive[across] = 0;
            changed = true;
            if (d != c) {
                // The neighbour (b, a, d) split at c; the flat triangle covered nothing.
                added.push_back({{b, c, d}, triangles[across].source});
                added.push_back({{c, a, d}, triangles[across].source});
            }
        }
        if (!changed) break;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            if (alive[i]) triangles[kept++] = triangles[i];
        }
        triangles.resize(kept);
        triangles.insert(triangles.end(), added.begin(), added.end());
    }
    soup.triangles.clear();
    soup.source.clear();
    for (const auto& t : triangles) {
        soup.triangles.push_back(t.corners);
        soup.source.push_back(t.source);
    }
}

namespace {

// The rounded surface of an evaluated solid: its faces triangulated, points rounded to single precision,
// points that meet joined and the triangles that lose their area repaired.
MeshRecord roundedMesh(const ExactSolid& exact) {
    const PlaneGeometry& geometry = *exact.geometry;
    std::vector<std::array<PointId, 3>> triangles;
    triangulateFaces(geometry, exact.mesh, triangles);
    // Each point once, in the order of first use.
    std::unordered_map<PointId, Index> slot;
    std::vector<Position> rounded;
    std::vector<Triangle> corners;
    corners.reserve(triangles.size());
    for (const auto& t : triangles) {
        Triangle c{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto [it, fresh] = slot.try_emplace(t[k], static_cast<Index>(rounded.size()));
            if (fresh) {
                const auto g = geometry.rounded(t[k]);
                rounded.push_back({std::ldexp(g[0], -exact.gridShift), std::ldexp(g[1], -exact.gridShift), std::ldexp(g[2], -exact.gridShift)});
            }
            c[k] = it->second;
        }
        corners.push_back(c);
    }
    // Points that meet in single precision become one.
    const std::vector<Index> first = firstOfEqual(rounded);
    FloatSoup flat;
    std::vector<Index> renumber(rounded.size());
    for (Index v = 0; v < rounded.size(); ++v) {
        if (first[v] != v) continue;
        renumber[v] = static_cast<Index>(flat.positions.size());
        flat.positions.push_back(rounded[v]);
    }
    flat.triangles.reserve(corners.size());
    for (const auto& t : corners) flat.triangles.push_back({renumber[first[t[0]]], renumber[first[t[1]]], renumber[first[t[2]]]});
    // Triangles wound against each other over the same points appear only where points were joined.
    repairFlatTriangles(flat, flat.positions.size() < rounded.size());

    MeshRecord out;
    std::vector<Index> used(flat.positions.size(), std::numeric_limits<Index>::max());
    out.triVerts.reserve(3 * flat.triangles.size());
    for (const auto& t : flat.triangles) {
        for (Index v : t) {
            if (used[v] == std::numeric_limits<Index>::max()) {
                used[v] = static_cast<Index>(out.vertProperties.size() / 3);
                out.vertProperties.insert(out.vertProperties.end(), flat.positions[v].begin(), flat.positions[v].end());
            }
            out.triVerts.push_back(used[v]);
        }
    }
    return out;
}

MeshRecord surfaceMesh(const Surface& surface) {
    MeshRecord out;
    out.vertProperties.reserve(3 * surface.points.size());
    for (const auto& p : surface.points) out.vertProperties.insert(out.vertProperties.end(), p.begin(), p.end());
    out.triVerts.reserve(3 * surface.triangles.size());
    for (const auto& t : surface.triangles) out.triVerts.insert(out.triVerts.end(), t.begin(), t.end());
    return out;
}

}  // namespace

MeshRecord Solid::toMesh() const {
    if (!body_) return {};
    const Body& body = body_->evaluated();
    if (body.status != SolidStatus::NoError || body.isEmptySolid()) return {};
    std::call_once(body.roundedOnce, [&body] {
        body.rounded = std::make_shared<const MeshRecord>(body.surface ? surfaceMesh(*body.surface) : roundedMesh(*body.exact));
    });
    return *body.rounded;
}

SolidStatus singlePrecisionStatus(const MeshRecord& mesh) {
    if (mesh.numProp < 3 || mesh.triVerts.size() % 3 != 0) return SolidStatus::PropertiesWrongLength;
    const std::size_t vertexCount = mesh.vertProperties.size() / mesh.numProp;
    std::vector<Position> positions(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const float* p = &mesh.vertProperties[v * mesh.numProp];
        positions[v] = {p[0], p[1], p[2]};
    }
    for (std::uint32_t index : mesh.triVerts) {
        if (index >= vertexCount) return SolidStatus::VertexIndexOutOfBounds;
    }
    const std::vector<Index> first = firstOfEqual(positions);
    std::map<std::pair<Index, Index>, int> balance;  // +1 per use from the smaller point, -1 per use back
    double volume = 0;
    for (std::size_t i = 0; i < mesh.triVerts.size(); i += 3) {
        const Triangle t{first[mesh.triVerts[i]], first[mesh.triVerts[i + 1]], first[mesh.triVerts[i + 2]]};
        if (hasRepeatedCorner(t) || collinear(positions[t[0]], positions[t[1]], positions[t[2]])) {
            return SolidStatus::SelfIntersecting;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const Index a = t[k], b = t[(k + 1) % 3];
            balance[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
        }
        const Position& p = positions[t[0]];
        const Position& q = positions[t[1]];
        const Position& r = positions[t[2]];
        volume += double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1]) -
                  double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0]) +
                  double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0]);
    }
    for (const auto& [edge, count] : balance) {
        if (count != 0) return SolidStatus::NotClosed;
    }
    if (!mesh.triVerts.empty() && !(volume > 0)) return SolidStatus::NoVolume;
    return SolidStatus::NoError;
}

bool collinear(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    return CGAL::collinear(pointOf(a), pointOf(b), pointOf(c));
}

}  // namespace quarvel::tessellation::kernel
