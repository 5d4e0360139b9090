// The walk of the tessellation pass: breadth-first render nodes, the geometry path per node, budgeted
// runs, and scenes whose links are shared, cyclic or very deep.

#include "tessellation/tessellation_pass.hpp"

#include "pass_test_scene.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::tessellation {
namespace {

using test::at;
using test::configFrom;
using test::renderNodeNamed;
using testing::ElementsAre;
namespace sem = ir::semantic;

const char* const kEmptySummary =
    "D QV0510 0 render node(s), 0 unique mesh(es), 0 material(s), 0 shape(s) tessellated @ tessellation";

// An empty render scene is an error, not a quiet success: the output would hold nothing.
TEST(TessellationPassTest, WithoutARootNothingIsProcessed) {
    test::PassScene missingRoot;
    missingRoot.node("orphan", 0);
    missingRoot.raw().rootId = 42;
    const sem::Scene empty;
    for (const sem::Scene* scene : {&empty, &missingRoot.scene()}) {
        const config::QVConfig cfg;
        std::unique_ptr<TessellationPass> pass;
        TessellationPass::begin(pass, cfg, *scene);
        EXPECT_TRUE(pass->done);
        EXPECT_EQ(pass->totalWork(), 0u);
        EXPECT_TRUE(pass->runFor(kUnlimitedBudget));
        const auto result = pass->finish();
        EXPECT_EQ(result.scene.rootId, 0u);
        EXPECT_TRUE(result.scene.nodes.empty());
        EXPECT_THAT(test::describe(result.diagnostics),
                    ElementsAre(fmt::format("E QV0504 root node {} is not in the scene; nothing is tessellated @ "
                                            "tessellation",
                                            scene->rootId),
                                kEmptySummary));
    }
}

TEST(TessellationPassTest, RunningAPassNeverBegunEndsIt) {
    auto pass = createTessellationPass();
    EXPECT_TRUE(pass->runFor(0));
    EXPECT_TRUE(pass->done);
    EXPECT_THAT(test::describe(pass->finish().diagnostics), ElementsAre(kEmptySummary));
}

TEST(TessellationPassTest, RenderNodesFollowTheBreadthFirstWalk) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto box = s.shape(sem::Box{1, 1, 1});
    const auto lv = s.volume("lv", box, m);
    // semantic ids out of walk order: the grandchild is made before the second child
    const auto root = s.node("root", lv, std::nullopt, at(0.1, 0, 0));
    const auto first = s.node("first", lv, root, at(1, 0, 0));
    s.node("grandchild", lv, first);
    s.node("second", lv, root);
    s.nodeRef(first).tags.insert_or_assign("kind", "module");
    const auto cfg = configFrom(R"(rules = [{ match = "tag.kind == \"module\"", extras = { layer = 3 } }])");

    const auto result = runTessellationPass(cfg, s.scene());
    const auto& r = result.scene;
    std::vector<std::string> order;
    for (std::uint64_t id = 1; id <= r.nodes.size(); ++id) order.push_back(r.nodes.at(id).name);
    EXPECT_THAT(order, ElementsAre("root", "first", "second", "grandchild"));
    EXPECT_EQ(r.rootId, 1u);
    EXPECT_EQ(r.nodes.at(1).children, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(r.nodes.at(4).parentId, 2u);
    EXPECT_FALSE(r.nodes.at(1).parentId);
    EXPECT_EQ(r.nodes.at(4).semanticNodeId, 3u);
    EXPECT_EQ(r.nodes.at(1).localTransform[12], 0.1f);
    EXPECT_EQ(r.nodes.at(4).worldTransform[12], 1.1f) << "world transforms are converted, not recomputed";
    EXPECT_EQ(r.nodes.at(2).extras, (nlohmann::json{{"layer", 3}}));
    EXPECT_TRUE(r.nodes.at(3).extras.is_null());
}

