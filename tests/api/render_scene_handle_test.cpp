#include "api/handle_access.hpp"
#include "api/api_test_support.hpp"
#include "ir/zstd_codec.hpp"
#include "support/render_scene_builder.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace quarvel {
namespace {

using test::caughtError;
using test::expectError;

// Root, one child binding a cube (12 triangles) and a mesh of 7 indices (2 whole triangles).
RenderScene smallScene(std::string childName = "child") {
    test::RenderSceneBuilder b;
    const auto material = b.material("steel");
    const auto cube = b.cube("cube");
    // The seventh index starts a third triangle that never completes: 7 / 3 gives 2 whole
    // triangles, and the leftover must not be counted.
    const auto ragged = b.mesh("ragged", {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}},
                               {0, 1, 2, 0, 2, 1, 0});
    const auto root = b.node("world", std::nullopt);
    b.node(std::move(childName), root, {1, 2, 3}, {{cube, material}, {ragged, material}});
    // Moves the scene out of the builder, which must not be used after this.
    return makeRenderScene(std::move(b.scene()));
}

// Gathers the four counts so that one comparison covers them all and a failure shows them
// together.
struct Counts {
    std::size_t nodes, meshes, materials, triangles;
    friend bool operator==(const Counts&, const Counts&) = default;
};

Counts countsOf(const RenderScene& s) { return {s.nodeCount(), s.meshCount(), s.materialCount(), s.triangleCount()}; }

// Asking for counts is allowed on an empty handle, but producing output is not. The context is
// then the method's name, even for write, which was given a path.
TEST(RenderSceneHandleTest, EmptyHandleAnswersZeroAndRefusesWork) {
    const RenderScene empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(countsOf(empty), (Counts{0, 0, 0, 0}));
    const test::TempDir dir;
    expectError(caughtError([&] { empty.write(dir / "out.qvr"); }), "QV0800",
                "the render scene handle refers to nothing", "RenderScene::write");
    expectError(caughtError([&] { (void)empty.toQvr(); }), "QV0800", "the render scene handle refers to nothing",
                "RenderScene::toQvr");
}

TEST(RenderSceneHandleTest, CountsSumWholeTrianglesPerMesh) {
    // The cube has 36 indices, so 36 / 3 = 12 triangles, plus 2 from the ragged mesh. Both meshes
    // share the one material.
    EXPECT_EQ(countsOf(smallScene()), (Counts{2, 2, 1, 14}));
}

// An empty format leaves the choice to the extension; compressed is what the written bytes must
// turn out to be.
struct NativeCase {
    const char* fileName;
    const char* format;
    bool compressed;
};

class RenderNativeWriteTest : public ::testing::TestWithParam<NativeCase> {};

TEST_P(RenderNativeWriteTest, WritesTheBinaryFormAndReadsItBack) {
    const NativeCase& c = GetParam();
    const test::TempDir dir;
    const auto path = dir / c.fileName;
    const RenderScene scene = smallScene();
    scene.write(path, {}, {c.format});
    const std::vector<std::uint8_t> bytes = test::fileBytes(path);
    EXPECT_EQ(test::isZstdFrame(bytes), c.compressed);
    if (!c.compressed) {
        // The marker follows the first four bytes. In a compressed file it lies inside the frame,
        // so it can be looked for in plain files only.
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "QVR8");
    }
    // read gets no format name, so the rows with "a.glb" also show that native bytes load under
    // another extension, and that a final ".zst" still means compressed.
    EXPECT_EQ(countsOf(RenderScene::read(path)), countsOf(scene));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderNativeWriteTest,
    ::testing::Values(NativeCase{"a.qvr", "", false}, NativeCase{"a.QVR", "", false},
                      NativeCase{"a.qvr.zst", "", true}, NativeCase{"A.QVR.ZST", "", true},
                      NativeCase{"a.Qvr.zst", "", true},
                      // Chosen without regard to case, compressed only for ".zst" or ".ZST": both
                      // write and read treat this name as plain.
                      NativeCase{"a.qvr.Zst", "", false},
                      // The explicit name wins over any extension.
                      NativeCase{"a.glb", "qvr", false}, NativeCase{"a.glb.zst", "qvr", true}));

