#include "ir/gltf_exporter.hpp"

#include "ir/dense_map.hpp"
#include "ir/file_writing.hpp"
#include "ir/gltf_container.hpp"
#include "ir/transform.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>
#include <tiny_gltf.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quarvel::ir {
namespace {

// Vertex and index arrays go into the buffer as raw bytes; glTF buffers are little-endian.
static_assert(std::endian::native == std::endian::little);

using render::MeshBinding;

struct GeometryAccessors {
    int position = -1;
    int normal = -1;
    int index = -1;
};

struct BindingHash {
    std::uint64_t operator()(const MeshBinding& b) const noexcept {
        return detail::mixHash(b.meshId ^ detail::mixHash(b.materialId));
    }
};

bool hasExtras(const nlohmann::json& extras) {
    if (extras.is_null()) return false;
    return !((extras.is_object() || extras.is_array()) && extras.empty());
}

void padTo4(std::vector<std::uint8_t>& bytes) {
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
}

template <std::size_t N>
std::vector<double> widen(const std::array<float, N>& values) {
    return std::vector<double>(values.begin(), values.end());
}

tinygltf::Value jsonToGltfValue(const nlohmann::json& value) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
        case Kind::object: {
            tinygltf::Value::Object object;
            for (const auto& [key, member] : value.items()) object.emplace(key, jsonToGltfValue(member));
            return tinygltf::Value(std::move(object));
        }
        case Kind::array: {
            tinygltf::Value::Array array;
            array.reserve(value.size());
            for (const auto& element : value) array.push_back(jsonToGltfValue(element));
            return tinygltf::Value(std::move(array));
        }
        case Kind::string:
            return tinygltf::Value(value.get_ref<const std::string&>());
        case Kind::boolean:
            return tinygltf::Value(value.get<bool>());
        // glTF values hold 32-bit integers: keep the low 32 bits.
        case Kind::number_integer:
            return tinygltf::Value(static_cast<int>(static_cast<std::uint32_t>(value.get<std::int64_t>())));
        case Kind::number_unsigned:
            return tinygltf::Value(static_cast<int>(static_cast<std::uint32_t>(value.get<std::uint64_t>())));
        case Kind::number_float:
            return tinygltf::Value(value.get<double>());
        default:
            return tinygltf::Value();
    }
}

tinygltf::Value numberObject(std::initializer_list<std::pair<const char*, std::optional<float>>> members) {
    tinygltf::Value::Object object;
    for (const auto& [key, number] : members) {
        if (number) object.emplace(key, tinygltf::Value(static_cast<double>(*number)));
    }
    return tinygltf::Value(std::move(object));
}

// Builds the glTF document of one render scene. The buffer's bytes are kept apart from the document, so
// the serialiser neither copies nor encodes them; a text glTF writes them as they are.
class DocumentBuilder {
public:
    DocumentBuilder(const render::Scene& scene, const ExportOptions& options)
        : scene_(scene), options_(options), scale_(static_cast<float>(options.unit_scale)) {}

    void build() {
        model_.asset.version = "2.0";
        model_.asset.generator = "quarvel";
        addExtensionsUsed();
        addMaterials();
        addGeometry();
        indexNodes();
        fillNodes();
        if (options_.multi_scene) {
            addScenePerBoundNode();
        } else {
            tinygltf::Scene single;
            single.name = "scene";
            if (!order_.empty()) single.nodes.push_back(0);
            model_.scenes.push_back(std::move(single));
            model_.defaultScene = 0;
        }
        // A buffer of length 0 is invalid glTF: a scene without geometry gets no buffer at all.
        if (!bytes_.empty()) model_.buffers.emplace_back();
    }

