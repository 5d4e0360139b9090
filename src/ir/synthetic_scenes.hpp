#pragma once

// Built-in scenes and the two builders they use. Every built-in scene has its root named "world",
// an empty source file name, and world transforms and paths computed.

#include "ir/semantic_importer.hpp"
#include "ir/semantic_scene.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quarvel::ir {

// Adds a shape, a new material (even when one of that name exists) and a volume using both, taking
// each id from its counter. Returns the volume id.
std::uint64_t addSyntheticLogicalVolume(semantic::Scene& scene, const std::string& volumeName,
                                        const semantic::ShapeParams& shape, const std::string& materialName,
                                        float red, float green, float blue, double density);

// Adds a node (source system "synthetic") and appends it to its parent's children. Throws
// std::out_of_range when the parent is not in the scene; the node is stored by then.
std::uint64_t addSyntheticNode(semantic::Scene& scene, const std::string& nodeName, std::uint64_t logVolId,
                               std::optional<std::uint64_t> parentId, const Transform& localTransform);

// One aluminium box volume (10, 10, 10) placed by the root; every id is 1.
semantic::Scene makeSyntheticScene();
// An air box with an aluminium box placed 100 above its centre.
semantic::Scene makeSyntheticNestedScene();
// An air box with a full aluminium tube inside.
semantic::Scene makeSyntheticTubeScene();
// A box minus a smaller box.
semantic::Scene makeSyntheticBooleanScene();
// A volume of a shape kind the system does not model, with the warning a reader would give for it.
ImportResult makeSyntheticUnknownShapeScene();

}  // namespace quarvel::ir
