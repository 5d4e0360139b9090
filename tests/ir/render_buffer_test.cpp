/*
 * Exercises the writer serializeRenderBuffer and the reader deserializeRenderBuffer against each
 * other and against the generated FlatBuffers accessors. Scenes from richScene or
 * RenderSceneBuilder go to bytes and back, and the result is compared field by field, key by key
 * and byte by byte. Where the writer would not produce a wanted shape, the buffer is assembled
 * directly with FlatBufferBuilder or by overwriting bytes of a good one. The remaining cases pin
 * the limits: verification, the read bound on shared data, the largest accepted length and the
 * writer's size limit.
 */
#include "ir/render_buffer.hpp"

#include "support/render_scene_builder.hpp"

#include "render_buffer_generated.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fb = render::fb;
using test::RenderSceneBuilder;

// Compared as the whole message, both for malformed bytes and for lengths above the limit, so a
// change to the reader's wording has to be made here too.
constexpr const char* invalidBuffer = "FlatBuffer verification failed: invalid render buffer";

// The bytes are destroyed on return, so the scene handed back must own copies of its names and
// arrays instead of pointing into the buffer.
render::Scene roundTrip(const render::Scene& scene) {
    const auto bytes = serializeRenderBuffer(scene);
    return deserializeRenderBuffer(bytes.data(), bytes.size());
}

// Collects the keys in iteration order, unsorted, so that comparing two results checks the order
// of the records as well as which ones exist.
template <class Map>
std::vector<std::uint64_t> keys(const Map& map) {
    std::vector<std::uint64_t> out;
    for (const auto& [key, record] : map) out.push_back(key);
    return out;
}

// Field `id` of a table, seen through the generic table interface (vtable slot 4 + 2 id).
bool hasField(const void* table, int id) {
    // A vtable starts with two 16-bit sizes, which is why field 0 sits at 4 and, for instance,
    // field 7 at 4 + 2 * 7 = 18. Asking the vtable is necessary because a generated accessor
    // returns the default for an absent field and so hides whether it was stored.
    return static_cast<const flatbuffers::Table*>(table)->CheckField(static_cast<flatbuffers::voffset_t>(4 + 2 * id));
}

// Every field of the model with a value other than its default, records inserted out of id order.
render::Scene richScene() {
    // Other cases rely on the insertion order chosen here: materials 7 then 3, meshes 20, 10, 15
    // and nodes 9 then 4. Reordering the try_emplace calls shifts the vector positions that the
    // schema-default checks read.
    render::Scene s;
    render::Material plain;  // all defaults
    plain.id = 7;
    plain.name = "plain";
    render::Material full;
    full.id = 3;
    full.name = "glass";
    full.baseColorFactor = {0.1f, 0.2f, 0.3f, 0.4f};
    full.metallicFactor = 0.9f;
    full.roughnessFactor = 0;  // the schema default: left out, still read back as 0
    full.emissiveFactor = {1, 2, 3};
    full.alphaMode = "BLEND";
    full.alphaCutoff = 0;
    full.doubleSided = true;
    full.ior = 0;  // set to 0 is not unset
    full.transmission = 0.5f;
    full.clearcoat = 0.25f;
    full.clearcoatRoughness = 0.125f;
    full.anisotropyStrength = -1;
    full.anisotropyRotation = 2;
    full.specularFactor = 0.75f;
    full.specularColorFactor = {{0.5f, 0.6f, 0.7f}};
    s.materials.try_emplace(plain.id, plain);
    s.materials.try_emplace(full.id, full);

    render::MeshAsset hinted;
    hinted.id = 20;
    hinted.name = "merged";
    hinted.vertices = {{{1, 2, 3}, {0, 0, 1}}, {{-4, 5.5f, 6}, {0, 1, 0}}, {{7, 8, -9}, {1, 0, 0}}};
    hinted.indices = {0, 1, 2, 2};  // an incomplete triple stays as given
    // 0b1010 sets bits 1 and 3, so the stored flags read back as the number 10; a mix of set and
    // clear bits would expose a reversed bit order.
    hinted.provenance = {"tessellator", "ECAL", "detector.json", render::Degradation(0b1010)};
    hinted.lodHint = render::LodHint{{0.25f, 0.5f, 0.75f}, 12.5f};
    render::MeshAsset bare;
    bare.id = 10;
    render::MeshAsset zeroHint = bare;  // a hint whose values are all defaults is still a hint
    zeroHint.id = 15;
    zeroHint.lodHint = render::LodHint{};
    s.meshAssets.try_emplace(hinted.id, hinted);
    s.meshAssets.try_emplace(bare.id, bare);
    s.meshAssets.try_emplace(zeroHint.id, zeroHint);

    render::Node root;
    root.id = 9;
    root.name = "world";
    // Elements 12 to 14 hold the translation, so this moves the root by 100 along x.
    root.localTransform[12] = 100;
    root.worldTransform = root.localTransform;
    root.children = {4, 4, 99};  // as stored, repeats and dangling ids included
    root.semanticNodeId = 1234567890123ULL;
    render::Node leaf;
    leaf.id = 4;
    leaf.name = "leaf";
    leaf.parentId = 9;
    leaf.localTransform = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    // The parent's shift of 100 added to the local x of 1 gives 101, while the rotation and scale
    // part equals the local one because the root only translates.
    leaf.worldTransform = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 101, 2, 3, 1};
    // Each pair is a mesh id and a material id. The last pair names records that are not in the
    // scene and must still come back unchanged, since neither side resolves bindings.
    leaf.meshBindings = {{20, 3}, {10, 7}, {555, 666}};
    leaf.lodMeshBindings = {{15, 3}};
    s.nodes.try_emplace(root.id, root);
    s.nodes.try_emplace(leaf.id, leaf);
    s.rootId = 9;
    s.nextNodeId = 100;  // counters and extras are not stored
    s.nextMeshId = 21;
    s.nextMaterialId = 8;
    return s;
}

