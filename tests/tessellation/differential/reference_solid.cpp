#include "tessellation/differential/reference_solid.hpp"
#include "tessellation/nef_boundary.hpp"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/generators.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace quarvel::tessellation::kernel::test {

using Exact = CGAL::Exact_predicates_exact_constructions_kernel;
using Nef = CGAL::Nef_polyhedron_3<Exact>;
using ExactMesh = CGAL::Surface_mesh<Exact::Point_3>;

struct ReferenceSolid::Impl {
    Nef nef;
};

namespace {

struct Find {
    std::vector<std::size_t> parent;
    explicit Find(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
    std::size_t operator()(std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void unite(std::size_t a, std::size_t b) { parent[(*this)(a)] = (*this)(b); }
};

// The region a closed, 2-manifold piece bounds, when it is one; nothing otherwise.
std::optional<Nef> manifoldRegion(const std::vector<Exact::Point_3>& points, std::vector<std::vector<std::size_t>> polygons) {
    // Only the piece's own points (a vertex without faces would stand alone in the polyhedron).
    std::vector<Exact::Point_3> own;
    std::map<std::size_t, std::size_t> renumber;
    for (auto& polygon : polygons) {
        for (std::size_t& v : polygon) {
            const auto [it, fresh] = renumber.try_emplace(v, own.size());
            if (fresh) own.push_back(points[v]);
            v = it->second;
        }
    }
    namespace PMP = CGAL::Polygon_mesh_processing;
    // Where the piece pinches at a point (two fans of triangles meeting there only), the point is taken
    // apart: each copy after the first is moved a tiny way into its own fan (a Nef polyhedron cannot hold
    // two vertices at one place). The volume changes by far less than the comparison's tolerance.
    const std::size_t before = own.size();
    PMP::orient_polygon_soup(own, polygons);
    for (std::size_t v = before; v < own.size(); ++v) {
        Exact::Vector_3 towards(0, 0, 0);
        double shortest = 1e300;
        int count = 0;
        for (const auto& polygon : polygons) {
            if (std::find(polygon.begin(), polygon.end(), v) == polygon.end()) continue;
            for (std::size_t w : polygon) {
                if (w == v) continue;
                towards = towards + (own[w] - own[v]);
                shortest = std::min(shortest, std::sqrt(CGAL::to_double((own[w] - own[v]).squared_length())));
                ++count;
            }
        }
        if (count == 0) continue;
        const double length = std::sqrt(CGAL::to_double(towards.squared_length()));
        if (!(length > 0)) return std::nullopt;
        own[v] = own[v] + towards * Exact::FT(std::ldexp(shortest / length, -24));
    }
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) return std::nullopt;
    ExactMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(own, polygons, mesh);
    if (!CGAL::is_closed(mesh)) return std::nullopt;
    if (!PMP::is_outward_oriented(mesh)) PMP::reverse_face_orientations(mesh);
    return Nef(mesh);
}

// The region of a closed surface by parity, built from the cones of its triangles from one point (slow;
// for pieces that are not 2-manifold).
Nef parityOfCones(const std::vector<Exact::Point_3>& points, const std::vector<std::vector<std::size_t>>& polygons) {
    std::vector<Nef> cones;
    const Exact::Point_3 apex = points[polygons.front()[0]];
    for (const auto& t : polygons) {
        const auto& a = points[t[0]];
        const auto& b = points[t[1]];
        const auto& c = points[t[2]];
        if (CGAL::orientation(apex, a, b, c) == CGAL::COPLANAR) continue;
        ExactMesh cone;
        CGAL::make_tetrahedron(apex, a, b, c, cone);
        cones.emplace_back(cone);
    }
    if (cones.empty()) return Nef();
    // Pairwise, so that no operation takes on the whole of the region built so far each time.
    while (cones.size() > 1) {
        std::vector<Nef> next;
        for (std::size_t i = 0; i + 1 < cones.size(); i += 2) next.push_back(cones[i] ^ cones[i + 1]);
        if (cones.size() % 2 == 1) next.push_back(cones.back());
        cones = std::move(next);
    }
    cones.front().regularization();
    return cones.front();
}

}  // namespace

ReferenceSolid::ReferenceSolid() : impl_(std::make_shared<Impl>()) {}
ReferenceSolid::ReferenceSolid(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ReferenceSolid> ReferenceSolid::fromMesh(const MeshRecord& record, const Matrix3x4& m, double step) {
    // Column-major: element (row r, column c) is m[c * 3 + r]. Placed in long double, then rounded.
    const auto place = [&](const std::array<float, 3>& p) {
        std::array<double, 3> q{};
        for (std::size_t r = 0; r < 3; ++r) {
            const long double x = static_cast<long double>(m[r]) * p[0] + static_cast<long double>(m[3 + r]) * p[1] +
                                  static_cast<long double>(m[6 + r]) * p[2] + m[9 + r];
            q[r] = static_cast<double>(std::nearbyint(x / step)) * step;
        }
        return Exact::Point_3(q[0], q[1], q[2]);
    };
    // One point per position (0 and -0 alike), placed.
    std::map<std::array<float, 3>, std::size_t> at;
    std::vector<Exact::Point_3> points;
    std::vector<std::size_t> index(record.vertProperties.size() / record.numProp);
    for (std::size_t v = 0; v < index.size(); ++v) {
        const float* p = &record.vertProperties[v * record.numProp];
        const std::array<float, 3> key{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
        const auto [it, fresh] = at.try_emplace(key, points.size());
        if (fresh) points.push_back(place(key));
        index[v] = it->second;
    }
    std::vector<std::array<std::size_t, 3>> triangles;
    for (std::size_t t = 0; t + 2 < record.triVerts.size(); t += 3) {
        const std::array<std::size_t, 3> c{index[record.triVerts[t]], index[record.triVerts[t + 1]], index[record.triVerts[t + 2]]};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
        triangles.push_back(c);
    }
    if (triangles.empty()) return std::make_unique<ReferenceSolid>();
    // Pieces: triangles paired across each edge, a use one way with a use the other way where there are
    // such (any pairing leaves closed pieces, whose parities add up to the surface's).
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::pair<std::size_t, bool>>> uses;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
            uses[{std::min(a, b), std::max(a, b)}].emplace_back(t, a < b);
        }
    }
    Find pieces(triangles.size());
    for (auto& [edge, list] : uses) {
        if (list.size() % 2 != 0) return nullptr;
        std::stable_partition(list.begin(), list.end(), [](const auto& u) { return u.second; });
        const std::size_t half = list.size() / 2;
        for (std::size_t i = 0; i < half; ++i) pieces.unite(list[i].first, list[half + i].first);
    }
    std::map<std::size_t, std::vector<std::vector<std::size_t>>> byPiece;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        byPiece[pieces(t)].push_back({triangles[t][0], triangles[t][1], triangles[t][2]});
    }
    Nef region;
    for (auto& [root, polygons] : byPiece) {
        std::optional<Nef> piece = manifoldRegion(points, polygons);
        Nef bounded = piece ? *piece : parityOfCones(points, polygons);
        // A closed surface bounds a bounded region: a piece taken the other way round (a flat sliver of a
        // surface whose orientation the mesh library misjudged) is turned back.
        if (bounded.volumes_begin()->mark()) bounded = bounded.complement();
        region = region ^ bounded;
    }
    region.regularization();
    auto impl = std::make_shared<Impl>();
    impl->nef = std::move(region);
    return std::unique_ptr<ReferenceSolid>(new ReferenceSolid(std::move(impl)));
}

