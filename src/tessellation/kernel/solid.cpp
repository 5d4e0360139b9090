// Solids: construction, validation, rounding, hulls, transforms and the exchange with plain meshes.
// The boolean operations live in solid_boolean.cpp: corefinement alone is a heavy compile.

#include "tessellation/kernel/convex_hull.hpp"
#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

using Triangle = std::array<std::size_t, 3>;
constexpr double kTwoPi = 6.283185307179586;

bool allFinite(std::span<const double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Copies a mesh into another point type, dropping the removed elements that operations leave behind.
template <typename Dst, typename Src, typename Convert>
Dst convertMesh(const Src& src, Convert convert) {
    Dst dst;
    dst.reserve(src.number_of_vertices(), src.number_of_edges(), src.number_of_faces());
    std::vector<typename Dst::Vertex_index> map(src.num_vertices());
    for (auto v : src.vertices()) map[static_cast<std::size_t>(v)] = dst.add_vertex(convert(src.point(v)));
    for (auto f : src.faces()) {
        std::array<typename Dst::Vertex_index, 3> corners;
        std::size_t n = 0;
        for (auto v : CGAL::vertices_around_face(src.halfedge(f), src)) {
            if (n < 3) corners[n] = map[static_cast<std::size_t>(v)];
            ++n;
        }
        if (n == 3) dst.add_face(corners[0], corners[1], corners[2]);
    }
    return dst;
}

DoubleMesh toDoubleMesh(const ExactMesh& mesh) {
    return convertMesh<DoubleMesh>(mesh, [](const ExactKernel::Point_3& p) {
        return DoubleKernel::Point_3(CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z()));
    });
}

// Whether a closed surface on double coordinates is a usable solid: no crossing or flat triangles,
// and every component wound so that it bounds a volume.
bool isSoundSolid(const DoubleMesh& mesh) {
    return !PMP::does_self_intersect(mesh) && PMP::does_bound_a_volume(mesh);
}

