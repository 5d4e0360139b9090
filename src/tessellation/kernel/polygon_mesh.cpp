// Polygon meshes: building, checking and triangulating (the boolean operation is in mesh_boolean.cpp).

#include "tessellation/kernel/polygon_mesh.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace quarvel::tessellation::kernel {

void PolygonMesh::addFace(OrientedPlane plane, const std::vector<PointId>& faceCorners, const std::vector<OrientedPlane>& faceSides) {
    faces.push_back({plane, static_cast<std::uint32_t>(corners.size()), static_cast<std::uint32_t>(faceCorners.size())});
    corners.insert(corners.end(), faceCorners.begin(), faceCorners.end());
    sides.insert(sides.end(), faceSides.begin(), faceSides.end());
}

void PolygonMesh::append(const PolygonMesh& other) {
    const auto offset = static_cast<std::uint32_t>(corners.size());
    for (Face f : other.faces) {
        f.first += offset;
        faces.push_back(f);
    }
    corners.insert(corners.end(), other.corners.begin(), other.corners.end());
    sides.insert(sides.end(), other.sides.begin(), other.sides.end());
}

std::optional<PolygonMesh> polygonMeshOfTriangles(PlaneGeometry& g, const std::vector<GridPoint>& points,
                                                  const std::vector<std::array<std::uint32_t, 3>>& triangles) {
    PolygonMesh mesh;
    std::vector<PointId> ids(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) ids[i] = g.gridPoint(points[i]);
    std::vector<PointId> corners(3);
    std::vector<OrientedPlane> sides(3);
    for (const auto& t : triangles) {
        const GridPoint& a = points[t[0]];
        const GridPoint& b = points[t[1]];
        const GridPoint& c = points[t[2]];
        const OrientedPlane plane = g.planeThrough(a, b, c);
        if (plane == kNoId) return std::nullopt;
        const auto& n = g.plane(planeOf(plane)).normal;
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(n[static_cast<std::size_t>(k)]) > std::abs(n[static_cast<std::size_t>(axis)])) axis = k;
        for (std::size_t i = 0; i < 3; ++i) {
            const GridPoint& p = points[t[i]];
            const GridPoint& q = points[t[(i + 1) % 3]];
            OrientedPlane side = g.planeAlongAxis(p, q, axis);
            if (g.side(ids[t[(i + 2) % 3]], side) < 0) side = opposite(side);
            corners[i] = ids[t[i]];
            sides[i] = side;
        }
        mesh.addFace(plane, corners, sides);
    }
    return mesh;
}

bool isClosed(const PolygonMesh& mesh) {
    // Each edge as (smaller point, larger point, +1 or -1 for its direction): every group sums to zero.
    std::vector<std::tuple<PointId, PointId, int>> edges;
    edges.reserve(mesh.corners.size());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        for (std::uint32_t i = 0; i < mesh.faces[f].size; ++i) {
            const PointId p = mesh.corner(f, i), q = mesh.corner(f, i + 1);
            if (p == q) return false;
            edges.emplace_back(std::min(p, q), std::max(p, q), p < q ? 1 : -1);
        }
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        int balance = 0;
        std::size_t j = i;
        for (; j < edges.size() && std::get<0>(edges[j]) == std::get<0>(edges[i]) && std::get<1>(edges[j]) == std::get<1>(edges[i]); ++j) {
            balance += std::get<2>(edges[j]);
        }
        if (balance != 0) return false;
        i = j;
    }
    return true;
}

void triangulateFaces(const PlaneGeometry& geometry, const PolygonMesh& mesh, std::vector<std::array<PointId, 3>>& triangles) {
    // Three boundary points of a convex polygon lie on one line exactly when they lie on one of its
    // sides, so once the corners where the boundary runs straight on are known, ears are told apart
    // without further geometry: an ear is flat when its two edges lie on one line. Each edge carries the
    // number of the line it lies on; a clipped ear leaves a diagonal on a line of its own.
    std::vector<PointId> ring;
    std::vector<std::uint32_t> line;
    std::vector<std::uint32_t> next;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        const std::uint32_t n = mesh.faces[f].size;
        if (n < 3) continue;
        ring.assign(mesh.corners.begin() + mesh.faces[f].first, mesh.corners.begin() + mesh.faces[f].first + n);
        line.assign(n, 0);
        // Corner i + 1 runs straight on when corner i + 2 lies on the line of edge i.
        std::uint32_t lines = 0;
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (geometry.side(mesh.corner(f, i + 2), mesh.side(f, i)) != 0) {
                start = (i + 1) % n;  // edge i + 1 starts a new line
                break;
            }
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t i = (start + k) % n;
            if (k > 0 && geometry.side(mesh.corner(f, i + 1), mesh.side(f, i + n - 1)) == 0) {
                line[i] = line[(i + n - 1) % n];
            } else {
                line[i] = lines++;
            }
        }
        std::vector<std::uint32_t> edgesOnLine(lines + n, 0);
        for (auto l : line) ++edgesOnLine[l];
        std::uint32_t distinctLines = lines;
        next.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) next[i] = (i + 1) % n;
        std::uint32_t remaining = n;
        std::uint32_t prev = n - 1;  // the corner before `at`
        std::uint32_t at = 0;
        std::uint32_t sinceClip = 0;
        while (remaining > 3 && sinceClip <= remaining) {
            const std::uint32_t after = next[at];
            // Ear (prev, at, after): edges prev->at (line[prev]) and at->after (line[at]).
            const bool flat = line[prev] == line[at];
            // Clipping leaves the lines of the other edges; a polygon on one line would be flat.
            const std::uint32_t left = distinctLines - (edgesOnLine[line[prev]] == 1 ? 1 : 0) -
                                       (edgesOnLine[line[at]] == 1 && line[at] != line[prev] ? 1 : 0);
            if (flat || left < 2) {
                prev = at;
                at = after;
                ++sinceClip;
                continue;
            }
            triangles.push_back({ring[prev], ring[at], ring[after]});
            for (std::uint32_t l : {line[prev], line[at]}) {
                if (--edgesOnLine[l] == 0) --distinctLines;
            }
            line[prev] = lines++;
            ++edgesOnLine[line[prev]];
            ++distinctLines;
            next[prev] = after;
            --remaining;
            at = after;
            sinceClip = 0;
        }
        if (remaining == 3) {
            const std::uint32_t after = next[at];
            if (line[prev] != line[at]) triangles.push_back({ring[prev], ring[at], ring[after]});
        }
    }
}

double sixTimesVolume(const PlaneGeometry& geometry, const PolygonMesh& mesh) {
    std::vector<std::array<PointId, 3>> triangles;
    triangulateFaces(geometry, mesh, triangles);
    double sum = 0;
    for (const auto& t : triangles) {
        const auto& a = geometry.approx(t[0]);
        const auto& b = geometry.approx(t[1]);
        const auto& c = geometry.approx(t[2]);
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return sum;
}

}  // namespace quarvel::tessellation::kernel
