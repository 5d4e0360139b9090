#include "ir/gltf_exporter.hpp"

#include "ir/dense_map.hpp"
#include "ir/gltf_container.hpp"
#include "ir/json_text.hpp"
#include "ir/output_file.hpp"
#include "ir/transform.hpp"
#include "ir/trs_matrix.hpp"
#include "ir/written_material.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarvel::ir {
namespace {

// Vertex and index arrays go into the buffer as raw bytes; glTF buffers are little-endian.
static_assert(std::endian::native == std::endian::little);

using render::MeshBinding;

constexpr int kComponentFloat = 5126;
constexpr int kComponentUnsignedInt = 5125;
constexpr int kTargetArrayBuffer = 34962;
constexpr int kTargetElementArrayBuffer = 34963;
constexpr int kModeTriangles = 4;

// Properties that equal their glTF default (within 1e-12) are left out.
bool nearly(float value, double target) { return std::fabs(target - static_cast<double>(value)) < 1e-12; }

bool hasExtras(const nlohmann::json& extras) {
    if (extras.is_null()) return false;
    return !((extras.is_object() || extras.is_array()) && extras.empty());
}

// A value the extras keep: null (and binary data, which JSON text never holds) is dropped wherever it
// stands.
bool keptInExtras(const nlohmann::json& value) { return !value.is_null() && !value.is_binary(); }

struct BindingHash {
    std::uint64_t operator()(const MeshBinding& b) const noexcept {
        return detail::mixHash(b.meshId ^ detail::mixHash(b.materialId));
    }
};

// Triangles are written whole: a trailing incomplete triple is dropped.
std::size_t writtenIndexCount(const render::MeshAsset& mesh) { return mesh.indices.size() / 3 * 3; }

// Where one mesh asset's data lies in the buffer, and its bounds. Its buffer views are 2i and 2i+1,
// its accessors (positions, normals, indices) 3i, 3i+1 and 3i+2 for the i-th entry.
struct Geometry {
    const render::MeshAsset* mesh = nullptr;
    std::size_t vertexOffset = 0;
    std::size_t indexOffset = 0;
    std::size_t indexCount = 0;
    std::array<float, 3> lo{};
    std::array<float, 3> hi{};
};

// One glTF mesh: the shared mesh of one (mesh asset, material) pair, or the own mesh of a node with
// several bindings.
struct MeshPlan {
    const render::Node* ownedBy = nullptr;  // null for a shared mesh
    MeshBinding binding;                    // the shared mesh's pair
};

// Everything about the document that is decided before its text is written: indices of materials,
// geometry, meshes and nodes, and the buffer's layout. Per node it keeps a few integers in flat arrays.
class Plan {
public:
    Plan(const render::Scene& scene, const ExportOptions& options)
        : scene_(scene),
          options_(options),
          scale_(static_cast<float>(options.unit_scale)),
          firstId_(scene.nodes.empty() ? 0 : scene.nodes.values().front().first) {
        checkTexts();
        addMaterials();
        addGeometry();
        indexNodes();
        checkNodesAndAssignMeshes();
        if (options_.multi_scene) addScenePerBoundNode();
    }

    const render::Scene& scene() const { return scene_; }
    const ExportOptions& options() const { return options_; }
    float scale() const { return scale_; }
    std::size_t bufferLength() const { return bufferLength_; }
    const std::vector<Geometry>& geometry() const { return geometry_; }
    const std::vector<MeshPlan>& meshes() const { return meshes_; }

