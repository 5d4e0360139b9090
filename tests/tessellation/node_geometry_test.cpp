// Geometry of single nodes: meshes shared per shape and segment count, boolean shapes through the
// geometry kernel, and the skip, bounding-box and fail fallbacks.

#include "tessellation/bounding_box_proxy.hpp"
#include "tessellation/tessellation_pass.hpp"
#include "tessellation/wedge_cutaway.hpp"

#include "mesh_checks.hpp"
#include "pass_test_scene.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarvel::tessellation {
namespace {

using test::at;
using test::configFrom;
using test::renderNodeNamed;
using testing::ElementsAre;
namespace sem = ir::semantic;

TEST(NodeGeometryTest, NodesShareTheMeshOfEachShapeAndSegmentCount) {
    test::PassScene s;
    const auto steel = s.material("Steel");
    const auto pipe = s.shape(sem::Tube{0.5, 1, 2});
    const auto world = s.node("world", 0);
    const auto pipeA = s.volume("pipeA", pipe, steel);
    const auto pipeB = s.volume("pipeB", pipe, steel);
    s.node("a1", pipeA, world);
    s.node("a2", pipeA, world, at(5, 0, 0));
    s.node("b1", pipeB, world);
    s.node("fine", pipeB, world);
    const auto cfg = configFrom(R"(rules = [{ match = "name ~= \"fine\"", tessellation = { max_segments_circle = 16 } }])");

    const auto result = runTessellationPass(cfg, s.scene());
    const auto& r = result.scene;
    ASSERT_EQ(r.meshAssets.size(), 2u);
    const auto& coarse = r.meshAssets.at(1);
    const auto& fine = r.meshAssets.at(2);
    EXPECT_EQ(coarse.name, "pipeA");  // named after the volume that first needed it
    EXPECT_EQ(fine.name, "pipeB");
    EXPECT_EQ(coarse.vertices.size(), 16u * 64);
    EXPECT_EQ(fine.vertices.size(), 16u * 16);
    EXPECT_EQ(coarse.provenance.sourceSystem, "tessellation_pass");
    EXPECT_EQ(coarse.provenance.sourceName, "pipeA");
    for (const char* name : {"a1", "a2", "b1"}) {
        EXPECT_THAT(renderNodeNamed(r, name)->meshBindings, ElementsAre(ir::render::MeshBinding{1, 1})) << name;
    }
    EXPECT_THAT(renderNodeNamed(r, "fine")->meshBindings, ElementsAre(ir::render::MeshBinding{2, 1}));
    EXPECT_TRUE(renderNodeNamed(r, "world")->meshBindings.empty());
    EXPECT_EQ(test::describe(result.diagnostics).back(),
              "D QV0510 5 render node(s), 2 unique mesh(es), 1 material(s), 1 shape(s) tessellated @ tessellation");
}

// A refused mesh is no mesh asset and needs no material: the render scene counts what is written.
TEST(NodeGeometryTest, AnUnknownShapeLeavesItsNodeWithoutMeshOrMaterial) {
    test::PassScene s;
    const auto m = s.material("Air");
    s.node("blob", s.volume("blobLV", s.shape(sem::Unknown{"G4Ellipsoid"}), m));
    const auto result = runTessellationPass({}, s.scene());
    EXPECT_THAT(test::describe(result.diagnostics),
                ElementsAre("E QV0500 cannot tessellate unknown shape: G4Ellipsoid (logical volume 'blobLV'; node "
                            "'blob' gets no mesh) @ G4Ellipsoid",
                            "D QV0510 1 render node(s), 0 unique mesh(es), 0 material(s), 1 shape(s) tessellated @ "
                            "tessellation"));
    EXPECT_TRUE(result.scene.meshAssets.empty());
    EXPECT_TRUE(result.scene.materials.empty());
    EXPECT_TRUE(result.scene.nodes.at(1).meshBindings.empty());
}

