#include "tessellation/kernel_bridge.hpp"

#include "tessellation/solid_parameters.hpp"

#include "tessellation/vector3.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <unordered_map>
#include <numbers>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quarvel::tessellation {

namespace {

using ir::semantic::ShapeParams;
using kernel::Matrix3x4;
using kernel::Solid;
using kernel::SolidStatus;

constexpr const char* kKernelCode = "QV0506";
constexpr double kTwoPi = 2 * std::numbers::pi;

// A combination that threw below the top boolean. The kernel evaluates each operation at once, so the
// failure is carried to the top, where it is reported like a failure of the top operation itself.
struct NestedBooleanFailure {
    std::string what;
};

struct BooleanParts {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    const ir::Transform* rightTransform = nullptr;
    char op = '+';
};

std::optional<BooleanParts> booleanParts(const ShapeParams& p) {
    if (const auto* u = std::get_if<ir::semantic::Union>(&p)) return BooleanParts{u->left, u->right, &u->rightTransform, '+'};
    if (const auto* i = std::get_if<ir::semantic::Intersection>(&p)) {
        return BooleanParts{i->left, i->right, &i->rightTransform, '^'};
    }
    if (const auto* s = std::get_if<ir::semantic::Subtraction>(&p)) {
        return BooleanParts{s->left, s->right, &s->rightTransform, '-'};
    }
    return std::nullopt;
}

Solid combine(const Solid& left, const Solid& right, char op) {
    switch (op) {
    case '+': return left + right;
    case '^': return left ^ right;
    default: return left - right;
    }
}

// The right operand in the left one's frame. An exact identity is skipped; otherwise the top three rows
// of the 4x4 column-major matrix are applied and its bottom row is ignored.
Solid placeRight(const Solid& right, const ir::Transform& t) {
    if (t == ir::identityTransform()) return right;
    Matrix3x4 m{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 3; ++r) m[c * 3 + r] = t[c * 4 + r];
    }
    return right.transformed(m);
}

Matrix3x4 translation(double x, double y, double z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

Matrix3x4 rotationZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0};
}

bool isFullTurn(double phiStart, double phiDelta) {
    return std::abs(phiDelta - kTwoPi) < 1e-6 && std::abs(phiStart) < 1e-6;
}

Solid tubeSolid(const ir::semantic::Tube& t, std::int32_t segments) {
    const double height = 2 * t.dz;
    // A bored cylinder is built directly: the same solid as the cylinder minus its bore, without a
    // boolean operation.
    const Solid full = t.rMin > 1e-9 ? Solid::tube(height, t.rMin, t.rMax, segments)
                                     : Solid::cylinder(height, t.rMax, t.rMax, segments);
    if (isFullTurn(t.phiStart, t.phiDelta) && t.rMin != 1e-9) return full;
    // Any other tube: cut to its angular range by two half-space boxes, each bounded by the plane
    // through the z axis at one end of the range.
    const double h = 2 * std::max(t.rMin, t.rMax);
    const Solid cutter = Solid::cube(2 * h, 2 * h, 4 * t.dz);
    const Solid a = cutter.transformed(translation(0, h, 0)).transformed(rotationZ(t.phiStart));
    const Solid b = cutter.transformed(translation(0, -h, 0)).transformed(rotationZ(t.phiStart + t.phiDelta));
    const Solid wedge = t.phiDelta <= std::numbers::pi ? (a ^ b) : (a + b);
    return full ^ wedge;
}

// The kernel's own solid for the kinds it builds directly, or nothing.
std::optional<Solid> nativeSolid(const ShapeParams& shape, std::int32_t segments) {
    if (const auto* b = std::get_if<ir::semantic::Box>(&shape)) return Solid::cube(2 * b->dx, 2 * b->dy, 2 * b->dz);
    if (const auto* t = std::get_if<ir::semantic::Tube>(&shape)) return tubeSolid(*t, segments);
    if (const auto* c = std::get_if<ir::semantic::Cone>(&shape)) {
        if (isFullTurn(c->phiStart, c->phiDelta) && c->rMin1 < 1e-9 && c->rMin2 < 1e-9) {
            return Solid::cylinder(2 * c->dz, c->rMax1, c->rMax2, segments);
        }
        return std::nullopt;
    }
    if (const auto* t = std::get_if<ir::semantic::Trd>(&shape)) {
        const std::array<std::array<double, 3>, 8> corners{{
            {-t->dx1, -t->dy1, -t->dz}, {t->dx1, -t->dy1, -t->dz}, {t->dx1, t->dy1, -t->dz}, {-t->dx1, t->dy1, -t->dz},
            {-t->dx2, -t->dy2, t->dz}, {t->dx2, -t->dy2, t->dz}, {t->dx2, t->dy2, t->dz}, {-t->dx2, t->dy2, t->dz},
        }};
        return Solid::hull(corners);
    }
    return std::nullopt;
}

