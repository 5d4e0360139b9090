/*
 * Builds small scenes with WedgeSceneBuilder, cuts an angular wedge about the z axis out of them,
 * and checks the resulting nodes, volumes, shapes and counters. Most tests call runWedgeCut, which
 * rewrites the scene in place. Others drive WedgeCutPass by hand: begin fills a pass for a scene,
 * runFor is repeated until it returns true, and finish hands back the counters. The pass works on
 * the caller's scene between these calls, so that scene has to outlive it. Expected values are
 * worked out from the box positions, so moving a box or changing a wedge angle usually changes
 * several counts at once.
 */
#include "tessellation/wedge_cutaway.hpp"

#include "ir/json_importer.hpp"

#include "support/semantic_scene_testing.hpp"
#include "tessellation/wedge_scene_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
using test::rotatedZ;
using test::translated;
using test::volumeNamed;
using test::volumeOf;
using test::WedgeSceneBuilder;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used to place existing ids so close to the top of the 64-bit range that a cut would run out of
// new ones.
constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();

// The wedge options take degrees, while the slack cases below are easier to state in radians; pi/4
// becomes 45.
double degrees(double radians) { return radians * 180 / kPi; }

// The third value scales the size of the cutting tube, and 1 leaves it at the size derived from
// the scene.
WedgeOptions wedge(double startDeg, double endDeg, double scale = 1) { return {startDeg, endDeg, scale, true}; }

// Looks at the parent's list alone, not at the child's own parentId. The parent must exist,
// because at() throws for an unknown id.
bool hasChild(const sem::Scene& scene, std::uint64_t parent, std::uint64_t child) {
    const auto& children = scene.nodes.at(parent).children;
    return std::find(children.begin(), children.end(), child) != children.end();
}

// Follows a cut volume to the right operand of its subtraction. Both std::get calls throw if the
// volume was not cut or the operand is no tube, so a wrong rewrite fails the test here. The result
// refers into the scene, which lets a caller compare addresses to see whether two cuts use the
// same shape record.
const sem::Tube& cutterOf(const sem::Scene& scene, const sem::LogicalVolume& cutVolume) {
    const auto& cut = std::get<sem::Subtraction>(scene.shapes.at(cutVolume.shapeId).params);
    return std::get<sem::Tube>(scene.shapes.at(cut.right).params);
}

// A wedge that removes nothing, or would remove everything, must be a no-op: the pass is done
// straight after begin and reports no work.
TEST(WedgeCutaway, EmptyOrFullTurnWedgesLeaveTheSceneAlone) {
    // The pairs cover a full turn (-90 to 270 is 360 degrees), more than a turn, zero width, a
    // width of 1e-5 degrees that counts as empty, and bounds that are NaN or infinite.
    const std::vector<std::pair<double, double>> ranges{
        {0, 360}, {10, 10}, {-90, 270}, {0, 720}, {0, 1e-5}, {kNaN, 10}, {0, kInf}, {-kInf, 10}};
    for (const auto& [start, end] : ranges) {
        WedgeSceneBuilder b;
        b.material("Air");
        b.place("world", sem::Box{10, 10, 10});
        const auto inside = b.place("inside", sem::Box{1, 1, 1}, std::nullopt, translated(3, 3, 0));
        sem::Scene scene = b.build();
        scene.nodes.at(inside).worldTransform[12] = 99;  // not recomputed when nothing is cut
        // Copied after the 99 is written, so the comparison below starts from exactly what the
        // pass was given.
        const sem::Scene before = scene;

        std::unique_ptr<WedgeCutPass> pass;
        WedgeCutPass::begin(pass, scene, wedge(start, end));
        EXPECT_TRUE(pass->done()) << start << ".." << end;
        EXPECT_TRUE(WedgeCutPass::runFor(pass, 0));
        EXPECT_EQ(pass->totalWork(), 0u);
        test::expectSameRecords(scene, before);
        EXPECT_EQ(scene.nodes.at(inside).worldTransform[12], 99);
        // An unchanged next id shows that no shape number was taken, not even for the empty volume
        // or the cutter that a real cut adds.
        EXPECT_EQ(scene.nextShapeId, before.nextShapeId);
        const WedgeCutStats stats = pass->finish();
        EXPECT_EQ(stats.straddlingNodes + stats.emptiedNodes + stats.outsideNodes + stats.unboundedNodes, 0u);
    }
}

// The three outcomes for a node that has a usable world box. They are read back from the counters:
// emptied means Inside, outside means Outside, and straddling is what remains. Unbounded nodes
// have no verdict here.
enum class Verdict { Inside, Outside, Straddling };