// A refused shape is reported once, where it is first met, with its logical volume, its first node and
// the number of nodes left without its mesh: through two volumes, at two segment counts, and inside a
// merged subtree.
TEST(NodeGeometryTest, ARefusedShapeIsReportedOnceWithItsPlace) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto sphere = s.shape(sem::Unknown{"sphere"});
    const auto box = s.shape(sem::Box{1, 1, 1});
    const auto world = s.node("world", 0);
    const auto ball = s.volume("ballLV", sphere, m);
    s.node("ball_0", ball, world);
    s.node("ball_1", ball, world, at(3, 0, 0));
    s.node("fine", s.volume("otherBallLV", sphere, m), world);
    const auto group = s.node("group", 0, world);
    s.node("inGroup", ball, group);
    s.node("cube", s.volume("cubeLV", box, m), group);
    s.node("other", s.volume("blobLV", s.shape(sem::Unknown{"ellipsoid"}), m), world);
    const auto cfg = configFrom(R"(
[[rules]]
match = 'name ~= "fine"'
tessellation = { max_segments_circle = 16 }
[[rules]]
match = 'name ~= "group"'
tessellation = { merge_descendants = true }
)");

    const auto result = runTessellationPass(cfg, s.scene());
    std::vector<std::string> refusals;
    for (const std::string& line : test::describe(result.diagnostics)) {
        if (line.starts_with("E QV0500")) refusals.push_back(line);
    }
    EXPECT_THAT(refusals, ElementsAre("E QV0500 cannot tessellate unknown shape: sphere (logical volume 'ballLV'; node "
                                      "'ball_0' and 3 more nodes get no mesh) @ sphere",
                                      "E QV0500 cannot tessellate unknown shape: ellipsoid (logical volume 'blobLV'; "
                                      "node 'other' gets no mesh) @ ellipsoid"));
    EXPECT_EQ(renderNodeNamed(result.scene, "group")->meshBindings.size(), 1u) << "the cube is still merged";
}

// world -> "holed" (a union whose left operand id is missing, so the kernel cannot mesh it) -> "inner".
// The right operand is a 4 x 2 x 2 box placed at x = 4.
class BooleanFallbackTest : public testing::Test {
protected:
    void SetUp() override {
        const auto m = s.material("Steel");
        const auto box = s.shape(sem::Box{2, 1, 1});
        const auto holed = s.shape(sem::Union{999, box, at(4, 0, 0)});
        const auto world = s.node("world", 0);
        const auto holedNode = s.node("holed", s.volume("holedLV", holed, m), world);
        s.node("inner", s.volume("innerLV", box, m), holedNode);
        s.node("after", s.volume("afterLV", box, m), world);
    }

    TessellationResult run(const char* fallback) {
        return runTessellationPass(configFrom(std::string("[defaults.tessellation]\nfallback = \"") + fallback + "\""),
                                   s.scene());
    }

    test::PassScene s;
};

TEST_F(BooleanFallbackTest, SkipKeepsTheNodeWithoutGeometry) {
    const auto result = run("skip");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0506", "QV0501", "QV0507", "QV0510"));
    EXPECT_EQ(test::describe(result.diagnostics)[1],
              "W QV0501 boolean shape on node 'holed' skipped (fallback=skip) (logical volume 'holedLV'; node 'holed' "
              "gets no mesh) @ holed");
    EXPECT_TRUE(renderNodeNamed(result.scene, "holed")->meshBindings.empty());
    EXPECT_NE(renderNodeNamed(result.scene, "inner"), nullptr);
}

TEST_F(BooleanFallbackTest, BboxBindsABoxAroundTheLeavesWithTheProxyMaterial) {
    const auto result = run("bbox");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0506", "QV0502", "QV0507", "QV0510"));
    EXPECT_EQ(test::describe(result.diagnostics)[1],
              "W QV0502 boolean shape on node 'holed' replaced with bounding-box proxy (logical volume 'holedLV'; "
              "node 'holed' gets its bounding box) @ holed");
    const auto& bindings = renderNodeNamed(result.scene, "holed")->meshBindings;
    ASSERT_EQ(bindings.size(), 1u);
    const auto& proxy = result.scene.meshAssets.at(bindings[0].meshId);
    EXPECT_EQ(proxy.name, "holed_bbox");
    EXPECT_EQ(proxy.provenance.sourceName, "holed");
    Mesh mesh;
    mesh.vertices = proxy.vertices;
    mesh.indices = proxy.indices;
    const auto bounds = test::boundsOf(mesh);
    EXPECT_EQ(bounds.min, (test::Position{2, -1, -1}));
    EXPECT_EQ(bounds.max, (test::Position{6, 1, 1}));
    EXPECT_TRUE(test::isClosedAndConsistent(mesh));
    EXPECT_GT(test::signedVolume(mesh), 0);

    const auto& material = result.scene.materials.at(bindings[0].materialId);
    EXPECT_EQ(material.name, "bbox_proxy");
    EXPECT_EQ(material.baseColorFactor, (std::array<float, 4>{0.9f, 0.1f, 0.1f, 1.0f}));
    EXPECT_EQ(material.roughnessFactor, 0.8f);
    EXPECT_EQ(material.metallicFactor, 0.0f);
    EXPECT_EQ(material.alphaMode, "OPAQUE");
    EXPECT_EQ(bindings[0].meshId, 1u) << "the proxy mesh is made before its material";
    EXPECT_EQ(bindings[0].materialId, 1u);
}