    // Materials: render material id to glTF index.
    std::optional<int> materialIndex(std::uint64_t id) const {
        const auto it = materialIndex_.find(id);
        return it == materialIndex_.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // Geometry entry of a mesh asset, or -1 without geometry.
    int geometryIndex(std::uint64_t meshId) const {
        const auto it = geometryIndex_.find(meshId);
        return it == geometryIndex_.end() ? -1 : it->second;
    }

    // The hierarchy: document node i is the render node at storage position nodeOrder()[i].
    const std::vector<std::uint32_t>& nodeOrder() const { return order_; }
    int treeParent(std::size_t doc) const { return treeParent_[doc]; }
    int meshOfNode(std::size_t doc) const { return meshOfDoc_[doc]; }
    // Document index of a render node id, -1 when it is not exported.
    int docIndexOf(std::uint64_t id) const {
        const std::size_t storage = storageOf(id);
        return storage == docOfStorage_.size() ? -1 : docOfStorage_[storage];
    }

    // With multi_scene: the bound nodes (storage positions) copied after the hierarchy, their meshes and
    // scene names.
    const std::vector<std::uint32_t>& boundNodes() const { return bound_; }
    int meshOfBound(std::size_t k) const { return meshOfBound_[k]; }
    std::string_view sceneNameOfBound(std::size_t k) const {
        const std::size_t doc = static_cast<std::size_t>(docOfStorage_[bound_[k]]);
        return pathNames_[doc].empty() ? std::string_view(node(bound_[k]).name) : std::string_view(pathNames_[doc]);
    }

    const render::Node& node(std::size_t storage) const { return scene_.nodes.values()[storage].second; }

    // The local (or world) transform as written: with baking the translation is scaled; without it the
    // unit scale is applied as a scale in front of the transforms that `rootScale` marks. Readers take
    // the matrix apart into translation, rotation and scale, so it is written as exactly that.
    std::array<float, 16> exportedMatrix(const render::Matrix4f& m, bool rootScale) const {
        Transform t;
        std::copy(m.begin(), m.end(), t.begin());
        if (options_.bake_unit_scale) {
            for (std::size_t i = 12; i < 15; ++i) t[i] = m[i] * scale_;
        } else if (rootScale) {
            Transform s{};
            s[0] = s[5] = s[10] = options_.unit_scale;
            s[15] = 1.0;
            t = composeTransforms(s, t);
        }
        return trsMatrix(t);
    }

private:
    // Storage position of a render node id (the node count when there is none); ids mostly count up in
    // storage order, so their position is tried before the index.
    std::size_t storageOf(std::uint64_t id) const { return scene_.nodes.position(id, id - firstId_); }

    // Every text the document will hold must print as JSON; the check comes before the output file is
    // touched, so a scene that cannot be written leaves an existing file as it was. The nodes' texts are
    // checked in the sweep that gives them their meshes.
    void checkTexts() const {
        for (const auto& [id, m] : scene_.materials) JsonText::checkText(m.name);
        for (const auto& [id, mesh] : scene_.meshAssets) JsonText::checkText(mesh.name);
    }

    static void checkExtras(const nlohmann::json& value) {
        if (value.is_string()) JsonText::checkText(value.get_ref<const std::string&>());
        if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                JsonText::checkText(key);
                checkExtras(member);
            }
        }
        if (value.is_array()) {
            for (const auto& element : value) checkExtras(element);
        }
    }

    void addMaterials() {
        materialIndex_.reserve(scene_.materials.size());
        int index = 0;
        for (const auto& [id, m] : scene_.materials) materialIndex_.try_emplace(id, index++);
    }

    void addGeometry() {
        std::size_t length = 0;
        for (const auto& [id, mesh] : scene_.meshAssets) {
            const std::size_t indexCount = writtenIndexCount(mesh);
            if (mesh.vertices.empty() || indexCount == 0) continue;
            Geometry g;
            g.mesh = &mesh;
            g.indexCount = indexCount;
            length += glbPadding(length);
            g.vertexOffset = length;
            length += mesh.vertices.size() * sizeof(render::Vertex);
            length += glbPadding(length);
            g.indexOffset = length;
            length += indexCount * sizeof(std::uint32_t);
            g.lo.fill(std::numeric_limits<float>::max());
            g.hi.fill(-std::numeric_limits<float>::max());
            for (const auto& vertex : mesh.vertices) {
                for (int axis = 0; axis < 3; ++axis) {
                    const float p = options_.bake_unit_scale ? vertex.position[axis] * scale_ : vertex.position[axis];
                    // NaN compares false and so never replaces a bound.
                    if (p < g.lo[axis]) g.lo[axis] = p;
                    if (p > g.hi[axis]) g.hi[axis] = p;
                }
            }
            geometryIndex_.try_emplace(id, static_cast<int>(geometry_.size()));
            geometry_.push_back(g);
        }
        bufferLength_ = length;
    }

