// One boolean operation on two evaluated solids, by corefinement in exact constructions; what
// corefinement cannot take goes to the exact fallback of solid_nef.cpp.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

using Face = ExactMesh::Face_index;

// Records, for each face of the result that corefinement cut out of an operand's face, which face that
// was; the other faces are faces of an operand as they were, which the canonical form leaves alone.
// Copies of the visitor share one record.
class RecordCutFaces : public PMP::Corefinement::Default_visitor<ExactMesh> {
public:
    struct Record {
        const ExactMesh* left = nullptr;
        // Per face of each operand (as it is being cut), the operand's face it was cut from, or kNotCut.
        std::array<std::vector<Index>, 2> origin;
        std::array<Index, 2> current{kNotCut, kNotCut};
        // Per face copied from the right operand into the result (which is the left operand, worked on
        // in place): (1, face of that operand) it was cut from, or kNotCut.
        std::vector<std::pair<std::uint8_t, Index>> copied;
    };

    explicit RecordCutFaces(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void before_subface_creations(Face f, ExactMesh& tm) {
        const std::size_t side = sideOf(tm);
        record_->current[side] = static_cast<Index>(f);
        set(side, f, static_cast<Index>(f));
    }
    void after_subface_created(Face f, ExactMesh& tm) {
        const std::size_t side = sideOf(tm);
        set(side, f, record_->current[side]);
    }
    // Every copy is recorded: a copy may take the place of a face that was removed from the result.
    void after_face_copy(Face from, const ExactMesh& source, Face to, ExactMesh&) {
        const std::size_t side = sideOf(source);
        const auto& origin = record_->origin[side];
        const auto at = static_cast<std::size_t>(from);
        const auto target = static_cast<std::size_t>(to);
        if (target >= record_->copied.size()) record_->copied.resize(target + 1, {kNotCopied, kNotCut});
        record_->copied[target] = {static_cast<std::uint8_t>(side), at < origin.size() ? origin[at] : kNotCut};
    }
    static constexpr std::uint8_t kNotCopied = 2;

private:
    std::size_t sideOf(const ExactMesh& tm) const { return &tm == record_->left ? 0 : 1; }

    void set(std::size_t side, Face f, Index origin) {
        auto& faces = record_->origin[side];
        const auto at = static_cast<std::size_t>(f);
        if (at >= faces.size()) faces.resize(at + 1, kNotCut);
        faces[at] = origin;
    }

    std::shared_ptr<Record> record_;
};

// The solid with the flat regions around its points of high degree triangulated anew from their
// outlines. A cap fanned out from its centre (as meshes of cylinders come) meets a coplanar cap of the
// other operand in every pair of their long thin triangles, and corefinement then constructs and
// triangulates every crossing exactly: a cylinder minus a concentric bore of the same height took
// seconds at 48 sides, when fans whose spokes overlap along a line were cut. The outline's own
// triangulation meets far fewer. Results of operations are in that form already.
BodyPtr preparedForCorefinement(const BodyPtr& solid) {
    if (solid->canonical) return solid;
    std::call_once(solid->preparedOnce, [&solid] {
        const ExactSoup& soup = solid->soup;
        std::vector<Index> degree(soup.points.size(), 0);
        for (const auto& t : soup.triangles) {
            for (Index v : t) ++degree[v];
        }
        std::map<Index, std::vector<Index>> around;  // the triangles at each point of high degree
        for (Index t = 0; t < soup.triangles.size(); ++t) {
            for (Index v : soup.triangles[t]) {
                if (degree[v] >= kFanDegree) around[v].push_back(t);
            }
        }
        CutFaces cut = CutFaces::none(soup.triangles.size());
        bool any = false;
        for (const auto& [centre, fan] : around) {
            const Triangle& first = soup.triangles[fan.front()];
            const auto& p = soup.points;
            const bool flat = std::all_of(fan.begin(), fan.end(), [&](Index t) {
                return std::all_of(soup.triangles[t].begin(), soup.triangles[t].end(),
                                   [&](Index v) { return CGAL::coplanar(p[first[0]], p[first[1]], p[first[2]], p[v]); });
            });
            if (!flat) continue;
            for (Index t : fan) cut.from[t] = kCutFromUnknown;
            any = true;
        }
        // Left empty when the solid is already in that form: pointing at itself would keep it alive.
        if (any) solid->prepared = canonicalBody(soup, std::move(cut));
    });
    return solid->prepared ? solid->prepared : solid;
}

}  // namespace