// messageStart ends in an open quote; the test appends either the format name or the path,
// whichever was at fault.
struct WriteRefusalCase {
    const char* name;
    const char* fileName;
    const char* format;
    const char* messageStart;
};

class RenderWriteRefusalTest : public ::testing::TestWithParam<WriteRefusalCase> {};

TEST_P(RenderWriteRefusalTest, NamesTheFormatOrTheWholePath) {
    const WriteRefusalCase& c = GetParam();
    const test::TempDir dir;
    const auto path = dir / c.fileName;
    // A given format is blamed by name, as in "no exporter named 'fbx' in this build; see
    // formats()". With an empty format the extension decides, so the message shows the whole path
    // and lists what can be written.
    const std::string message =
        std::string(c.messageStart) +
        (*c.format != 0 ? c.format + std::string("' in this build; see formats()")
                        : path.string() + "'; the extensions written are .qvr, .qvr.zst, .glb, .gltf or .obj");
    expectError(caughtError([&] { smallScene().write(path, {}, {c.format}); }), "QV0600", message, path.string());
    // The refusal must come before the file is opened, or an empty one would stay behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderWriteRefusalTest,
    ::testing::Values(WriteRefusalCase{"NativeNameCaseMatters", "a.glb", "QVR", "no exporter named '"},
                      WriteRefusalCase{"UnknownName", "a.glb", "fbx", "no exporter named '"},
                      WriteRefusalCase{"ZstWithoutQvrStem", "a.glb.zst", "", "no exporter claims the extension of '"},
                      // A name starting with its only dot has no extension.
                      WriteRefusalCase{"DotFile", ".qvr", "", "no exporter claims the extension of '"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderSceneHandleTest, ExportersReadTheOutputView) {
    const test::TempDir dir;
    const RenderScene scene = smallScene();
    const Config tuned = Config::parse("[export.obj]\nunit_scale = 1.0\n").config;
    // One file name in separate folders: the OBJ file names its material library after itself.
    const auto written = [&](const char* folder, const char* name, const OutputConfig& output, const char* format) {
        // write does not create folders, so this has to come first.
        std::filesystem::create_directory(dir / folder);
        scene.write(dir / folder / name, output, {format});
        return test::fileBytes(dir / folder / name);
    };
    const auto byDefault = written("default", "s.obj", {}, "");
    // A parsed empty document must mean the same as a default OutputConfig.
    EXPECT_EQ(written("plain", "s.obj", Config::parse("").config.output(), ""), byDefault);
    const auto tunedBytes = written("tuned", "s.obj", tuned.output(), "");
    // The bytes must differ, or the equality below would not show that the setting reached the
    // exporter.
    EXPECT_NE(tunedBytes, byDefault);
    // The extension names no exporter, so the format does. The stem stays "s" to keep the material
    // library's name, which is part of the text, the same.
    EXPECT_EQ(written("chosen", "s.bin", tuned.output(), "obj"), tunedBytes);

    for (const char* name : {"s.glb", "s.GLTF"}) {
        scene.write(dir / name);
        EXPECT_GT(std::filesystem::file_size(dir / name), 0u) << name;
    }
}

TEST(RenderSceneHandleTest, WriteFailuresBecomeOutputErrorsForThePath) {
    const test::TempDir dir;
    // The space after \xff also ends the escape, which would otherwise take in any hex digits that
    // follow.
    const RenderScene badNames = smallScene("bad \xff name");  // not UTF-8: the JSON writer refuses it
    const RenderScene good = smallScene();
    // The first case fails while the content is being formed, the others because their folder does
    // not exist; native, compressed and exporter paths must all report alike.
    const std::vector<std::pair<const RenderScene*, std::filesystem::path>> cases{
        {&badNames, dir / "names.gltf"},
        {&good, dir / "missing" / "a.qvr"},
        {&good, dir / "missing" / "a.qvr.zst"},
        {&good, dir / "missing" / "a.glb"},
    };
    for (const auto& [scene, path] : cases) {
        // The init-captures turn the structured bindings into ordinary variables, since not every
        // compiler lets a lambda capture bindings directly.
        const Error e = caughtError([&scene = scene, &path = path] { scene->write(path); });
        EXPECT_EQ(e.code(), "QV0600") << e.what();
        EXPECT_EQ(e.context(), path.string());
    }
}

TEST(RenderSceneHandleTest, BytesRoundTripUncompressed) {
    const RenderScene scene = smallScene();
    const std::vector<std::byte> qvr = scene.toQvr();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(qvr.data()) + 4, 4), "QVR8");
    EXPECT_EQ(countsOf(RenderScene::read(qvr)), countsOf(scene));
}

