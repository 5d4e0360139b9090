/*
 * Builds small scenes in memory from the bottom up: shapes and materials first, then volumes that
 * refer to them by id, then nodes that refer to volumes and to their parent. Each kind of record
 * takes its id from its own counter in the scene, so the helpers hand ids to one another rather
 * than pointers. Each scene ends with finish, which needs all nodes to be in place.
 */
#include "ir/synthetic_scenes.hpp"

#include "ir/scene_operations.hpp"

#include <utility>

namespace quarvel::ir {
namespace {

using namespace semantic;

// Constant data for one material. The name is a plain pointer so that the specs below can be
// constexpr; a std::string is made from it when the material is stored.
struct MaterialSpec {
    const char* name;
    float r, g, b;
    double density;  // g/cm3
};
constexpr MaterialSpec kAluminum{"aluminum", 0.75f, 0.75f, 0.85f, 2.7};
constexpr MaterialSpec kAir{"air", 0.9f, 0.9f, 0.9f, 0.0012};

// Every call stores a new shape and a new material, so two volumes made from kAluminum hold two
// separate material records with equal contents.
std::uint64_t addVolume(Scene& scene, const std::string& name, const ShapeParams& shape, const MaterialSpec& m) {
    return addSyntheticLogicalVolume(scene, name, shape, m.name, m.r, m.g, m.b, m.density);
}

// Takes the shape by value so that the caller's temporary can be moved into the map. The counter
// has already passed the id when the shape is stored, so the next call cannot reuse it.
std::uint64_t storeShape(Scene& scene, ShapeParams params) {
    const std::uint64_t id = scene.nextShapeId++;
    scene.shapes.insert_or_assign(id, Shape{id, std::move(params)});
    return id;
}

std::uint64_t storeMaterial(Scene& scene, const std::string& name, Rgb color, double density) {
    const std::uint64_t id = scene.nextMaterialId++;
    scene.materials.insert_or_assign(id, Material{id, name, color, density});
    return id;
}

// Used when a scene needs the material id itself, as the Boolean and unknown-shape scenes do,
// instead of a volume made in one step.
std::uint64_t storeMaterial(Scene& scene, const MaterialSpec& m) {
    return storeMaterial(scene, m.name, Rgb{m.r, m.g, m.b}, m.density);
}

// The shape and material ids are stored as given, without a lookup, so both records should be
// stored first.
std::uint64_t storeVolume(Scene& scene, const std::string& name, std::uint64_t shapeId, std::uint64_t materialId) {
    const std::uint64_t id = scene.nextLogVolId++;
    scene.logVols.insert_or_assign(id, LogicalVolume{id, name, shapeId, materialId, {}});
    return id;
}

// Call this once the last node is linked: a node added later is not covered by the two
// computations here. The root is set before they run.
void finish(Scene& scene, std::uint64_t rootId) {
    scene.rootId = rootId;
    computeWorldTransforms(scene);
    computeNodePaths(scene);
}

}  // namespace

std::uint64_t addSyntheticLogicalVolume(Scene& scene, const std::string& volumeName, const ShapeParams& shape,
                                        const std::string& materialName, float red, float green, float blue,
                                        double density) {
    const std::uint64_t shapeId = storeShape(scene, shape);
    const std::uint64_t materialId = storeMaterial(scene, materialName, Rgb{red, green, blue}, density);
    return storeVolume(scene, volumeName, shapeId, materialId);
}

std::uint64_t addSyntheticNode(Scene& scene, const std::string& nodeName, std::uint64_t logVolId,
                               std::optional<std::uint64_t> parentId, const Transform& localTransform) {
    const std::uint64_t id = scene.nextNodeId++;
    Node node;
    node.id = id;
    node.name = nodeName;
    node.logVolId = logVolId;
    node.localTransform = localTransform;
    node.parentId = parentId;
    node.sourceSystem = "synthetic";
    scene.nodes.insert_or_assign(id, std::move(node));
    // A link is kept on both sides: parentId in the child and an entry in the parent's children,
    // in the order of the calls. This uses `id`, not `node`, which has been moved from.
    if (parentId) scene.nodes.at(*parentId).children.push_back(id);
    return id;
}

Scene makeSyntheticScene() {
    Scene scene;
    const auto box = addVolume(scene, "boxLV", Box{10, 10, 10}, kAluminum);
    const auto world = addSyntheticNode(scene, "world", box, std::nullopt, identityTransform());
    finish(scene, world);
    return scene;
}

Scene makeSyntheticNestedScene() {
    Scene scene;
    const auto worldLV = addVolume(scene, "worldLV", Box{50, 50, 50}, kAir);
    const auto innerLV = addVolume(scene, "innerLV", Box{10, 10, 10}, kAluminum);
    const auto world = addSyntheticNode(scene, "world", worldLV, std::nullopt, identityTransform());
    Transform up = identityTransform();
    // Element 14 is the z translation of the column-major matrix, so the inner box moves 100 along
    // z relative to the world node.
    up[14] = 100;
    addSyntheticNode(scene, "inner", innerLV, world, up);
    finish(scene, world);
    return scene;
}

Scene makeSyntheticTubeScene() {
    Scene scene;
    const auto worldLV = addVolume(scene, "worldLV", Box{50, 50, 50}, kAir);
    const auto tubeLV = addVolume(scene, "tubeLV", Tube{0, 5, 10, 0, kFullTurn}, kAluminum);
    const auto world = addSyntheticNode(scene, "world", worldLV, std::nullopt, identityTransform());
    addSyntheticNode(scene, "tube", tubeLV, world, identityTransform());
    finish(scene, world);
    return scene;
}

Scene makeSyntheticBooleanScene() {
    Scene scene;
    const auto outer = storeShape(scene, Box{20, 20, 20});
    const auto inner = storeShape(scene, Box{10, 10, 10});
    // The subtraction names its operands by shape id, so both boxes are stored before it. Only the
    // result gets a volume; with counters that start at 1, the operands are shapes 1 and 2 and the
    // cut is shape 3.
    const auto cut = storeShape(scene, Subtraction{outer, inner, identityTransform()});
    const auto aluminum = storeMaterial(scene, kAluminum);
    const auto volume = storeVolume(scene, "boolLV", cut, aluminum);
    const auto world = addSyntheticNode(scene, "world", volume, std::nullopt, identityTransform());
    finish(scene, world);
    return scene;
}

ImportResult makeSyntheticUnknownShapeScene() {
    ImportResult result;
    // An alias into the result, so the scene is built in place and not copied on return.
    Scene& scene = result.scene;
    const auto shape = storeShape(scene, Unknown{"SyntheticUnknown"});
    const auto aluminum = storeMaterial(scene, kAluminum);
    const auto volume = storeVolume(scene, "unknownLV", shape, aluminum);
    const std::uint64_t id = scene.nextNodeId++;
    Node node;
    node.id = id;
    node.name = "world";
    node.logVolId = volume;
    node.sourceSystem = "synthetic";
    // The mark is set before the node is moved into the map. The node is filled in by hand here
    // because addSyntheticNode takes no degradation argument.
    node.degradation.set(0);
    scene.nodes.insert_or_assign(id, std::move(node));
    finish(scene, id);
    result.diagnostics.warn("QV0102", "Unknown shape type: SyntheticUnknown", "world");
    return result;
}

}  // namespace quarvel::ir