// Builds the solids of one boolean tree, deepest operands first, with an explicit stack: the tree has been
// checked to nest within kMaxBooleanDepth and to hold no cycle, so the stack stays that shallow. A shape
// used more than once in the tree is built once (a chain of booleans whose two operands are the same
// shape would otherwise take time exponential in its depth), and its problems are reported once, where it
// was first built. Operands are built left before right, and the right one only when the left one has a
// solid, so the diagnostics come in that order.
class OperandBuilder {
public:
    OperandBuilder(const ir::semantic::Scene& scene, const ITessellator& tessellator, const TessellationOptions& options,
                   DiagnosticList& diagnostics, std::string_view context)
        : scene_(scene), tessellator_(tessellator), options_(options), diagnostics_(diagnostics), context_(context) {}

    std::optional<Solid> build(std::uint64_t shapeId) {
        std::vector<std::uint64_t> stack{shapeId};
        while (!stack.empty()) {
            const std::uint64_t id = stack.back();
            if (built_.contains(id)) {
                stack.pop_back();
                continue;
            }
            const auto found = scene_.shapes.find(id);
            if (found == scene_.shapes.end()) {
                diagnostics_.warn(kKernelCode, fmt::format("shape ID {} not found in scene", id), context_);
                built_.emplace(id, std::nullopt);
                continue;
            }
            const auto parts = booleanParts(found->second.params);
            if (!parts) {
                built_.emplace(id, leaf(id, found->second.params));
                continue;
            }
            const auto left = built_.find(parts->left);
            if (left == built_.end()) {
                stack.push_back(parts->left);
                continue;
            }
            const auto right = left->second ? built_.find(parts->right) : built_.end();
            if (left->second && right == built_.end()) {
                stack.push_back(parts->right);
                continue;
            }
            // A boolean whose operand failed has no solid: the failure was reported where it happened.
            if (!left->second || !right->second) {
                built_.emplace(id, std::nullopt);
                continue;
            }
            try {
                built_.emplace(id, combine(*left->second, placeRight(*right->second, *parts->rightTransform), parts->op));
            } catch (const std::exception& e) {
                throw NestedBooleanFailure{e.what()};
            }
        }
        return built_.at(shapeId);
    }

private:
    // A shape that is not a boolean: the kernel's own solid where it has one, else the tessellator's mesh.
    // Either way its points are single precision (the kernel makes every solid so): leaves at two
    // precisions would leave slabs a rounding step thick where their faces should meet (a torus top at
    // 1.7000000477 on a tube cap at 1.7).
    std::optional<Solid> leaf(std::uint64_t shapeId, const ShapeParams& params) {
        const std::string name = fmt::format("shape/{}", shapeId);
        // Parameters that describe no solid would enter inside out (or be turned outward, silently
        // another shape): the boolean has no solid, and says which operand.
        if (const auto reason = whyNoSolid(params)) {
            diagnostics_.warn("QV0511", fmt::format("operand {} describes no solid ({})", name, *reason), context_);
            return std::nullopt;
        }
        try {
            // A failed construction keeps its status, which surfaces in the result's.
            if (auto native = nativeSolid(params, options_.segments)) return native;
        } catch (const std::exception& e) {
            diagnostics_.warn(kKernelCode, fmt::format("manifold construction failed for '{}': {}", name, e.what()), name);
            return std::nullopt;
        }
        Mesh mesh = tessellator_.tessellate(params, options_);
        diagnostics_.append(mesh.diagnostics);
        return meshToManifold(mesh, diagnostics_, name);
    }

    const ir::semantic::Scene& scene_;
    const ITessellator& tessellator_;
    const TessellationOptions& options_;
    DiagnosticList& diagnostics_;
    std::string_view context_;
    std::unordered_map<std::uint64_t, std::optional<Solid>> built_;
};

// Key of a vertex on the welding grid, or nothing when a coordinate is not finite or too large for the
// grid (such vertices are left unwelded).
std::optional<std::array<std::int64_t, 3>> weldKey(const ir::render::Vertex& v) {
    std::array<std::int64_t, 3> key{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double scaled = static_cast<double>(v.position[k]) * 1e7;
        if (!std::isfinite(scaled) || std::abs(scaled) >= 9.0e18) return std::nullopt;
        key[k] = std::llround(scaled);
    }
    return key;
}