TEST_F(BooleanFallbackTest, FailStopsThePassWithoutTheFailingNode) {
    const auto result = run("fail");
    const auto lines = test::describe(result.diagnostics);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "E QV0503 boolean shape on node 'holed' cannot be tessellated (fallback=fail) @ holed");
    EXPECT_EQ(lines[2], "D QV0510 1 render node(s), 0 unique mesh(es), 0 material(s), 1 shape(s) tessellated @ tessellation");
    EXPECT_EQ(renderNodeNamed(result.scene, "holed"), nullptr);
    EXPECT_EQ(renderNodeNamed(result.scene, "after"), nullptr) << "no node after the failure is processed";
    EXPECT_EQ(result.scene.nodes.at(1).children, (std::vector<std::uint64_t>{2})) << "the failing node was listed";
}

TEST(NodeGeometryTest, DeepBooleanChainsMeshAndOnesTooDeepAreRefusedOnceByName) {
    // A plate with ribs added and notches cut one after the other, like a cryostat's stiffeners: 100
    // operations of alternating kinds, each nested in the next.
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto plate = s.shape(sem::Box{60, 1, 1});
    const auto rib = s.shape(sem::Box{0.25, 0.5, 1});     // 0.75 of its height stands above the plate
    const auto notch = s.shape(sem::Box{0.25, 0.5, 2});   // cuts 0.25 deep into the plate
    std::uint64_t chain = plate;
    for (int k = 0; k < 100; ++k) {
        const double x = -50 + k;
        chain = k % 2 == 0 ? s.shape(sem::Union{chain, rib, at(x, 1.25, 0)}) : s.shape(sem::Subtraction{chain, notch, at(x, -1.25, 0)});
    }
    std::uint64_t tooDeep = plate;
    for (int k = 0; k <= kMaxBooleanDepth + 1; ++k) tooDeep = s.shape(sem::Union{tooDeep, rib, at(-50 + k % 100, 1.25, 0)});
    const auto world = s.node("world", 0);
    s.node("ribbed", s.volume("ribbedLV", chain, m), world);
    s.node("cathode", s.volume("cathodeLV", tooDeep, m), world);

    const auto result = runTessellationPass(configFrom("[defaults.tessellation]\nfallback = \"skip\""), s.scene());
    EXPECT_THAT(test::describe(result.diagnostics),
                ElementsAre("W QV0507 no material rule matched source material 'Steel'; using default grey fallback @ ribbed",
                            fmt::format("W QV0506 boolean recursion depth exceeded (max {}) @ cathode", kMaxBooleanDepth),
                            "W QV0501 boolean shape on node 'cathode' skipped (fallback=skip) (logical volume 'cathodeLV'; node "
                            "'cathode' gets no mesh) @ cathode",
                            "D QV0510 3 render node(s), 1 unique mesh(es), 1 material(s), 2 shape(s) tessellated @ tessellation"));
    const auto& bindings = renderNodeNamed(result.scene, "ribbed")->meshBindings;
    ASSERT_EQ(bindings.size(), 1u);
    Mesh ribbed;
    ribbed.vertices = result.scene.meshAssets.at(bindings[0].meshId).vertices;
    ribbed.indices = result.scene.meshAssets.at(bindings[0].meshId).indices;
    EXPECT_TRUE(test::isSolidAfterWelding(ribbed));
    EXPECT_NEAR(test::signedVolume(ribbed), 120 * 2 * 2 + 50 * 0.75 - 50 * 0.25, 1e-3);
    EXPECT_TRUE(renderNodeNamed(result.scene, "cathode")->meshBindings.empty());
}