namespace {
ReferenceSolid::Impl regular(Nef nef) {
    nef.regularization();
    return {std::move(nef)};
}
}  // namespace

ReferenceSolid operator+(const ReferenceSolid& a, const ReferenceSolid& b) {
    return ReferenceSolid(std::make_shared<ReferenceSolid::Impl>(regular(a.impl_->nef + b.impl_->nef)));
}
ReferenceSolid operator^(const ReferenceSolid& a, const ReferenceSolid& b) {
    return ReferenceSolid(std::make_shared<ReferenceSolid::Impl>(regular(a.impl_->nef * b.impl_->nef)));
}
ReferenceSolid operator-(const ReferenceSolid& a, const ReferenceSolid& b) {
    return ReferenceSolid(std::make_shared<ReferenceSolid::Impl>(regular(a.impl_->nef - b.impl_->nef)));
}

double ReferenceSolid::volume() const { return nefVolume(impl_->nef); }

double ReferenceSolid::surfaceArea() const {
    // Each cycle fanned from the first corner of its facet (holes counted as faces: an upper bound).
    double area = 0;
    Exact::Point_3 origin;
    forEachBoundaryCycle(impl_->nef, [&](const std::vector<Exact::Point_3>& loop, bool first) {
        if (first) origin = loop.front();
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const auto n = CGAL::cross_product(loop[i] - origin, loop[(i + 1) % loop.size()] - origin);
            area += std::sqrt(CGAL::to_double(n.squared_length())) / 2;
        }
    });
    return area;
}

int ReferenceSolid::locate(const std::array<double, 3>& point) const {
    const auto found = impl_->nef.locate(Exact::Point_3(point[0], point[1], point[2]));
    Nef::Volume_const_handle volume;
    if (CGAL::assign(volume, found)) return volume->mark() ? 1 : 0;
    return -1;
}

std::vector<std::array<std::array<double, 3>, 3>> ReferenceSolid::boundary() const {
    // Each facet cycle fanned from its first corner: over a cycle that is not convex the fan reaches past
    // it, which only makes the surface look nearer than it is (sample points near it are left out).
    std::vector<std::array<std::array<double, 3>, 3>> out;
    const auto toDouble = [](const Exact::Point_3& p) { return std::array<double, 3>{CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())}; };
    forEachBoundaryCycle(impl_->nef, [&](const std::vector<Exact::Point_3>& loop, bool) {
        for (std::size_t i = 1; i + 1 < loop.size(); ++i) out.push_back({toDouble(loop[0]), toDouble(loop[i]), toDouble(loop[i + 1])});
    });
    return out;
}

int orientation(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c, const std::array<double, 3>& d) {
    using Point = CGAL::Exact_predicates_inexact_constructions_kernel::Point_3;
    const auto point = [](const std::array<double, 3>& p) { return Point(p[0], p[1], p[2]); };
    return static_cast<int>(CGAL::orientation(point(a), point(b), point(c), point(d)));
}

}  // namespace quarvel::tessellation::kernel::test