// The unit normal of a triangle, or zero when it has no direction. The cross product of a small triangle
// underflows in single precision (its squared length is subnormal or zero), which would give normals
// visibly off unit length; unitCross takes such cases in double precision.
std::array<float, 3> flatNormal(const std::array<float, 3>& p0, const std::array<float, 3>& p1,
                                const std::array<float, 3>& p2) {
    return unitCross(p0, p1, p0, p2).value_or(std::array<float, 3>{0, 0, 0});
}

// The defects of a written mesh, in words: "3 pairs of crossing triangles and 2 non-manifold edges".
std::string describeDefects(const kernel::MeshDefects& defects) {
    std::vector<std::string> parts;
    const auto count = [&](std::size_t n, const char* one, const char* many) {
        if (n != 0) parts.push_back(fmt::format("{} {}", n, n == 1 ? one : many));
    };
    if (defects.crossingsComplete) {
        count(defects.crossingPairs, "pair of crossing triangles", "pairs of crossing triangles");
    } else if (defects.crossingPairs != 0) {
        // Too many pairs to test them all: what was found is a lower bound.
        parts.push_back(fmt::format("at least {} {} (too many pairs to test all)", defects.crossingPairs,
                                    defects.crossingPairs == 1 ? "pair of crossing triangles" : "pairs of crossing triangles"));
    } else {
        parts.push_back("crossing triangles not counted (too many pairs to test)");
    }
    count(defects.foldedPairs, "pair of triangles folded onto each other", "pairs of triangles folded onto each other");
    count(defects.nonManifoldEdges, "non-manifold edge", "non-manifold edges");
    count(defects.openEdges, "open edge", "open edges");
    count(defects.turnedOverParts, "part wound inside out", "parts wound inside out");
    count(defects.flatTriangles, "triangle without area", "triangles without area");
    if (defects.noVolume) parts.push_back("no positive volume");
    if (parts.empty()) return "no defect found";
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// The kernel's mesh as flat-shaded triangles with three fresh vertices each; `ok` true.
Mesh flatShaded(const kernel::MeshRecord& record) {
    Mesh mesh;
    mesh.ok = true;
    if (record.triVerts.size() < 3) return mesh;
    const std::size_t triangles = record.triVerts.size() / 3;
    mesh.vertices.reserve(triangles * 3);
    mesh.indices.reserve(triangles * 3);
    auto position = [&](std::uint32_t v) {
        const float* p = &record.vertProperties[static_cast<std::size_t>(v) * record.numProp];
        return std::array<float, 3>{p[0], p[1], p[2]};
    };
    // A triangle too small for its normal to survive single precision has none of its own: take one of
    // a triangle sharing a corner, else +z, so every written normal stays unit length.
    const std::size_t vertexCount = record.vertProperties.size() / record.numProp;
    std::vector<std::array<float, 3>> normals(triangles);
    std::vector<std::array<float, 3>> cornerNormal(vertexCount, std::array<float, 3>{0, 0, 0});
    auto isZero = [](const std::array<float, 3>& n) { return n[0] == 0 && n[1] == 0 && n[2] == 0; };
    for (std::size_t t = 0; t < triangles; ++t) {
        normals[t] = flatNormal(position(record.triVerts[3 * t]), position(record.triVerts[3 * t + 1]),
                                position(record.triVerts[3 * t + 2]));
        if (isZero(normals[t])) continue;
        for (std::size_t k = 0; k < 3; ++k) cornerNormal[record.triVerts[3 * t + k]] = normals[t];
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!isZero(normals[t])) continue;
        normals[t] = {0, 0, 1};
        for (std::size_t k = 0; k < 3; ++k) {
            if (!isZero(cornerNormal[record.triVerts[3 * t + k]])) {
                normals[t] = cornerNormal[record.triVerts[3 * t + k]];
                break;
            }
        }
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        const auto n = normals[t];
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        for (std::size_t k = 0; k < 3; ++k) mesh.vertices.push_back({position(record.triVerts[3 * t + k]), n});
        mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
    }
    return mesh;
}

}  // namespace

