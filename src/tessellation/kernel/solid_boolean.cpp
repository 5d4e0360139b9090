// Boolean operations on solids, by corefinement in exact constructions; what corefinement cannot take
// goes to the exact fallback of solid_nef.cpp.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include <utility>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

CGAL::Bbox_3 boundsOf(const ExactSoup& soup) {
    CGAL::Bbox_3 box;
    for (const auto& p : soup.points) box += p.bbox();
    return box;
}

// Bounding boxes are conservative (interval bounds of the exact coordinates), so a strict gap
// between them proves that the solids do not touch.
bool separated(const ExactSoup& a, const ExactSoup& b) {
    const CGAL::Bbox_3 ba = boundsOf(a), bb = boundsOf(b);
    for (int i = 0; i < 3; ++i) {
        if (ba.max(i) < bb.min(i) || bb.max(i) < ba.min(i)) return true;
    }
    return false;
}

// Two solids that do not touch: their union is both surfaces side by side.
ExactSoup juxtapose(const ExactSoup& a, const ExactSoup& b) {
    ExactSoup out = a;
    const auto offset = static_cast<Index>(a.points.size());
    out.points.insert(out.points.end(), b.points.begin(), b.points.end());
    for (const auto& t : b.triangles) out.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return out;
}

Solid combine(const Solid& a, const Solid& b, BooleanOp op, const Solid::Body* ba, const Solid::Body* bb) {
    if (a.status() != SolidStatus::NoError) return a;
    if (b.status() != SolidStatus::NoError) return b;
    const bool apart = !a.isEmpty() && !b.isEmpty() && separated(ba->soup, bb->soup);
    switch (op) {
    case BooleanOp::Union:
        if (a.isEmpty()) return b;
        if (b.isEmpty()) return a;
        if (apart && !ba->touching && !bb->touching) return settledSolid(juxtapose(ba->soup, bb->soup));
        break;
    case BooleanOp::Intersection:
        if (a.isEmpty() || b.isEmpty() || apart) return Solid();
        break;
    case BooleanOp::Difference:
        if (a.isEmpty()) return Solid();
        if (b.isEmpty() || apart) return a;
        break;
    }
    // Corefinement takes only surfaces that do not touch themselves.
    if (ba->touching || bb->touching) return nefBoolean(*ba, *bb, op);
    // Corefinement rewrites its inputs: work on copies.
    ExactMesh left = meshOfSoup(ba->soup), right = meshOfSoup(bb->soup), out;
    bool ok = false;
    switch (op) {
    case BooleanOp::Union: ok = PMP::corefine_and_compute_union(left, right, out); break;
    case BooleanOp::Intersection: ok = PMP::corefine_and_compute_intersection(left, right, out); break;
    case BooleanOp::Difference: ok = PMP::corefine_and_compute_difference(left, right, out); break;
    }
    // A result that touches itself along an edge (two boxes sharing one, say) is not a manifold
    // surface, which corefinement refuses to build.
    if (!ok) return nefBoolean(*ba, *bb, op);
    return settledSolid(soupOfMesh(out));
}

}  // namespace

Solid operator+(const Solid& a, const Solid& b) { return combine(a, b, BooleanOp::Union, a.body_.get(), b.body_.get()); }
Solid operator^(const Solid& a, const Solid& b) {
    return combine(a, b, BooleanOp::Intersection, a.body_.get(), b.body_.get());
}
Solid operator-(const Solid& a, const Solid& b) {
    return combine(a, b, BooleanOp::Difference, a.body_.get(), b.body_.get());
}

}  // namespace quarvel::tessellation::kernel
