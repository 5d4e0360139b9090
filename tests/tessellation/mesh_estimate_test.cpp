// What a pass's meshes take, counted before they are made: the counts equal the meshes, the estimate of
// a pass follows what the pass makes, and segment counts that pass the limit of one mesh are told when
// the configuration is read.

#include "tessellation/mesh_estimate.hpp"
#include "tessellation/primitive_tessellator.hpp"
#include "tessellation/tessellation_pass.hpp"

#include "pass_test_scene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
using ::testing::ElementsAre;
using test::at;

std::vector<sem::ZSection> sections(std::initializer_list<sem::ZSection> list) { return list; }

// Shapes without parts that come out flat (which the tessellator folds away afterwards).
TEST(MeshEstimateTest, CountsAheadAreTheMeshesMade) {
    const double half = std::numbers::pi;
    const sem::Triangle facet{{0, 0, 0, 1, 0, 0, 0, 1, 0}};
    const std::vector<sem::ShapeParams> shapes{
        sem::Box{1, 2, 3},
        sem::Trd{1, 2, 1, 2, 3},
        sem::Para{1, 2, 3, 0.1, 0.2, 0.3},
        sem::Tube{0, 2, 3, 0, sem::kFullTurn},
        sem::Tube{1, 2, 3, 0.5, half},
        sem::Cone{0, 2, 0, 0, 3, 0, sem::kFullTurn},
        sem::Cone{1, 2, 0.5, 3, 3, 0, half},
        sem::Pcon{0, half, sections({{-2, 1, 3}, {0, 1.5, 3.5}, {2, 1, 4}})},
        sem::Pgon{0, sem::kFullTurn, 8, sections({{-1, 1, 2}, {1, 1, 3}})},
        sem::Torus{1, 2, 5, 0, half},
        sem::Tessellated{{facet, facet, facet, facet}},
    };
    const PrimitiveTessellator tessellator;
    for (const std::int32_t segments : {3, 17}) {
        for (const sem::ShapeParams& shape : shapes) {
            SCOPED_TRACE(testing::Message() << "kind " << shape.index() << " at " << segments);
            const Mesh mesh = tessellator.tessellate(shape, {segments});
            const MeshSize size = primitiveMeshSize(shape, {segments});
            EXPECT_EQ(static_cast<std::uint64_t>(size.vertices), mesh.vertices.size());
            EXPECT_EQ(static_cast<std::uint64_t>(size.indices), mesh.indices.size());
        }
    }
}

// One mesh per shape and segment count, a boolean's leaves once per boolean; skipped nodes, merged
// subtrees and shapes refused on their own count nothing.
TEST(MeshEstimateTest, APassIsEstimatedAsItWillMesh) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto tube = s.shape(sem::Tube{0, 1, 2});
    const auto box = s.shape(sem::Box{1, 1, 1});
    const auto world = s.node("world", 0);
    const auto tubeLV = s.volume("tubeLV", tube, m);
    s.node("tube", tubeLV, world);
    s.node("tubeAgain", tubeLV, world, at(5, 0, 0));
    s.node("fine", tubeLV, world);
    s.node("cut", s.volume("cutLV", s.shape(sem::Subtraction{box, tube, at(0, 0, 0)}), m), world);
    s.node("skipped", s.volume("skippedLV", s.shape(sem::Torus{0, 1, 5}), m), world);
    s.node("blob", s.volume("blobLV", s.shape(sem::Unknown{"sphere"}), m), world);
    s.node("swapped", s.volume("swappedLV", s.shape(sem::Tube{2, 1, 1}), m), world);
    const auto stack = s.node("stack", 0, world);
    s.node("inStack", s.volume("coneLV", s.shape(sem::Cone{0, 1, 0, 2, 1}), m), stack);
    const auto cfg = test::configFrom(R"(
[[rules]]
match = 'name == "fine"'
tessellation = { max_segments_circle = 16 }
[[rules]]
match = 'name == "skipped"'
tessellation = { skip_geometry = true }
[[rules]]
match = 'name == "stack"'
tessellation = { merge_descendants = true }
)");
    std::unique_ptr<TessellationPass> pass;
    TessellationPass::begin(pass, cfg, s.scene());

    const auto vertices = [](const sem::ShapeParams& shape, std::int32_t segments) {
        return static_cast<std::uint64_t>(primitiveMeshSize(shape, {segments}).vertices);
    };
    const std::uint64_t tubeAt64 = vertices(sem::Tube{0, 1, 2}, 64);
    const std::uint64_t expected = tubeAt64 + vertices(sem::Tube{0, 1, 2}, 16) + vertices(sem::Box{1, 1, 1}, 64) + tubeAt64;
    EXPECT_EQ(static_cast<std::uint64_t>(estimatePassMeshes(*pass, 1).vertices), expected);
    // Every volume's shape at the largest count, once per count set, within the limit: nothing is counted.
    EXPECT_EQ(static_cast<std::uint64_t>(estimatePassMeshes(*pass, 100'000).vertices), 0u);
}

TEST(MeshEstimateTest, SegmentCountsThatPassTheLimitOfOneMeshAreToldOnce) {
    EXPECT_EQ(segmentCountAdvice(test::configFrom("[defaults.tessellation]\nmax_segments_circle = 2896\n")).size(), 0u);
    const auto advice = segmentCountAdvice(test::configFrom(R"(
[defaults.tessellation]
max_segments_circle = 100000
[[rules]]
match = 'name == "a"'
tessellation = { max_segments_circle = 32 }
[[rules]]
match = 'name == "b"'
tessellation = { max_segments_circle = 2897 }
[[rules]]
match = 'name == "c"'
tessellation = { max_segments_circle = 100000 }
)"));
    EXPECT_THAT(test::describe(advice),
                ElementsAre("W QV0514 max_segments_circle = 2897 makes a full tube of 11588 triangles and a torus of "
                            "8389712 triangles (16779424 vertices), past the 16777216 vertices one mesh may have: tori "
                            "are refused at this count, and a detector meshed at it can take minutes and gigabytes @ "
                            "rules[1].tessellation",
                            testing::StartsWith("W QV0514 max_segments_circle = 100000 makes a full tube of 400000 "
                                                "triangles and a torus of 10000000000 triangles")));
    EXPECT_THAT(advice.items()[1].context, "defaults.tessellation");
}

}  // namespace
}  // namespace quarvel::tessellation