// One node with a box over the given x/y rectangle; the root places no existing volume, so it is
// neither judged nor removed.
Verdict judge(const WedgeOptions& options, const std::array<double, 4>& rect) {
    WedgeSceneBuilder b;
    b.material("Air");
    b.node("world", 999);
    // The rectangle becomes a centre and half-lengths, as sem::Box expects: {1, -1, 2, 1} gives
    // the centre (1.5, 0) and half-lengths 0.5 and 1.
    const double cx = (rect[0] + rect[2]) / 2;
    const double cy = (rect[1] + rect[3]) / 2;
    b.place("probe", sem::Box{(rect[2] - rect[0]) / 2, (rect[3] - rect[1]) / 2, 1}, std::nullopt, translated(cx, cy, 0));
    sem::Scene scene = b.build();
    const WedgeCutStats stats = runWedgeCut(scene, options);
    // Exactly one judged node proves that the root was skipped and that the probe had a box. It
    // has to be EXPECT, since ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_EQ(stats.straddlingNodes + stats.emptiedNodes + stats.outsideNodes, 1u);
    if (stats.emptiedNodes == 1) return Verdict::Inside;
    return stats.outsideNodes == 1 ? Verdict::Outside : Verdict::Straddling;
}

TEST(WedgeCutaway, NodesAreJudgedByTheirWorldBox) {
    struct Case {
        std::string name;
        WedgeOptions options;
        std::array<double, 4> rect;  // min x, min y, max x, max y
        Verdict verdict;
    };
    // The box over {1, 0, 2, 1} covers the angles 0 to pi/4 exactly.
    const double quarter = kPi / 4;
    // wedge(350, 10) is the 20 degrees across angle 0, and {5, -0.1, 6, 0.1} spans about 1.15
    // degrees to each side of 0, so it lies inside. wedge(90, 0) runs on from 90 to 360 degrees
    // and spares just the first quadrant. A box that holds or touches the axis has no angular
    // range and straddles even a wedge of one degree. In the last four cases a mismatch of 0.5e-9
    // radians is forgiven and one of 2e-9 is not, which puts the slack between the two.
    const std::vector<Case> cases{
        {"inside a quarter", wedge(0, 90), {1, 1, 2, 2}, Verdict::Inside},
        {"outside a quarter", wedge(0, 90), {-2, -2, -1, -1}, Verdict::Outside},
        {"across the start", wedge(0, 90), {1, -1, 2, 1}, Verdict::Straddling},
        {"across the end", wedge(0, 90), {-1, 1, 1, 2}, Verdict::Straddling},
        {"around the axis, tiny wedge", wedge(0, 1), {-1, -1, 1, 1}, Verdict::Straddling},
        {"touching the axis", wedge(0, 90), {0, 0, 1, 1}, Verdict::Straddling},
        {"wedge across 0: inside", wedge(350, 10), {5, -0.1, 6, 0.1}, Verdict::Inside},
        {"wedge across 0: opposite", wedge(350, 10), {-6, -0.1, -5, 0.1}, Verdict::Outside},
        {"wedge across 0: above", wedge(350, 10), {-0.1, 5, 0.1, 6}, Verdict::Outside},
        {"negative start", wedge(-10, 10), {5, -0.1, 6, 0.1}, Verdict::Inside},
        {"start after end: the long way round", wedge(90, 0), {1, 1, 2, 2}, Verdict::Outside},
        {"start after end: third quadrant removed", wedge(90, 0), {-2, -2, -1, -1}, Verdict::Inside},
        {"beyond the end by less than the slack", wedge(0, degrees(quarter - 0.5e-9)), {1, 0, 2, 1}, Verdict::Inside},
        {"beyond the end by more than the slack", wedge(0, degrees(quarter - 2e-9)), {1, 0, 2, 1}, Verdict::Straddling},
        {"overlapping by less than the slack", wedge(degrees(quarter - 0.5e-9), 120), {1, 0, 2, 1}, Verdict::Outside},
        {"overlapping by more than the slack", wedge(degrees(quarter - 2e-9), 120), {1, 0, 2, 1}, Verdict::Straddling},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.options, c.rect), c.verdict) << c.name;
}

