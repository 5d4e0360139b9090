/*
 * Checks the tessellator from both ends: which shapes it refuses and how, and what holds for the
 * meshes it does build. The mesh helper sends each shape through one shared const tessellator, and
 * expectRefusal pins down the single form a refusal may take, so the refusal tests differ only in
 * shape, message and context. The remaining tests cover repeatability down to the bit, the size
 * limit taken directly through MeshSize and reserveWithinLimit, and a sweep over the scene files
 * in the test data directory.
 */
#include "ir/json_importer.hpp"
#include "tessellation/mesh_checks.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

const PrimitiveTessellator kTessellator;

Mesh mesh(const sem::ShapeParams& shape, std::int32_t segments = 64) {
    return kTessellator.tessellate(shape, TessellationOptions{segments});
}

// One QV0500 error, an empty mesh, and `ok` still true: the tessellator ran, it just had nothing to give.
void expectRefusal(const Mesh& m, const std::string& message, const std::string& context) {
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_TRUE(m.indices.empty());
    // ASSERT rather than EXPECT, because the next line reads the first diagnostic. It only leaves
    // this helper, so the calling test goes on with its other cases.
    ASSERT_EQ(m.diagnostics.size(), 1u);
    const Diagnostic& d = m.diagnostics.items()[0];
    EXPECT_EQ(d.severity, Diagnostic::Severity::Error);
    EXPECT_EQ(d.code, "QV0500");
    EXPECT_EQ(d.message, message);
    EXPECT_EQ(d.context, context);
}

// Unknown belongs on the supported side here, although tessellating it yields a refusal. Callers
// that want a mesh therefore have to rule out Unknown themselves, as the scene test below does.
TEST(PrimitiveTessellator, SupportsEveryKindButBooleans) {
    const std::vector<sem::ShapeParams> kinds{
        sem::Box{},          sem::Tube{},        sem::Cone{},           sem::Trd{},         sem::Para{},
        sem::Pcon{},         sem::Pgon{},        sem::Torus{},          sem::Tessellated{}, sem::Union{},
        sem::Intersection{}, sem::Subtraction{}, sem::Unknown{"G4Orb"},
    };
    for (const auto& shape : kinds) {
        const auto kind = sem::shapeKind(shape);
        const bool boolean = kind == sem::ShapeKind::Union || kind == sem::ShapeKind::Intersection ||
                             kind == sem::ShapeKind::Subtraction;
        EXPECT_EQ(kTessellator.supports(shape), !boolean) << shape.index();
    }
}

TEST(PrimitiveTessellator, RefusesBooleanAndUnknownShapes) {
    for (const sem::ShapeParams& shape : {sem::ShapeParams{sem::Union{1, 2}}, sem::ShapeParams{sem::Intersection{}},
                                          sem::ShapeParams{sem::Subtraction{3, 4}}}) {
        expectRefusal(mesh(shape), "boolean shape passed to PrimitiveTessellator", "boolean");
    }
    expectRefusal(mesh(sem::Unknown{"SyntheticUnknown"}), "cannot tessellate unknown shape: SyntheticUnknown",
                  "SyntheticUnknown");
}

// The conversion runs while emplace is constructing the new alternative, after the old one has
// been destroyed. Throwing at that moment is what leaves a variant without a value.
struct ThrowsOnConversion {
    operator sem::Unknown() const { throw std::runtime_error("no value"); }
};

TEST(PrimitiveTessellator, ShapeWithoutValueThrows) {
    sem::ShapeParams shape = sem::Box{1, 1, 1};
    EXPECT_THROW(shape.emplace<sem::Unknown>(ThrowsOnConversion{}), std::runtime_error);
    ASSERT_TRUE(shape.valueless_by_exception());
    // A shape without a value is not one of the three boolean kinds, so supports accepts it. The
    // error surfaces only on tessellating, as the exception std::visit and std::get raise for such
    // a variant.
    EXPECT_TRUE(kTessellator.supports(shape));
    EXPECT_THROW((void)mesh(shape), std::bad_variant_access);
}

TEST(PrimitiveTessellator, SameInputSameBits) {
    const std::vector<sem::ShapeParams> shapes{
        sem::Para{1, 2, 3, 0.3, 0.4, 1.1},
        sem::Tube{0.5, 2, 3, 0.1, 2.5},
        sem::Pgon{0.2, 4, 5, {{-1, 0.5, 2}, {1, 0.2, 3}}},
        sem::Torus{0.2, 1, 4, 0, sem::kFullTurn},
    };
    for (const auto& shape : shapes) {
        // 37 is odd and not a divisor of anything convenient, so the angles are rounded values and
        // a change in the order of arithmetic is more likely to show up in the last bits.
        const Mesh a = mesh(shape, 37), b = mesh(shape, 37);
        // The sizes have to match before memcmp, which takes its byte count from a alone and would
        // otherwise read past the end of b.
        ASSERT_EQ(a.vertices.size(), b.vertices.size());
        // Comparing bytes is stricter than comparing floats: 0 and -0 are equal as numbers but
        // differ here.
        EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(a.vertices[0])), 0);
        EXPECT_EQ(a.indices, b.indices);
    }
}