TEST(RenderBufferTest, RoundTripsEveryStoredFieldInMapOrder) {
    struct Case {
        const char* name;
        render::Scene scene;
    };
    render::Scene withExtras = richScene();
    // Puts extras on the leaf only; everything else equals the rich scene, so a difference after
    // reading could come only from them.
    withExtras.nodes.at(4).extras = render::SharedJson(nlohmann::json{{"layer", 3}});
    const Case cases[] = {{"empty", render::Scene{}}, {"rich", richScene()}, {"extras dropped", withExtras}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        render::Scene expected = c.scene;
        // Extras do not survive the trip, so the expectation drops them as well.
        for (auto& [id, node] : expected.nodes) node.extras = nullptr;
        // A scene that was read has its three counters at 1 whatever ids it holds: the rich scene
        // goes in with 100, 21 and 8. Code that adds records to a read scene cannot take the
        // counters as being past the ids in use.
        expected.nextNodeId = expected.nextMeshId = expected.nextMaterialId = 1;

        const auto bytes = serializeRenderBuffer(c.scene);
        EXPECT_EQ(serializeRenderBuffer(c.scene), bytes);  // identical bytes on a second write
        const render::Scene back = deserializeRenderBuffer(bytes.data(), bytes.size());
        EXPECT_EQ(back, expected);
        EXPECT_EQ(keys(back.nodes), keys(c.scene.nodes));
        EXPECT_EQ(keys(back.meshAssets), keys(c.scene.meshAssets));
        EXPECT_EQ(keys(back.materials), keys(c.scene.materials));
        // Writing the read scene again gives the same bytes although extras and counters are gone
        // by then, which shows that neither has an influence on the output.
        EXPECT_EQ(serializeRenderBuffer(back), bytes);
    }
}

