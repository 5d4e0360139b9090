#pragma once

// The semantic scene: the detector geometry as read. Records refer to each other by id; the maps keep
// insertion order, which every writer follows.

#include "ir/dense_map.hpp"
#include "ir/shape_params.hpp"
#include "ir/tag_map.hpp"
#include "ir/transform.hpp"

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::ir::semantic {

// Degradation flags of a node: only bits 0 to 3 exist (values 0 to 15).
using Degradation = std::bitset<4>;

struct Node {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t logVolId = 0;
    Transform localTransform = identityTransform();
    Transform worldTransform = identityTransform();  // derived
    std::optional<std::uint64_t> parentId;
    std::vector<std::uint64_t> children;
    std::string path;  // derived: "/" + names from the root down, joined by "/"
    TagMap tags;
    std::string sourceSystem;
    Degradation degradation;
};

struct Daughter {
    std::string name;
    std::uint64_t logVolId = 0;
    Transform transform = identityTransform();
};

struct LogicalVolume {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t shapeId = 0;
    std::uint64_t materialId = 0;
    std::vector<Daughter> daughters;
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct Material {
    std::uint64_t id = 0;
    std::string name;
    std::optional<Rgb> color;
    double density = 0;
};

struct Shape {
    std::uint64_t id = 0;
    ShapeParams params;
};

struct Scene {
    std::uint64_t rootId = 0;
    std::string sourceFile;
    DenseMap<std::uint64_t, Node> nodes;
    DenseMap<std::uint64_t, LogicalVolume> logVols;
    DenseMap<std::uint64_t, Shape> shapes;
    DenseMap<std::uint64_t, Material> materials;
    std::uint64_t nextNodeId = 1;
    std::uint64_t nextLogVolId = 1;
    std::uint64_t nextShapeId = 1;
    std::uint64_t nextMaterialId = 1;
};

}  // namespace quarvel::ir::semantic