BodyPtr combineBodies(const BodyPtr& a, const BodyPtr& b, BooleanOp op) {
    if (a->status != SolidStatus::NoError) return a;
    if (b->status != SolidStatus::NoError) return b;
    if (a == b) return op == BooleanOp::Difference ? emptyBody() : a;  // a solid with itself
    const bool aEmpty = a->soup.triangles.empty(), bEmpty = b->soup.triangles.empty();
    const bool apart = !aEmpty && !bEmpty && separated(*a, *b);
    switch (op) {
    case BooleanOp::Union:
        if (aEmpty) return b;
        if (bEmpty) return a;
        if (apart && !a->touching && !b->touching) return sideBySide({a, b});
        break;
    case BooleanOp::Intersection:
        if (aEmpty || bEmpty || apart) return emptyBody();
        break;
    case BooleanOp::Difference:
        if (aEmpty) return emptyBody();
        if (bEmpty || apart) return a;
        break;
    }
    // Corefinement takes only surfaces that do not touch themselves.
    if (a->touching || b->touching) return nefBoolean(*a, *b, op);
    // Corefinement rewrites its inputs: work on copies.
    const BodyPtr first = preparedForCorefinement(a), second = preparedForCorefinement(b);
    // The result is built in the left copy: what it keeps of the left operand stays in place, and only
    // the right operand's part is copied in.
    ExactMesh left = meshOfSoup(first->soup), right = meshOfSoup(second->soup);
    auto record = std::make_shared<RecordCutFaces::Record>();
    record->left = &left;
    const auto marking = PMP::parameters::visitor(RecordCutFaces(record));
    bool ok = false;
    switch (op) {
    case BooleanOp::Union: ok = PMP::corefine_and_compute_union(left, right, left, marking); break;
    case BooleanOp::Intersection: ok = PMP::corefine_and_compute_intersection(left, right, left, marking); break;
    case BooleanOp::Difference: ok = PMP::corefine_and_compute_difference(left, right, left, marking); break;
    }
    // A result that touches itself along an edge (two boxes sharing one, say) is not a manifold
    // surface, which corefinement refuses to build.
    if (!ok) return nefBoolean(*a, *b, op);
    const ExactMesh& out = left;
    // The planes of the operands' faces that were cut, each once. A face of the result was copied from
    // the right operand, or else is the left operand's face of that index.
    CutFaces cut;
    std::map<std::pair<std::uint8_t, Index>, Index> planeOf;
    std::vector<Index> faceOrigin(out.num_faces(), kNotCut);
    const auto& leftOrigin = record->origin[0];
    for (std::size_t f = 0; f < faceOrigin.size(); ++f) {
        std::pair<std::uint8_t, Index> key{0, f < leftOrigin.size() ? leftOrigin[f] : kNotCut};
        if (f < record->copied.size() && record->copied[f].first != RecordCutFaces::kNotCopied) key = record->copied[f];
        if (key.second == kNotCut) continue;
        const auto [it, added] = planeOf.try_emplace(key, static_cast<Index>(cut.planes.size()));
        if (added) {
            const ExactSoup& operand = key.first == 0 ? first->soup : second->soup;
            const Triangle& t = operand.triangles[key.second];
            cut.planes.push_back({operand.points[t[0]], operand.points[t[1]], operand.points[t[2]]});
        }
        faceOrigin[f] = it->second;
    }
    ExactSoup soup = soupOfMesh(out, faceOrigin, cut.from);
    return canonicalBody(std::move(soup), std::move(cut));
}

}  // namespace quarvel::tessellation::kernel
