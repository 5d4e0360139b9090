/*
 * Turns a render scene into a FlatBuffers buffer and back. Writing goes through BufferWriter,
 * which lays down strings and vectors before the table that refers to them and checks the size
 * limit ahead of each piece. Reading from bytes runs in a fixed order: verify the buffer, charge a
 * ReadBudget for what the copies will take, then copy the tables into the scene's maps.
 * readRenderBuffer does only that last step, so its caller must pass a root that is already
 * verified. Vertices and bindings move as raw bytes, which ties their layouts in memory to the
 * generated structs.
 */
#include "ir/render_buffer.hpp"

#include "ir/read_budget.hpp"
#include "render_buffer_generated.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace quarvel::ir {
namespace {

namespace fb = render::fb;

// Vertex, index and binding arrays cross between the scene and the buffer as block copies.
static_assert(std::endian::native == std::endian::little);
// Equal size and alignment do not prove equal field order: a field moved in one of the two types
// must be moved in the other as well.
static_assert(sizeof(fb::Vertex) == sizeof(render::Vertex) && alignof(fb::Vertex) == alignof(render::Vertex));
static_assert(sizeof(fb::MeshBinding) == sizeof(render::MeshBinding) &&
              alignof(fb::MeshBinding) == alignof(render::MeshBinding));
static_assert(sizeof(fb::Mat4) == sizeof(render::Matrix4f));

// Room kept free beyond each piece's payload: its length prefix and padding, the table written after it
// (the largest, with its vtable, is well under this) and the finishing root offset and identifier.
constexpr std::size_t pieceSlack = 512;

fb::Vec3 vec3(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The span has a fixed length of 16, so the matrix must hold exactly 16 floats; they keep their
// stored order.
fb::Mat4 mat4(const render::Matrix4f& m) { return fb::Mat4(flatbuffers::span<const float, 16>(m.data(), m.size())); }

// One table per record, in the map's stored order.
template <class Map, class Write>
auto tables(const Map& map, Write write) {
    // The call inside decltype is never evaluated, so an empty map is fine here and gives an empty
    // list.
    std::vector<decltype(write(map.begin()->second))> out;
    out.reserve(map.size());
    for (const auto& [key, record] : map) out.push_back(write(record));
    return out;
}

// FlatBuffers does not allow a string, vector or table to be started while another table is open.
// Each method therefore creates the children first, keeps their offsets, and only then opens its
// own table builder. Adding a string or vector to a record means creating it above that point.
class BufferWriter {
public:
    BufferWriter(flatbuffers::FlatBufferBuilder& builder, std::size_t maxSize) : b_(builder), maxSize_(maxSize) {}

    flatbuffers::Offset<fb::Scene> write(const render::Scene& scene) {
        // The records of all three maps are finished before their vectors are made, because an
        // offset can only refer to something already in the buffer.
        const auto nodes = tables(scene.nodes, [this](const render::Node& n) { return writeNode(n); });
        const auto meshes = tables(scene.meshAssets, [this](const render::MeshAsset& m) { return writeMesh(m); });
        const auto materials =
            tables(scene.materials, [this](const render::Material& m) { return writeMaterial(m); });

        const auto nodeVector = b_.CreateVector(offsets(nodes));
        const auto meshVector = b_.CreateVector(offsets(meshes));
        const auto materialVector = b_.CreateVector(offsets(materials));
        // A table has no payload to announce; pieceSlack alone covers it, hence the zero here and
        // before the other tables.
        room(0);
        fb::SceneBuilder root(b_);
        root.add_rootId(scene.rootId);
        root.add_nodes(nodeVector);
        root.add_meshAssets(meshVector);
        root.add_materials(materialVector);
        return root.Finish();
    }

private:
    // Refuses the scene before a piece of `payload` bytes could take the buffer past its limit.
    void room(std::size_t payload) const {
        // Subtracting from the limit instead of adding to the payload keeps the test from wrapping
        // around. With a limit of 1000 and a payload of 300, 1000 - 512 - 300 leaves 188, so the
        // piece is refused once more than 188 bytes are in use. A limit below 512 refuses
        // everything.
        const std::size_t used = b_.GetSize();
        if (maxSize_ < pieceSlack || payload > maxSize_ - pieceSlack || used > maxSize_ - pieceSlack - payload) {
            throw std::runtime_error(
                fmt::format("render scene too large for the binary form: the buffer would exceed {} bytes", maxSize_));
        }
    }

    // Keeps count * elementSize from overflowing: a product that would pass the limit is replaced
    // by the limit itself, which the check above refuses in every case because of the slack. With
    // a limit of 1000 and 8-byte elements, 126 items become a payload of 1000, more than the 488
    // allowed.
    void room(std::size_t count, std::size_t elementSize) const {
        room(count > maxSize_ / elementSize ? maxSize_ : count * elementSize);
    }

    // Hands the list back unchanged, so the check can stand in the argument of CreateVector and
    // run before it.
    template <class T>
    const std::vector<T>& offsets(const std::vector<T>& list) const {
        room(list.size(), sizeof(flatbuffers::uoffset_t));
        return list;
    }

    flatbuffers::Offset<flatbuffers::String> string(const std::string& text) {
        room(text.size(), 1);
        return b_.CreateString(text);
    }

    // Reads the scene's records as generated structs without converting them, relying on the
    // layout asserts near the top. An empty list still writes a vector of length zero.
    template <class Fb, class T>
    flatbuffers::Offset<flatbuffers::Vector<const Fb*>> structs(const std::vector<T>& items) {
        static_assert(sizeof(Fb) == sizeof(T));
        room(items.size(), sizeof(T));
        return b_.CreateVectorOfStructs(reinterpret_cast<const Fb*>(items.data()), items.size());
    }

    template <class T>
    flatbuffers::Offset<flatbuffers::Vector<T>> scalars(const std::vector<T>& items) {
        room(items.size(), sizeof(T));
        return b_.CreateVector(items);
    }

    flatbuffers::Offset<fb::Node> writeNode(const render::Node& node) {
        const auto name = string(node.name);
        const auto children = scalars(node.children);
        const auto bindings = structs<fb::MeshBinding>(node.meshBindings);
        const auto lodBindings = structs<fb::MeshBinding>(node.lodMeshBindings);
        // Structs are stored inside the table, and the add calls copy them at once through the
        // pointer, so locals are enough. They do not count as nested objects.
        const fb::Mat4 local = mat4(node.localTransform);
        const fb::Mat4 world = mat4(node.worldTransform);
        room(0);
        fb::NodeBuilder out(b_);
        out.add_id(node.id);
        out.add_name(name);
        out.add_localTransform(&local);
        out.add_worldTransform(&world);
        // A node without a parent is stored as 0, and readNode turns 0 back into an empty
        // optional, so 0 is not usable as the id of a parent.
        out.add_parentId(node.parentId.value_or(0));
        out.add_children(children);
        out.add_meshBindings(bindings);
        out.add_lodMeshBindings(lodBindings);
        out.add_semanticNodeId(node.semanticNodeId);
        return out.Finish();
    }

    flatbuffers::Offset<fb::MeshAsset> writeMesh(const render::MeshAsset& mesh) {
        const auto name = string(mesh.name);
        const auto vertices = structs<fb::Vertex>(mesh.vertices);
        const auto indices = scalars(mesh.indices);
        const auto sourceSystem = string(mesh.provenance.sourceSystem);
        const auto sourceName = string(mesh.provenance.sourceName);
        const auto sourceFile = string(mesh.provenance.sourceFile);
        room(0);
        // The provenance table has to be finished before the hint or the mesh table is opened, as
        // tables cannot nest.
        fb::ProvenanceBuilder provenanceBuilder(b_);
        provenanceBuilder.add_sourceSystem(sourceSystem);
        provenanceBuilder.add_sourceName(sourceName);
        provenanceBuilder.add_sourceFile(sourceFile);
        // Only flags in bits 0 to 7 are stored, and readMesh takes back bits 0 to 3. A flag placed
        // higher needs both masks changed.
        provenanceBuilder.add_degradation(static_cast<std::uint8_t>(mesh.provenance.degradation.to_ulong() & 0xFF));
        const auto provenance = provenanceBuilder.Finish();

        // Stays null for a mesh without a hint; the field is then left out, and readMesh leaves
        // its optional empty.
        flatbuffers::Offset<fb::LodHint> lodHint;
        if (mesh.lodHint) {
            room(0);
            const fb::Vec3 color = vec3(mesh.lodHint->averageColor);
            fb::LodHintBuilder hint(b_);
            hint.add_averageColor(&color);
            hint.add_featureSize(mesh.lodHint->featureSize);
            lodHint = hint.Finish();
        }

        room(0);
        fb::MeshAssetBuilder out(b_);
        out.add_id(mesh.id);
        out.add_name(name);
        out.add_vertices(vertices);
        out.add_indices(indices);
        out.add_provenance(provenance);
        if (mesh.lodHint) out.add_lodHint(lodHint);
        return out.Finish();
    }

    flatbuffers::Offset<fb::Material> writeMaterial(const render::Material& m) {
        const auto name = string(m.name);
        const auto alphaMode = string(m.alphaMode);
        const fb::Vec4 baseColor(m.baseColorFactor[0], m.baseColorFactor[1], m.baseColorFactor[2],
                                 m.baseColorFactor[3]);
        const fb::Vec3 emissive = vec3(m.emissiveFactor);
        room(0);
        fb::MaterialBuilder out(b_);
        out.add_id(m.id);
        out.add_name(name);
        out.add_baseColorFactor(&baseColor);
        out.add_metallicFactor(m.metallicFactor);
        out.add_roughnessFactor(m.roughnessFactor);
        out.add_emissiveFactor(&emissive);
        out.add_alphaMode(alphaMode);
        out.add_alphaCutoff(m.alphaCutoff);
        out.add_doubleSided(m.doubleSided);
        // Optional values are kept whenever set, 0 included: their presence is information.
        if (m.ior) out.add_ior(*m.ior);
        if (m.transmission) out.add_transmission(*m.transmission);
        if (m.clearcoat) out.add_clearcoat(*m.clearcoat);
        if (m.clearcoatRoughness) out.add_clearcoatRoughness(*m.clearcoatRoughness);
        if (m.anisotropyStrength) out.add_anisotropyStrength(*m.anisotropyStrength);
        if (m.anisotropyRotation) out.add_anisotropyRotation(*m.anisotropyRotation);
        if (m.specularFactor) out.add_specularFactor(*m.specularFactor);
        fb::Vec3 specularColor;
        if (m.specularColorFactor) {
            specularColor = vec3(*m.specularColorFactor);
            out.add_specularColorFactor(&specularColor);
        }
        return out.Finish();
    }

    // Borrowed from the caller, who also finishes the buffer; write only returns the root's
    // offset.
    flatbuffers::FlatBufferBuilder& b_;
    const std::size_t maxSize_;
};

std::array<float, 3> array3(const fb::Vec3& v) { return {v.x(), v.y(), v.z()}; }

// An absent string and an empty one read the same.
std::string text(const flatbuffers::String* s) { return s == nullptr ? std::string() : s->str(); }

// Block copy of a vector of structs or scalars into records of the same byte image.
template <class T, class Fb>
std::vector<T> copied(const flatbuffers::Vector<Fb>* items) {
    std::vector<T> out;
    if (items == nullptr || items->size() == 0) return out;
    // A vector of structs is typed with a pointer element although the structs lie inline, so the
    // pointer is removed before the sizes are compared.
    static_assert(sizeof(std::remove_pointer_t<Fb>) == sizeof(T));
    out.resize(items->size());
    std::memcpy(out.data(), items->Data(), items->size() * sizeof(T));
    return out;
}

// An absent matrix reads as the identity.
render::Matrix4f matrix(const fb::Mat4* m) {
    render::Matrix4f out = render::identityMatrix4f();
    if (m != nullptr) std::memcpy(out.data(), m, sizeof out);
    return out;
}

render::MeshAsset readMesh(const fb::MeshAsset& in) {
    render::MeshAsset out;
    out.id = in.id();
    out.name = text(in.name());
    out.vertices = copied<render::Vertex>(in.vertices());
    out.indices = copied<std::uint32_t>(in.indices());
    if (const auto* p = in.provenance()) {
        out.provenance.sourceSystem = text(p->sourceSystem());
        out.provenance.sourceName = text(p->sourceName());
        out.provenance.sourceFile = text(p->sourceFile());
        // Bits above the lowest four are dropped: a stored 0x13 reads as 0x3.
        out.provenance.degradation = render::Degradation(p->degradation() & 0xFu);
    }
    if (const auto* hint = in.lodHint()) {
        render::LodHint lod;
        // A hint without a colour still counts as a hint and keeps the default colour of LodHint.
        if (const auto* color = hint->averageColor()) lod.averageColor = array3(*color);
        lod.featureSize = hint->featureSize();
        out.lodHint = lod;
    }
    return out;
}

// A stored 0 comes back as a set 0; only an absent field gives an empty optional.
std::optional<float> optional(flatbuffers::Optional<float> value) {
    if (!value) return std::nullopt;
    return *value;
}

render::Material readMaterial(const fb::Material& in) {
    render::Material out;  // base colour, emission and alpha mode stay at their model defaults when absent
    out.id = in.id();
    out.name = text(in.name());
    if (const auto* c = in.baseColorFactor()) out.baseColorFactor = {c->x(), c->y(), c->z(), c->w()};
    out.metallicFactor = in.metallicFactor();
    out.roughnessFactor = in.roughnessFactor();
    if (const auto* e = in.emissiveFactor()) out.emissiveFactor = array3(*e);
    if (const auto* mode = in.alphaMode()) out.alphaMode = mode->str();
    out.alphaCutoff = in.alphaCutoff();
    out.doubleSided = in.doubleSided();
    out.ior = optional(in.ior());
    out.transmission = optional(in.transmission());
    out.clearcoat = optional(in.clearcoat());
    out.clearcoatRoughness = optional(in.clearcoatRoughness());
    out.anisotropyStrength = optional(in.anisotropyStrength());
    out.anisotropyRotation = optional(in.anisotropyRotation());
    out.specularFactor = optional(in.specularFactor());
    if (const auto* s = in.specularColorFactor()) out.specularColorFactor = array3(*s);
    return out;
}

render::Node readNode(const fb::Node& in) {
    render::Node out;
    out.id = in.id();
    out.name = text(in.name());
    out.localTransform = matrix(in.localTransform());
    out.worldTransform = matrix(in.worldTransform());
    if (in.parentId() != 0) out.parentId = in.parentId();
    out.children = copied<std::uint64_t>(in.children());
    out.meshBindings = copied<render::MeshBinding>(in.meshBindings());
    out.lodMeshBindings = copied<render::MeshBinding>(in.lodMeshBindings());
    out.semanticNodeId = in.semanticNodeId();
    return out;
}

template <class Record, class Fb, class Read>
void readTables(const flatbuffers::Vector<flatbuffers::Offset<Fb>>* tables, DenseMap<std::uint64_t, Record>& map,
                Read read) {
    if (tables == nullptr) return;
    // The reserve counts repeated ids too. In deserializeRenderBuffer, chargeScene has already
    // charged a map slot for each of these rows.
    map.reserve(tables->size());
    for (const Fb* table : *tables) {
        // The test stands before the read, so a repeated record is skipped without copying its
        // strings and arrays.
        if (map.contains(table->id())) continue;  // the first record of an id wins
        Record record = read(*table);
        // The key is copied out first so that it does not refer into the record being moved.
        const std::uint64_t id = record.id;
        map.try_emplace(id, std::move(record));
    }
}

// Roughly the size of the scene's buffer, from its arrays and texts and a generous allowance per record.
std::size_t estimatedSize(const render::Scene& scene) {
    // The result only sets the builder's starting capacity, so a low guess costs regrowth and not
    // correctness. The 240 for a node has to hold two 64-byte matrices; a node with a 6-byte name,
    // two children and no bindings, alone in its scene, gives 64 + 240 + 6 + 16 = 326.
    std::size_t bytes = 64;
    for (const auto& [key, n] : scene.nodes) {
        bytes += 240 + n.name.size() + n.children.size() * sizeof(std::uint64_t) +
                 (n.meshBindings.size() + n.lodMeshBindings.size()) * sizeof(render::MeshBinding);
    }
    for (const auto& [key, m] : scene.meshAssets) {
        const auto& p = m.provenance;
        bytes += 160 + m.name.size() + m.vertices.size() * sizeof(render::Vertex) +
                 m.indices.size() * sizeof(std::uint32_t) + p.sourceSystem.size() + p.sourceName.size() +
                 p.sourceFile.size();
    }
    for (const auto& [key, m] : scene.materials) bytes += 200 + m.name.size() + m.alphaMode.size();
    return bytes;
}

// Everything the reader builds from a verified root, counted per reference before anything is built:
// tables may point many times at one string or vector (the format allows it), and each is copied every
// time.
void chargeScene(const fb::Scene& root, ReadBudget& budget) {
    if (const auto* nodes = root.nodes()) {
        // Repeated ids are charged although readTables skips them, so the count may exceed what is
        // built but does not fall below it for these arrays and strings. An array shared by three
        // nodes is charged three times. A new copied field in a reader needs its charge here.
        for (const fb::Node* n : *nodes) {
            budget.chargeRecords<render::Node>(1);
            budget.charge(n->name());
            budget.chargeVector(n->children(), sizeof(std::uint64_t));
            budget.chargeVector(n->meshBindings(), sizeof(render::MeshBinding));
            budget.chargeVector(n->lodMeshBindings(), sizeof(render::MeshBinding));
        }
    }
    if (const auto* meshes = root.meshAssets()) {
        for (const fb::MeshAsset* m : *meshes) {
            budget.chargeRecords<render::MeshAsset>(1);
            budget.charge(m->name());
            budget.chargeVector(m->vertices(), sizeof(render::Vertex));
            budget.chargeVector(m->indices(), sizeof(std::uint32_t));
            // The hint needs no charge of its own, since its colour and size sit inside the mesh
            // record.
            if (const auto* p = m->provenance()) {
                budget.charge(p->sourceSystem());
                budget.charge(p->sourceName());
                budget.charge(p->sourceFile());
            }
        }
    }
    // The optional factors are part of Material itself, so only the two strings are charged beyond
    // the record.
    if (const auto* materials = root.materials()) {
        for (const fb::Material* m : *materials) {
            budget.chargeRecords<render::Material>(1);
            budget.charge(m->name());
            budget.charge(m->alphaMode());
        }
    }
}

}  // namespace

// A caller can lower the limit but not raise it above maxRenderBufferSize. The limit applies to
// everything the builder holds, so bytes written to it earlier count as well. The returned root is
// not finished: the caller does that.
flatbuffers::Offset<render::fb::Scene> writeRenderBuffer(flatbuffers::FlatBufferBuilder& builder,
                                                         const render::Scene& scene, std::size_t maxSize) {
    return BufferWriter(builder, std::min(maxSize, maxRenderBufferSize)).write(scene);
}

std::vector<std::uint8_t> serializeRenderBuffer(const render::Scene& scene, std::size_t maxSize) {
    // Starting at about the final size spares the builder its regrowth, each of which copies everything
    // written so far into fresh memory; the bytes produced do not depend on it.
    flatbuffers::FlatBufferBuilder builder(std::min(estimatedSize(scene), maxSize) + 1024);
    // Finishing adds the root offset and the identifier that startFits looks for when the bytes
    // are read.
    builder.Finish(writeRenderBuffer(builder, scene, maxSize), fb::SceneIdentifier());
    const std::uint8_t* data = builder.GetBufferPointer();
    // The pointer leads into the builder's own memory, which ends with this function, so the bytes
    // are copied out.
    return std::vector<std::uint8_t>(data, data + builder.GetSize());
}

namespace {

// The size is tested first because the identifier check reads past the first four bytes without
// knowing the length. Those four bytes are the root offset; taken as signed it must be positive,
// which rules out 0 and anything from 0x80000000 up.
bool startFits(const std::uint8_t* data, std::size_t size) noexcept {
    if (size < kRenderBufferStartBytes || !fb::SceneBufferHasIdentifier(data)) return false;
    return static_cast<std::int32_t>(flatbuffers::ReadScalar<std::uint32_t>(data)) > 0;
}

[[noreturn]] void failVerification() { throw std::runtime_error("FlatBuffer verification failed: invalid render buffer"); }

}  // namespace

// Looks only at the leading bytes: passing says nothing about the tables behind them, which
// verifyRenderBufferRoot checks.
void checkRenderBufferStart(const std::uint8_t* data, std::size_t size) {
    if (!startFits(data, size)) failVerification();
}

// Null and the size limits are ruled out before startFits, which reads through the pointer.
bool verifyRenderBufferRoot(const std::uint8_t* data, std::size_t size) noexcept {
    // The length limit is checked here: the verifier itself only asserts it.
    if (data == nullptr || size < 12 || size > maxRenderBufferSize || !startFits(data, size)) return false;
    // The root must start inside the buffer: with 100 bytes, an offset of 100 is refused and 99
    // goes on to the verifier.
    if (static_cast<std::size_t>(flatbuffers::ReadScalar<std::uint32_t>(data)) >= size) return false;
    // The size can only raise the library's default table limit, so small buffers keep it. A
    // buffer of 80,000,000 bytes is allowed at least 10,000,000 tables.
    flatbuffers::Verifier::Options options;
    // Each table of a buffer takes at least 8 bytes (its vtable offset and the offset that refers to it),
    // so this limit passes every buffer the writer makes and still bounds the verifier's work by the size.
    options.max_tables = static_cast<flatbuffers::uoffset_t>(std::max<std::size_t>(options.max_tables, size / 8));
    flatbuffers::Verifier verifier(data, size, options);
    return fb::VerifySceneBuffer(verifier);
}

render::Scene deserializeRenderBuffer(const std::uint8_t* data, std::size_t size) {
    // The buffer's scalars are read in place: bytes that do not start on an 8-byte boundary are
    // read from an aligned copy.
    std::vector<std::uint64_t> aligned;
    // Null or oversized input skips the copy and falls through to the verification, which refuses
    // it, so no memory is taken for an oversized length.
    if (data != nullptr && size <= maxRenderBufferSize && reinterpret_cast<std::uintptr_t>(data) % 8 != 0) {
        // Rounds up to whole 8-byte words: 13 bytes take (13 + 7) / 8 = 2 words. The vector is
        // declared outside this block because data, and later the root, point into it until the
        // scene is read.
        aligned.resize((size + 7) / 8);
        std::memcpy(aligned.data(), data, size);
        data = reinterpret_cast<const std::uint8_t*>(aligned.data());
    }
    if (!verifyRenderBufferRoot(data, size)) failVerification();
    const fb::Scene& root = *fb::GetScene(data);
    // Verification shows that offsets stay inside the buffer, not how much the copies will take.
    // The count therefore follows it, since it walks the tables, and precedes the first copy. For
    // a buffer of 1 MiB the bound is 256 MiB + 64 MiB = 320 MiB.
    ReadBudget budget(size);
    chargeScene(root, budget);
    return readRenderBuffer(root);
}

// The scene owns copies of everything it takes from the root, so the buffer may be released
// afterwards. A vector absent from the root leaves its map empty. No budget is charged here; a
// caller that needs the bound must apply it first.
render::Scene readRenderBuffer(const render::fb::Scene& root) {
    render::Scene scene;
    scene.rootId = root.rootId();
    readTables(root.meshAssets(), scene.meshAssets, readMesh);
    readTables(root.materials(), scene.materials, readMaterial);
    readTables(root.nodes(), scene.nodes, readNode);
    return scene;
}

}  // namespace quarvel::ir