TEST(PrimitiveTessellator, RefusesParametersThatGiveNonFiniteCoordinates) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The bad value sits in a different kind of parameter from case to case: a length, an angle, a
    // section height, a facet corner. The 1e300 box is finite as a double and becomes infinite
    // only when narrowed to float, so checking the input parameters for finiteness would not catch
    // it.
    const std::vector<std::pair<sem::ShapeParams, std::string>> cases{
        {sem::Box{1, nan, 1}, "box"},
        {sem::Box{1e300, 1, 1}, "box"},  // beyond single precision
        {sem::Para{1, 1, 1, 0, 0, inf}, "para"},
        {sem::Tube{0, 1, 1, 0, nan}, "tube"},
        {sem::Cone{0, 1, 0, inf, 1, 0, sem::kFullTurn}, "cone"},
        {sem::Pcon{0, sem::kFullTurn, {{0, 0, 1}, {nan, 0, 1}}}, "pcon"},
        {sem::Torus{0, 1, nan, 0, sem::kFullTurn}, "torus"},
        {sem::Tessellated{{sem::Triangle{{0, 0, 0, 1, 0, 0, 0, 1, inf}}}}, "tessellated"},
    };
    for (const auto& [shape, kind] : cases) {
        SCOPED_TRACE(kind);
        expectRefusal(mesh(shape, 8),
                      "cannot tessellate " + kind + " shape: its parameters give non-finite coordinates", kind);
    }
}

TEST(PrimitiveTessellator, RefusesMeshesBeyondTheSizeLimit) {
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    const std::string limit = std::to_string(kMaxShapeVertices);
    // 100,000 sections give 99,999 pairs. At 64 segments and four vertices per quad, the outer
    // wall alone needs about 25.6 million vertices, so a modest segment count can still pass the
    // limit.
    std::vector<sem::ZSection> manySections(100'000);
    for (std::size_t k = 0; k < manySections.size(); ++k) manySections[k] = {double(k), 0, 1};
    // Each size comes from a different factor: segments, sections, polygon sides, or the product
    // of both directions of a torus. At 4096 segments the torus has 2048 around its tube, hence 4
    // * 4096 * 2048, about 33.5 million vertices. The hollow tube has four quads per segment, and
    // 4 * 2^30 = 2^32 would become 0 in a 32-bit count and slip under the limit.
    const std::vector<std::tuple<sem::ShapeParams, std::int32_t, std::string>> cases{
        {sem::Tube{0, 1, 1, 0, sem::kFullTurn}, kMost, "tube"},
        {sem::Tube{0.5, 1, 1, 0, sem::kFullTurn}, 1 << 30, "tube"},  // 2^32 quadrilaterals: counts must not wrap
        {sem::Cone{0, 1, 0, 1, 1, 0, 1}, kMost, "cone"},
        {sem::Pcon{0, sem::kFullTurn, {{0, 0, 1}, {1, 0, 1}}}, kMost, "pcon"},
        {sem::Pcon{0, sem::kFullTurn, manySections}, 64, "pcon"},
        {sem::Pgon{0, sem::kFullTurn, kMost, {{0, 0, 1}, {1, 0, 1}}}, 64, "pgon"},
        {sem::Torus{0, 1, 3, 0, sem::kFullTurn}, 4096, "torus"},
        {sem::Torus{0, 1, 3, 0, sem::kFullTurn}, kMost, "torus"},
    };
    for (const auto& [shape, segments, kind] : cases) {
        SCOPED_TRACE(kind + " at " + std::to_string(segments));
        expectRefusal(mesh(shape, segments),
                      "cannot tessellate " + kind + " shape: its mesh would need more than " + limit + " vertices",
                      kind);
    }
}

TEST(PrimitiveTessellator, SizeLimitIsInclusive) {
    MeshSize size;
    // A quad costs four vertices and six indices, so three of them need 12 and 18. A limit of 12
    // is met exactly and accepted, while 11 is one too few and leaves a diagnostic.
    size.addQuads(3);
    Mesh within;
    EXPECT_TRUE(reserveWithinLimit(within, size, "box", 12));
    EXPECT_EQ(within.vertices.capacity(), 12u);
    EXPECT_EQ(within.indices.capacity(), 18u);
    EXPECT_EQ(within.diagnostics.size(), 0u);
    Mesh beyond;
    EXPECT_FALSE(reserveWithinLimit(beyond, size, "box", 11));
    EXPECT_EQ(beyond.diagnostics.size(), 1u);
}

// Every shape of the bundled detector scenes that the tessellator meshes is a closed, outward-wound solid
// with unit outward normals (the facet solids there are wound outward too).
TEST(PrimitiveTessellator, MeshesEveryShapeOfTheBundledScenes) {
    std::size_t meshed = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
        if (entry.path().extension() != ".json") continue;
        const auto scene = ir::JsonImporter{}.load(entry.path()).scene;
        for (const auto& [id, shape] : scene.shapes) {
            const auto kind = sem::shapeKind(shape.params);
            // Unknown needs its own test, since supports returns true for it and its mesh would be
            // a refusal.
            if (!kTessellator.supports(shape.params) || kind == sem::ShapeKind::Unknown) continue;
            SCOPED_TRACE(entry.path().filename().string() + " shape " + std::to_string(id));
            const Mesh m = mesh(shape.params, 24);
            EXPECT_TRUE(m.ok);
            EXPECT_EQ(m.diagnostics.size(), 0u);
            // An empty mesh without diagnostics is accepted only for a facet solid that has no
            // facets. It skips the geometry checks and is not counted as meshed.
            if (m.indices.empty()) {
                // an assembly's placeholder: a facet solid without facets
                EXPECT_TRUE(std::get_if<sem::Tessellated>(&shape.params) &&
                            std::get<sem::Tessellated>(shape.params).triangles.empty());
                continue;
            }
            EXPECT_TRUE(test::hasUnitOutwardNormals(m));
            EXPECT_TRUE(test::isClosedAndConsistent(m));
            EXPECT_GT(test::signedVolume(m), 0);
            ++meshed;
        }
    }
    // Without this floor the test would pass with nothing checked, for example if the directory
    // held no JSON files or every shape were skipped.
    EXPECT_GT(meshed, 50u);
}

}  // namespace
}  // namespace quarvel::tessellation