// One node for each verdict, plus a tube on the axis, checks what happens to the node, its volume
// and its shape in a single run.
TEST(WedgeCutaway, RewritesVolumesOfAQuarterWedge) {
    WedgeSceneBuilder b;
    const auto air = b.material("Air");
    const auto iron = b.material("Iron");
    const auto world = b.place("world", sem::Box{10, 10, 10});
    // Covers 2.5 to 3.5 in both x and y, well within the wedge from 0 to 90 degrees.
    const auto inside = b.place("inside", sem::Box{0.5, 0.5, 0.5}, world, translated(3, 3, 0));
    const auto outside = b.place("outside", sem::Box{0.5, 0.5, 0.5}, world, translated(-3, -3, 0));
    const auto acrossShape = b.shape(sem::Box{0.5, 0.5, 0.5});
    const auto acrossVolume = b.volume("across_lv", acrossShape, iron);
    // The centre lies on the start plane y = 0, so the box straddles it. The turn of 0.1 and the
    // shift give the node a world transform whose inverse is not trivial, which the check of the
    // right transform below relies on.
    const auto across = b.node("across", acrossVolume, world, rotatedZ(0.1, 3, 0, 1));
    const auto axis = b.place("axis", sem::Tube{0, 1, 1, 0, 2 * kPi}, world, translated(0, 0, 2));
    sem::Scene scene = b.build();
    // Read before the cut, because the run rewrites logVolId in place and the old value could not
    // be recovered afterwards.
    const auto outsideVolume = scene.nodes.at(outside).logVolId;

    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(stats.straddlingNodes, 3u);  // world, across, axis
    EXPECT_EQ(stats.cutVolumes, 3u);
    EXPECT_EQ(stats.emptiedNodes, 1u);
    EXPECT_EQ(stats.outsideNodes, 1u);
    EXPECT_EQ(stats.unboundedNodes, 0u);
    // Emptied and removed are counted apart: an emptied node first gets the empty volume and goes
    // only if nothing below it still has geometry. Here the emptied node is a leaf, so both counts
    // are 1.
    EXPECT_EQ(stats.removedNodes, 1u);

    // the emptied leaf is gone, the outside node untouched
    EXPECT_FALSE(scene.nodes.contains(inside));
    EXPECT_FALSE(hasChild(scene, world, inside));
    EXPECT_EQ(scene.nodes.at(outside).logVolId, outsideVolume);

    const sem::LogicalVolume* empty = volumeNamed(scene, "__wedge_empty");
    ASSERT_NE(empty, nullptr);
    // The empty volume takes Air, the first material added, and not Iron.
    EXPECT_EQ(empty->materialId, air);
    EXPECT_TRUE(empty->daughters.empty());
    // A tessellated shape with no triangles is what makes the volume draw nothing while its shape
    // id stays valid.
    EXPECT_TRUE(std::get<sem::Tessellated>(scene.shapes.at(empty->shapeId).params).triangles.empty());

    const sem::LogicalVolume& cut = volumeOf(scene, across);
    EXPECT_EQ(cut.name, "across_lv_wedgecut");
    EXPECT_EQ(cut.materialId, iron);
    EXPECT_TRUE(cut.daughters.empty());
    const auto& subtraction = std::get<sem::Subtraction>(scene.shapes.at(cut.shapeId).params);
    // The left operand is the original shape id itself, so the cut refers to that record instead
    // of copying it.
    EXPECT_EQ(subtraction.left, acrossShape);
    // the cutter keeps its world place: the node's world transform times the right transform is identity
    const ir::Transform product = ir::composeTransforms(scene.nodes.at(across).worldTransform, subtraction.rightTransform);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], ir::identityTransform()[i], 1e-12) << i;

    // the cutting tube reaches past every box: radially the world box's corner, in z its half-length
    const sem::Tube& cutter = cutterOf(scene, cut);
    EXPECT_EQ(cutter.rMin, 0);
    EXPECT_NEAR(cutter.rMax, std::hypot(10, 10), 1e-12);
    // The tube at z = 2 reaches only from 1 to 3, so the world box from -10 to 10 sets the length.
    EXPECT_EQ(cutter.dz, 10);
    EXPECT_EQ(cutter.phiStart, 0);
    EXPECT_NEAR(cutter.phiDelta, kPi / 2, 1e-15);
    // Compares addresses, not values: equal but separate tubes would fail. The position of each
    // node is carried by its own right transform, which is why one tube can serve them all.
    EXPECT_EQ(&cutterOf(scene, volumeOf(scene, axis)), &cutter) << "one cutter for all cuts";
    EXPECT_EQ(volumeOf(scene, world).name, "world_lv_wedgecut");
}

TEST(WedgeCutaway, CutterSizeFollowsTheExtentScale) {
    // The 3-4-5 box has a corner radius of hypot(3, 4) = 5 and a half-length of 5, so both sizes
    // should be 5 times the effective scale. Scales below 1 are raised to 1, since a smaller tube
    // would not reach the corners. NaN and infinity count as 1, and so does 1e308, whose product
    // with 5 overflows a double.
    const std::vector<std::pair<double, double>> scales{{0, 1}, {0.5, 1}, {2, 2}, {kNaN, 1}, {kInf, 1}, {1e308, 1}};
    for (const auto& [scale, effective] : scales) {
        WedgeSceneBuilder b;
        b.place("world", sem::Box{3, 4, 5});
        sem::Scene scene = b.build();
        runWedgeCut(scene, wedge(0, 90, scale));
        // The root volume itself straddles the wedge, so after the run it is the subtraction that
        // holds the cutter.
        const sem::Tube& cutter = cutterOf(scene, volumeOf(scene, scene.rootId));
        EXPECT_EQ(cutter.rMax, 5 * effective) << scale;
        EXPECT_EQ(cutter.dz, 5 * effective) << scale;
    }
    // a tiny scene still gets a cutter of at least 1
    WedgeSceneBuilder b;
    // The corner radius is about 0.14 and the half-length 0.1; both are raised to 1.
    b.place("world", sem::Box{0.1, 0.1, 0.1});
    sem::Scene scene = b.build();
    runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(cutterOf(scene, volumeOf(scene, scene.rootId)).rMax, 1);
    EXPECT_EQ(cutterOf(scene, volumeOf(scene, scene.rootId)).dz, 1);
}