// A tube whose inner radius is above its outer one, placed twice (and once inside a merged subtree): the
// tessellator's mesh of it is inside out, so the nodes take their fallback instead, and the shape is
// reported once.
class UnsolidShapeTest : public testing::Test {
protected:
    void SetUp() override {
        const auto m = s.material("Steel");
        const auto inverted = s.volume("invertedLV", s.shape(sem::Tube{5, 3, 1}), m);
        const auto world = s.node("world", 0);
        s.node("first", inverted, world);
        s.node("second", inverted, world, at(20, 0, 0));
        const auto stack = s.node("stack", 0, world);
        s.node("part", inverted, stack);
        s.node("fine", s.volume("fineLV", s.shape(sem::Box{1, 1, 1}), m), stack);
    }

    TessellationResult run(const char* fallback) {
        return runTessellationPass(configFrom(std::string("[defaults.tessellation]\nfallback = \"") + fallback +
                                              "\"\n[[rules]]\nmatch = 'name ~= \"stack\"'\n"
                                              "tessellation = { merge_descendants = true }\n"),
                                   s.scene());
    }

    test::PassScene s;
};

TEST_F(UnsolidShapeTest, SkipLeavesTheNodesWithoutGeometry) {
    const auto result = run("skip");
    const auto lines = test::describe(result.diagnostics);
    EXPECT_EQ(lines.front(),
              "W QV0511 shape on node 'first' describes no solid (rMin 5 > rMax 3): skipped (fallback=skip) @ first");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0511", "QV0507", "QV0510"));
    for (const char* name : {"first", "second"}) {
        EXPECT_TRUE(renderNodeNamed(result.scene, name)->meshBindings.empty()) << name;
    }
    // The merged stack holds the box alone.
    const auto& merged = renderNodeNamed(result.scene, "stack")->meshBindings;
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(result.scene.meshAssets.at(merged[0].meshId).vertices.size(), 24u);
}

TEST_F(UnsolidShapeTest, BboxBindsOneProxyOfPositiveVolume) {
    const auto result = run("bbox");
    EXPECT_EQ(test::describe(result.diagnostics).front(),
              "W QV0511 shape on node 'first' describes no solid (rMin 5 > rMax 3): replaced with bounding-box proxy "
              "(fallback=bbox) @ first");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0511", "QV0507", "QV0510"));
    const auto& first = renderNodeNamed(result.scene, "first")->meshBindings;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(renderNodeNamed(result.scene, "second")->meshBindings, first) << "one proxy for the shape";
    EXPECT_EQ(result.scene.materials.at(first[0].materialId).name, "bbox_proxy");
    const auto& proxy = result.scene.meshAssets.at(first[0].meshId);
    EXPECT_EQ(proxy.name, "invertedLV_bbox");
    Mesh mesh;
    mesh.vertices = proxy.vertices;
    mesh.indices = proxy.indices;
    EXPECT_TRUE(test::isClosedAndConsistent(mesh));
    EXPECT_GT(test::signedVolume(mesh), 0);
    const auto bounds = test::boundsOf(mesh);
    EXPECT_EQ(bounds.max[2], 1.0f);
    EXPECT_NEAR(bounds.max[0], 5.0f, 1e-5f) << "around the larger radius";
}

TEST_F(UnsolidShapeTest, FailStopsThePassAtTheFirstNode) {
    const auto result = run("fail");
    EXPECT_EQ(test::describe(result.diagnostics).front(),
              "E QV0511 shape on node 'first' describes no solid (rMin 5 > rMax 3): cannot be tessellated "
              "(fallback=fail) @ first");
    EXPECT_EQ(renderNodeNamed(result.scene, "first"), nullptr);
    EXPECT_EQ(renderNodeNamed(result.scene, "second"), nullptr);
}