    tinygltf::Model& model() { return model_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void addExtensionsUsed() {
        std::set<std::string> used;  // sorted, each name once
        for (const auto& [id, m] : scene_.materials) {
            if (m.ior) used.insert("KHR_materials_ior");
            if (m.transmission) used.insert("KHR_materials_transmission");
            if (m.clearcoat) used.insert("KHR_materials_clearcoat");
            if (m.anisotropyStrength) used.insert("KHR_materials_anisotropy");
            if (m.specularFactor || m.specularColorFactor) used.insert("KHR_materials_specular");
        }
        model_.extensionsUsed.assign(used.begin(), used.end());
    }

    void addMaterials() {
        model_.materials.reserve(scene_.materials.size());
        for (const auto& [id, m] : scene_.materials) {
            tinygltf::Material out;
            out.name = m.name;
            out.pbrMetallicRoughness.baseColorFactor = widen(m.baseColorFactor);
            out.pbrMetallicRoughness.metallicFactor = m.metallicFactor;
            out.pbrMetallicRoughness.roughnessFactor = m.roughnessFactor;
            out.emissiveFactor = widen(m.emissiveFactor);
            out.alphaMode = m.alphaMode;
            out.alphaCutoff = m.alphaCutoff;
            out.doubleSided = m.doubleSided;
            if (m.ior) out.extensions["KHR_materials_ior"] = numberObject({{"ior", m.ior}});
            if (m.transmission) {
                out.extensions["KHR_materials_transmission"] = numberObject({{"transmissionFactor", m.transmission}});
            }
            if (m.clearcoat) {
                out.extensions["KHR_materials_clearcoat"] = numberObject(
                    {{"clearcoatFactor", m.clearcoat}, {"clearcoatRoughnessFactor", m.clearcoatRoughness}});
            }
            if (m.anisotropyStrength) {
                out.extensions["KHR_materials_anisotropy"] = numberObject(
                    {{"anisotropyStrength", m.anisotropyStrength}, {"anisotropyRotation", m.anisotropyRotation}});
            }
            if (m.specularFactor || m.specularColorFactor) {
                tinygltf::Value specular = numberObject({{"specularFactor", m.specularFactor}});
                if (m.specularColorFactor) {
                    tinygltf::Value::Array color;
                    for (const float c : *m.specularColorFactor) color.emplace_back(static_cast<double>(c));
                    specular.Get<tinygltf::Value::Object>().emplace("specularColorFactor",
                                                                    tinygltf::Value(std::move(color)));
                }
                out.extensions["KHR_materials_specular"] = std::move(specular);
            }
            materialIndex_.try_emplace(id, static_cast<int>(model_.materials.size()));
            model_.materials.push_back(std::move(out));
        }
    }

    // Triangles are written whole: a trailing incomplete triple is dropped.
    static std::size_t writtenIndexCount(const render::MeshAsset& mesh) { return mesh.indices.size() / 3 * 3; }

    void addGeometry() {
        std::size_t total = 0;
        for (const auto& [id, mesh] : scene_.meshAssets) {
            total += mesh.vertices.size() * sizeof(render::Vertex) + writtenIndexCount(mesh) * 4 + 8;
        }
        bytes_.reserve(total);

        for (const auto& [id, mesh] : scene_.meshAssets) {
            const std::size_t indexCount = writtenIndexCount(mesh);
            if (mesh.vertices.empty() || indexCount == 0) continue;

            padTo4(bytes_);
            const std::size_t vertexOffset = bytes_.size();
            const std::size_t vertexBytes = mesh.vertices.size() * sizeof(render::Vertex);
            const auto* raw = reinterpret_cast<const std::uint8_t*>(mesh.vertices.data());
            bytes_.insert(bytes_.end(), raw, raw + vertexBytes);
            std::array<float, 3> lo;
            std::array<float, 3> hi;
            lo.fill(std::numeric_limits<float>::max());
            hi.fill(-std::numeric_limits<float>::max());
            std::uint8_t* out = bytes_.data() + vertexOffset;
            for (const auto& vertex : mesh.vertices) {
                std::array<float, 3> position = vertex.position;
                if (options_.bake_unit_scale) {
                    for (float& p : position) p *= scale_;
                    std::memcpy(out + offsetof(render::Vertex, position), position.data(), sizeof position);
                }
                for (int axis = 0; axis < 3; ++axis) {
                    // NaN compares false and so never replaces a bound.
                    if (position[axis] < lo[axis]) lo[axis] = position[axis];
                    if (position[axis] > hi[axis]) hi[axis] = position[axis];
                }
                out += sizeof(render::Vertex);
            }
            const int vertexView = addView(vertexOffset, vertexBytes, sizeof(render::Vertex),
                                           TINYGLTF_TARGET_ARRAY_BUFFER);

            padTo4(bytes_);
            const std::size_t indexOffset = bytes_.size();
            const std::size_t indexBytes = indexCount * sizeof(std::uint32_t);
            const auto* rawIndices = reinterpret_cast<const std::uint8_t*>(mesh.indices.data());
            bytes_.insert(bytes_.end(), rawIndices, rawIndices + indexBytes);
            const int indexView = addView(indexOffset, indexBytes, 0, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);

            GeometryAccessors accessors;
            accessors.position = addAccessor(vertexView, 0, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                             mesh.vertices.size());
            model_.accessors.back().minValues = widen(lo);
            model_.accessors.back().maxValues = widen(hi);
            accessors.normal = addAccessor(vertexView, 12, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                           mesh.vertices.size());
            accessors.index = addAccessor(indexView, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                                          indexCount);
            geometry_.try_emplace(id, accessors);
        }
    }

    int addView(std::size_t offset, std::size_t length, std::size_t stride, int target) {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = length;
        view.byteStride = stride;
        view.target = target;
        model_.bufferViews.push_back(std::move(view));
        return static_cast<int>(model_.bufferViews.size() - 1);
    }

    int addAccessor(int view, std::size_t offset, int componentType, int type, std::size_t count) {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.byteOffset = offset;
        accessor.componentType = componentType;
        accessor.type = type;
        accessor.count = count;
        model_.accessors.push_back(std::move(accessor));
        return static_cast<int>(model_.accessors.size() - 1);
    }

    // Breadth-first from the root; each node gets one index, and the node that first reaches it is its
    // parent in the document, so repeated or cyclic child lists still give a tree.
    void indexNodes() {
        if (!scene_.nodes.contains(scene_.rootId)) return;
        struct Pending {
            std::uint64_t id;
            int parentIndex;
        };
        std::vector<Pending> queue{{scene_.rootId, -1}};
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const Pending pending = queue[head];
            const auto found = scene_.nodes.find(pending.id);
            if (found == scene_.nodes.end() || nodeIndex_.contains(pending.id)) continue;
            const int index = static_cast<int>(order_.size());
            nodeIndex_.try_emplace(pending.id, index);
            order_.push_back(pending.id);
            treeParent_.push_back(pending.parentIndex);
            for (const std::uint64_t child : found->second.children) queue.push_back({child, index});
        }
        model_.nodes.resize(order_.size());
    }

