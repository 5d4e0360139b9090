// Solids: construction, validation, rounding, hulls and transforms.
// The boolean operations live in solid_boolean.cpp and solid_nef.cpp, the single-precision exchange in
// solid_rounding.cpp: each of those is a heavy compile of its own.

#include "tessellation/kernel/convex_hull.hpp"
#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

using SoupTriangle = std::array<std::size_t, 3>;
constexpr double kTwoPi = 6.283185307179586;

bool allFinite(std::span<const double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The points and triangles of a mesh, dropping the removed elements that operations leave behind.
template <typename Mesh, typename Convert>
ExactSoup soupOf(const Mesh& mesh, Convert convert) {
    ExactSoup soup;
    soup.points.reserve(mesh.number_of_vertices());
    soup.triangles.reserve(mesh.number_of_faces());
    std::vector<Index> index(mesh.num_vertices());
    for (auto v : mesh.vertices()) {
        index[static_cast<std::size_t>(v)] = static_cast<Index>(soup.points.size());
        soup.points.push_back(convert(mesh.point(v)));
    }
    for (auto f : mesh.faces()) {
        Triangle t{};
        std::size_t n = 0;
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            if (n < 3) t[n] = index[static_cast<std::size_t>(v)];
            ++n;
        }
        if (n == 3) soup.triangles.push_back(t);
    }
    return soup;
}

ExactSoup soupOfDoubleMesh(const DoubleMesh& mesh) {
    return soupOf(mesh, [](const DoubleKernel::Point_3& p) { return ExactPoint(p.x(), p.y(), p.z()); });
}

// Whether a closed surface on double coordinates is a usable solid: no crossing or flat triangles,
// and every component wound so that it bounds a volume.
bool isSoundSolid(const DoubleMesh& mesh) {
    return !PMP::does_self_intersect(mesh) && PMP::does_bound_a_volume(mesh);
}

// The soup on double coordinates, when rounding keeps every point apart and the surface sound.
std::optional<ExactSoup> roundedToDoubles(const ExactSoup& soup) {
    std::vector<DoubleKernel::Point_3> rounded;
    rounded.reserve(soup.points.size());
    for (const auto& p : soup.points) {
        rounded.emplace_back(roundedCoordinate(p.x()), roundedCoordinate(p.y()), roundedCoordinate(p.z()));
    }
    std::vector<DoubleKernel::Point_3> sorted = rounded;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    DoubleMesh mesh;
    mesh.reserve(static_cast<DoubleMesh::size_type>(rounded.size()), static_cast<DoubleMesh::size_type>(3 * soup.triangles.size() / 2),
                 static_cast<DoubleMesh::size_type>(soup.triangles.size()));
    for (const auto& p : rounded) mesh.add_vertex(p);
    for (const auto& t : soup.triangles) {
        if (mesh.add_face(DoubleMesh::Vertex_index(t[0]), DoubleMesh::Vertex_index(t[1]), DoubleMesh::Vertex_index(t[2])) ==
            DoubleMesh::null_face()) {
            return std::nullopt;
        }
    }
    if (!isSoundSolid(mesh)) return std::nullopt;
    ExactSoup out;
    out.triangles = soup.triangles;
    out.points.reserve(rounded.size());
    for (const auto& p : rounded) out.points.emplace_back(p.x(), p.y(), p.z());
    return out;
}

// Whether every edge is met as often in one direction as in the other: a closed, consistently wound
// surface, also where more than two triangles meet at an edge. NotClosed for an edge met an odd number of
// times, NotManifold for one wound the same way on both sides.
SolidStatus windingStatus(const std::vector<SoupTriangle>& triangles) {
    std::map<std::pair<std::size_t, std::size_t>, std::pair<int, int>> edges;
    for (const auto& t : triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t a = t[k], b = t[(k + 1) % 3];
            auto& count = edges[{std::min(a, b), std::max(a, b)}];
            (a < b ? count.first : count.second) += 1;
        }
    }
    SolidStatus status = SolidStatus::NoError;
    for (const auto& [edge, count] : edges) {
        if ((count.first + count.second) % 2 != 0) return SolidStatus::NotClosed;
        if (count.first != count.second) status = SolidStatus::NotManifold;
    }
    return status;
}