    // Breadth-first from the root; each node gets one index, and the node that first reaches it is its
    // parent in the document, so repeated or cyclic child lists still give a tree.
    void indexNodes() {
        docOfStorage_.assign(scene_.nodes.size(), -1);
        if (!scene_.nodes.contains(scene_.rootId)) return;
        struct Pending {
            std::uint64_t id;
            int parent;
        };
        std::vector<Pending> queue{{scene_.rootId, -1}};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const Pending pending = queue[head];
            const std::size_t storage = storageOf(pending.id);
            if (storage == docOfStorage_.size() || docOfStorage_[storage] >= 0) continue;
            const int doc = static_cast<int>(order_.size());
            docOfStorage_[storage] = doc;
            order_.push_back(static_cast<std::uint32_t>(storage));
            treeParent_.push_back(pending.parent);
            for (const std::uint64_t child : node(storage).children) queue.push_back({child, doc});
        }
    }

    // One sweep over the nodes in storage order: their texts are checked, and meshes are made in the order
    // the nodes first need them.
    void checkNodesAndAssignMeshes() {
        meshOfDoc_.assign(order_.size(), -1);
        const nlohmann::json* checked = nullptr;  // nodes given extras by one rule share one value
        const auto& nodes = scene_.nodes.values();
        for (std::size_t storage = 0; storage < nodes.size(); ++storage) {
            const render::Node& n = nodes[storage].second;
            JsonText::checkText(n.name);
            const nlohmann::json& extras = n.extras;
            if (&extras != checked && hasExtras(extras)) {
                checkExtras(extras);
                checked = &extras;
            }
            const int doc = docOfStorage_[storage];
            if (doc >= 0) meshOfDoc_[static_cast<std::size_t>(doc)] = meshForNode(n);
        }
        if (options_.multi_scene) JsonText::checkText(options_.scene_name_separator);
    }

    // The shared mesh of one (mesh asset, material) pair; -1 when the mesh asset has no geometry.
    int meshIndexFor(const MeshBinding& binding) {
        // Placements of one volume come in runs: the last answer is asked for again and again.
        if (lastBinding_ && *lastBinding_ == binding) return lastMesh_;
        lastBinding_ = binding;
        lastMesh_ = meshIndexForAnew(binding);
        return lastMesh_;
    }

    int meshIndexForAnew(const MeshBinding& binding) {
        const auto cached = meshCache_.find(binding);
        if (cached != meshCache_.end()) return cached->second;
        if (geometryIndex(binding.meshId) < 0) return -1;
        const int index = static_cast<int>(meshes_.size());
        meshes_.push_back(MeshPlan{nullptr, binding});
        meshCache_.try_emplace(binding, index);
        return index;
    }

    // One binding shares a cached mesh; several get a mesh of the node's own, never shared, when at least
    // one of them has geometry.
    int meshForNode(const render::Node& node) {
        if (node.meshBindings.empty()) return -1;
        if (node.meshBindings.size() == 1) return meshIndexFor(node.meshBindings.front());
        const bool any = std::any_of(node.meshBindings.begin(), node.meshBindings.end(),
                                     [&](const MeshBinding& b) { return geometryIndex(b.meshId) >= 0; });
        if (!any) return -1;
        meshes_.push_back(MeshPlan{&node, {}});
        return static_cast<int>(meshes_.size() - 1);
    }

    // One scene per bound node, holding a copy of the node placed by its world transform and named by
    // the names on its path below the root.
    void addScenePerBoundNode() {
        pathNames_.resize(order_.size());
        for (std::size_t doc = 0; doc < order_.size(); ++doc) {
            const render::Node& n = node(order_[doc]);
            if (!n.parentId) continue;
            const int parent = docIndexOf(*n.parentId);
            // Only names given to nodes earlier in the walk count.
            if (parent < 0 || static_cast<std::size_t>(parent) >= doc || pathNames_[static_cast<std::size_t>(parent)].empty()) {
                pathNames_[doc] = n.name;
            } else {
                pathNames_[doc] = pathNames_[static_cast<std::size_t>(parent)] + options_.scene_name_separator + n.name;
            }
        }
        const auto& nodes = scene_.nodes.values();
        for (std::size_t storage = 0; storage < nodes.size(); ++storage) {
            if (nodes[storage].second.meshBindings.empty() || docOfStorage_[storage] < 0) continue;
            bound_.push_back(static_cast<std::uint32_t>(storage));
            meshOfBound_.push_back(meshForNode(nodes[storage].second));
        }
    }

    const render::Scene& scene_;
    const ExportOptions& options_;
    const float scale_;  // the unit scale as baked, in single precision
    const std::uint64_t firstId_;

    DenseMap<std::uint64_t, int> materialIndex_;
    std::vector<Geometry> geometry_;
    DenseMap<std::uint64_t, int> geometryIndex_;
    std::size_t bufferLength_ = 0;
    std::vector<MeshPlan> meshes_;
    DenseMap<MeshBinding, int, BindingHash> meshCache_;
    std::optional<MeshBinding> lastBinding_;
    int lastMesh_ = -1;

    std::vector<int> docOfStorage_;       // document index of each render node, -1 when not exported
    std::vector<std::uint32_t> order_;    // storage position of each document node of the hierarchy
    std::vector<int> treeParent_;         // document index of each such node's parent, -1 for the root
    std::vector<int> meshOfDoc_;          // mesh of each document node, -1 for none
    std::vector<std::string> pathNames_;  // multi_scene: each document node's name below the root
    std::vector<std::uint32_t> bound_;
    std::vector<int> meshOfBound_;
};