TEST(RenderSceneHandleTest, UnreadableInputFailsAsInputError) {
    const test::TempDir dir;
    const std::vector<std::byte> qvr = smallScene().toQvr();
    // Copied to uint8_t, the element type of the other byte lists in this test.
    std::vector<std::uint8_t> plain(qvr.size());
    std::memcpy(plain.data(), qvr.data(), qvr.size());
    const std::vector<std::uint8_t> packed = ir::compressZstd(plain.data(), plain.size(), 3);

    // Bytes in memory are never decompressed.
    for (const auto& bytes : {packed, std::vector<std::uint8_t>(11, 0), std::vector<std::uint8_t>{}}) {
        const Error e = caughtError([&] { (void)RenderScene::read(test::asBytes(bytes)); });
        EXPECT_EQ(e.code(), "QV0100");
        // Bytes have no path, so a fixed name takes its place in the error.
        EXPECT_EQ(e.context(), "<memory>.qvr");
    }

    // A frame header declaring 3 GiB: more than any render buffer, refused before inflating.
    const std::vector<std::uint8_t> bomb{0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0x01, 0, 0};
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"packed.qvr", packed},             // compressed bytes under a plain name
        {"truncated.qvr.zst", std::vector<std::uint8_t>(packed.begin(), packed.end() - 3)},
        {"bomb.qvr.zst", bomb},
        {"text.qvr", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        // Built from a pair of iterators, the string keeps zero bytes; from a plain pointer it
        // would stop at the first one.
        test::writeText(path, std::string(bytes.begin(), bytes.end()));
        const Error e = caughtError([&] { (void)RenderScene::read(path); });
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_EQ(e.context(), path.string());
        // The message names the file, compressed or not.
        EXPECT_THAT(e.what(), ::testing::StartsWith("failed to load render scene '" + path.string() + "': "));
        if (name.starts_with("bomb")) {
            // 3 GiB is 3 x 1,073,741,824 = 3,221,225,472 bytes. Seeing the declared size in the
            // message shows that the header was enough to refuse the file.
            EXPECT_THAT(e.what(), ::testing::EndsWith(": zstd frame declares 3221225472 bytes; at most 2147483646 fit this form"));
        }
    }
    EXPECT_EQ(caughtError([&] { (void)RenderScene::read(dir / "missing.qvr"); }).code(), "QV0100");

    // The counterpart to "packed.qvr": the same bytes load once the name ends in ".zst", so it was
    // the name that made them unreadable.
    test::writeText(dir / "ok.qvr.zst", std::string(packed.begin(), packed.end()));
    EXPECT_EQ(RenderScene::read(dir / "ok.qvr.zst").nodeCount(), 2u);
}

TEST(RenderSceneHandleTest, FormatsAreNativeThenExporters) {
    const auto formats = RenderScene::formats();
    // These are format names, not extensions: ".glb" can be written but has no entry of its own.
    // Copying into a vector gives EXPECT_EQ something it can compare.
    EXPECT_EQ(std::vector<std::string_view>(formats.begin(), formats.end()),
              (std::vector<std::string_view>{"qvr", "gltf", "obj"}));
    // The same address from a second call shows that the list is not rebuilt, so a view taken
    // earlier still points at it.
    EXPECT_EQ(RenderScene::formats().data(), formats.data());
}

}  // namespace
}  // namespace quarvel