    void fillNodes() {
        std::vector<bool> attached(order_.size(), false);
        for (const auto& [id, node] : scene_.nodes) {
            const auto found = nodeIndex_.find(id);
            if (found == nodeIndex_.end()) continue;
            const int index = found->second;
            tinygltf::Node& out = model_.nodes[static_cast<std::size_t>(index)];
            out.name = node.name;
            out.matrix = exportedMatrix(node.localTransform, !node.parentId.has_value());
            for (const std::uint64_t child : node.children) {
                const auto childIndex = nodeIndex_.find(child);
                if (childIndex == nodeIndex_.end()) continue;
                const auto c = static_cast<std::size_t>(childIndex->second);
                if (treeParent_[c] != index || attached[c]) continue;
                attached[c] = true;
                out.children.push_back(childIndex->second);
            }
            out.mesh = meshForNode(node);
            if (hasExtras(node.extras)) out.extras = jsonToGltfValue(node.extras);
        }
    }

    // The local (or world) transform as written: with baking the translation is scaled; without it the
    // unit scale is applied as a scale in front of the transforms that `rootScale` marks.
    std::vector<double> exportedMatrix(const render::Matrix4f& m, bool rootScale) const {
        std::vector<double> out(m.begin(), m.end());
        if (options_.bake_unit_scale) {
            for (int i = 12; i < 15; ++i) out[i] = static_cast<double>(m[i] * scale_);
        } else if (rootScale) {
            Transform s{};
            s[0] = s[5] = s[10] = options_.unit_scale;
            s[15] = 1.0;
            Transform local;
            std::copy(m.begin(), m.end(), local.begin());
            const Transform product = composeTransforms(s, local);
            for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<double>(static_cast<float>(product[i]));
        }
        return out;
    }