std::optional<Solid> meshToManifold(const Mesh& mesh, DiagnosticList& diagnostics, std::string_view name) {
    if (mesh.vertices.empty() || mesh.indices.empty()) return std::nullopt;
    kernel::MeshRecord record;
    record.numProp = 3;
    record.vertProperties.reserve(mesh.vertices.size() * 3);
    for (const auto& v : mesh.vertices) record.vertProperties.insert(record.vertProperties.end(), v.position.begin(), v.position.end());
    record.triVerts = mesh.indices;

    // Faces carry their own vertices: join those that share a position.
    std::map<std::array<std::int64_t, 3>, std::uint32_t> first;
    for (std::uint32_t i = 0; i < mesh.vertices.size(); ++i) {
        const auto key = weldKey(mesh.vertices[i]);
        if (!key) continue;
        const auto [it, inserted] = first.try_emplace(*key, i);
        if (!inserted) {
            record.mergeFromVert.push_back(i);
            record.mergeToVert.push_back(it->second);
        }
    }

    try {
        Solid solid = Solid::fromMesh(record);
        if (solid.status() != SolidStatus::NoError) {
            diagnostics.warn(kKernelCode,
                             fmt::format("non-manifold input mesh for '{}' (status {})", name, static_cast<int>(solid.status())),
                             name);
            return std::nullopt;
        }
        return solid;
    } catch (const std::exception& e) {
        diagnostics.warn(kKernelCode, fmt::format("manifold construction failed for '{}': {}", name, e.what()), name);
        return std::nullopt;
    }
}

Mesh manifoldToMesh(const Solid& solid) { return flatShaded(solid.toMesh()); }

Mesh meshBooleanShape(const ShapeParams& shape, const ir::semantic::Scene& scene, const ITessellator& tessellator,
                      const TessellationOptions& options, std::string_view context) {
    Mesh failed;
    failed.ok = false;
    const auto parts = booleanParts(shape);
    if (!parts) return failed;

    // Refused before anything is built, once for the whole tree.
    if (!BooleanLevels{}.withinLimit(scene, parts->left, parts->right)) {
        failed.diagnostics.warn(kKernelCode, fmt::format("boolean recursion depth exceeded (max {})", kMaxBooleanDepth),
                                context);
        return failed;
    }
    OperandBuilder builder(scene, tessellator, options, failed.diagnostics, context);
    try {
        std::optional<Solid> left = builder.build(parts->left);
        if (!left) return failed;
        std::optional<Solid> right = builder.build(parts->right);
        if (!right) return failed;
        try {
            const Solid result = combine(*left, placeRight(*right, *parts->rightTransform), parts->op);
            if (result.status() != SolidStatus::NoError) {
                failed.diagnostics.warn(kKernelCode,
                                        fmt::format("boolean operation failed (status {})", static_cast<int>(result.status())),
                                        context);
                return failed;
            }
            // What is written is single precision. A result that rounding left with nothing is reported and
            // takes the fallback; one that rounding left with defects is written all the same (a computed
            // solid is not dropped to protect a check no viewer needs), and the defects are reported.
            const Solid::CheckedMesh checked = result.toCheckedMesh();
            const kernel::MeshRecord& record = checked.mesh;
            if (record.triVerts.empty() && !result.isEmpty()) {
                failed.diagnostics.warn(kKernelCode,
                                        fmt::format("boolean result is not a valid solid in single precision (status {})",
                                                    static_cast<int>(SolidStatus::NoVolume)),
                                        context);
                return failed;
            }
            if (checked.status != SolidStatus::NoError) {
                failed.diagnostics.warn(kKernelCode,
                                        fmt::format("boolean result is not a valid solid in single precision (status {}); written as it is, with {}",
                                                    static_cast<int>(checked.status), describeDefects(checked.defects)),
                                        context);
            }
            Mesh mesh = flatShaded(record);
            mesh.diagnostics = std::move(failed.diagnostics);
            return mesh;
        } catch (const std::exception& e) {
            throw NestedBooleanFailure{e.what()};
        }
    } catch (const NestedBooleanFailure& e) {
        failed.diagnostics.warn(kKernelCode, fmt::format("boolean operation threw: {}", e.what), context);
        return failed;
    }
}

Mesh convexHullMesh(std::span<const std::array<float, 3>> points) {
    Mesh mesh;
    mesh.ok = true;
    if (points.size() <= 3) return mesh;
    std::vector<std::array<double, 3>> widened;
    widened.reserve(points.size());
    for (const auto& p : points) {
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) widened.push_back({p[0], p[1], p[2]});
    }
    const Solid hull = Solid::hull(widened);
    if (hull.status() != SolidStatus::NoError || hull.isEmpty()) return mesh;
    const kernel::MeshRecord record = hull.toMesh();
    if (kernel::singlePrecisionStatus(record) != SolidStatus::NoError) return mesh;
    return flatShaded(record);
}

}  // namespace quarvel::tessellation
