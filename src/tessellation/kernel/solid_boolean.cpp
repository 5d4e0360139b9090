// Boolean operations on solids, by corefinement in exact constructions.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include <utility>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

enum class Op { Union, Intersection, Difference };

const ExactMesh& meshOf(const std::shared_ptr<const Solid::Body>& body) { return body->mesh; }

// Bounding boxes are conservative (interval bounds of the exact coordinates), so a strict gap
// between them proves that the solids do not touch.
bool separated(const ExactMesh& a, const ExactMesh& b) {
    const CGAL::Bbox_3 ba = PMP::bbox(a), bb = PMP::bbox(b);
    for (int i = 0; i < 3; ++i) {
        if (ba.max(i) < bb.min(i) || bb.max(i) < ba.min(i)) return true;
    }
    return false;
}

// Two solids that do not touch: their union is both surfaces side by side.
ExactMesh juxtapose(const ExactMesh& a, const ExactMesh& b) {
    ExactMesh out = a;
    out += b;
    out.collect_garbage();
    return out;
}

Solid combine(const Solid& a, const Solid& b, Op op, const std::shared_ptr<const Solid::Body>& ba,
              const std::shared_ptr<const Solid::Body>& bb) {
    if (a.status() != SolidStatus::NoError) return a;
    if (b.status() != SolidStatus::NoError) return b;
    switch (op) {
    case Op::Union:
        if (a.isEmpty()) return b;
        if (b.isEmpty()) return a;
        if (separated(meshOf(ba), meshOf(bb))) return settledSolid(juxtapose(meshOf(ba), meshOf(bb)));
        break;
    case Op::Intersection:
        if (a.isEmpty() || b.isEmpty() || separated(meshOf(ba), meshOf(bb))) return Solid();
        break;
    case Op::Difference:
        if (a.isEmpty()) return Solid();
        if (b.isEmpty() || separated(meshOf(ba), meshOf(bb))) return a;
        break;
    }
    // Corefinement rewrites its inputs: work on copies.
    ExactMesh left = meshOf(ba), right = meshOf(bb), out;
    bool ok = false;
    switch (op) {
    case Op::Union: ok = PMP::corefine_and_compute_union(left, right, out); break;
    case Op::Intersection: ok = PMP::corefine_and_compute_intersection(left, right, out); break;
    case Op::Difference: ok = PMP::corefine_and_compute_difference(left, right, out); break;
    }
    // A result that would not be a closed manifold (solids touching along an edge, say) is refused.
    if (!ok) return failedSolid(SolidStatus::BooleanFailed);
    return settledSolid(std::move(out));
}

}  // namespace

Solid operator+(const Solid& a, const Solid& b) { return combine(a, b, Op::Union, a.body_, b.body_); }
Solid operator^(const Solid& a, const Solid& b) { return combine(a, b, Op::Intersection, a.body_, b.body_); }
Solid operator-(const Solid& a, const Solid& b) { return combine(a, b, Op::Difference, a.body_, b.body_); }

}  // namespace quarvel::tessellation::kernel
