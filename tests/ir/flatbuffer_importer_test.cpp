/*
 * Checks loading a semantic scene from a FlatBuffer, either from a file or from bytes in memory
 * that come with a name. The test buffers are a known scene serialized, compressed with zstd where
 * a test needs it, and written to a temporary directory. The name decides whether the input is
 * decompressed before it is verified. Failures surface as an Error with code QV0100 whose context
 * is that name.
 */
#include "ir/flatbuffer_importer.hpp"
#include "ir/importer_registry.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/zstd_codec.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Expected both for compressed bytes under a plain name and for a truncated buffer.
const std::string kInvalid = "FlatBuffer verification failed: invalid buffer";

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// loader opens the file.
void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes zstdOf(const Bytes& bytes) { return compressZstd(bytes.data(), bytes.size(), 3); }

// Goes through the importer list, so the test also covers that the file name selects an importer.
// The list stays in a local until load returns, because the chosen importer comes back as a raw
// pointer.
ImportResult loadChosen(const std::filesystem::path& path) {
    const ImporterList importers = defaultImporters();
    const ISemanticImporter* importer = chooseImporter(importers, path, "");
    if (importer == nullptr) throw std::logic_error("no importer for " + path.string());
    return importer->load(path);
}

// Takes the load as a callable so that it throws inside the try block. Code, context and full
// message must match exactly; an exception of another type is not caught here and fails the test.
void expectLoadError(const std::function<void()>& load, const std::string& name, const std::string& reason) {
    try {
        load();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_EQ(e.context(), name);
        EXPECT_EQ(std::string(e.what()), "failed to load FlatBuffer '" + name + "': " + reason);
    }
}

TEST(FlatBufferImporterTest, LoadsPlainAndCompressedFilesWithDerivedFieldsFilled) {
    test::TempDir dir;
    const Bytes buffer = serializeSemanticBuffer(test::sceneWithEveryShapeKind());
    writeBytes(dir / "scene.qvb", buffer);
    writeBytes(dir / "scene.qvb.zst", zstdOf(buffer));
    // The upper-case suffix must both select the importer and trigger decompression.
    writeBytes(dir / "scene.QVB.ZST", zstdOf(buffer));
    for (const char* name : {"scene.qvb", "scene.qvb.zst", "scene.QVB.ZST"}) {
        SCOPED_TRACE(name);
        const ImportResult r = loadChosen(dir / name);
        EXPECT_EQ(r.diagnostics.size(), 0u);
        // Rows: the root, then its children; the child at row 2 sits 100 along z.
        EXPECT_EQ(r.scene.nodes.at(1).path, "/world");
        EXPECT_THAT(r.scene.nodes.at(1).children, ElementsAre(2u, 3u));
        EXPECT_EQ(r.scene.nodes.at(2).path, "/world/Child_PV");
        // Element 14 is the z translation of a column-major 4x4 matrix.
        EXPECT_EQ(r.scene.nodes.at(2).worldTransform[14], 100);
        EXPECT_EQ(r.scene.nextNodeId, 1u);
        EXPECT_EQ(r.scene.nextLogVolId, 1u);
    }
}

TEST(FlatBufferImporterTest, FailuresBecomeQV0100WithTheNameAsContext) {
    test::TempDir dir;
    const Bytes buffer = serializeSemanticBuffer(test::sceneWithEveryShapeKind());
    // Compressed bytes under a plain name are verified as they are.
    const auto plainName = dir / "packed.qvb";
    writeBytes(plainName, zstdOf(buffer));
    expectLoadError([&] { (void)FlatBufferImporter{}.load(plainName); }, plainName.string(), kInvalid);
    const auto missing = dir / "absent.qvb";
    expectLoadError([&] { (void)FlatBufferImporter{}.load(missing); }, missing.string(),
                    "failed to open file: " + missing.string());
    // The reverse case: plain bytes under a zstd name reach the decompressor, whose own message
    // becomes the reason.
    const auto notZstd = dir / "raw.qvb.zst";
    writeBytes(notZstd, buffer);
    expectLoadError([&] { (void)FlatBufferImporter{}.load(notZstd); }, notZstd.string(),
                    "zstd decompress failed: Unknown frame descriptor");
}

TEST(FlatBufferImporterTest, LoadsBytesDecompressingOnlyForAZstName) {
    const Bytes buffer = serializeSemanticBuffer(test::sceneWithEveryShapeKind());
    // No such file exists; the name serves for its suffix and for error texts.
    const ImportResult r = FlatBufferImporter::loadBytes("<memory>.qvb", buffer.data(), buffer.size());
    EXPECT_EQ(r.scene.nodes.at(3).path, "/world/Other_PV");

    const Bytes packed = zstdOf(buffer);
    EXPECT_EQ(FlatBufferImporter::loadBytes("<memory>.qvb.zst", packed.data(), packed.size()).scene.nodes.size(), 3u);
    expectLoadError([&] { (void)FlatBufferImporter::loadBytes("<memory>.qvb", packed.data(), packed.size()); },
                    "<memory>.qvb", kInvalid);
    // The first third of a valid buffer must fail verification, not load as a smaller scene.
    expectLoadError([&] { (void)FlatBufferImporter::loadBytes("<memory>.qvb", buffer.data(), buffer.size() / 3); },
                    "<memory>.qvb", kInvalid);
}

}  // namespace
}  // namespace quarvel::ir