// The kernel is asked once per shape and segment count, whatever it answers: a mesh, a valid empty
// result, or a failure, which is reported once and counts the nodes left without a mesh.
TEST(NodeGeometryTest, BooleanResultsAndFailuresAreKeptPerShape) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto box = s.shape(sem::Box{1, 1, 1});
    const auto joined = s.shape(sem::Union{box, box, at(0.5, 0, 0)});
    const auto apart = s.shape(sem::Intersection{box, box, at(10, 0, 0)});
    const auto world = s.node("world", 0);
    const auto joinedLV = s.volume("joinedLV", joined, m);
    const auto apartLV = s.volume("apartLV", apart, m);
    const auto failingLV = s.volume("failingLV", s.shape(sem::Union{999, box, at(4, 0, 0)}), m);
    s.node("j1", joinedLV, world);
    s.node("j2", joinedLV, world);
    s.node("x1", apartLV, world);
    s.node("x2", apartLV, world);
    for (const char* name : {"f1", "f2", "f3"}) s.node(name, failingLV, world);
    const auto result = runTessellationPass({}, s.scene());
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0507", "QV0506", "QV0501", "QV0510"));
    EXPECT_EQ(test::describe(result.diagnostics)[2],
              "W QV0501 boolean shape on node 'f1' skipped (fallback=skip) (logical volume 'failingLV'; node 'f1' and 2 "
              "more nodes get no mesh) @ f1");
    ASSERT_EQ(result.scene.meshAssets.size(), 1u);
    const auto& mesh = result.scene.meshAssets.at(1);
    EXPECT_EQ(mesh.name, "joinedLV_boolean");
    EXPECT_EQ(mesh.provenance.sourceSystem, "tessellation_pass/manifold");
    EXPECT_EQ(renderNodeNamed(result.scene, "j1")->meshBindings, renderNodeNamed(result.scene, "j2")->meshBindings);
    EXPECT_TRUE(renderNodeNamed(result.scene, "x1")->meshBindings.empty());
    EXPECT_TRUE(renderNodeNamed(result.scene, "x2")->meshBindings.empty());
}