TEST(TessellationPassTest, NodesWithoutGeometryStillLeadToTheirChildren) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto box = s.shape(sem::Box{1, 1, 1});
    const auto lv = s.volume("lv", box, m);
    const auto root = s.node("root", lv);
    const auto skipped = s.node("skipped", lv, root);
    const auto noVolume = s.node("noVolume", 77, root);
    const auto hollow = s.volume("hollow", 88, m);
    const auto noShape = s.node("noShape", hollow, root);
    for (const auto parent : {skipped, noVolume, noShape}) s.node("leaf", lv, parent);
    // More nodes with the same missing records, and one that places no volume on purpose (id 0).
    s.node("noVolumeAgain", 77, root);
    s.node("noShapeAgain", hollow, root);
    s.node("group", 0, root);
    const auto cfg = configFrom(R"(rules = [{ match = "name ~= \"skipped\"", tessellation = { skip_geometry = true } }])");

    const auto result = runTessellationPass(cfg, s.scene());
    EXPECT_EQ(result.scene.nodes.size(), 10u);
    for (const char* name : {"skipped", "noVolume", "noShape"}) {
        const auto* node = renderNodeNamed(result.scene, name);
        EXPECT_TRUE(node->meshBindings.empty()) << name;
        ASSERT_EQ(node->children.size(), 1u) << name;
        EXPECT_EQ(result.scene.nodes.at(node->children[0]).meshBindings.size(), 1u) << name;
    }
    // A node that loses its mesh to a record the scene lacks is an error, once per missing record.
    const auto described = test::describe(result.diagnostics);
    EXPECT_THAT(std::vector<std::string>(described.begin(), described.end() - 1),
                ElementsAre("W QV0507 no material rule matched source material 'Steel'; using default grey fallback @ "
                            "root",
                            "E QV0504 node 'noVolume' places logical volume 77, which is not in the scene; it gets no "
                            "mesh @ noVolume",
                            "E QV0504 logical volume 'hollow' has shape 88, which is not in the scene; node 'noShape' "
                            "and every other node placing it get no mesh @ noShape"));
}

// The render tree is the tree the walk follows, whatever a node's parentId says (a scene built in code
// need not set it): the root stays the render root and its listed child stays below it.
TEST(TessellationPassTest, TheRenderTreeIsTheTreeOfTheWalk) {
    test::PassScene s;
    const auto root = s.node("root", 0);
    const auto other = s.node("other", 0, root);
    const auto third = s.node("third", 0, root);
    s.nodeRef(other).parentId.reset();
    s.nodeRef(third).parentId = third;
    s.nodeRef(root).parentId = third;
    const auto result = runTessellationPass({}, s.scene());
    EXPECT_EQ(result.scene.rootId, 1u);
    EXPECT_FALSE(result.scene.nodes.at(1).parentId);
    EXPECT_EQ(result.scene.nodes.at(1).children, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(result.scene.nodes.at(2).parentId, 1u);
    EXPECT_EQ(result.scene.nodes.at(3).parentId, 1u);
}

// root -> 40 modules -> 40 cells each: 1641 nodes of one box.
sem::Scene gridScene() {
    test::PassScene s;
    const auto lv = s.volume("cell", s.shape(sem::Box{1, 1, 1}), s.material("PbWO4"));
    const auto root = s.node("world", lv);
    for (int m = 0; m < 40; ++m) {
        const auto module = s.node("module", lv, root, at(m, 0, 0));
        for (int c = 0; c < 40; ++c) s.node("cell", lv, module, at(0, c, 0));
    }
    return s.scene();
}

TEST(TessellationPassTest, BudgetedStepsReachTheSameSceneAsOneRun) {
    const sem::Scene scene = gridScene();
    const config::QVConfig cfg;
    std::unique_ptr<TessellationPass> pass;
    TessellationPass::begin(pass, cfg, scene);
    EXPECT_EQ(pass->totalWork(), 1641u);

    EXPECT_FALSE(pass->runFor(0));
    EXPECT_EQ(pass->processedNodes(), 128u) << "one clock reading per 128 nodes";
    int calls = 1;
    while (!pass->runFor(0)) ++calls;
    EXPECT_EQ(calls, 1641 / 128);
    EXPECT_EQ(pass->processedNodes(), 1641u);

    const auto stepped = pass->finish();
    const auto whole = runTessellationPass(cfg, scene);
    EXPECT_TRUE(stepped.scene == whole.scene);
    EXPECT_EQ(test::describe(stepped.diagnostics), test::describe(whole.diagnostics));
}

TEST(TessellationPassTest, WorkCountsMergeNodesButNothingBelowThem) {
    const sem::Scene scene = gridScene();
    // a merge node that skips its geometry walks its children like any skipped node, so they count
    const struct {
        const char* toml;
        std::uint64_t work;
    } cases[] = {
        {R"(rules = [{ match = "name ~= \"module\"", tessellation = { merge_descendants = true } }])", 41},
        {R"(rules = [{ match = "name ~= \"module\"", tessellation = { merge_descendants = true, skip_geometry = true } }])",
         1641},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        const auto cfg = configFrom(c.toml);
        std::unique_ptr<TessellationPass> pass;
        TessellationPass::begin(pass, cfg, scene);
        EXPECT_EQ(pass->totalWork(), c.work);
        pass->runFor(kUnlimitedBudget);
        EXPECT_EQ(pass->processedNodes(), c.work);
        EXPECT_EQ(pass->finish().scene.nodes.size(), c.work);
    }
}