TEST(RenderBufferTest, LeavesOutValuesEqualToSchemaDefaults) {
    const auto bytes = serializeRenderBuffer(richScene());
    // GetScene only follows the root offset and checks nothing, which is enough for bytes just
    // written. The pointers taken below lead into this vector, so it has to outlive them.
    const fb::Scene& root = *fb::GetScene(bytes.data());
    // Positions follow insertion, not id: material 7 was inserted before material 3 and is
    // therefore entry 0.
    const fb::Material* plain = root.materials()->Get(0);
    const fb::Material* full = root.materials()->Get(1);
    const fb::MeshAsset* hinted = root.meshAssets()->Get(0);
    const fb::MeshAsset* bare = root.meshAssets()->Get(1);
    const fb::Node* world = root.nodes()->Get(0);
    const fb::Node* leaf = root.nodes()->Get(1);

    struct Case {
        const char* what;
        const void* table;
        int field;
        bool present;
    };
    // The numbers are field ids in the schema, so renumbering a field there means changing them
    // here. A plain number is dropped when it equals the schema default of 0, not the model
    // default: roughness 0.5 is stored and roughness 0 is not. Optional values such as ior are
    // stored whenever set, even to 0.
    const Case cases[] = {
        {"material roughness 0.5", plain, 4, true},
        {"material cutoff 0.5", plain, 7, true},
        {"material metallic 0", plain, 3, false},
        {"material single-sided", plain, 8, false},
        {"material colours always", plain, 2, true},
        {"material emission always", plain, 5, true},
        {"material ior unset", plain, 9, false},
        {"material specular colour unset", plain, 16, false},
        {"material roughness 0", full, 4, false},
        {"material cutoff 0", full, 7, false},
        {"material double-sided", full, 8, true},
        {"material ior set to 0", full, 9, true},
        {"material specular colour set", full, 16, true},
        {"mesh with hint", hinted, 5, true},
        {"mesh without hint", bare, 5, false},
        {"mesh id", bare, 0, true},
        {"provenance flags", hinted->provenance(), 3, true},
        {"provenance without flags", bare->provenance(), 3, false},
        {"root node without parent", world, 4, false},
        {"child node's parent", leaf, 4, true},
        {"node without semantic id", leaf, 7, false},
        {"empty child list still written", leaf, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hasField(c.table, c.field), c.present);
    }
    // Presence alone would not notice wrong flags, so the value is compared too.
    EXPECT_EQ(hinted->provenance()->degradation(), 0b1010);

    const auto empty = serializeRenderBuffer(render::Scene{});
    const fb::Scene& emptyRoot = *fb::GetScene(empty.data());
    EXPECT_FALSE(hasField(&emptyRoot, 0));  // rootId 0
    // An empty scene still carries its three vectors, with length 0 instead of a null pointer;
    // only the zero rootId is left out.
    ASSERT_NE(emptyRoot.nodes(), nullptr);
    EXPECT_EQ(emptyRoot.nodes()->size(), 0u);
    ASSERT_NE(emptyRoot.meshAssets(), nullptr);
    ASSERT_NE(emptyRoot.materials(), nullptr);
    // The file identifier occupies bytes 4 to 7, directly after the four-byte root offset.
    EXPECT_EQ(std::memcmp(empty.data() + 4, "QVR8", 4), 0);
}

// A buffer another writer could make: every scalar forced in (zeros included), or nothing but ids.
TEST(RenderBufferTest, ReadsAbsentAndZeroFieldsAsTheModelExpects) {
    for (const bool forceDefaults : {false, true}) {
        SCOPED_TRACE(forceDefaults ? "zeros written" : "fields absent");
        flatbuffers::FlatBufferBuilder b;
        // With forcing on, the builder stores scalars even when they equal the schema default. A
        // parentId of 0 is then physically present, yet it has to mean "no parent" just as an
        // absent one does.
        b.ForceDefaults(forceDefaults);
        const auto node = fb::CreateNode(b, 5, 0, nullptr, nullptr, /*parentId*/ 0);
        const auto mesh = fb::CreateMeshAsset(b, 6);
        const auto material = fb::CreateMaterial(b, 7);
        // The three vectors are complete before CreateScene opens its table; FlatBuffers does not
        // allow a vector to be built while a table is under construction.
        const auto root = fb::CreateScene(b, 5, b.CreateVector(&node, 1), b.CreateVector(&mesh, 1),
                                          b.CreateVector(&material, 1));
        b.Finish(root, fb::SceneIdentifier());
        const render::Scene s = deserializeRenderBuffer(b.GetBufferPointer(), b.GetSize());

        render::Node n;
        n.id = 5;
        EXPECT_EQ(s.nodes.at(5), n);  // no parent, identity transforms
        render::MeshAsset m;
        m.id = 6;
        EXPECT_EQ(s.meshAssets.at(6), m);  // no hint, empty provenance
        // Absent colours come back as the model's defaults, whereas the plain numbers take the
        // schema's, so only those two need adjusting in the expected record.
        render::Material mat;
        mat.id = 7;
        mat.roughnessFactor = 0;  // the schema's defaults, not the model's
        mat.alphaCutoff = 0;
        EXPECT_EQ(s.materials.at(7), mat);
        EXPECT_EQ(s.rootId, 5u);
    }
}