TEST(BoundingBoxProxyTest, BoundsEachOperationByWhatCanHoldIt) {
    test::PassScene s;
    const auto cube = s.shape(sem::Box{1, 1, 1});
    const auto bar = s.shape(sem::Box{2, 0.5, 0.5});
    ir::Transform turned = at(0, 1.5, 0);  // a quarter turn about z, then up by 1.5: the bar spans y -0.5 to 3.5
    turned[0] = 0, turned[1] = 1, turned[4] = -1, turned[5] = 0;
    const auto overlap = s.shape(sem::Intersection{cube, bar, turned});
    const auto cutByAMissingShape = s.shape(sem::Subtraction{cube, 41, ir::identityTransform()});
    const struct {
        const char* what;
        sem::ShapeParams shape;
        test::Position min, max;
    } cases[] = {
        {"union", sem::Union{cube, bar, turned}, {-1, -1, -1}, {1, 3.5, 1}},
        {"intersection", sem::Intersection{cube, bar, turned}, {-0.5, -0.5, -0.5}, {0.5, 1, 0.5}},
        {"subtraction", sem::Subtraction{cube, bar, turned}, {-1, -1, -1}, {1, 1, 1}},
        {"nested and moved", sem::Union{cube, overlap, at(-5, 0, 0)}, {-5.5, -1, -1}, {1, 1, 1}},
        {"intersection with an unknown operand", sem::Intersection{41, overlap, at(0, 0, 1)}, {-0.5, -0.5, 0.5},
         {0.5, 1, 1.5}},
        {"subtraction of an unknown operand", sem::Subtraction{41, cube, ir::identityTransform()}, {-1, -1, -1}, {1, 1, 1}},
        {"subtraction from a cut shape", sem::Subtraction{cutByAMissingShape, bar, at(9, 9, 9)}, {-1, -1, -1}, {1, 1, 1}},
        {"disjoint intersection", sem::Intersection{overlap, cube, at(5, 0, 0)}, {-1, -1, -1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const Mesh proxy = boundingBoxProxy(c.shape, s.scene(), PrimitiveTessellator{}, {});
        const auto bounds = test::boundsOf(proxy);
        EXPECT_EQ(bounds.min, c.min) << c.what;
        EXPECT_EQ(bounds.max, c.max) << c.what;
        EXPECT_TRUE(test::isClosedAndConsistent(proxy)) << c.what;
    }
}

// The wedge cutaway turns a shape across the wedge into the shape minus a cutter as large as the scene.
// When the kernel cannot mesh that, the proxy is the shape's own box, not the cutter's: it stays within
// the part and puts no triangle inside the wedge (the part's box, centred on the axis, has one corner
// inside the wedge of -30 to 60 degrees; a triangle has at least two).
TEST(BoundingBoxProxyTest, AWedgeCutPartIsBoxedByItsOwnShape) {
    test::PassScene s;
    const auto steel = s.material("Steel");
    const auto world = s.node("world", s.volume("worldLV", s.shape(sem::Box{500, 500, 500}), steel));
    // The kernel cannot mesh a boolean with a missing operand; the wedge pass sees the left one alone.
    const auto part = s.shape(sem::Union{s.shape(sem::Box{2, 2, 3}), 999, ir::identityTransform()});
    s.node("part", s.volume("partLV", part, steel), world);
    sem::Scene scene = s.scene();
    runWedgeCut(scene, {-30, 60, 1, true});
    const auto result = runTessellationPass(configFrom("[defaults.tessellation]\nfallback = \"bbox\""), scene);

    const auto& bindings = renderNodeNamed(result.scene, "part")->meshBindings;
    ASSERT_EQ(bindings.size(), 1u);
    const auto& asset = result.scene.meshAssets.at(bindings[0].meshId);
    EXPECT_EQ(asset.name, "part_bbox");
    Mesh proxy;
    proxy.vertices = asset.vertices;
    proxy.indices = asset.indices;
    const auto bounds = test::boundsOf(proxy);
    EXPECT_EQ(bounds.min, (test::Position{-2, -2, -3}));
    EXPECT_EQ(bounds.max, (test::Position{2, 2, 3}));
    const auto insideWedge = [](const test::Position& p) {
        const double degrees = std::atan2(p[1], p[0]) * 180 / std::numbers::pi;
        return degrees > -30 && degrees < 60;
    };
    for (std::size_t t = 0; t + 3 <= proxy.indices.size(); t += 3) {
        EXPECT_FALSE(insideWedge(test::positionAt(proxy, proxy.indices[t])) &&
                     insideWedge(test::positionAt(proxy, proxy.indices[t + 1])) &&
                     insideWedge(test::positionAt(proxy, proxy.indices[t + 2])))
            << "triangle " << t / 3;
    }
}

TEST(BoundingBoxProxyTest, MissingLeavesGiveTheUnitBoxAndCyclesEnd) {
    test::PassScene s;
    const Mesh nothing = boundingBoxProxy(sem::Union{41, 42, ir::identityTransform()}, s.scene(), PrimitiveTessellator{}, {});
    EXPECT_EQ(test::boundsOf(nothing).min, (test::Position{-1, -1, -1}));
    EXPECT_EQ(test::boundsOf(nothing).max, (test::Position{1, 1, 1}));

    // shape 2 uses itself as its left operand
    const auto box = s.shape(sem::Box{3, 1, 1});
    s.shape(sem::Union{2, box, at(1, 0, 0)});
    const Mesh cyclic = boundingBoxProxy(sem::Union{2, box, ir::identityTransform()}, s.scene(), PrimitiveTessellator{}, {});
    EXPECT_EQ(test::boundsOf(cyclic).min, (test::Position{-3, -1, -1}));
    EXPECT_EQ(test::boundsOf(cyclic).max, (test::Position{4, 1, 1}));

    // The only leaf, stretched, spans x from 0 to 6e38: a box of that size fits single precision, but
    // not where the leaf is. It keeps its size and stays at the origin, with no infinite coordinate.
    ir::Transform stretched = at(3e38, 0, 0);
    stretched[0] = 1e38;
    const Mesh far = boundingBoxProxy(sem::Union{41, box, stretched}, s.scene(), PrimitiveTessellator{}, {});
    const auto farBounds = test::boundsOf(far);
    EXPECT_FLOAT_EQ(farBounds.max[0], 3e38f);
    EXPECT_EQ(farBounds.min[0], -farBounds.max[0]);
    EXPECT_EQ(farBounds.max[1], 1.0f);

    // Each level uses the one below as both operands, 80 levels over a pair of missing ids: 2^80 paths
    // and not one leaf. The walk gives up (the unit box) instead of following them all.
    std::uint64_t below = s.shape(sem::Union{41, 42, ir::identityTransform()});
    for (int level = 0; level < 80; ++level) below = s.shape(sem::Union{below, below, at(1, 0, 0)});
    const Mesh shared = boundingBoxProxy(sem::Union{below, below, ir::identityTransform()}, s.scene(),
                                         PrimitiveTessellator{}, {});
    EXPECT_EQ(test::boundsOf(shared).max, (test::Position{1, 1, 1}));
}

}  // namespace
}  // namespace quarvel::tessellation