TEST(TessellationPassTest, SharedAndCyclicLinksAreWalkedOnce) {
    test::PassScene s;
    const auto root = s.node("root", 0);
    const auto a = s.node("a", 0, root);
    const auto b = s.node("b", 0, root);
    const auto shared = s.node("shared", 0, a);
    s.nodeRef(b).children.push_back(shared);  // listed under two parents
    s.nodeRef(shared).children.push_back(root);  // and leading back to the root
    s.nodeRef(shared).children.push_back(4242);  // and to nothing
    std::unique_ptr<TessellationPass> pass;
    const config::QVConfig cfg;
    TessellationPass::begin(pass, cfg, s.raw());
    EXPECT_EQ(pass->totalWork(), 4u);
    EXPECT_TRUE(pass->runFor(kUnlimitedBudget));
    EXPECT_EQ(pass->processedNodes(), 4u);
    EXPECT_EQ(pass->finish().scene.nodes.size(), 4u);
}

TEST(TessellationPassTest, AHundredThousandLevelsDeepAreWalkedWithoutRecursion) {
    test::PassScene s;
    const auto lv = s.volume("link", s.shape(sem::Box{1, 1, 1}), s.material("Fe"));
    std::uint64_t parent = s.node("n", lv);
    for (int depth = 1; depth < 100000; ++depth) parent = s.node("n", lv, parent);
    const auto result = runTessellationPass({}, s.raw());  // paths would grow quadratically: left empty
    EXPECT_EQ(result.scene.nodes.size(), 100000u);
    EXPECT_EQ(result.scene.meshAssets.size(), 1u);
    EXPECT_EQ(result.scene.nodes.at(100000).parentId, 99999u);
}

TessellationResult runWithinVertices(std::uint64_t limit, const config::QVConfig& cfg, const sem::Scene& scene) {
    std::unique_ptr<TessellationPass> pass;
    TessellationPass::begin(pass, cfg, scene);
    pass->tessellator.setLimit(limit);
    pass->runFor(kUnlimitedBudget);
    return pass->finish();
}