TEST(RenderBufferTest, DuplicateIdsKeepTheFirstRecord) {
    // Map keys that differ from the records' ids put one id twice into each table vector.
    render::Scene s;
    // The writer stores the record's own id of 8 and not the map key, so the buffer gets two
    // records with id 8 in each vector, "first" ahead of "second".
    for (std::uint64_t key : {1, 2}) {
        const std::string name = key == 1 ? "first" : "second";
        render::Node node;
        node.id = 8;
        node.name = name;
        s.nodes.try_emplace(key, node);
        render::MeshAsset mesh;
        mesh.id = 8;
        mesh.name = name;
        s.meshAssets.try_emplace(key, mesh);
        render::Material material;
        material.id = 8;
        material.name = name;
        s.materials.try_emplace(key, material);
    }
    const render::Scene back = roundTrip(s);
    // The reader files records by their stored id, so two entries collapse into one and the later
    // is discarded without an error.
    ASSERT_EQ(back.nodes.size(), 1u);
    ASSERT_EQ(back.meshAssets.size(), 1u);
    ASSERT_EQ(back.materials.size(), 1u);
    EXPECT_EQ(back.nodes.at(8).name, "first");
    EXPECT_EQ(back.meshAssets.at(8).name, "first");
    EXPECT_EQ(back.materials.at(8).name, "first");
}