// The world is cut and not emptied, yet the empty volume is still added: a run that cuts creates
// it whether or not a node ends up using it.
TEST(WedgeCutaway, SceneWithoutMaterialsGetsAnEmptyVolumeOfMaterialZero) {
    WedgeSceneBuilder b;
    b.place("world", sem::Box{10, 10, 10});
    sem::Scene scene = b.build();
    runWedgeCut(scene, wedge(0, 90));
    ASSERT_NE(volumeNamed(scene, "__wedge_empty"), nullptr);
    EXPECT_EQ(volumeNamed(scene, "__wedge_empty")->materialId, 0u);
}

TEST(WedgeCutaway, CutsAreSharedOnlyBetweenPlacementsThatSeeTheWedgeAlike) {
    WedgeSceneBuilder b;
    const auto iron = b.material("Iron");
    const auto lead = b.material("Lead");
    const auto world = b.place("world", sem::Box{10, 10, 10});
    // One shape used by two volumes, so a cut shared by shape alone would give one of them the
    // wrong material.
    const auto brick = b.shape(sem::Box{0.5, 0.5, 0.5});
    const auto ironBrick = b.volume("iron_brick", brick, iron);
    const auto leadBrick = b.volume("lead_brick", brick, lead);
    // across the start plane at angle 0
    const auto low = b.node("low", ironBrick, world, translated(3, 0, 0));
    const auto high = b.node("high", ironBrick, world, translated(3, 0, 5));
    // the same brick turned about the z axis to 5 degrees, still across the start plane
    const double a = kPi / 36;
    // The centre stays at radius 3 but moves to about (2.99, 0.26). The turned box still reaches
    // down to about y = -0.28, so it straddles, but the start plane now runs at another angle
    // through the brick and needs a cut of its own.
    const auto turned = b.node("turned", ironBrick, world, rotatedZ(a, 3 * std::cos(a), 3 * std::sin(a), 0));
    const auto lead1 = b.node("lead", leadBrick, world, translated(3, 0, -5));
    sem::Scene scene = b.build();

    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    // The world and the four bricks.
    EXPECT_EQ(stats.straddlingNodes, 5u);
    EXPECT_EQ(stats.cutVolumes, 4u);  // world, iron brick twice (two orientations), lead brick
    EXPECT_EQ(scene.nodes.at(low).logVolId, scene.nodes.at(high).logVolId) << "differ only in z";
    EXPECT_NE(scene.nodes.at(low).logVolId, scene.nodes.at(turned).logVolId) << "turned about z";
    // one shape, two volumes: each cut keeps its own volume's material and name
    EXPECT_NE(scene.nodes.at(low).logVolId, scene.nodes.at(lead1).logVolId);
    EXPECT_EQ(volumeOf(scene, lead1).materialId, lead);
    EXPECT_EQ(volumeOf(scene, lead1).name, "lead_brick_wedgecut");
    EXPECT_EQ(volumeOf(scene, low).materialId, iron);
    EXPECT_EQ(volumeOf(scene, low).name, "iron_brick_wedgecut");
}

// Clean-up after the cut: a node without geometry goes only when no node below it still has some
// to show or places a volume that cannot be found.
TEST(WedgeCutaway, SubtreesLeftWithoutGeometryAreRemoved) {
    WedgeSceneBuilder b;
    const auto world = b.place("world", sem::Box{10, 10, 10});
    const ir::Transform inWedge = translated(3, 3, 0);
    // an emptied node over a kept child stays, placing the empty volume
    const auto keeper = b.place("keeper", sem::Box{0.5, 0.5, 0.5}, world, inWedge);
    // The offset is relative to the keeper at (3, 3), so the child ends up at (-3, -3), outside
    // the wedge, and keeps its volume.
    const auto kept = b.place("kept", sem::Box{0.5, 0.5, 0.5}, keeper, translated(-6, -6, 0));
    // an emptied node whose descendants are emptied or unbounded goes, with them
    const auto gone = b.place("gone", sem::Box{0.5, 0.5, 0.5}, world, inWedge);
    const auto goneChild = b.place("gone_child", sem::Box{0.5, 0.5, 0.5}, gone);
    const auto goneGrandchild = b.place("gone_grandchild", sem::Box{0.1, 0.1, 0.1}, goneChild);
    // An unknown shape has no box, so this node cannot be judged; it must not hold its emptied
    // parent in the tree.
    const auto unbounded = b.place("unbounded", sem::Unknown{"G4Orb"}, gone);
    // a node placing a missing volume is neither judged nor removed, and keeps its parent
    const auto holder = b.place("holder", sem::Box{0.5, 0.5, 0.5}, world, inWedge);
    const auto dangling = b.node("dangling", 999, holder);
    sem::Scene scene = b.build();
    const std::size_t before = scene.nodes.size();

    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    // keeper, gone, gone_child, gone_grandchild and holder are emptied, kept is outside and the
    // world straddles. With the unbounded node that makes eight of the nine nodes; dangling
    // appears in no counter.
    EXPECT_EQ(stats.emptiedNodes, 5u);
    EXPECT_EQ(stats.unboundedNodes, 1u);
    EXPECT_EQ(stats.outsideNodes, 1u);
    EXPECT_EQ(stats.straddlingNodes, 1u);
    EXPECT_EQ(stats.removedNodes, 4u);
    EXPECT_EQ(scene.nodes.size(), before - 4);
    for (auto id : {gone, goneChild, goneGrandchild, unbounded}) EXPECT_FALSE(scene.nodes.contains(id)) << id;
    // The removed id is taken out of the list and the remaining children keep their order.
    EXPECT_EQ(scene.nodes.at(world).children, (std::vector<std::uint64_t>{keeper, holder}));
    EXPECT_EQ(volumeOf(scene, keeper).name, "__wedge_empty");
    EXPECT_TRUE(scene.nodes.contains(kept));
    EXPECT_EQ(scene.nodes.at(dangling).logVolId, 999u);
    EXPECT_EQ(volumeOf(scene, holder).name, "__wedge_empty");
}