// The document's text, keys in byte order as the glTF library writes them, properties at their glTF
// default left out.
class DocumentWriter {
public:
    DocumentWriter(const Plan& plan, JsonText& out) : plan_(plan), out_(out) {}

    // `uri` names the buffer file of a text glTF; empty for GLB.
    void write(const std::string& uri) {
        const render::Scene& scene = plan_.scene();
        out_.beginObject();
        if (!plan_.geometry().empty()) {
            out_.key("accessors");
            out_.beginArray();
            for (const Geometry& g : plan_.geometry()) writeAccessors(g);
            out_.endArray();
        }
        out_.key("asset");
        out_.beginObject();
        out_.key("generator");
        out_.string("quarvel");
        out_.key("version");
        out_.string("2.0");
        out_.endObject();
        if (!plan_.geometry().empty()) {
            out_.key("bufferViews");
            out_.beginArray();
            for (const Geometry& g : plan_.geometry()) writeViews(g);
            out_.endArray();
        }
        // A buffer of length 0 is invalid glTF: a scene without geometry gets no buffer at all.
        if (plan_.bufferLength() > 0) {
            out_.key("buffers");
            out_.beginArray();
            out_.beginObject();
            out_.key("byteLength");
            out_.unsignedInteger(plan_.bufferLength());
            if (!uri.empty()) {
                out_.key("uri");
                out_.string(uri);
            }
            out_.endObject();
            out_.endArray();
        }
        writeExtensionsUsed();
        if (!scene.materials.empty()) {
            out_.key("materials");
            out_.beginArray();
            for (const auto& [id, m] : scene.materials) writeMaterial(writtenMaterial(m));
            out_.endArray();
        }
        if (!plan_.meshes().empty()) {
            out_.key("meshes");
            out_.beginArray();
            for (const MeshPlan& mesh : plan_.meshes()) writeMesh(mesh);
            out_.endArray();
        }
        writeNodes();
        writeScenes();
        out_.endObject();
    }

private:
    void writeAccessors(const Geometry& g) {
        const auto view = static_cast<std::int64_t>(&g - plan_.geometry().data()) * 2;
        const std::size_t vertexCount = g.mesh->vertices.size();
        writeAccessor(view, 0, kComponentFloat, vertexCount, "VEC3", &g);
        writeAccessor(view, 12, kComponentFloat, vertexCount, "VEC3", nullptr);
        writeAccessor(view + 1, 0, kComponentUnsignedInt, g.indexCount, "SCALAR", nullptr);
    }

    // "min" and "max" only for the positions, whose bounds `bounds` holds.
    void writeAccessor(std::int64_t view, int offset, int componentType, std::size_t count, const char* type,
                       const Geometry* bounds) {
        out_.beginObject();
        out_.key("bufferView");
        out_.integer(view);
        if (offset != 0) {
            out_.key("byteOffset");
            out_.integer(offset);
        }
        out_.key("componentType");
        out_.integer(componentType);
        out_.key("count");
        out_.unsignedInteger(count);
        if (bounds != nullptr) {
            out_.key("max");
            floats(bounds->hi.data(), 3);
            out_.key("min");
            floats(bounds->lo.data(), 3);
        }
        out_.key("type");
        out_.string(type);
        out_.endObject();
    }

    void writeViews(const Geometry& g) {
        writeView(g.vertexOffset, g.mesh->vertices.size() * sizeof(render::Vertex), sizeof(render::Vertex),
                  kTargetArrayBuffer);
        writeView(g.indexOffset, g.indexCount * sizeof(std::uint32_t), 0, kTargetElementArrayBuffer);
    }

