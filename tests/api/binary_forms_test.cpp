// The binary scene forms as users meet them: files read through the public handles. Everything the
// library writes reads back; buffers that share data to amplify it, and broken zstd frames, are
// refused with "QV0100" in little time and memory.

#include "api/api_test_support.hpp"
#include "api/handle_access.hpp"
#include "ir/scene_operations.hpp"
#include "ir/zstd_codec.hpp"
#include "support/run_command.hpp"
#include "support/scene_description.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_frames.hpp"

#include "render_buffer_generated.h"
#include "semantic_buffer_generated.h"

#include <quarvel/pipeline.hpp>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

namespace fs = std::filesystem;
namespace sem = ir::semantic;
namespace sfb = ir::semantic_fb;
namespace rfb = ir::render::fb;
using Bytes = std::vector<std::uint8_t>;

const fs::path kDetector = fs::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json";

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes toBytes(const std::vector<std::byte>& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return Bytes(data, data + bytes.size());
}

template <class Builder, class Root>
Bytes finished(Builder& b, Root root, const char* identifier) {
    b.Finish(root, identifier);
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

const sem::Scene& semanticOf(const SemanticScene& handle) { return HandleAccess::impl(handle)->scene; }
const ir::render::Scene& renderOf(const RenderScene& handle) { return HandleAccess::impl(handle)->scene; }

bool isRenderFile(const fs::path& path) {
    const fs::path plain = path.extension() == ".zst" ? path.stem() : path;
    return plain.extension() == ".qvr";
}

// Resident memory reached from here on above what is resident now. The kernel's peak is reset first;
// where that is not allowed the old peak stays the baseline, which can only hide growth, never invent it.
class PeakGrowth {
public:
    PeakGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = statusKiB("VmHWM:");
    }
    [[nodiscard]] std::uint64_t bytes() const {
        const std::uint64_t peak = statusKiB("VmHWM:");
        return peak > start_ ? (peak - start_) * 1024 : 0;
    }

private:
    static std::uint64_t statusKiB(const std::string& key) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
        }
        return 0;
    }
    std::uint64_t start_ = 0;
};

// --- the stored files of the table ---------------------------------------------------------------