// Both boxes lie wholly in the wedge and both nodes are emptied, yet nothing goes. The child stays
// as well, although an emptied leaf under a straddling root is removed in the tests above.
TEST(WedgeCutaway, TheRootIsNeverRemoved) {
    WedgeSceneBuilder b;
    const auto root = b.place("world", sem::Box{1, 1, 1}, std::nullopt, translated(3, 3, 0));
    const auto child = b.place("child", sem::Box{0.5, 0.5, 0.5}, root);
    sem::Scene scene = b.build();
    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(stats.emptiedNodes, 2u);
    EXPECT_EQ(stats.removedNodes, 0u);
    EXPECT_TRUE(scene.nodes.contains(root));
    EXPECT_TRUE(scene.nodes.contains(child));
}

// Children lists that do not form a tree: the clean-up ends, never erases a node that reaches
// geometry, and leaves no child id naming an erased node.
TEST(WedgeCutaway, CyclesAndSharedChildrenInTheNodeTree) {
    const ir::Transform inWedge = translated(3, 3, 0);
    const ir::Transform outOfWedge = translated(-3, -3, 0);
    const sem::Box brick{0.5, 0.5, 0.5};
    // An erased id left in some other node's list would make a later at() throw, so every list is
    // checked, not just that of the removed node's parent.
    const auto noDanglingChildren = [](const sem::Scene& scene) {
        for (const auto& [id, node] : scene.nodes) {
            for (auto child : node.children) EXPECT_TRUE(scene.nodes.contains(child)) << id << " lists " << child;
        }
    };
    {  // a cycle below an emptied node that reaches a kept node
        WedgeSceneBuilder b;
        const auto world = b.place("world", sem::Box{10, 10, 10});
        const auto a = b.place("a", brick, world, inWedge);
        const auto c = b.place("b", brick, a);
        // Adds the back link by hand, before build. Only the children list changes, so the node
        // called "b" (held in c, because b is the builder) still has "a" as its parent while also
        // listing it as a child.
        b.scene.nodes.at(c).children.push_back(a);
        b.place("kept", brick, c, translated(-6, -6, 0));
        sem::Scene scene = b.build();
        // Both nodes of the cycle are emptied, but "b" also leads to a node at (-3, -3). The
        // search must carry that result back round the loop to "a".
        EXPECT_EQ(runWedgeCut(scene, wedge(0, 90)).removedNodes, 0u);
        EXPECT_TRUE(scene.nodes.contains(a));
    }
    {  // a cycle of emptied nodes goes
        WedgeSceneBuilder b;
        const auto world = b.place("world", sem::Box{10, 10, 10});
        const auto a = b.place("a", brick, world, inWedge);
        const auto c = b.place("b", brick, a);
        b.scene.nodes.at(c).children.push_back(a);
        sem::Scene scene = b.build();
        // Neither node reaches geometry. Each lists the other, so a rule that waits for a node to
        // have no children left would never remove them.
        EXPECT_EQ(runWedgeCut(scene, wedge(0, 90)).removedNodes, 2u);
        EXPECT_EQ(scene.nodes.size(), 1u);
        EXPECT_TRUE(scene.nodes.at(world).children.empty());
    }
    {  // an emptied node listing the root reaches the root's geometry: nothing goes
        WedgeSceneBuilder b;
        const auto world = b.place("world", sem::Box{10, 10, 10});
        const auto a = b.place("a", brick, world, inWedge);
        b.scene.nodes.at(a).children.push_back(world);
        sem::Scene scene = b.build();
        EXPECT_EQ(runWedgeCut(scene, wedge(0, 90)).removedNodes, 0u);
        EXPECT_EQ(scene.nodes.size(), 2u);
    }
    {  // an emptied node listed under two kept parents leaves both lists
        WedgeSceneBuilder b;
        const auto world = b.place("world", sem::Box{10, 10, 10});
        const auto p1 = b.place("p1", brick, world, outOfWedge);
        const auto p2 = b.place("p2", brick, world, translated(-3, -4, 0));
        // Its parent stands at (-3, -3), so the offset of 6 puts it at (3, 3), inside the wedge,
        // while both nodes that list it are outside.
        const auto shared = b.place("shared", brick, p1, translated(6, 6, 0));
        b.scene.nodes.at(p2).children.push_back(shared);
        sem::Scene scene = b.build();
        // Counted once, although two lists name it.
        EXPECT_EQ(runWedgeCut(scene, wedge(0, 90)).removedNodes, 1u);
        EXPECT_FALSE(scene.nodes.contains(shared));
        EXPECT_TRUE(scene.nodes.at(p1).children.empty());
        EXPECT_TRUE(scene.nodes.at(p2).children.empty());
        noDanglingChildren(scene);
    }
    {  // a hidden subtree whose inner node is also listed under a kept node
        WedgeSceneBuilder b;
        const auto world = b.place("world", sem::Box{10, 10, 10});
        const auto top = b.place("top", brick, world, inWedge);
        const auto inner = b.place("inner", sem::Unknown{"G4Orb"}, top);
        const auto other = b.place("other", brick, world, outOfWedge);
        b.scene.nodes.at(other).children.push_back(inner);
        sem::Scene scene = b.build();
        // The emptied top and the boxless inner node both go. Being listed under a kept node does
        // not save inner, because it is the geometry below a node that counts and not what stands
        // above it.
        EXPECT_EQ(runWedgeCut(scene, wedge(0, 90)).removedNodes, 2u);
        EXPECT_TRUE(scene.nodes.contains(other));
        noDanglingChildren(scene);
    }
}

