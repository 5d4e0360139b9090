// Retriangulation of flat regions after a boolean operation.
//
// Where faces of the two operands lie in one plane (caps of shifted cylinders, say), corefinement splits
// every triangle of one along every triangle of the other: the flat region comes back as thousands of
// slivers, which both bloat the mesh and, once rounded to doubles, fold over each other. Each region of
// coplanar faces that has vertices inside it is triangulated anew from its outline alone.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Projection_traits_xy_3.h>
#include <CGAL/Projection_traits_xz_3.h>
#include <CGAL/Projection_traits_yz_3.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <cstddef>
#include <deque>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace {

using Point = ExactKernel::Point_3;
using Vector = ExactKernel::Vector_3;
using VertexIndex = ExactMesh::Vertex_index;
using FaceIndex = ExactMesh::Face_index;
using Triangle = std::array<VertexIndex, 3>;

struct Patch {
    std::vector<FaceIndex> faces;
    bool hasInteriorVertex = false;
};

// The triangles covering the region bounded by `outline` (directed boundary edges of one flat patch),
// wound like `normal`; nothing when the outline cannot be triangulated as given.
template <typename Traits>
std::optional<std::vector<Triangle>> triangulateOutline(const ExactMesh& mesh,
                                                        const std::vector<std::pair<VertexIndex, VertexIndex>>& outline,
                                                        const Vector& normal) {
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexIndex, Traits>;
    using Fb = CGAL::Triangulation_face_base_with_info_2<int, Traits, CGAL::Constrained_triangulation_face_base_2<Traits>>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
    using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Traits, Tds, CGAL::No_constraint_intersection_tag>;

    Cdt cdt;
    std::map<VertexIndex, typename Cdt::Vertex_handle> handles;
    auto handleOf = [&](VertexIndex v) {
        auto [it, inserted] = handles.try_emplace(v);
        if (inserted) {
            it->second = cdt.insert(mesh.point(v));
            if (it->second->info() != VertexIndex() && it->second->info() != v) return typename Cdt::Vertex_handle();
            it->second->info() = v;
        }
        return it->second;
    };
    try {
        for (const auto& [a, b] : outline) {
            const auto ha = handleOf(a), hb = handleOf(b);
            if (ha == typename Cdt::Vertex_handle() || hb == typename Cdt::Vertex_handle()) return std::nullopt;
            cdt.insert_constraint(ha, hb);
        }
    } catch (const typename Cdt::Intersection_of_constraints_exception&) {
        return std::nullopt;  // outline edges that cross: not a region this can rebuild
    }
    // A vertex inserted between two outline vertices would be a point of no mesh vertex.
    if (cdt.number_of_vertices() != handles.size()) return std::nullopt;

    // Inside is where a walk from outside crosses the outline an odd number of times.
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
    std::deque<std::pair<typename Cdt::Face_handle, int>> border{{cdt.infinite_face(), 0}};
    while (!border.empty()) {
        auto [start, level] = border.front();
        border.pop_front();
        if (start->info() != -1) continue;
        std::deque<typename Cdt::Face_handle> queue{start};
        start->info() = level;
        while (!queue.empty()) {
            const auto f = queue.front();
            queue.pop_front();
            for (int i = 0; i < 3; ++i) {
                const auto n = f->neighbor(i);
                if (n->info() != -1) continue;
                if (cdt.is_constrained({f, i})) {
                    border.emplace_back(n, level + 1);
                } else {
                    n->info() = level;
                    queue.push_back(n);
                }
            }
        }
    }

    std::vector<Triangle> out;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        if (f->info() % 2 != 1) continue;
        Triangle t{f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
        const Vector n = CGAL::cross_product(mesh.point(t[1]) - mesh.point(t[0]), mesh.point(t[2]) - mesh.point(t[0]));
        const CGAL::Sign side = CGAL::sign(n * normal);
        if (side == CGAL::ZERO) return std::nullopt;
        if (side == CGAL::NEGATIVE) std::swap(t[1], t[2]);
        out.push_back(t);
    }
    return out;
}

}  // namespace