    void writeView(std::size_t offset, std::size_t length, std::size_t stride, int target) {
        out_.beginObject();
        out_.key("buffer");
        out_.integer(0);
        out_.key("byteLength");
        out_.unsignedInteger(length);
        if (offset > 0) {
            out_.key("byteOffset");
            out_.unsignedInteger(offset);
        }
        if (stride >= 4) {
            out_.key("byteStride");
            out_.unsignedInteger(stride);
        }
        out_.key("target");
        out_.integer(target);
        out_.endObject();
    }

    void writeExtensionsUsed() {
        bool ior = false, transmission = false, clearcoat = false, anisotropy = false, specular = false;
        for (const auto& [id, m] : plan_.scene().materials) {
            ior = ior || m.ior;
            transmission = transmission || m.transmission;
            clearcoat = clearcoat || m.clearcoat;
            anisotropy = anisotropy || m.anisotropyStrength;
            specular = specular || m.specularFactor || m.specularColorFactor;
        }
        if (!(ior || transmission || clearcoat || anisotropy || specular)) return;
        out_.key("extensionsUsed");
        out_.beginArray();
        // In byte order, each name once.
        if (anisotropy) out_.string("KHR_materials_anisotropy");
        if (clearcoat) out_.string("KHR_materials_clearcoat");
        if (ior) out_.string("KHR_materials_ior");
        if (specular) out_.string("KHR_materials_specular");
        if (transmission) out_.string("KHR_materials_transmission");
        out_.endArray();
    }

    void optionalNumber(const char* key, const std::optional<float>& value) {
        if (!value) return;
        out_.key(key);
        out_.number(*value);
    }

    // A material extension whose members are numbers, each written when it is set.
    void numberExtension(const char* name,
                         std::initializer_list<std::pair<const char*, const std::optional<float>&>> members) {
        out_.key(name);
        out_.beginObject();
        for (const auto& [key, value] : members) optionalNumber(key, value);
        out_.endObject();
    }

    void writeMaterial(const render::Material& m) {
        out_.beginObject();
        if (!nearly(m.alphaCutoff, 0.5)) {
            out_.key("alphaCutoff");
            out_.number(m.alphaCutoff);
        }
        if (m.alphaMode != "OPAQUE") {
            out_.key("alphaMode");
            out_.string(m.alphaMode);
        }
        if (m.doubleSided) {
            out_.key("doubleSided");
            out_.boolean(true);
        }
        if (!std::all_of(m.emissiveFactor.begin(), m.emissiveFactor.end(), [](float v) { return nearly(v, 0.0); })) {
            out_.key("emissiveFactor");
            floats(m.emissiveFactor.data(), 3);
        }
        const bool specular = m.specularFactor || m.specularColorFactor;
        if (m.ior || m.transmission || m.clearcoat || m.anisotropyStrength || specular) {
            out_.key("extensions");
            out_.beginObject();
            if (m.anisotropyStrength) {
                numberExtension("KHR_materials_anisotropy",
                                {{"anisotropyRotation", m.anisotropyRotation}, {"anisotropyStrength", m.anisotropyStrength}});
            }
            if (m.clearcoat) {
                numberExtension("KHR_materials_clearcoat",
                                {{"clearcoatFactor", m.clearcoat}, {"clearcoatRoughnessFactor", m.clearcoatRoughness}});
            }
            if (m.ior) numberExtension("KHR_materials_ior", {{"ior", m.ior}});
            if (specular) {
                out_.key("KHR_materials_specular");
                out_.beginObject();
                if (m.specularColorFactor) {
                    out_.key("specularColorFactor");
                    floats(m.specularColorFactor->data(), 3);
                }
                optionalNumber("specularFactor", m.specularFactor);
                out_.endObject();
            }
            if (m.transmission) numberExtension("KHR_materials_transmission", {{"transmissionFactor", m.transmission}});
            out_.endObject();
        }
        if (!m.name.empty()) {
            out_.key("name");
            out_.string(m.name);
        }
        const bool baseColor =
            !std::all_of(m.baseColorFactor.begin(), m.baseColorFactor.end(), [](float v) { return nearly(v, 1.0); });
        const bool metallic = !nearly(m.metallicFactor, 1.0);
        const bool roughness = !nearly(m.roughnessFactor, 1.0);
        if (baseColor || metallic || roughness) {
            out_.key("pbrMetallicRoughness");
            out_.beginObject();
            if (baseColor) {
                out_.key("baseColorFactor");
                floats(m.baseColorFactor.data(), 4);
            }
            if (metallic) {
                out_.key("metallicFactor");
                out_.number(m.metallicFactor);
            }
            if (roughness) {
                out_.key("roughnessFactor");
                out_.number(m.roughnessFactor);
            }
            out_.endObject();
        }
        out_.endObject();
    }