// A closed solid from a triangle soup, all checks included; shared by meshes and primitives.
Solid solidFromSoup(const std::vector<DoubleKernel::Point_3>& points, std::vector<SoupTriangle>& triangles) {
    if (triangles.empty()) return Solid();
    if (!PMP::is_polygon_soup_a_polygon_mesh(triangles)) {
        // More than two triangles at an edge or fans meeting at a point: a surface that touches itself.
        if (const SolidStatus status = windingStatus(triangles); status != SolidStatus::NoError) return failedSolid(status);
        ExactSoup soup;
        soup.points.reserve(points.size());
        for (const auto& p : points) soup.points.emplace_back(p.x(), p.y(), p.z());
        for (const auto& t : triangles) {
            soup.triangles.push_back({static_cast<Index>(t[0]), static_cast<Index>(t[1]), static_cast<Index>(t[2])});
        }
        return solidFromTouchingSoup(std::move(soup));
    }
    DoubleMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
    if (!CGAL::is_closed(mesh)) return failedSolid(SolidStatus::NotClosed);
    if (PMP::does_self_intersect(mesh)) return failedSolid(SolidStatus::SelfIntersecting);
    // Closed and clean, but possibly wound inside out (wholly or per component): turn it outward.
    PMP::orient_to_bound_a_volume(mesh);
    if (!PMP::does_bound_a_volume(mesh)) return failedSolid(SolidStatus::NotManifold);
    auto body = std::make_shared<Solid::Body>();
    body->soup = soupOfDoubleMesh(mesh);
    return makeSolid(std::move(body));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bodies

Solid makeSolid(std::shared_ptr<const Solid::Body> body) { return Solid(std::move(body)); }

Solid failedSolid(SolidStatus status) {
    auto body = std::make_shared<Solid::Body>();
    body->status = status;
    return makeSolid(std::move(body));
}

ExactMesh meshOfSoup(const ExactSoup& soup) {
    ExactMesh mesh;
    mesh.reserve(static_cast<ExactMesh::size_type>(soup.points.size()),
                 static_cast<ExactMesh::size_type>(3 * soup.triangles.size() / 2),
                 static_cast<ExactMesh::size_type>(soup.triangles.size()));
    for (const auto& p : soup.points) mesh.add_vertex(p);
    for (const auto& t : soup.triangles) {
        mesh.add_face(ExactMesh::Vertex_index(t[0]), ExactMesh::Vertex_index(t[1]), ExactMesh::Vertex_index(t[2]));
    }
    return mesh;
}

ExactSoup soupOfMesh(const ExactMesh& mesh) {
    return soupOf(mesh, [](const ExactPoint& p) { return p; });
}

Solid settledSolid(ExactSoup soup, std::shared_ptr<const NefSolid> nef) {
    CanonicalSoup canonical = canonicalSoup(std::move(soup));
    if (canonical.soup.triangles.empty()) return Solid();
    auto body = std::make_shared<Solid::Body>();
    body->touching = canonical.touching;
    if (!canonical.touching) {
        if (auto rounded = roundedToDoubles(canonical.soup)) {
            body->soup = std::move(*rounded);
            return makeSolid(std::move(body));
        }
    }
    // Rounding would break the surface (or join the points where it touches itself): keep the exact
    // coordinates, but evaluate them now so the next operation does not replay the constructions that
    // led here.
    for (const auto& p : canonical.soup.points) CGAL::exact(p);
    body->soup = std::move(canonical.soup);
    body->nef = std::move(nef);
    return makeSolid(std::move(body));
}

// ---------------------------------------------------------------------------------------------
// Solid

Solid::Solid() = default;
Solid::Solid(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

SolidStatus Solid::status() const noexcept { return body_ ? body_->status : SolidStatus::NoError; }
bool Solid::isEmpty() const noexcept { return !body_ || body_->soup.triangles.empty(); }
std::size_t Solid::triangleCount() const noexcept { return body_ ? body_->soup.triangles.size() : 0; }

Solid Solid::cube(double sizeX, double sizeY, double sizeZ) {
    if (!allFinite(std::array{sizeX, sizeY, sizeZ})) return failedSolid(SolidStatus::InvalidConstruction);
    if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) return Solid();
    const double hx = sizeX / 2, hy = sizeY / 2, hz = sizeZ / 2;
    std::vector<DoubleKernel::Point_3> points;
    for (int i = 0; i < 8; ++i) {
        points.emplace_back((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
    }
    // Corner i has bit 0 for +x, bit 1 for +y, bit 2 for +z; each face wound outward.
    std::vector<SoupTriangle> triangles = {
        {0, 2, 1}, {1, 2, 3},  // -z
        {4, 5, 6}, {5, 7, 6},  // +z
        {0, 1, 4}, {1, 5, 4},  // -y
        {2, 6, 3}, {3, 6, 7},  // +y
        {0, 4, 2}, {2, 4, 6},  // -x
        {1, 3, 5}, {3, 7, 5},  // +x
    };
    return solidFromSoup(points, triangles);
}

Solid Solid::cylinder(double height, double rBottom, double rTop, int segments) {
    if (!allFinite(std::array{height, rBottom, rTop})) return failedSolid(SolidStatus::InvalidConstruction);
    if (segments > kMaxCylinderSegments) return failedSolid(SolidStatus::InvalidConstruction);
    if (height <= 0 || (rBottom <= 0 && rTop <= 0)) return Solid();
    const std::size_t n = static_cast<std::size_t>(std::max(segments, 3));
    const double z0 = -height / 2, z1 = height / 2;
    std::vector<DoubleKernel::Point_3> points;
    std::vector<SoupTriangle> triangles;

    // One ring per end, or a single apex where the radius vanishes. A ring is followed by its centre:
    // caps are fans from the centre, so the caps of concentric cylinders (a tube's bore) share their
    // spokes and cut each other only along the rings, instead of every long fan triangle crossing every
    // other one.
    auto addEnd = [&](double r, double z) -> std::size_t {
        const std::size_t first = points.size();
        if (r > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const double a = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
                points.emplace_back(r * std::cos(a), r * std::sin(a), z);
            }
        }
        points.emplace_back(0.0, 0.0, z);
        return first;
    };
    const std::size_t bottom = addEnd(rBottom, z0);
    const std::size_t top = addEnd(rTop, z1);
    const bool bottomRing = rBottom > 0, topRing = rTop > 0;
    // Index of ring vertex i, or of the apex for an end without a ring.
    auto at = [&](std::size_t first, bool ring, std::size_t i) { return ring ? first + i % n : first; };

    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b0 = at(bottom, bottomRing, i), b1 = at(bottom, bottomRing, i + 1);
        const std::size_t t0 = at(top, topRing, i), t1 = at(top, topRing, i + 1);
        if (bottomRing) triangles.push_back({b0, b1, t0});
        if (topRing) triangles.push_back({b1, t1, t0});
        // Caps, wound to face down and up.
        if (bottomRing) triangles.push_back({bottom + n, b1, b0});
        if (topRing) triangles.push_back({top + n, t0, t1});
    }
    return solidFromSoup(points, triangles);
}

Solid Solid::tube(double height, double rInner, double rOuter, int segments) {
    if (!allFinite(std::array{height, rInner, rOuter})) return failedSolid(SolidStatus::InvalidConstruction);
    if (rInner <= 0) return cylinder(height, rOuter, rOuter, segments);
    if (segments > kMaxCylinderSegments) return failedSolid(SolidStatus::InvalidConstruction);
    if (height <= 0 || rInner >= rOuter) return Solid();
    const std::size_t n = static_cast<std::size_t>(std::max(segments, 3));
    // Rings in the order outer bottom, outer top, inner bottom, inner top; vertex i at angle 2 pi i / n.
    std::vector<DoubleKernel::Point_3> points;
    points.reserve(4 * n);
    for (double r : {rOuter, rInner}) {
        for (double z : {-height / 2, height / 2}) {
            for (std::size_t i = 0; i < n; ++i) {
                const double a = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
                points.emplace_back(r * std::cos(a), r * std::sin(a), z);
            }
        }
    }
    const std::size_t ob = 0, ot = n, ib = 2 * n, it = 3 * n;
    std::vector<SoupTriangle> triangles;
    triangles.reserve(8 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        triangles.push_back({ob + i, ob + j, ot + i});  // outer wall, facing out
        triangles.push_back({ob + j, ot + j, ot + i});
        triangles.push_back({ib + j, ib + i, it + i});  // bore wall, facing the axis
        triangles.push_back({ib + j, it + i, it + j});
        triangles.push_back({ob + j, ob + i, ib + i});  // bottom annulus, facing down
        triangles.push_back({ob + j, ib + i, ib + j});
        triangles.push_back({ot + i, ot + j, it + i});  // top annulus, facing up
        triangles.push_back({ot + j, it + j, it + i});
    }
    return solidFromSoup(points, triangles);
}

Solid Solid::hull(std::span<const std::array<double, 3>> points) {
    for (const auto& p : points) {
        if (!allFinite(p)) return failedSolid(SolidStatus::NonFiniteVertex);
    }
    // Fewer than four points, or points that span no volume, give no triangles.
    const HullTriangles hull = convexHull(points);
    if (hull.triangles.empty()) return Solid();
    auto body = std::make_shared<Body>();
    body->soup.points.reserve(hull.vertices.size());
    for (std::uint32_t v : hull.vertices) body->soup.points.emplace_back(points[v][0], points[v][1], points[v][2]);
    body->soup.triangles.assign(hull.triangles.begin(), hull.triangles.end());
    return makeSolid(std::move(body));
}

Solid Solid::fromMesh(const MeshRecord& record) {
    const std::size_t numProp = record.numProp;
    if (numProp < 3 || record.vertProperties.size() % numProp != 0) {
        return failedSolid(SolidStatus::PropertiesWrongLength);
    }
    if (record.triVerts.size() % 3 != 0) return failedSolid(SolidStatus::TriangleListWrongLength);
    const std::size_t vertexCount = record.vertProperties.size() / numProp;
    if (record.mergeFromVert.size() != record.mergeToVert.size()) return failedSolid(SolidStatus::MergeListsInvalid);
    for (std::size_t i = 0; i < record.mergeFromVert.size(); ++i) {
        if (record.mergeFromVert[i] >= vertexCount || record.mergeToVert[i] >= vertexCount) {
            return failedSolid(SolidStatus::MergeListsInvalid);
        }
    }
    for (std::uint32_t index : record.triVerts) {
        if (index >= vertexCount) return failedSolid(SolidStatus::VertexIndexOutOfBounds);
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(record.vertProperties[v * numProp + k])) {
                return failedSolid(SolidStatus::NonFiniteVertex);
            }
        }
    }

    // Merge lists as union-find, so chains and repeats of merges resolve to one vertex.
    std::vector<std::uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](std::uint32_t v) {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    };
    for (std::size_t i = 0; i < record.mergeFromVert.size(); ++i) {
        const std::uint32_t a = find(record.mergeFromVert[i]), b = find(record.mergeToVert[i]);
        if (a != b) parent[a] = b;
    }

    // Soup of the referenced vertices only; triangles collapsed by merging are dropped, and triangles
    // whose corners lie on one line are folded into their neighbours.
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    std::vector<std::size_t> compact(vertexCount, kUnused);
    FloatSoup flat;
    flat.triangles.reserve(record.triVerts.size() / 3);
    for (std::size_t t = 0; t < record.triVerts.size(); t += 3) {
        Triangle tri{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = find(record.triVerts[t + k]);
            if (compact[v] == kUnused) {
                compact[v] = flat.positions.size();
                const float* p = &record.vertProperties[v * numProp];
                flat.positions.push_back({p[0], p[1], p[2]});
            }
            tri[k] = static_cast<Index>(compact[v]);
        }
        flat.triangles.push_back(tri);
    }
    repairFlatTriangles(flat, true);
    std::vector<DoubleKernel::Point_3> points;
    points.reserve(flat.positions.size());
    for (const auto& p : flat.positions) points.emplace_back(p[0], p[1], p[2]);
    std::vector<SoupTriangle> triangles;
    triangles.reserve(flat.triangles.size());
    for (const auto& t : flat.triangles) triangles.push_back({t[0], t[1], t[2]});
    return solidFromSoup(points, triangles);
}

Solid Solid::transformed(const Matrix3x4& m) const {
    if (!body_ || body_->status != SolidStatus::NoError) return *this;
    if (!allFinite(m)) return failedSolid(SolidStatus::InvalidConstruction);
    // Column-major: element (row r, column c) is m[c * 3 + r].
    auto e = [&](int r, int c) { return m[static_cast<std::size_t>(c * 3 + r)]; };
    const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                       e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                       e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    if (!std::isfinite(det) || det == 0) return failedSolid(SolidStatus::InvalidConstruction);
    if (isEmpty()) return *this;

    const ExactKernel::Aff_transformation_3 t(e(0, 0), e(0, 1), e(0, 2), e(0, 3), e(1, 0), e(1, 1), e(1, 2), e(1, 3),
                                              e(2, 0), e(2, 1), e(2, 2), e(2, 3));
    ExactSoup soup = body_->soup;
    for (auto& p : soup.points) p = t.transform(p);
    if (det < 0) {
        for (auto& tri : soup.triangles) std::swap(tri[1], tri[2]);
    }
    // An affine map with a non-zero determinant keeps a valid solid valid in exact arithmetic.
    return settledSolid(std::move(soup));
}

}  // namespace quarvel::tessellation::kernel