// A scene root whose node vector names the same node `count` times: every entry is a table to verify.
std::vector<std::uint8_t> repeatedNodeBuffer(std::size_t count) {
    flatbuffers::FlatBufferBuilder b;
    const auto node = fb::CreateNode(b, 1);
    // Only one node table exists; each entry is a four-byte offset to it. For 1,000,001 entries
    // the buffer is therefore about 4 MB, while a verifier that follows each entry visits the
    // table 1,000,001 times.
    const std::vector<flatbuffers::Offset<fb::Node>> nodes(count, node);
    b.Finish(fb::CreateScene(b, 1, b.CreateVector(nodes)), fb::SceneIdentifier());
    // Copies the finished bytes out, because the builder frees its memory on return.
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

TEST(RenderBufferTest, RejectsMalformedBuffers) {
    RenderSceneBuilder builder;
    builder.node("root", std::nullopt, {}, {{builder.triangle("t"), builder.material("m")}});
    const auto valid = serializeRenderBuffer(builder.scene());
    // The cases below are mostly damaged copies of this buffer, so they prove something only if
    // the undamaged one reads.
    ASSERT_NO_THROW(deserializeRenderBuffer(valid.data(), valid.size()));

    // Replaces the root offset in a copy, leaving identifier and content intact. Copying with
    // memcpy puts no alignment demand on the byte vector.
    const auto withRootOffset = [&](std::uint32_t offset) {
        auto bytes = valid;
        std::memcpy(bytes.data(), &offset, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // One letter differs from the real identifier, so a comparison of only part of it would let
    // this through.
    auto wrongIdentifier = valid;
    std::memcpy(wrongIdentifier.data() + 4, "QVS8", 4);
    // Eleven bytes cover the offset and identifier (8) but not the four bytes with which a table
    // begins, which would take 12. Offset 0 points back at the offset itself, valid.size() lies
    // one past the last byte, 0xFFFFFFF0 is -16 when taken as signed, and 13 breaks the four-byte
    // alignment of tables.
    const Case cases[] = {
        {"nothing", {}},
        {"eleven bytes", {valid.begin(), valid.begin() + 11}},
        {"wrong identifier", wrongIdentifier},
        {"root offset 0", withRootOffset(0)},
        {"root offset at the end", withRootOffset(static_cast<std::uint32_t>(valid.size()))},
        {"negative root offset", withRootOffset(0xFFFFFFF0u)},
        {"root offset off alignment", withRootOffset(13)},
        {"truncated", {valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2)}},
        {"one table verified too often", repeatedNodeBuffer(1'000'001)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT([&] { deserializeRenderBuffer(c.bytes.data(), c.bytes.size()); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(invalidBuffer)));
    }
}

// Tables with distinct ids referring to one large string or array: small on disk, but every reference
// is read as a copy of its own. Ten references read; 2,000 pass the read bound (64 MiB plus 256 times
// the buffer's size).
TEST(RenderBufferTest, ReadsSharedDataUntilItPassesTheReadBound) {
    // Finishes whatever scene makeTable builds in a fresh builder and returns a copy of the bytes.
    // It has to run makeTable first, since the root offset exists only afterwards.
    const auto sharing = [](std::uint64_t tables, auto makeTable) {
        flatbuffers::FlatBufferBuilder b;
        const auto root = makeTable(b, tables);
        b.Finish(root, fb::SceneIdentifier());
        return std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    };
    // Either variant makes one reference cost 65,536 bytes when copied: a name of that many
    // characters, or 8,192 child ids of 8 bytes. The flag shrinks the other one to almost nothing,
    // so each case exercises a single kind of data.
    const auto nodesSharing = [](bool children) {
        return [children](flatbuffers::FlatBufferBuilder& b, std::uint64_t tables) {
            const auto name = b.CreateString(std::string(children ? 1 : 65536, 'n'));
            const auto kids = b.CreateVector(std::vector<std::uint64_t>(children ? 8192 : 0));
            std::vector<flatbuffers::Offset<fb::Node>> nodes;
            for (std::uint64_t id = 1; id <= tables; ++id) {
                nodes.push_back(fb::CreateNode(b, id, name, nullptr, nullptr, 0, kids));
            }
            return fb::CreateScene(b, 1, b.CreateVector(nodes));
        };
    };
    const auto meshesSharingVertices = [](flatbuffers::FlatBufferBuilder& b, std::uint64_t tables) {
        const auto shared = b.CreateVectorOfStructs(std::vector<fb::Vertex>(4096));
        std::vector<flatbuffers::Offset<fb::MeshAsset>> meshes;
        for (std::uint64_t id = 1; id <= tables; ++id) meshes.push_back(fb::CreateMeshAsset(b, id, 0, shared));
        return fb::CreateScene(b, 0, 0, b.CreateVector(meshes));
    };
    // The makers have different closure types, so std::function is what lets them share one array.
    const std::pair<const char*, std::function<flatbuffers::Offset<fb::Scene>(flatbuffers::FlatBufferBuilder&, std::uint64_t)>>
        cases[] = {
            {"one child list", nodesSharing(true)},
            {"one name", nodesSharing(false)},
            {"one vertex array", meshesSharingVertices},
        };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        const auto few = sharing(10, make);
        const render::Scene read = deserializeRenderBuffer(few.data(), few.size());
        // Each case fills just one of the two maps, so the sum serves for nodes and meshes alike.
        EXPECT_EQ(read.nodes.size() + read.meshAssets.size(), 10u);
        const auto many = sharing(2000, make);
        // Keeps the refusal below meaningful, since the bound grows with the buffer. At 200,000
        // bytes it would be 67,108,864 + 256 * 200,000 = 118,308,864, still less than the 2,000 *
        // 65,536 = 131,072,000 bytes that the names or child lists expand to.
        EXPECT_LT(many.size(), 200'000u);
        // The message differs from invalidBuffer: the structure is well formed and only the amount
        // it expands to is refused.
        EXPECT_THAT([&] { deserializeRenderBuffer(many.data(), many.size()); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("expands beyond the read bound")));
    }

    // Short strings shared the usual way read in any number.
    const auto sharedModes = sharing(2000, [](flatbuffers::FlatBufferBuilder& b, std::uint64_t tables) {
        std::vector<flatbuffers::Offset<fb::Material>> materials;
        for (std::uint64_t id = 1; id <= tables; ++id) {
            // CreateSharedString returns the offset of an equal string already written, so all
            // 2,000 materials refer to one "steel" and one "OPAQUE". Their text expands to only
            // 2,000 * 11 = 22,000 bytes, far below the bound.
            materials.push_back(fb::CreateMaterial(b, id, b.CreateSharedString("steel"), nullptr, 0, 0, nullptr,
                                                   b.CreateSharedString("OPAQUE")));
        }
        return fb::CreateScene(b, 0, 0, 0, b.CreateVector(materials));
    });
    const render::Scene read = deserializeRenderBuffer(sharedModes.data(), sharedModes.size());
    EXPECT_EQ(read.materials.size(), 2000u);
    EXPECT_EQ(read.materials.at(2000).name, "steel");
}

TEST(RenderBufferTest, RejectsBuffersBeyondTheSizeLimitBeforeVerifying) {
    // A real 2 GiB mapping (untouched pages cost nothing) holding a valid scene at its start.
    const std::size_t size = std::size_t{1} << 31;
    // Without MAP_NORESERVE the kernel may reserve swap for the full 2 GiB. Failure is reported as
    // MAP_FAILED, not as null, hence the check that follows.
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(memory);
    // With a good scene at the front, the length is the only reason left for refusing the buffer.
    const auto valid = serializeRenderBuffer(RenderSceneBuilder{}.scene());
    std::memcpy(bytes, valid.data(), valid.size());
    // Both 2,147,483,647 and 2,147,483,648 are refused, so maxRenderBufferSize can be at most
    // 2,147,483,646.
    for (const std::size_t length : {size - 1, size}) {
        SCOPED_TRACE(length);
        EXPECT_THAT([&] { deserializeRenderBuffer(bytes, length); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(invalidBuffer)));
    }
    // The zero bytes after the scene do no harm, because reading follows offsets from the front
    // and never needs the data to end at the given length.
    EXPECT_EQ(deserializeRenderBuffer(bytes, maxRenderBufferSize), render::Scene{});  // the largest length taken
    ::munmap(memory, size);
}

TEST(RenderBufferTest, ReadsBuffersAtAnyAddress) {
    const render::Scene scene = richScene();
    const auto bytes = serializeRenderBuffer(scene);
    // The vector's storage is aligned, so starting one byte in puts the buffer at an odd address,
    // where no multi-byte value in it is aligned.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    // The comparison is with an ordinary round trip, not with the scene itself, whose counters are
    // not stored.
    EXPECT_EQ(deserializeRenderBuffer(shifted.data() + 1, bytes.size()), roundTrip(scene));
}

TEST(RenderBufferTest, ReadsBackScenesOfMoreThanAMillionTables) {
    // Each hinted mesh is three tables (mesh, provenance, level-of-detail hint).
    render::Scene s;
    render::MeshAsset mesh;
    mesh.lodHint = render::LodHint{{1, 1, 1}, 1};
    // 340,000 * 3 gives 1,020,000 tables. This buffer must be accepted although the repeated-node
    // buffer with about a million visits is refused, so a single fixed table count in the reader
    // cannot satisfy both.
    for (std::uint64_t id = 1; id <= 340'000; ++id) {
        mesh.id = id;
        s.meshAssets.try_emplace(id, mesh);
    }
    const auto bytes = serializeRenderBuffer(s);
    const render::Scene back = deserializeRenderBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(back.meshAssets.size(), s.meshAssets.size());
    // Direct equality works here because the counters were never moved from their defaults and
    // there are no nodes with extras.
    EXPECT_EQ(back, s);
}

TEST(RenderBufferTest, WriterRefusesScenesBeyondItsLimit) {
    // The four scenes pass this limit in different ways: through many small tables, one struct
    // array, one string and one index array. The single arrays do it alone, with 3,000 vertices of
    // six floats making 72,000 bytes and 20,000 four-byte indices making 80,000.
    const std::size_t limit = 64 * 1024;
    const auto manyNodes = [] {
        RenderSceneBuilder b;
        const auto root = b.node("root", std::nullopt);
        for (int i = 0; i < 1000; ++i) b.node("n", root);
        return b.scene();
    };
    const auto bigMesh = [] {
        RenderSceneBuilder b;
        b.mesh("big", std::vector<render::Vertex>(3000), {});
        return b.scene();
    };
    const auto longName = [] {
        RenderSceneBuilder b;
        b.material(std::string(70'000, 'x'));
        return b.scene();
    };
    const auto manyIndices = [] {
        RenderSceneBuilder b;
        b.mesh("indexed", {}, std::vector<std::uint32_t>(20'000));
        return b.scene();
    };
    const std::pair<const char*, render::Scene> cases[] = {
        {"many nodes", manyNodes()}, {"big vertex array", bigMesh()},
        {"long name", longName()},   {"many indices", manyIndices()},
    };
    for (const auto& [what, scene] : cases) {
        SCOPED_TRACE(what);
        // Under the default limit the same scene is written in full, so the exception below is
        // owed to the smaller limit alone.
        EXPECT_GT(serializeRenderBuffer(scene).size(), limit);
        // A C++17 lambda cannot capture a structured binding by name, hence the explicit reference
        // capture. The limit appears in the message in bytes, 64 * 1024 = 65536.
        EXPECT_THAT([&scene = scene] { serializeRenderBuffer(scene, limit); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(
                        "render scene too large for the binary form: the buffer would exceed 65536 bytes")));
    }
    // The limit is compared with the actual size, so a small one still admits an empty scene.
    EXPECT_NO_THROW(serializeRenderBuffer(RenderSceneBuilder{}.scene(), 1024));
}

}  // namespace
}  // namespace quarvel::ir