// A chain of 200000 nested nodes would overflow the call stack if measuring, cutting or removing
// used one recursive call for each level.
TEST(WedgeCutaway, DeepChainsNeedNoDeepStack) {
    constexpr int kDepth = 200000;
    WedgeSceneBuilder b;
    b.place("world", sem::Box{10, 10, 10});
    const auto brick = b.volume("brick", b.shape(sem::Box{0.5, 0.5, 0.5}), 0);
    std::uint64_t parent = b.node("n0", brick, std::nullopt, translated(3, 3, 0));
    // The later nodes add no offset, so each lies at the same place as n0 at (3, 3) and is
    // emptied.
    for (int i = 1; i < kDepth; ++i) parent = b.node("n", brick, parent);
    sem::Scene scene = b.build();
    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(stats.emptiedNodes, static_cast<std::uint64_t>(kDepth));
    // The whole chain goes because its last node has nothing below it, a fact that must travel up
    // through every level.
    EXPECT_EQ(stats.removedNodes, static_cast<std::uint64_t>(kDepth));
    EXPECT_EQ(scene.nodes.size(), 1u);
}

// Separates three kinds of bad input: a box that cannot be computed, a transform that cannot be
// inverted, and coordinates that are extreme but still finite.
TEST(WedgeCutaway, NonFiniteGeometryIsNotCut) {
    WedgeSceneBuilder b;
    const auto world = b.place("world", sem::Box{10, 10, 10});
    const auto broken = b.place("broken", sem::Box{kNaN, 1, 1}, world, translated(3, 3, 0));
    // Element 10 scales z. At 0 the world box is a flat rectangle that still straddles y = 0, but
    // the right transform of a cut would need the inverse, so the node is left as it was.
    ir::Transform flat = translated(3, 0, 0);
    flat[10] = 0;  // squashed flat: no inverse
    const auto flattened = b.place("flattened", sem::Box{0.5, 0.5, 0.5}, world, flat);
    const auto flatVolume = b.scene.nodes.at(flattened).logVolId;
    // The box is finite and sits on the 45 degree diagonal, so it gets an ordinary verdict of
    // inside.
    const auto huge = b.place("huge", sem::Box{1, 1, 1}, world, translated(1e300, 1e300, 0));
    sem::Scene scene = b.build();

    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(stats.unboundedNodes, 1u);
    EXPECT_EQ(stats.straddlingNodes, 2u);  // the world and the flattened node
    EXPECT_EQ(stats.cutVolumes, 1u) << "the flattened node keeps its volume";
    EXPECT_EQ(stats.emptiedNodes, 1u);  // the huge but finite one
    // An unbounded node with nothing below it is removed, even under a parent that stays.
    EXPECT_FALSE(scene.nodes.contains(broken));
    EXPECT_EQ(scene.nodes.at(flattened).logVolId, flatVolume);
    EXPECT_FALSE(scene.nodes.contains(huge));
    // nothing non-finite went into the scene: the cutter is sized by the finite boxes only
    const sem::Tube& cutter = cutterOf(scene, volumeOf(scene, world));
    EXPECT_TRUE(std::isfinite(cutter.rMax));
    for (const auto& [id, shape] : scene.shapes) {
        if (const auto* s = std::get_if<sem::Subtraction>(&shape.params)) {
            for (double v : s->rightTransform) EXPECT_TRUE(std::isfinite(v)) << id;
        }
    }
}

