// The exact fallback of boolean operations: Nef polyhedra, which represent every solid (one whose
// surface touches itself along an edge or at a point included) and combine any two exactly. They are
// slow and large, so they are used only where corefinement cannot be, and only up to a size.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Modifier_base.h>
#include <CGAL/Nef_nary_union_3.h>
#include <CGAL/Nef_polyhedron_3.h>

#include <cstddef>
#include <deque>
#include <map>
#include <utility>

namespace quarvel::tessellation::kernel {

using Nef = CGAL::Nef_polyhedron_3<ExactKernel>;
using Snc = Nef::SNC_structure;

struct NefSolid {
    Nef nef;
};

namespace {

// A surface that touches itself is taken apart into its triangles, which are overlaid one by one: the
// overlay's cost grows quickly with their number.
constexpr std::size_t kMaxOverlaidTriangles = 8192;

// Marks the volumes of an overlay of closed surfaces: crossing a surface leads from outside to inside
// or back, starting from the unbounded volume outside. Unmarked where a volume would be both.
class MarkInsideByCrossings : public CGAL::Modifier_base<Snc> {
public:
    bool consistent = true;

    void operator()(Snc& snc) override {
        std::map<const void*, std::size_t> id;
        std::vector<Snc::Volume_handle> volumes;
        for (auto v = snc.volumes_begin(); v != snc.volumes_end(); ++v) {
            id.emplace(&*v, volumes.size());
            volumes.push_back(v);
        }
        std::vector<std::vector<std::size_t>> across(volumes.size());
        for (auto f = snc.halffacets_begin(); f != snc.halffacets_end(); ++f) {
            across[id.at(&*f->incident_volume())].push_back(id.at(&*f->twin()->incident_volume()));
        }
        std::vector<int> inside(volumes.size(), -1);
        std::deque<std::size_t> queue{0};  // the first volume is the unbounded one
        inside[0] = 0;
        while (!queue.empty()) {
            const std::size_t v = queue.front();
            queue.pop_front();
            for (std::size_t w : across[v]) {
                if (inside[w] == -1) {
                    inside[w] = 1 - inside[v];
                    queue.push_back(w);
                } else if (inside[w] == inside[v]) {
                    consistent = false;
                }
            }
        }
        Snc::SNC_decorator decorator(snc);
        for (std::size_t v = 0; v < volumes.size(); ++v) {
            const bool mark = inside[v] == 1;
            volumes[v]->mark() = mark;
            Marker marker{mark};
            Snc::Shell_entry_iterator shell;
            CGAL_forall_shells_of(shell, volumes[v]) decorator.visit_shell_objects(Snc::SFace_handle(shell), marker);
        }
    }

private:
    struct Marker {
        bool mark;
        void visit(Snc::Vertex_handle) {}
        void visit(Snc::Halfedge_handle) {}
        void visit(Snc::Halffacet_handle) {}
        void visit(Snc::SHalfedge_handle) {}
        void visit(Snc::SHalfloop_handle) {}
        void visit(Snc::SFace_handle sface) { sface->mark() = mark; }
    };
};

// The solid bounded by a closed surface that may touch itself, built from its triangles; nothing when
// the surface does not bound a solid or is too large for this.
std::shared_ptr<const NefSolid> nefOfTouchingSurface(const ExactSoup& soup) {
    if (soup.triangles.size() > kMaxOverlaidTriangles) return nullptr;
    CGAL::Nef_nary_union_3<Nef> overlay;
    for (const auto& t : soup.triangles) {
        const std::array<ExactPoint, 3> corners{soup.points[t[0]], soup.points[t[1]], soup.points[t[2]]};
        if (CGAL::collinear(corners[0], corners[1], corners[2])) continue;
        overlay.add_polyhedron(Nef(corners.begin(), corners.end(), CGAL::normal(corners[0], corners[1], corners[2])));
    }
    Nef nef = overlay.get_union();
    MarkInsideByCrossings marks;
    nef.delegate(marks);
    if (!marks.consistent) return nullptr;
    return std::make_shared<const NefSolid>(NefSolid{nef.regularization()});
}

std::shared_ptr<const NefSolid> nefOf(const Solid::Body& body) {
    std::call_once(body.nefOnce, [&body] {
        if (body.nef) return;
        if (body.touching) {
            body.nef = nefOfTouchingSurface(body.soup);
        } else {
            body.nef = std::make_shared<const NefSolid>(NefSolid{Nef(meshOfSoup(body.soup))});
        }
    });
    return body.nef;
}

// The surface of a regularized Nef polyhedron: each facet between a marked and an unmarked volume,
// wound to face the unmarked one, triangulated from its outline (holes and points where the solid
// touches the facet included). Nothing when a facet cannot be triangulated.
std::optional<ExactSoup> soupOfNef(const Nef& nef) {
    ExactSoup soup;
    std::map<const void*, Index> index;
    const auto indexOf = [&](Nef::Vertex_const_handle v) {
        const auto [it, inserted] = index.try_emplace(&*v, static_cast<Index>(soup.points.size()));
        if (inserted) soup.points.push_back(v->point());
        return it->second;
    };
    for (auto f = nef.halffacets_begin(); f != nef.halffacets_end(); ++f) {
        if (f->incident_volume()->mark() || !f->twin()->incident_volume()->mark()) continue;
        std::vector<std::pair<Index, Index>> segments;
        std::vector<Index> vertices;
        for (auto c = f->facet_cycles_begin(); c != f->facet_cycles_end(); ++c) {
            if (c.is_shalfedge()) {
                const Nef::SHalfedge_const_handle start(c);
                auto e = start;
                const std::size_t first = vertices.size();
                do {
                    vertices.push_back(indexOf(e->source()->center_vertex()));
                    e = e->next();
                } while (e != start);
                for (std::size_t i = first; i < vertices.size(); ++i) {
                    segments.emplace_back(vertices[i], vertices[i + 1 < vertices.size() ? i + 1 : first]);
                }
            } else if (c.is_shalfloop()) {
                const Nef::SHalfloop_const_handle loop(c);
                vertices.push_back(indexOf(loop->incident_sface()->center_vertex()));
            }
        }
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        // The facet's plane faces its own volume, the outside; outer cycles run counter-clockwise
        // around that normal.
        auto triangles = triangulateFlatRegion(soup.points, segments, vertices, f->plane().orthogonal_vector());
        if (!triangles) return std::nullopt;
        soup.triangles.insert(soup.triangles.end(), triangles->begin(), triangles->end());
    }
    return soup;
}

BodyPtr solidOfNef(Nef nef) {
    std::optional<ExactSoup> soup = soupOfNef(nef);
    if (!soup) return failedBody(SolidStatus::BooleanFailed);
    if (soup->triangles.empty()) return emptyBody();
    return canonicalBody(std::move(*soup), {}, std::make_shared<const NefSolid>(NefSolid{std::move(nef)}));
}

}  // namespace

BodyPtr nefBoolean(const Solid::Body& a, const Solid::Body& b, BooleanOp op) {
    if (a.soup.triangles.size() + b.soup.triangles.size() > kMaxExactTriangles) {
        return failedBody(SolidStatus::BooleanFailed);
    }
    const auto na = nefOf(a), nb = nefOf(b);
    if (!na || !nb) return failedBody(SolidStatus::BooleanFailed);
    Nef result;
    switch (op) {
    case BooleanOp::Union: result = na->nef + nb->nef; break;
    case BooleanOp::Intersection: result = na->nef * nb->nef; break;
    case BooleanOp::Difference: result = na->nef - nb->nef; break;
    }
    // Solids that share only a face, an edge or a point meet in something without volume: not part of
    // the result.
    return solidOfNef(result.regularization());
}

BodyPtr solidFromTouchingSoup(ExactSoup soup) {
    const auto nef = nefOfTouchingSurface(soup);
    if (!nef) return failedBody(SolidStatus::NotManifold);
    BodyPtr solid = solidOfNef(nef->nef);
    return solid->status == SolidStatus::NoError ? solid : failedBody(SolidStatus::NotManifold);
}

}  // namespace quarvel::tessellation::kernel