    tinygltf::Primitive primitive(const GeometryAccessors& accessors, std::uint64_t materialId) const {
        tinygltf::Primitive p;
        p.attributes["POSITION"] = accessors.position;
        p.attributes["NORMAL"] = accessors.normal;
        p.indices = accessors.index;
        p.mode = TINYGLTF_MODE_TRIANGLES;
        const auto material = materialIndex_.find(materialId);
        if (material != materialIndex_.end()) p.material = material->second;
        return p;
    }

    // The shared mesh of one (mesh asset, material) pair; -1 when the mesh asset has no geometry.
    int meshIndexFor(const MeshBinding& binding) {
        const auto cached = meshCache_.find(binding);
        if (cached != meshCache_.end()) return cached->second;
        const auto accessors = geometry_.find(binding.meshId);
        if (accessors == geometry_.end()) return -1;
        tinygltf::Mesh mesh;
        mesh.name = scene_.meshAssets.at(binding.meshId).name;
        mesh.primitives.push_back(primitive(accessors->second, binding.materialId));
        const int index = appendMesh(std::move(mesh));
        meshCache_.try_emplace(binding, index);
        return index;
    }

    // One binding shares a cached mesh; several get a mesh of the node's own, never shared.
    int meshForNode(const render::Node& node) {
        if (node.meshBindings.empty()) return -1;
        if (node.meshBindings.size() == 1) return meshIndexFor(node.meshBindings.front());
        tinygltf::Mesh mesh;
        mesh.name = node.name;
        for (const auto& binding : node.meshBindings) {
            const auto accessors = geometry_.find(binding.meshId);
            if (accessors != geometry_.end()) mesh.primitives.push_back(primitive(accessors->second, binding.materialId));
        }
        if (mesh.primitives.empty()) return -1;
        return appendMesh(std::move(mesh));
    }

    int appendMesh(tinygltf::Mesh mesh) {
        model_.meshes.push_back(std::move(mesh));
        return static_cast<int>(model_.meshes.size() - 1);
    }

    // One scene per bound node, holding a copy of the node placed by its world transform and named by
    // the names on its path below the root.
    void addScenePerBoundNode() {
        DenseMap<std::uint64_t, std::string> pathNames;
        for (const std::uint64_t id : order_) {
            const auto& node = scene_.nodes.at(id);
            std::string pathName;
            if (node.parentId) {
                const auto parent = pathNames.find(*node.parentId);
                if (parent == pathNames.end() || parent->second.empty()) {
                    pathName = node.name;
                } else {
                    pathName = parent->second + options_.scene_name_separator + node.name;
                }
            }
            pathNames.try_emplace(id, std::move(pathName));
        }

        for (const auto& [id, node] : scene_.nodes) {
            if (node.meshBindings.empty() || !nodeIndex_.contains(id)) continue;
            tinygltf::Node copy;
            copy.name = node.name;
            copy.matrix = exportedMatrix(node.worldTransform, true);
            copy.mesh = meshForNode(node);
            model_.nodes.push_back(std::move(copy));

            tinygltf::Scene scene;
            const std::string& pathName = pathNames.at(id);
            scene.name = pathName.empty() ? node.name : pathName;
            scene.nodes.push_back(static_cast<int>(model_.nodes.size() - 1));
            if (hasExtras(node.extras)) scene.extras = jsonToGltfValue(node.extras);
            model_.scenes.push_back(std::move(scene));
        }
        if (!model_.scenes.empty()) model_.defaultScene = 0;
    }