// A closed solid from a triangle soup, all checks included; shared by meshes and primitives.
Solid solidFromSoup(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle>& triangles) {
    if (triangles.empty()) return Solid();
    if (!PMP::is_polygon_soup_a_polygon_mesh(triangles)) return failedSolid(SolidStatus::NotManifold);
    DoubleMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
    if (!CGAL::is_closed(mesh)) return failedSolid(SolidStatus::NotClosed);
    if (PMP::does_self_intersect(mesh)) return failedSolid(SolidStatus::SelfIntersecting);
    // Closed and clean, but possibly wound inside out (wholly or per component): turn it outward.
    PMP::orient_to_bound_a_volume(mesh);
    if (!PMP::does_bound_a_volume(mesh)) return failedSolid(SolidStatus::NotManifold);
    auto body = std::make_shared<Solid::Body>();
    body->mesh = toExactMesh(mesh);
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

ExactMesh toExactMesh(const DoubleMesh& mesh) {
    return convertMesh<ExactMesh>(
        mesh, [](const DoubleKernel::Point_3& p) { return ExactKernel::Point_3(p.x(), p.y(), p.z()); });
}

Solid settledSolid(ExactMesh mesh) {
    if (mesh.number_of_faces() == 0) return Solid();
    auto body = std::make_shared<Solid::Body>();
    // Rounding is tried on the mesh with its flat regions rebuilt (fewer and better shaped triangles),
    // then on the mesh as it came.
    auto roundedInto = [&](const ExactMesh& candidate) {
        DoubleMesh rounded = toDoubleMesh(candidate);
        if (!isSoundSolid(rounded)) return false;
        body->mesh = toExactMesh(rounded);
        return true;
    };
    if (roundedInto(mergeCoplanarFaces(mesh)) || roundedInto(mesh)) return makeSolid(std::move(body));
    // Rounding would break the surface: keep the exact coordinates, but evaluate them now so the next
    // operation does not replay the constructions that led here.
    for (auto v : mesh.vertices()) CGAL::exact(mesh.point(v));
    body->mesh = std::move(mesh);
    return makeSolid(std::move(body));
}

// ---------------------------------------------------------------------------------------------
// Solid

Solid::Solid() = default;
Solid::Solid(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

SolidStatus Solid::status() const noexcept { return body_ ? body_->status : SolidStatus::NoError; }
bool Solid::isEmpty() const noexcept { return !body_ || body_->mesh.number_of_faces() == 0; }
std::size_t Solid::triangleCount() const noexcept { return body_ ? body_->mesh.number_of_faces() : 0; }

Solid Solid::cube(double sizeX, double sizeY, double sizeZ) {
    if (!allFinite(std::array{sizeX, sizeY, sizeZ})) return failedSolid(SolidStatus::InvalidConstruction);
    if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) return Solid();
    const double hx = sizeX / 2, hy = sizeY / 2, hz = sizeZ / 2;
    std::vector<DoubleKernel::Point_3> points;
    for (int i = 0; i < 8; ++i) {
        points.emplace_back((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
    }
    // Corner i has bit 0 for +x, bit 1 for +y, bit 2 for +z; each face wound outward.
    std::vector<Triangle> triangles = {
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
    std::vector<Triangle> triangles;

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
    std::vector<Triangle> triangles;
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
    body->mesh.reserve(hull.vertices.size(), 3 * hull.triangles.size() / 2, hull.triangles.size());
    for (std::uint32_t v : hull.vertices) {
        body->mesh.add_vertex(ExactKernel::Point_3(points[v][0], points[v][1], points[v][2]));
    }
    using Vertex = ExactMesh::Vertex_index;
    for (const auto& t : hull.triangles) body->mesh.add_face(Vertex(t[0]), Vertex(t[1]), Vertex(t[2]));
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

    // Soup of the referenced vertices only; triangles collapsed by merging are dropped.
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    std::vector<std::size_t> compact(vertexCount, kUnused);
    std::vector<DoubleKernel::Point_3> points;
    std::vector<Triangle> triangles;
    triangles.reserve(record.triVerts.size() / 3);
    for (std::size_t t = 0; t < record.triVerts.size(); t += 3) {
        Triangle tri;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = find(record.triVerts[t + k]);
            if (compact[v] == kUnused) {
                compact[v] = points.size();
                const float* p = &record.vertProperties[v * numProp];
                points.emplace_back(p[0], p[1], p[2]);
            }
            tri[k] = compact[v];
        }
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
        triangles.push_back(tri);
    }
    return solidFromSoup(points, triangles);
}

MeshRecord Solid::toMesh() const {
    MeshRecord out;
    if (!body_ || body_->status != SolidStatus::NoError) return out;
    const ExactMesh& mesh = body_->mesh;
    std::vector<std::uint32_t> index(mesh.num_vertices());
    out.vertProperties.reserve(3 * mesh.number_of_vertices());
    std::uint32_t next = 0;
    for (auto v : mesh.vertices()) {
        index[static_cast<std::size_t>(v)] = next++;
        const auto& p = mesh.point(v);
        out.vertProperties.push_back(static_cast<float>(CGAL::to_double(p.x())));
        out.vertProperties.push_back(static_cast<float>(CGAL::to_double(p.y())));
        out.vertProperties.push_back(static_cast<float>(CGAL::to_double(p.z())));
    }
    out.triVerts.reserve(3 * mesh.number_of_faces());
    for (auto f : mesh.faces()) {
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            out.triVerts.push_back(index[static_cast<std::size_t>(v)]);
        }
    }
    return out;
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
    ExactMesh mesh = body_->mesh;
    for (auto v : mesh.vertices()) mesh.point(v) = t.transform(mesh.point(v));
    if (det < 0) PMP::reverse_face_orientations(mesh);
    // An affine map with a non-zero determinant keeps a valid solid valid in exact arithmetic.
    return settledSolid(std::move(mesh));
}

}  // namespace quarvel::tessellation::kernel