TEST(WedgeCutaway, IdsNearTheTopAreRefusedBeforeAnythingIsAdded) {
    // The spare shape and volume go into the maps after build, so the scene's own next-id counters
    // know nothing of them. The pass must look at the ids really in use.
    const auto sceneWithShapeId = [](std::uint64_t shapeId, std::uint64_t volumeId) {
        WedgeSceneBuilder b;
        b.place("world", sem::Box{10, 10, 10});
        b.place("brick", sem::Box{1, 1, 1}, std::nullopt, translated(3, 0, 0));
        sem::Scene scene = b.build();
        scene.shapes.insert_or_assign(shapeId, sem::Shape{shapeId, sem::Box{1, 1, 1}});
        scene.logVols.insert_or_assign(volumeId, sem::LogicalVolume{volumeId, "spare", shapeId, 0, {}});
        // The world and the brick at (3, 0) both straddle, so a run needs three new volume ids:
        // two cuts and the empty volume. A highest id of kLargestId - 2 leaves two.
        return scene;
    };
    // the largest shape id in use; then volume ids too few for two cuts and the empty volume
    for (const auto& [shapeId, volumeId] :
         std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kLargestId, 10}, {10, kLargestId - 2}}) {
        sem::Scene scene = sceneWithShapeId(shapeId, volumeId);
        const auto shapes = scene.shapes.size();
        const auto volumes = scene.logVols.size();
        std::unique_ptr<WedgeCutPass> pass;
        // The ids are checked in begin, before the first insertion, so a refusal leaves the scene
        // as it was. The pass pointer is set even though begin throws, which the ASSERT below
        // relies on.
        EXPECT_THROW(WedgeCutPass::begin(pass, scene, wedge(0, 90)), std::overflow_error) << shapeId << " " << volumeId;
        EXPECT_EQ(scene.shapes.size(), shapes);
        EXPECT_EQ(scene.logVols.size(), volumes);
        ASSERT_NE(pass, nullptr);
        EXPECT_TRUE(WedgeCutPass::runFor(pass, kUnlimitedBudget)) << "a refused pass does nothing";
        EXPECT_EQ(scene.shapes.size(), shapes);
    }
    // just enough room: the ids run up to one below the largest
    sem::Scene scene = sceneWithShapeId(kLargestId - 5, kLargestId - 4);
    // Four shapes are needed (the empty one, the cutter and two subtractions) and three volumes.
    // Starting above kLargestId - 5 and kLargestId - 4, both runs of ids end at kLargestId - 1.
    const WedgeCutStats stats = runWedgeCut(scene, wedge(0, 90));
    EXPECT_EQ(stats.cutVolumes, 2u);
    EXPECT_FALSE(scene.shapes.contains(kLargestId));
    EXPECT_FALSE(scene.logVols.contains(kLargestId));
    EXPECT_TRUE(scene.logVols.contains(kLargestId - 1));
}

// A ring of bricks around the z axis, some inside, some across, some outside a wedge.
sem::Scene ringOfBricks(int count) {
    WedgeSceneBuilder b;
    b.material("Air");
    const auto world = b.place("world", sem::Box{10, 10, 10});
    const auto brick = b.volume("brick", b.shape(sem::Box{0.2, 0.2, 0.2}), 1);
    for (int i = 0; i < count; ++i) {
        const double a = 2 * kPi * i / count;
        // Each brick is turned to its own angle at radius 5 and raised by 0.01 per index, which
        // reaches 9.99 for 1000 bricks and so stays within the world's half-length of 10 at its
        // centre.
        b.node("brick" + std::to_string(i), brick, world, rotatedZ(a, 5 * std::cos(a), 5 * std::sin(a), 0.01 * i));
    }
    return b.build();
}