    void writePrimitive(const Geometry& g, std::uint64_t materialId) {
        const auto accessor = static_cast<std::int64_t>(&g - plan_.geometry().data()) * 3;
        out_.beginObject();
        out_.key("attributes");
        out_.beginObject();
        out_.key("NORMAL");
        out_.integer(accessor + 1);
        out_.key("POSITION");
        out_.integer(accessor);
        out_.endObject();
        out_.key("indices");
        out_.integer(accessor + 2);
        if (const auto material = plan_.materialIndex(materialId)) {
            out_.key("material");
            out_.integer(*material);
        }
        out_.key("mode");
        out_.integer(kModeTriangles);
        out_.endObject();
    }

    void writeMesh(const MeshPlan& mesh) {
        const std::string& name =
            mesh.ownedBy != nullptr ? mesh.ownedBy->name : plan_.scene().meshAssets.at(mesh.binding.meshId).name;
        out_.beginObject();
        if (!name.empty()) {
            out_.key("name");
            out_.string(name);
        }
        out_.key("primitives");
        out_.beginArray();
        const auto primitive = [&](const MeshBinding& binding) {
            const int g = plan_.geometryIndex(binding.meshId);
            if (g >= 0) writePrimitive(plan_.geometry()[static_cast<std::size_t>(g)], binding.materialId);
        };
        if (mesh.ownedBy != nullptr) {
            for (const MeshBinding& binding : mesh.ownedBy->meshBindings) primitive(binding);
        } else {
            primitive(mesh.binding);
        }
        out_.endArray();
        out_.endObject();
    }

    void writeNodes() {
        const std::size_t hierarchy = plan_.nodeOrder().size();
        if (hierarchy + plan_.boundNodes().size() == 0) return;
        out_.key("nodes");
        out_.beginArray();
        std::vector<bool> attached(hierarchy, false);
        for (std::size_t doc = 0; doc < hierarchy; ++doc) {
            const render::Node& node = plan_.node(plan_.nodeOrder()[doc]);
            out_.beginObject();
            bool anyChild = false;
            for (const std::uint64_t child : node.children) {
                const int c = plan_.docIndexOf(child);
                if (c < 0 || plan_.treeParent(static_cast<std::size_t>(c)) != static_cast<int>(doc) ||
                    attached[static_cast<std::size_t>(c)]) {
                    continue;
                }
                attached[static_cast<std::size_t>(c)] = true;
                if (!anyChild) {
                    out_.key("children");
                    out_.beginArray();
                    anyChild = true;
                }
                out_.integer(c);
            }
            if (anyChild) out_.endArray();
            if (hasExtras(node.extras)) {
                out_.key("extras");
                writeSharedExtras(node.extras);
            }
            writeNodeBody(node.name, plan_.exportedMatrix(node.localTransform, !node.parentId.has_value()),
                          plan_.meshOfNode(doc));
        }
        for (std::size_t k = 0; k < plan_.boundNodes().size(); ++k) {
            const render::Node& node = plan_.node(plan_.boundNodes()[k]);
            out_.beginObject();
            writeNodeBody(node.name, plan_.exportedMatrix(node.worldTransform, true), plan_.meshOfBound(k));
        }
        out_.endArray();
    }

    // A node's "matrix", "mesh" and "name", closing its object.
    void writeNodeBody(const std::string& name, const std::array<float, 16>& matrix, int mesh) {
        out_.key("matrix");
        floats(matrix.data(), 16);
        if (mesh >= 0) {
            out_.key("mesh");
            out_.integer(mesh);
        }
        if (!name.empty()) {
            out_.key("name");
            out_.string(name);
        }
        out_.endObject();
    }