std::vector<std::string> errorsOf(const DiagnosticList& list) {
    std::vector<std::string> lines;
    for (const std::string& line : test::describe(list)) {
        if (line.rfind("E ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// Every new mesh counts against the pass's vertex budget: the one that does not fit is refused with one
// error, and nothing is meshed after it (no kernel call either), while every node keeps its render node.
// Mirrors and scales are a rotation and scale that glTF holds; a sheared placement is not.
TEST(TessellationPassTest, PlacementsThatAreNoRotationAndScaleAreWarnedPerNode) {
    test::PassScene s;
    const auto world = s.node("world", 0);
    ir::Transform mirrored = at(1, 2, 3);
    mirrored[0] = -1;
    ir::Transform scaled = at(0, 0, 0);
    scaled[5] = 3;
    ir::Transform turned = at(0, 0, 0);  // a quarter turn about z, given to twelve digits
    turned[0] = turned[5] = 1e-12;
    turned[1] = 1, turned[4] = -1;
    ir::Transform sheared = at(0, 0, 0);
    sheared[4] = 0.5;
    for (const auto& [name, placement] : {std::pair{"mirrored", mirrored}, std::pair{"scaled", scaled},
                                          std::pair{"turned", turned}, std::pair{"sheared", sheared}}) {
        s.node(name, 0, world, placement);
    }
    const auto result = runTessellationPass({}, s.scene());
    EXPECT_THAT(test::describe(result.diagnostics),
                ElementsAre("W QV0512 placement of node 'sheared' is not a rotation and scale (its axes are 26.6 "
                            "degrees from square); glTF files get the nearest rotation and scale @ sheared",
                            testing::StartsWith("D QV0510")));
    EXPECT_EQ(renderNodeNamed(result.scene, "sheared")->localTransform[4], 0.5f) << "the render scene keeps it";
}

// A placement single precision cannot hold (finite in the scene) was written as zero: the top of the far
// subtree is named once, and nothing in it is drawn, whether it is far by its own translation or by the
// sum of its parents'.
TEST(TessellationPassTest, PlacementsBeyondSinglePrecisionAreReportedAndDrawNothing) {
    test::PassScene s;
    const auto box = s.volume("boxLV", s.shape(sem::Box{1, 1, 1}), s.material("Steel"));
    const auto world = s.node("world", 0);
    s.node("near", box, world, at(5, 0, 0));
    const auto far = s.node("far", box, world, at(1e39, 0, 0));
    s.node("belowFar", box, far);
    const auto half = s.node("half", box, world, at(0, 3e38, 0));
    s.node("past", box, half, at(0, 3e38, 0));
    const auto result = runTessellationPass({}, s.scene());
    EXPECT_THAT(errorsOf(result.diagnostics),
                ElementsAre("E QV0513 placement of node 'far' lies beyond single precision (its local transform holds "
                            "1e+39); it and every node below it get no mesh @ far",
                            "E QV0513 placement of node 'past' lies beyond single precision (its world transform "
                            "holds 6e+38); it and every node below it get no mesh @ past"));
    EXPECT_EQ(result.scene.nodes.size(), 6u);
    for (const char* name : {"near", "half"}) EXPECT_EQ(renderNodeNamed(result.scene, name)->meshBindings.size(), 1u);
    for (const char* name : {"far", "belowFar", "past"}) {
        EXPECT_TRUE(renderNodeNamed(result.scene, name)->meshBindings.empty()) << name;
    }
}

TEST(TessellationPassTest, TheVerticesOfAPassAreBounded) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto world = s.node("world", 0);
    for (const double dz : {2, 3, 4}) {  // three tubes of 1024 vertices each
        s.node("tube" + std::to_string(static_cast<int>(dz)), s.volume("tubeLV", s.shape(sem::Tube{0.5, 1, dz}), m), world);
    }
    const auto box = s.shape(sem::Box{1, 1, 1});
    s.node("box", s.volume("boxLV", box, m), world);
    s.node("joined", s.volume("joinedLV", s.shape(sem::Union{box, box, at(0.5, 0, 0)}), m), world);

    const auto result = runWithinVertices(2500, {}, s.scene());
    EXPECT_THAT(errorsOf(result.diagnostics),
                ElementsAre("E QV0500 the tessellation pass would generate more than 2500 vertices: a mesh of 1024 "
                            "vertices and every mesh after it are left out @ tessellation"));
    EXPECT_EQ(result.scene.nodes.size(), 6u);
    std::uint64_t vertices = 0;
    for (const auto& [id, asset] : result.scene.meshAssets) vertices += asset.vertices.size();
    EXPECT_EQ(vertices, 2048u);
    for (const char* name : {"tube2", "tube3"}) EXPECT_EQ(renderNodeNamed(result.scene, name)->meshBindings.size(), 1u);
    for (const char* name : {"tube4", "box", "joined"}) EXPECT_TRUE(renderNodeNamed(result.scene, name)->meshBindings.empty());
    for (const auto& d : result.diagnostics.items()) EXPECT_NE(d.code, "QV0506") << "the kernel was not called";
}

// A merged subtree copies its parts' meshes once per placement: each copy counts.
TEST(TessellationPassTest, MergedCopiesCountAgainstTheVertexBudget) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto stack = s.node("stack", 0);
    const auto tube = s.volume("tubeLV", s.shape(sem::Tube{0.5, 1, 2}), m);
    for (int i = 0; i < 3; ++i) s.node("layer", tube, stack, at(0, 0, 5 * i));
    const auto cfg = configFrom(R"(rules = [{ match = "name ~= \"stack\"", tessellation = { merge_descendants = true } }])");

    const auto result = runWithinVertices(3000, cfg, s.scene());  // the part's mesh, then two copies of it
    EXPECT_EQ(errorsOf(result.diagnostics).size(), 1u);
    const auto& bindings = renderNodeNamed(result.scene, "stack")->meshBindings;
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(result.scene.meshAssets.at(bindings[0].meshId).vertices.size(), 1024u);
}

}  // namespace
}  // namespace quarvel::tessellation