TEST(WedgeCutaway, TimeSlicedRunMatchesOneRun) {
    // The copy is made before the first run, because that run rewrites its scene in place.
    sem::Scene whole = ringOfBricks(1000);
    sem::Scene sliced = whole;
    const WedgeCutStats expected = runWedgeCut(whole, wedge(30, 100));

    std::unique_ptr<WedgeCutPass> pass;
    WedgeCutPass::begin(pass, sliced, wedge(30, 100));
    // The 1000 bricks and the world.
    EXPECT_EQ(pass->totalWork(), 1001u);
    // with no time to spare each call still makes 128 steps: 1001 measurements, the cutter, 1001 cuts
    EXPECT_FALSE(WedgeCutPass::runFor(pass, 0));
    EXPECT_EQ(pass->stage(), WedgeCutPass::Stage::Measure);
    // Measuring does not count as processing; the number starts to rise with the cuts.
    EXPECT_EQ(pass->processedNodes(), 0u);
    for (int call = 2; call <= 8; ++call) EXPECT_FALSE(WedgeCutPass::runFor(pass, 0));
    EXPECT_EQ(pass->stage(), WedgeCutPass::Stage::Cut);
    // Eight calls make 1024 steps. Measuring uses 1001 and the cutter 1, which leaves 22 nodes
    // cut.
    EXPECT_EQ(pass->processedNodes(), 1024u - 1002u);
    int calls = 8;
    while (!WedgeCutPass::runFor(pass, 0)) ++calls;
    // The loop counts calls that returned false, so the last one, which returned true, is added.
    // Fifteen calls cover 1920 steps, and the sixteenth finishes.
    EXPECT_EQ(calls + 1, 16);  // 2005 steps in slices of 128
    EXPECT_EQ(pass->processedNodes(), 1001u);
    EXPECT_TRUE(WedgeCutPass::runFor(pass, 0)) << "stays complete";

    const WedgeCutStats stats = pass->finish();
    EXPECT_EQ(stats.straddlingNodes, expected.straddlingNodes);
    EXPECT_EQ(stats.cutVolumes, expected.cutVolumes);
    EXPECT_EQ(stats.emptiedNodes, expected.emptiedNodes);
    EXPECT_EQ(stats.outsideNodes, expected.outsideNodes);
    EXPECT_EQ(stats.removedNodes, expected.removedNodes);
    // Without emptied and outside nodes in the ring, the equal counts above would prove little.
    EXPECT_GT(expected.emptiedNodes, 0u);
    EXPECT_GT(expected.outsideNodes, 0u);
    test::expectSameRecords(sliced, whole);
}

// Every reference still names a record, nothing non-finite was added, and slicing changes nothing.
TEST(WedgeCutaway, RealDetectorStaysConsistent) {
    const auto path = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";
    sem::Scene scene = ir::JsonImporter{}.load(path).scene;
    sem::Scene sliced = scene;
    const std::size_t nodesBefore = scene.nodes.size();

    const WedgeCutStats stats = runWedgeCut(scene, wedge(-30, 60));
    // Every node falls under exactly one counter, so this scene has no node that places a missing
    // volume.
    EXPECT_EQ(stats.straddlingNodes + stats.emptiedNodes + stats.outsideNodes + stats.unboundedNodes, nodesBefore);
    EXPECT_GT(stats.cutVolumes, 0u);
    EXPECT_GT(stats.emptiedNodes, 0u);
    EXPECT_GT(stats.outsideNodes, 0u);
    EXPECT_GT(stats.removedNodes, 0u);
    EXPECT_EQ(scene.nodes.size(), nodesBefore - stats.removedNodes);

    for (const auto& [id, node] : scene.nodes) {
        EXPECT_TRUE(scene.logVols.contains(node.logVolId)) << node.name;
        // Checks the links both ways: each listed child names this node as its parent, and each
        // node except the root is listed by its parent. Clean-up that erased a node but left its
        // id in a list would make at() throw here.
        for (auto child : node.children) EXPECT_EQ(scene.nodes.at(child).parentId, id) << node.name;
        if (id != scene.rootId) {
            EXPECT_TRUE(hasChild(scene, *node.parentId, id)) << node.name;
        }
    }
    std::uint64_t cutVolumes = 0;
    for (const auto& [id, volume] : scene.logVols) {
        EXPECT_TRUE(scene.shapes.contains(volume.shapeId)) << volume.name;
        // Counts the rewritten volumes by the suffix their names gain, to match the counter
        // independently of it.
        cutVolumes += volume.name.ends_with("_wedgecut") ? 1 : 0;
    }
    EXPECT_EQ(cutVolumes, stats.cutVolumes);
    for (const auto& [id, shape] : scene.shapes) {
        if (const auto* s = std::get_if<sem::Subtraction>(&shape.params)) {
            EXPECT_TRUE(scene.shapes.contains(s->left) && scene.shapes.contains(s->right)) << id;
            for (double v : s->rightTransform) EXPECT_TRUE(std::isfinite(v)) << id;
        }
    }

    std::unique_ptr<WedgeCutPass> pass;
    WedgeCutPass::begin(pass, sliced, wedge(-30, 60));
    while (!WedgeCutPass::runFor(pass, 1)) {
    }
    // finish has not been called, so the records must already be complete once runFor returns
    // true.
    test::expectSameRecords(sliced, scene);
}

TEST(WedgeCutaway, APassNeverBegunIsComplete) {
    std::unique_ptr<WedgeCutPass> none;
    // A null pass counts as complete, so a loop that waits for runFor ends at once when there is
    // nothing to do.
    EXPECT_TRUE(WedgeCutPass::runFor(none, 0));
    auto fresh = std::make_unique<WedgeCutPass>();
    EXPECT_TRUE(WedgeCutPass::runFor(fresh, 0));
    EXPECT_TRUE(fresh->done());
    EXPECT_EQ(fresh->totalWork(), 0u);
}

}  // namespace
}  // namespace quarvel::tessellation