    void writeScenes() {
        const render::Scene& scene = plan_.scene();
        if (!plan_.options().multi_scene) {
            out_.key("scene");
            out_.integer(0);
            out_.key("scenes");
            out_.beginArray();
            out_.beginObject();
            out_.key("name");
            out_.string("scene");
            if (!plan_.nodeOrder().empty()) {
                out_.key("nodes");
                out_.beginArray();
                out_.integer(0);
                out_.endArray();
            }
            out_.endObject();
            out_.endArray();
            return;
        }
        const auto& bound = plan_.boundNodes();
        if (bound.empty()) return;
        out_.key("scene");
        out_.integer(0);
        out_.key("scenes");
        out_.beginArray();
        const std::size_t first = plan_.nodeOrder().size();
        for (std::size_t k = 0; k < bound.size(); ++k) {
            const render::Node& node = scene.nodes.values()[bound[k]].second;
            out_.beginObject();
            if (hasExtras(node.extras)) {
                out_.key("extras");
                writeSharedExtras(node.extras);
            }
            const std::string_view name = plan_.sceneNameOfBound(k);
            if (!name.empty()) {
                out_.key("name");
                out_.string(name);
            }
            out_.key("nodes");
            out_.beginArray();
            out_.unsignedInteger(first + k);
            out_.endArray();
            out_.endObject();
        }
        out_.endArray();
    }

    // Extras as the glTF document keeps them: null members and elements are dropped, a container left
    // without any is written as null, integers are written exactly (64 bits, signed or not).
    static void writeExtras(JsonText& out, const nlohmann::json& value) {
        using Kind = nlohmann::json::value_t;
        switch (value.type()) {
        case Kind::object: {
            const bool any = std::any_of(value.begin(), value.end(), keptInExtras);
            if (!any) return out.null();
            out.beginObject();
            for (const auto& [key, member] : value.items()) {
                if (!keptInExtras(member)) continue;
                out.key(key);
                writeExtras(out, member);
            }
            return out.endObject();
        }
        case Kind::array: {
            const bool any = std::any_of(value.begin(), value.end(), keptInExtras);
            if (!any) return out.null();
            out.beginArray();
            for (const auto& element : value) {
                if (keptInExtras(element)) writeExtras(out, element);
            }
            return out.endArray();
        }
        case Kind::string:
            return out.string(value.get_ref<const std::string&>());
        case Kind::boolean:
            return out.boolean(value.get<bool>());
        case Kind::number_integer:
            return out.integer(value.get<std::int64_t>());
        case Kind::number_unsigned:
            return out.unsignedInteger(value.get<std::uint64_t>());
        case Kind::number_float:
            return out.number(value.get<double>());
        case Kind::null:
        case Kind::binary:
        case Kind::discarded:
            return out.null();
        }
    }

    // Nodes given extras by one rule share one value, which prints alike wherever it stands at the same
    // depth: the text of the last few values is kept and written again.
    void writeSharedExtras(const nlohmann::json& value) {
        const std::size_t depth = out_.depth();
        for (const PrintedExtras& printed : printedExtras_) {
            if (printed.value == &value && printed.depth == depth) return out_.raw(printed.text);
        }
        PrintedExtras& printed = printedExtras_[nextPrinted_++ % printedExtras_.size()];
        printed.value = &value;
        printed.depth = depth;
        printed.text.clear();
        JsonText text(out_.indent(), [&printed](const char* data, std::size_t size) { printed.text.append(data, size); },
                      kPrintedExtrasBuffer);
        text.nest(depth);
        writeExtras(text, value);
        text.finish();
        out_.raw(printed.text);
    }

    void floats(const float* values, std::size_t count) { out_.numbers(values, count); }

    struct PrintedExtras {
        const nlohmann::json* value = nullptr;
        std::size_t depth = 0;
        std::string text;
    };
    static constexpr std::size_t kPrintedExtrasBuffer = 4096;

    const Plan& plan_;
    JsonText& out_;
    std::array<PrintedExtras, 4> printedExtras_;
    std::size_t nextPrinted_ = 0;
};

// The buffer's bytes, mesh asset by mesh asset, straight from the scene's arrays: vertices (positions
// scaled when the unit scale is baked), then indices, each section starting at a multiple of 4.
void writeBuffer(const Plan& plan, OutputFile& file) {
    static constexpr std::array<std::uint8_t, 4> zeros{};
    std::size_t written = 0;
    const auto pad = [&](std::size_t to) {
        file.write(zeros.data(), to - written);
        written = to;
    };
    std::vector<render::Vertex> scaled;
    for (const Geometry& g : plan.geometry()) {
        pad(g.vertexOffset);
        const auto& vertices = g.mesh->vertices;
        if (plan.options().bake_unit_scale) {
            constexpr std::size_t piece = 4096;
            for (std::size_t at = 0; at < vertices.size(); at += piece) {
                const std::size_t n = std::min(piece, vertices.size() - at);
                scaled.assign(vertices.begin() + static_cast<std::ptrdiff_t>(at),
                              vertices.begin() + static_cast<std::ptrdiff_t>(at + n));
                for (auto& vertex : scaled) {
                    for (float& p : vertex.position) p *= plan.scale();
                }
                file.write(scaled.data(), n * sizeof(render::Vertex));
            }
        } else {
            file.write(vertices.data(), vertices.size() * sizeof(render::Vertex));
        }
        written += vertices.size() * sizeof(render::Vertex);
        pad(g.indexOffset);
        file.write(g.mesh->indices.data(), g.indexCount * sizeof(std::uint32_t));
        written += g.indexCount * sizeof(std::uint32_t);
    }
}