ExactMesh mergeCoplanarFaces(const ExactMesh& mesh) {
    // Patches: faces joined across edges whose two faces lie in one plane.
    std::vector<std::size_t> parent(mesh.num_faces());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    auto find = [&](std::size_t f) {
        while (parent[f] != f) f = parent[f] = parent[parent[f]];
        return f;
    };
    bool anyCoplanar = false;
    for (auto e : mesh.edges()) {
        const auto h = mesh.halfedge(e), o = mesh.opposite(h);
        if (mesh.is_border(h) || mesh.is_border(o)) continue;
        const Point& a = mesh.point(mesh.source(h));
        const Point& b = mesh.point(mesh.target(h));
        const Point& c = mesh.point(mesh.target(mesh.next(h)));
        const Point& d = mesh.point(mesh.target(mesh.next(o)));
        if (!CGAL::coplanar(a, b, c, d)) continue;
        const std::size_t fa = find(mesh.face(h)), fb = find(mesh.face(o));
        if (fa != fb) parent[fa] = fb;
        anyCoplanar = true;
    }
    if (!anyCoplanar) return mesh;

    std::map<std::size_t, Patch> patches;
    for (auto f : mesh.faces()) patches[find(f)].faces.push_back(f);
    std::vector<bool> interior(mesh.num_vertices(), false);
    for (auto v : mesh.vertices()) {
        std::optional<std::size_t> only;
        bool single = true;
        for (auto f : CGAL::faces_around_target(mesh.halfedge(v), mesh)) {
            const std::size_t p = find(f);
            if (only && *only != p) single = false;
            only = p;
        }
        if (single && only) {
            interior[static_cast<std::size_t>(v)] = true;
            patches[*only].hasInteriorVertex = true;
        }
    }

    std::vector<Triangle> triangles;
    triangles.reserve(mesh.number_of_faces());
    auto keep = [&](const Patch& patch) {
        for (auto f : patch.faces) {
            const auto h = mesh.halfedge(f);
            triangles.push_back({mesh.source(h), mesh.target(h), mesh.target(mesh.next(h))});
        }
    };
    for (const auto& [id, patch] : patches) {
        if (!patch.hasInteriorVertex) {
            keep(patch);
            continue;
        }
        std::vector<std::pair<VertexIndex, VertexIndex>> outline;
        for (auto f : patch.faces) {
            for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
                const auto o = mesh.opposite(h);
                if (mesh.is_border(o) || find(mesh.face(o)) != id) outline.emplace_back(mesh.source(h), mesh.target(h));
            }
        }
        const auto h = mesh.halfedge(patch.faces.front());
        const Vector normal = CGAL::cross_product(mesh.point(mesh.target(h)) - mesh.point(mesh.source(h)),
                                                  mesh.point(mesh.target(mesh.next(h))) - mesh.point(mesh.source(h)));
        // Project along the normal's largest component, where the region keeps most of its shape.
        const double nx = std::abs(CGAL::to_double(normal.x())), ny = std::abs(CGAL::to_double(normal.y())),
                     nz = std::abs(CGAL::to_double(normal.z()));
        std::optional<std::vector<Triangle>> fresh;
        if (nz >= nx && nz >= ny) {
            fresh = triangulateOutline<CGAL::Projection_traits_xy_3<ExactKernel>>(mesh, outline, normal);
        } else if (ny >= nx) {
            fresh = triangulateOutline<CGAL::Projection_traits_xz_3<ExactKernel>>(mesh, outline, normal);
        } else {
            fresh = triangulateOutline<CGAL::Projection_traits_yz_3<ExactKernel>>(mesh, outline, normal);
        }
        if (!fresh) {
            // Kept as it was, the region still needs its inner vertices in the output.
            for (auto f : patch.faces) {
                for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) interior[static_cast<std::size_t>(v)] = false;
            }
            keep(patch);
            continue;
        }
        triangles.insert(triangles.end(), fresh->begin(), fresh->end());
    }

    ExactMesh out;
    std::vector<VertexIndex> map(mesh.num_vertices());
    for (auto v : mesh.vertices()) {
        if (!interior[static_cast<std::size_t>(v)]) map[static_cast<std::size_t>(v)] = out.add_vertex(mesh.point(v));
    }
    for (const auto& t : triangles) {
        const auto at = [&](VertexIndex v) { return map[static_cast<std::size_t>(v)]; };
        if (out.add_face(at(t[0]), at(t[1]), at(t[2])) == ExactMesh::null_face()) return mesh;
    }
    if (!CGAL::is_closed(out)) return mesh;
    return out;
}

}  // namespace quarvel::tessellation::kernel
