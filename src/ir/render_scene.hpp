#pragma once

// The render scene: nodes with transforms that bind triangle meshes to PBR materials. Plain data that
// producers fill directly; records refer to each other by id and the maps keep insertion order, which
// every writer follows.

#include "ir/dense_map.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvel::ir::render {

// 4x4 single-precision matrix, column-major; translation in elements 12, 13 and 14.
using Matrix4f = std::array<float, 16>;

inline constexpr Matrix4f identityMatrix4f() noexcept {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Same kind of value as a semantic node's degradation: flags in bits 0 to 3.
using Degradation = std::bitset<4>;

// A JSON value that copies share. The extras of many nodes come from one configuration rule and a render
// scene never changes once built, so a million nodes hold one value instead of a million copies.
class SharedJson {
public:
    SharedJson() noexcept = default;  // null
    SharedJson(std::nullptr_t) noexcept {}
    explicit SharedJson(nlohmann::json value)
        : value_(value.is_null() ? nullptr : std::make_shared<const nlohmann::json>(std::move(value))) {}

    [[nodiscard]] const nlohmann::json& get() const noexcept { return value_ ? *value_ : null(); }
    operator const nlohmann::json&() const noexcept { return get(); }  // NOLINT: reads as the value it holds
    [[nodiscard]] bool is_null() const noexcept { return get().is_null(); }

    friend bool operator==(const SharedJson& a, const SharedJson& b) {
        return a.value_ == b.value_ || a.get() == b.get();
    }
    friend bool operator==(const SharedJson& a, const nlohmann::json& b) { return a.get() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedJson& j) { return out << j.get(); }

private:
    static const nlohmann::json& null() noexcept {
        static const nlohmann::json value;
        return value;
    }

    std::shared_ptr<const nlohmann::json> value_;
};

struct MeshBinding {
    std::uint64_t meshId = 0;
    std::uint64_t materialId = 0;

    friend bool operator==(const MeshBinding&, const MeshBinding&) = default;
};

struct Node {
    std::uint64_t id = 0;
    std::string name;
    Matrix4f localTransform = identityMatrix4f();
    Matrix4f worldTransform = identityMatrix4f();  // parent's world times local; writers never recompute it
    std::optional<std::uint64_t> parentId;
    std::vector<std::uint64_t> children;
    std::vector<MeshBinding> meshBindings;
    std::vector<MeshBinding> lodMeshBindings;  // distant-view geometry; only the binary form carries it
    std::uint64_t semanticNodeId = 0;
    SharedJson extras;  // null when unset

    friend bool operator==(const Node&, const Node&) = default;
};

// Interleaved vertex record; vertex arrays are copied to files as raw bytes, so the layout is fixed.
struct Vertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};

    friend bool operator==(const Vertex&, const Vertex&) = default;
};

struct Provenance {
    std::string sourceSystem;
    std::string sourceName;
    std::string sourceFile;
    Degradation degradation;

    friend bool operator==(const Provenance&, const Provenance&) = default;
};

// Level-of-detail summary of a merged subtree.
struct LodHint {
    std::array<float, 3> averageColor{};  // linear RGB
    float featureSize = 0;                // scene units

    friend bool operator==(const LodHint&, const LodHint&) = default;
};

struct MeshAsset {
    std::uint64_t id = 0;
    std::string name;
    std::vector<Vertex> vertices;       // in the mesh's own coordinates
    std::vector<std::uint32_t> indices;  // triangle list; writers use complete triples only
    Provenance provenance;
    std::optional<LodHint> lodHint;

    friend bool operator==(const MeshAsset&, const MeshAsset&) = default;
};

struct Material {
    std::uint64_t id = 0;
    std::string name;
    std::array<float, 4> baseColorFactor{0.8f, 0.8f, 0.8f, 1.0f};  // linear RGBA
    float metallicFactor = 0.0f;
    float roughnessFactor = 0.5f;
    std::array<float, 3> emissiveFactor{0.0f, 0.0f, 0.0f};
    std::string alphaMode = "OPAQUE";  // "OPAQUE", "MASK" or "BLEND"
    float alphaCutoff = 0.5f;          // used with "MASK"
    bool doubleSided = false;
    std::optional<float> ior;
    std::optional<float> transmission;
    std::optional<float> clearcoat;
    std::optional<float> clearcoatRoughness;
    std::optional<float> anisotropyStrength;
    std::optional<float> anisotropyRotation;
    std::optional<float> specularFactor;
    std::optional<std::array<float, 3>> specularColorFactor;

    friend bool operator==(const Material&, const Material&) = default;
};

struct Scene {
    std::uint64_t rootId = 0;  // 0 in an empty scene
    DenseMap<std::uint64_t, Node> nodes;
    DenseMap<std::uint64_t, MeshAsset> meshAssets;
    DenseMap<std::uint64_t, Material> materials;
    std::uint64_t nextNodeId = 1;
    std::uint64_t nextMeshId = 1;
    std::uint64_t nextMaterialId = 1;

    friend bool operator==(const Scene&, const Scene&) = default;
};

static_assert(sizeof(Vertex) == 24 && std::is_trivially_copyable_v<Vertex> && std::is_standard_layout_v<Vertex>);
static_assert(sizeof(MeshBinding) == 16 && std::is_trivially_copyable_v<MeshBinding> &&
              std::is_standard_layout_v<MeshBinding>);

}  // namespace quarvel::ir::render