    const render::Scene& scene_;
    const ExportOptions& options_;
    const float scale_;  // the unit scale as baked, in single precision

    tinygltf::Model model_;
    std::vector<std::uint8_t> bytes_;
    DenseMap<std::uint64_t, int> materialIndex_;
    DenseMap<std::uint64_t, GeometryAccessors> geometry_;
    DenseMap<MeshBinding, int, BindingHash> meshCache_;
    DenseMap<std::uint64_t, int> nodeIndex_;
    std::vector<std::uint64_t> order_;  // render node id of each document node of the hierarchy
    std::vector<int> treeParent_;       // document index of each such node's parent, -1 for the root
};

// The document's JSON, its buffer entry pointing at `uri` (text glTF) or at the binary chunk (GLB, empty
// `uri`). The buffer's bytes were left out of the document; the serialiser then writes an empty inline
// buffer, whose entry is replaced here.
std::string documentJson(tinygltf::Model& model, std::size_t bufferLength, const std::string& uri) {
    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, stream, false, false)) {
        throw std::runtime_error("glTF serialisation failed");
    }
    std::string json = std::move(stream).str();
    if (model.buffers.empty()) return json;

    // Top-level keys are written in sorted order, and none before "buffers" holds free text, so the
    // first match is the document's own buffer list.
    static constexpr std::string_view emptyBuffers =
        R"("buffers":[{"byteLength":0,"uri":"data:application/octet-stream;base64,"}])";
    const auto at = json.find(emptyBuffers);
    if (at == std::string::npos) throw std::logic_error("glTF serialisation: buffer entry not found");
    std::string entry = fmt::format(R"("buffers":[{{"byteLength":{})", bufferLength);
    if (!uri.empty()) entry += R"(,"uri":)" + nlohmann::json(uri).dump();
    entry += "}]";
    json.replace(at, emptyBuffers.size(), entry);
    return json;
}

[[noreturn]] void failWrite(const std::string& pathText, std::string_view reason = {}) {
    const std::string message = reason.empty() ? fmt::format("failed to write glTF to '{}'", pathText)
                                               : fmt::format("failed to write glTF to '{}': {}", pathText, reason);
    throw Error("QV0600", message, pathText);
}

}  // namespace

void GltfExporter::write(const render::Scene& scene, const std::filesystem::path& path,
                         const ExportOptions& options) const {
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

    DocumentBuilder builder(scene, options);
    builder.build();
    const std::vector<std::uint8_t>& bytes = builder.bytes();

    if (binary) {
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) failWrite(pathText, "GLB output exceeds 4 GiB");
        const std::string json = documentJson(builder.model(), bytes.size(), {});
        // The serialiser ends the text with a line feed; the chunk is padded with spaces instead.
        const std::string_view chunk = std::string_view(json).substr(0, json.find_last_not_of('\n') + 1);
        if (!glbLength(chunk.size(), bytes.size())) failWrite(pathText, "GLB output exceeds 4 GiB");
        const std::vector<std::uint8_t> glb = assembleGlb(chunk, bytes);
        try {
            writeFileBytes(path, glb.data(), glb.size());
        } catch (const std::runtime_error&) {
            failWrite(pathText);
        }
        return;
    }

    const std::string json = documentJson(builder.model(), bytes.size(), fileNameUri(bufferName));
    try {
        if (!bytes.empty()) writeFileBytes(bufferPath, bytes.data(), bytes.size());
        writeFileBytes(path, reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    } catch (const std::runtime_error&) {
        failWrite(pathText);
    }
}

}  // namespace quarvel::ir