// 20,000 shapes whose tables all point at one polycone of 20,000 planes: 880 KB that once read as 9 GB.
Bytes polyconeSharedByShapes() {
    flatbuffers::FlatBufferBuilder b;
    const auto planes = b.CreateVectorOfStructs(std::vector<sfb::ZPlane>(20'000, sfb::ZPlane(1, 0, 2)));
    const auto polycone = sfb::CreatePconValue(b, 0, 6.28, planes).Union();
    std::vector<flatbuffers::Offset<sfb::ShapeTable>> shapes;
    for (std::uint32_t id = 1; id <= 20'000; ++id) {
        shapes.push_back(sfb::CreateShapeTable(b, id, sfb::ShapeValue::PconValue, polycone));
    }
    const auto vector = b.CreateVector(shapes);
    sfb::SemanticBufferBuilder root(b);
    root.add_shapes(vector);
    return finished(b, root.Finish(), sfb::SemanticBufferIdentifier());
}

// One volume placing one daughter table 200,000 times, the daughter named by 100 KB: 900 KB for 20 GB.
Bytes daughterSharedByPlacements() {
    flatbuffers::FlatBufferBuilder b;
    const auto daughter = sfb::CreateDaughterTable(b, b.CreateString(std::string(100'000, 'd')), 1);
    const auto daughters = b.CreateVector(std::vector(200'000, daughter));
    const auto volumes = b.CreateVector(std::vector{sfb::CreateLogVolTable(b, 1, 0, 0, 0, daughters)});
    sfb::SemanticBufferBuilder root(b);
    root.add_log_vols(volumes);
    return finished(b, root.Finish(), sfb::SemanticBufferIdentifier());
}

// 20,000 nodes under one root, each with 30 tags whose 100-byte values come from a pool of 200.
sem::Scene tagHeavyScene() {
    sem::Scene s;
    s.rootId = 1;
    s.shapes.emplace(1, sem::Shape{1, sem::Box{1, 1, 1}});
    s.materials.emplace(1, sem::Material{1, "Air", std::nullopt, 0.0012});
    s.logVols.emplace(1, sem::LogicalVolume{1, "cell", 1, 1, {}});
    for (std::uint64_t id = 1; id <= 20'001; ++id) {
        sem::Node n;
        n.id = id;
        n.name = id == 1 ? "world" : fmt::format("cell{}", id);
        n.logVolId = 1;
        if (id > 1) {
            n.parentId = 1;
            s.nodes.at(1).children.push_back(id);
            for (std::uint64_t k = 0; k < 30; ++k) n.tags.insert_or_assign(fmt::format("key{:02}", k), fmt::format("{:0>100}", (id * 7 + k) % 200));
        }
        s.nodes.emplace(id, std::move(n));
    }
    sem::computeWorldTransforms(s);
    sem::computeNodePaths(s);
    return s;
}

// The example detector with its tree given by `children` alone (`parentId` is optional in JSON).
fs::path childrenOnlyDetector(const fs::path& dir) {
    nlohmann::json document = nlohmann::json::parse(std::ifstream(kDetector));
    for (auto& node : document["content"]["nodes"]) node.erase("parentId");
    const fs::path path = dir / "children-only.json";
    std::ofstream(path) << document.dump();
    return path;
}

// Two meshes sharing one vertex vector and one index vector (360 KB), as FlatBuffers allows.
std::pair<Bytes, ir::render::Scene> meshesSharingVectors() {
    ir::render::Scene expected;
    std::vector<ir::render::Vertex> vertices(15'000);
    std::vector<std::uint32_t> indices(15'000);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) {
        vertices[i].position = {float(i), float(i % 7), 1};
        vertices[i].normal = {0, 0, 1};
        indices[i] = (i * 31) % 15'000;
    }
    flatbuffers::FlatBufferBuilder b;
    const auto vertexVector =
        b.CreateVectorOfStructs(reinterpret_cast<const rfb::Vertex*>(vertices.data()), vertices.size());
    const auto indexVector = b.CreateVector(indices);
    std::vector<flatbuffers::Offset<rfb::MeshAsset>> meshes;
    for (std::uint64_t id : {1, 2}) {
        meshes.push_back(rfb::CreateMeshAsset(b, id, b.CreateString(fmt::format("mesh{}", id)), vertexVector, indexVector));
        ir::render::MeshAsset mesh;
        mesh.id = id;
        mesh.name = fmt::format("mesh{}", id);
        mesh.vertices = vertices;
        mesh.indices = indices;
        expected.meshAssets.emplace(id, std::move(mesh));
    }
    const auto root = rfb::CreateScene(b, 0, 0, b.CreateVector(meshes));
    return {finished(b, root, rfb::SceneIdentifier()), std::move(expected)};
}

// 1,000 nodes sharing one pooled 100-byte name.
std::pair<Bytes, ir::render::Scene> nodesSharingAName() {
    ir::render::Scene expected;
    const std::string name(100, 'n');
    flatbuffers::FlatBufferBuilder b;
    const auto shared = b.CreateSharedString(name);
    std::vector<flatbuffers::Offset<rfb::Node>> nodes;
    for (std::uint64_t id = 1; id <= 1000; ++id) {
        nodes.push_back(rfb::CreateNode(b, id, shared));
        ir::render::Node node;
        node.id = id;
        node.name = name;
        expected.nodes.emplace(id, std::move(node));
    }
    expected.rootId = 1;
    const auto root = rfb::CreateScene(b, 1, b.CreateVector(nodes));
    return {finished(b, root, rfb::SceneIdentifier()), std::move(expected)};
}

// The example detector padded with spaces past 128 MiB and compressed by the zstd tool with a long
// window, as big scenes often are.
Bytes longWindowDetector() {
    const test::TempDir dir;
    const std::uintmax_t padding = (std::uintmax_t{130} << 20);
    const std::uintmax_t total = fs::file_size(kDetector) + padding;
    const fs::path out = dir / "detector.json.zst";
    const auto [status, output] = test::run(fmt::format(
        "{{ cat {}; head -c {} /dev/zero | tr '\\0' ' '; }} | zstd -q --long=28 --stream-size={} -c > {}",
        test::quoted(kDetector.string()), padding, total, test::quoted(out.string())));
    EXPECT_EQ(status, 0) << output;
    return test::fileBytes(out);
}

Bytes detectorQvbZst() {
    const test::TempDir dir;
    SemanticScene::read(kDetector).scene.write(dir / "d.qvb.zst");
    return test::fileBytes(dir / "d.qvb.zst");
}

// --- the table -------------------------------------------------------------------------------------

struct FormCase {
    const char* name;
    const char* fileName;  // the extension picks the reader
    std::function<Bytes()> stored;
    std::string refusal;  // a part of the "QV0100" message; empty when the file must read
    std::function<void(const fs::path&)> readsBack = nullptr;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class BinaryFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(BinaryFormTest, ReadsWhatIsSoundAndRefusesTheRestQuickly) {
    const FormCase& c = GetParam();
    const test::TempDir dir;
    const fs::path path = dir / c.fileName;
    const Bytes bytes = c.stored();
    ASSERT_FALSE(bytes.empty());
    writeBytes(path, bytes);
    if (c.refusal.empty()) {
        c.readsBack(path);
        return;
    }
    EXPECT_LT(bytes.size(), 1u << 20);
    const PeakGrowth memory;
    const auto start = std::chrono::steady_clock::now();
    const Error e = test::caughtError([&] {
        if (isRenderFile(path)) {
            (void)RenderScene::read(path);
        } else {
            (void)SemanticScene::read(path);
        }
    });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.code(), "QV0100");
    EXPECT_THAT(e.what(), ::testing::HasSubstr(c.refusal));
    EXPECT_EQ(e.context(), path.string());
    // Refused before anything is built: far below the read bound, let alone what the file asks for.
    EXPECT_LT(memory.bytes(), std::uint64_t{32} << 20);
    EXPECT_LT(took.count(), 10.0);  // the old reader took minutes
}

void expectSemanticReadsAs(const fs::path& path, const sem::Scene& expected) {
    test::expectSameDescription(expected, semanticOf(SemanticScene::read(path).scene));
}

template <class Make>
FormCase renderReadsBack(const char* name, const char* fileName, Make make) {
    return {name, fileName, [make] { return make().first; }, "",
            [make](const fs::path& path) { EXPECT_EQ(renderOf(RenderScene::read(path)), make().second); }};
}

INSTANTIATE_TEST_SUITE_P(
    Table, BinaryFormTest,
    ::testing::Values(
        FormCase{"PolyconeSharedBy20000Shapes", "bomb.qvb", polyconeSharedByShapes, "expands beyond the read bound"},
        FormCase{"DaughterPlaced200000Times", "bomb.qvb", daughterSharedByPlacements, "expands beyond the read bound"},
        FormCase{"TagHeavyScene", "tags.qvb", [] { return toBytes(makeSemanticScene(tagHeavyScene()).toQvb()); }, "",
                 [](const fs::path& path) { expectSemanticReadsAs(path, tagHeavyScene()); }},
        renderReadsBack("MeshesSharingVectors", "shared.qvr", meshesSharingVectors),
        renderReadsBack("NodesSharingAName", "names.qvr", nodesSharingAName),
        FormCase{"TreeGivenByChildrenOnly", "tree.qvb",
                 [] {
                     const test::TempDir dir;
                     return toBytes(SemanticScene::read(childrenOnlyDetector(dir.path())).scene.toQvb());
                 },
                 "",
                 [](const fs::path& path) {
                     const test::TempDir dir;
                     const SemanticScene json = SemanticScene::read(childrenOnlyDetector(dir.path())).scene;
                     const SemanticScene back = SemanticScene::read(path).scene;
                     // Paths and world transforms both come from walking the tree.
                     test::expectSameDescription(semanticOf(json), semanticOf(back));
                     for (const auto& [id, node] : semanticOf(back).nodes) {
                         EXPECT_EQ(node.parentId.has_value(), id != semanticOf(back).rootId) << node.path;
                     }
                 }},
        FormCase{"LongWindowFrame", "detector.json.zst", longWindowDetector, "",
                 [](const fs::path& path) {
                     expectSemanticReadsAs(path, semanticOf(SemanticScene::read(kDetector).scene));
                 }},
        FormCase{"TruncatedFrame", "cut.qvb.zst",
                 [] {
                     const Bytes whole = detectorQvbZst();
                     return Bytes(whole.begin(), whole.end() - 4);
                 },
                 "zstd decompress failed: "},
        FormCase{"FrameEndingShortOfItsSize", "short.qvb.zst", [] { return test::frameDeclaring(100'000, 0); },
                 "zstd decompress failed: Data corruption detected"},
        // A gigabyte of zeros in 32 KiB: refused at its first bytes, not once it is all inflated.
        FormCase{"ZerosUnderASemanticName", "zeros.qvb.zst", [] { return test::frameOfRepeatedByte(1ULL << 30); },
                 "FlatBuffer verification failed: invalid buffer"},
        FormCase{"ZerosUnderARenderName", "zeros.qvr.zst", [] { return test::frameOfRepeatedByte(1ULL << 30); },
                 "FlatBuffer verification failed: invalid render buffer"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- every bundled real scene through every binary form ----------------------------------------------

class RealSceneBinaryFormTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RealSceneBinaryFormTest, RoundTripsThroughEveryBinaryForm) {
    const SemanticScene scene = SemanticScene::read(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes" / GetParam()).scene;
    const test::TempDir dir;
    for (const char* name : {"s.qvb", "s.qvb.zst"}) {
        SCOPED_TRACE(name);
        scene.write(dir / name);
        expectSemanticReadsAs(dir / name, semanticOf(scene));
    }

    const RenderScene meshes = tessellate(scene, SceneConfig()).scene;
    ir::render::Scene expected = renderOf(meshes);
    ASSERT_FALSE(expected.meshAssets.empty());
    // Not stored: node extras and the id counters.
    for (auto& [id, node] : expected.nodes) node.extras = nullptr;
    expected.nextNodeId = expected.nextMeshId = expected.nextMaterialId = 1;
    for (const char* name : {"s.qvr", "s.qvr.zst"}) {
        SCOPED_TRACE(name);
        meshes.write(dir / name);
        EXPECT_TRUE(renderOf(RenderScene::read(dir / name)) == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, RealSceneBinaryFormTest, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
                                 if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
                             }
                             std::sort(names.begin(), names.end());
                             return names;
                         }()),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

// --- compressed files: damage refused, padding passed over ------------------------------------------

// No single-bit flip of a compressed file the library wrote reads as other content: the frames carry a
// checksum of their content. Most flips are refused; the few that the format ignores (an unused header
// bit, encodings that decode to the same bytes) read back as the scene that was written.
TEST(CompressedFileTest, AFlippedBitNeverReadsAsOtherContent) {
    const SemanticScene scene = SemanticScene::read("", {"synthetic"}).scene;
    const RenderScene meshes = tessellate(scene, SceneConfig()).scene;
    const test::TempDir dir;
    scene.write(dir / "s.json.zst");
    scene.write(dir / "s.qvb.zst");
    meshes.write(dir / "s.qvr.zst");
    // What a file reads as, in the bytes of its binary form.
    const auto readAs = [](const fs::path& path) {
        return isRenderFile(path) ? RenderScene::read(path).toQvr() : SemanticScene::read(path).scene.toQvb();
    };
    for (const char* name : {"s.json.zst", "s.qvb.zst", "s.qvr.zst"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        const std::vector<std::byte> content = readAs(path);
        const Bytes written = test::fileBytes(path);
        const fs::path flipped = dir / "flipped" / name;
        fs::create_directories(flipped.parent_path());
        // Every bit of the frame's first bytes (magic number, descriptor, window) and of its checksum; one
        // bit of every other byte, a different one from byte to byte.
        std::vector<std::size_t> bits;
        for (std::size_t byte = 0; byte < written.size(); ++byte) {
            const bool whole = byte < 8 || byte + 4 >= written.size();
            for (std::size_t bit = 0; bit < 8; ++bit) {
                if (whole || bit == byte % 8) bits.push_back(byte * 8 + bit);
            }
        }
        std::size_t refused = 0;
        for (const std::size_t bit : bits) {
            Bytes bytes = written;
            bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            writeBytes(flipped, bytes);
            try {
                EXPECT_TRUE(readAs(flipped) == content) << "bit " << bit << " flipped reads as other content";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), "QV0100") << "bit " << bit;
                ++refused;
            }
        }
        EXPECT_GT(refused, bits.size() * 9 / 10);
    }
}

// A scene padded with a great deal of whitespace reads as the scene, and the padding is passed over as it
// inflates, never held: after the document, inside a node record, and before a syntax error, whose place
// counts the padding.
TEST(CompressedFileTest, WhitespacePaddingIsPassedOverNotHeld) {
    const Bytes text = test::fileBytes(kDetector);
    const std::uint64_t padding = std::uint64_t{256} << 20;
    const auto zstd = [](const Bytes& part) { return ir::compressZstd(part.data(), part.size(), 3); };
    // The detector with the padding (as a frame of its own) at `cut`, then `after`.
    const auto padded = [&](std::size_t cut, const std::string& after) {
        Bytes file = zstd(Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut)));
        const Bytes blanks = test::frameOfRepeatedByte(padding, ' ');
        file.insert(file.end(), blanks.begin(), blanks.end());
        Bytes rest(text.begin() + static_cast<std::ptrdiff_t>(cut), text.end());
        rest.insert(rest.end(), after.begin(), after.end());
        const Bytes tail = zstd(rest);
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    // Just inside the first node record.
    const std::string_view nodes = R"("nodes")";
    const auto nodesAt = std::search(text.begin(), text.end(), nodes.begin(), nodes.end());
    const auto inRecord = static_cast<std::size_t>(std::find(nodesAt, text.end(), '{') - text.begin()) + 1;
    ASSERT_LT(inRecord, text.size());
    const sem::Scene expected = semanticOf(SemanticScene::read(kDetector).scene);
    const test::TempDir dir;
    for (const std::size_t cut : {text.size(), inRecord}) {
        SCOPED_TRACE(cut);
        writeBytes(dir / "padded.json.zst", padded(cut, ""));
        const PeakGrowth memory;
        test::expectSameDescription(expected, semanticOf(SemanticScene::read(dir / "padded.json.zst").scene));
        EXPECT_LT(memory.bytes(), std::uint64_t{64} << 20);
    }

    writeBytes(dir / "fault.json.zst", padded(text.size(), "x"));
    const PeakGrowth memory;
    const Error e = test::caughtError([&] { (void)SemanticScene::read(dir / "fault.json.zst"); });
    EXPECT_LT(memory.bytes(), std::uint64_t{64} << 20);
    const auto lines = std::count(text.begin(), text.end(), '\n');
    ASSERT_EQ(text.back(), '\n');
    EXPECT_THAT(e.what(), ::testing::HasSubstr(fmt::format("parse error at line {}, column {}: syntax error", lines + 1, padding + 1)));
}

}  // namespace
}  // namespace quarvel
