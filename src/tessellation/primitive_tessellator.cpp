/*
 * Turns the parameters of one shape into a triangle mesh. tessellate picks the builder by the
 * variant's alternative, checks that the outcome is finite and then folds its flat triangles. A
 * shape that cannot be meshed is answered with a mesh carrying an error diagnostic instead of a
 * thrown exception, so callers have to look at the diagnostics. The class keeps no state between
 * calls here.
 */
#include "tessellation/primitive_tessellator.hpp"

#include "tessellation/flat_shapes.hpp"
#include "tessellation/flat_triangles.hpp"
#include "tessellation/rotational_shapes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

namespace quarvel::tessellation {

namespace sem = ir::semantic;

namespace {

template <class T>
constexpr bool kIsBoolean =
    std::is_same_v<T, sem::Union> || std::is_same_v<T, sem::Intersection> || std::is_same_v<T, sem::Subtraction>;

// The message goes out under the same code, QV0500, for each kind of refusal; the context tells
// them apart.
Mesh refusal(std::string_view message, std::string_view context) {
    Mesh mesh;
    mesh.ok = true;
    mesh.diagnostics.error("QV0500", message, context);
    return mesh;
}

// Chooses at compile time: for each alternative only its own branch remains in the lambda. A new
// alternative of ShapeParams needs a branch here, because without one the lambda would reach its
// end without returning a mesh.
Mesh build(const sem::ShapeParams& shape, const TessellationOptions& options) {
    return std::visit(
        [&options](const auto& params) -> Mesh {
            using T = std::decay_t<decltype(params)>;
            if constexpr (std::is_same_v<T, sem::Box>) return buildBox(params);
            if constexpr (std::is_same_v<T, sem::Tube>) return buildTube(params, options);
            if constexpr (std::is_same_v<T, sem::Cone>) return buildCone(params, options);
            if constexpr (std::is_same_v<T, sem::Trd>) return buildTrd(params);
            if constexpr (std::is_same_v<T, sem::Para>) return buildPara(params);
            if constexpr (std::is_same_v<T, sem::Pcon>) return buildPcon(params, options);
            // Takes no options, like the box, trd, para and tessellated builders, so
            // maxSegmentsCircle has no influence on these shapes.
            if constexpr (std::is_same_v<T, sem::Pgon>) return buildPgon(params);
            if constexpr (std::is_same_v<T, sem::Torus>) return buildTorus(params, options);
            if constexpr (std::is_same_v<T, sem::Tessellated>) return buildTessellated(params);
            if constexpr (kIsBoolean<T>) return refusal("boolean shape passed to PrimitiveTessellator", "boolean");
            if constexpr (std::is_same_v<T, sem::Unknown>) {
                return refusal("cannot tessellate unknown shape: " + params.originalType, params.originalType);
            }
        },
        shape);
}

// Lower-case kind names as the scene documents write them.
constexpr std::string_view kKindNames[] = {"box",          "tube",        "cone",   "trd",         "para",
                                           "pcon",         "pgon",        "torus",  "tessellated", "union",
                                           "intersection", "subtraction", "unknown"};

// One infinite or NaN component in a position or normal is enough to fail. A mesh without vertices
// passes, so a refusal from build keeps its own message.
bool allFinite(const Mesh& mesh) {
    return std::all_of(mesh.vertices.begin(), mesh.vertices.end(), [](const ir::render::Vertex& v) {
        return std::isfinite(v.position[0]) && std::isfinite(v.position[1]) && std::isfinite(v.position[2]) &&
               std::isfinite(v.normal[0]) && std::isfinite(v.normal[1]) && std::isfinite(v.normal[2]);
    });
}

}  // namespace

// Declines only the three booleans, which processNode sends down a separate path. Unknown is
// accepted here and gets its error from build.
bool PrimitiveTessellator::supports(const sem::ShapeParams& shape) const {
    const auto kind = sem::shapeKind(shape);
    return kind != sem::ShapeKind::Union && kind != sem::ShapeKind::Intersection && kind != sem::ShapeKind::Subtraction;
}

Mesh PrimitiveTessellator::tessellate(const sem::ShapeParams& shape, const TessellationOptions& options) const {
    Mesh mesh = build(shape, options);
    // Infinite or NaN parameters, or sizes beyond single precision, would poison every consumer of the
    // mesh (bounds, welding, file writers): such a shape is refused as a whole.
    if (!allFinite(mesh)) {
        // Indexed by the variant's position, so kKindNames must follow the order of the
        // alternatives in ShapeParams and grow with them; index 1 reads "tube".
        const std::string_view kind = kKindNames[shape.index()];
        return refusal(fmt::format("cannot tessellate {} shape: its parameters give non-finite coordinates", kind),
                       kind);
    }
    // Works on the mesh in place and comes after the check, so it meets only finite coordinates.
    foldFlatTriangles(mesh);
    return mesh;
}

}  // namespace quarvel::tessellation