[[noreturn]] void failWrite(const std::string& pathText, std::string_view reason = {}) {
    const std::string message = reason.empty() ? fmt::format("failed to write glTF to '{}'", pathText)
                                               : fmt::format("failed to write glTF to '{}': {}", pathText, reason);
    throw Error("QV0600", message, pathText);
}

constexpr std::string_view kTooLarge = "GLB output exceeds 4 GiB";

// GLB: the header, the JSON chunk indented by two spaces, the binary chunk. The JSON text goes to the
// file as it is made; the lengths in the header are written over once it is known (a file that cannot
// seek gets the text made twice, once to measure it).
void writeGlb(const Plan& plan, const std::filesystem::path& path, const std::string& pathText) {
    const std::size_t binSize = plan.bufferLength();
    if (binSize > std::numeric_limits<std::uint32_t>::max()) failWrite(pathText, kTooLarge);
    const auto documentText = [&](JsonText::Sink sink) {
        JsonText text(2, std::move(sink));
        DocumentWriter(plan, text).write({});
        return text.finish();
    };
    OutputFile file(path);
    std::optional<std::uint64_t> jsonSize;
    const bool seekable = file.seekable();
    if (!seekable) jsonSize = documentText([](const char*, std::size_t) {});
    const auto header = [&](std::uint64_t json) {
        const auto total = glbLength(static_cast<std::size_t>(json), binSize);
        return total ? std::optional(glbHeader(*total, static_cast<std::size_t>(json))) : std::nullopt;
    };
    const auto start = header(jsonSize.value_or(0));
    if (!start) failWrite(pathText, kTooLarge);
    file.write(start->data(), 20);
    const std::uint64_t written = documentText([&](const char* data, std::size_t size) { file.write(data, size); });
    if (!header(written)) {
        // Known only now (a file that cannot seek was measured before): the partial file is of no use.
        file.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        failWrite(pathText, kTooLarge);
    }
    file.write("   ", glbPadding(static_cast<std::size_t>(written)));
    if (binSize > 0) {
        file.write(glbBinChunkHeader(binSize).data(), 8);
        writeBuffer(plan, file);
        file.write("\0\0\0", glbPadding(binSize));
    }
    if (seekable) file.writeAt(0, header(written)->data(), 20);
    file.close();
}

}  // namespace

void GltfExporter::write(const render::Scene& scene, const std::filesystem::path& path,
                         const ExportOptions& options) const {
    requireUsableUnitScale(options, path);
    const std::string pathText = path.string();
    const bool binary = options.format == ExportFormat::Glb ||
                        (options.format != ExportFormat::Gltf && path.extension().string() == ".glb");

    std::filesystem::path bufferPath;
    std::string bufferName;
    if (!binary) {
        bufferName = gltfBufferFileName(path);
        bufferPath = path.parent_path() / bufferName;
        if (bufferPath.lexically_normal() == path.lexically_normal()) {
            failWrite(pathText, "its buffer file would overwrite it");
        }
    }

    const Plan plan(scene, options);
    try {
        if (binary) {
            writeGlb(plan, path, pathText);
            return;
        }
        if (plan.bufferLength() > 0) {
            OutputFile bin(bufferPath);
            writeBuffer(plan, bin);
            bin.close();
        }
        OutputFile file(path);
        JsonText text(-1, [&](const char* data, std::size_t size) { file.write(data, size); });
        DocumentWriter(plan, text).write(fileNameUri(bufferName));
        text.finish();
        file.write("\n", 1);
        file.close();
    } catch (const Error&) {
        throw;
    } catch (const std::runtime_error& e) {
        failWrite(pathText, e.what());  // the file's own reason: a folder that does not exist, a full disk
    }
}

}  // namespace quarvel::ir
