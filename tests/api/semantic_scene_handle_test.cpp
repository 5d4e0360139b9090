/*
 * Exercises the SemanticScene handle from outside: reading a scene from a path, from memory or
 * from the synthetic source, writing it back, and refusing work that cannot be done. A handle
 * obtained from SemanticScene::read goes through write or toQvb and is read again, and such round
 * trips are compared by four counts rather than by content. Refusals are caught as Error values,
 * whose code, message and context are then checked together. Two parameterised suites, one for
 * reading and one for writing, share a single row type. Tests that put files on disk do so in a
 * temporary directory of their own.
 */
#include "api/handle_access.hpp"
#include "api/api_test_support.hpp"
#include "ir/json_importer.hpp"
#include "ir/zstd_codec.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quarvel {
namespace {

using test::caughtError;
using test::expectError;

const std::filesystem::path kLht = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_lht.json";

// The defaulted operator== compares all four members, so one EXPECT_EQ covers a scene. Equal
// counts do not prove equal names or shapes.
struct Counts {
    std::size_t nodes, logVols, shapes, materials;
    friend bool operator==(const Counts&, const Counts&) = default;
};

Counts countsOf(const SemanticScene& s) {
    return {s.nodeCount(), s.logVolCount(), s.shapeCount(), s.materialCount()};
}

TEST(SemanticSceneHandleTest, EmptyHandleAnswersZeroAndRefusesWork) {
    const SemanticScene empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(countsOf(empty), (Counts{0, 0, 0, 0}));
    const test::TempDir dir;
    // expectError takes the error, then the expected code, message and context. For an empty
    // handle the context is the operation asked for, even though write was also given a path.
    expectError(caughtError([&] { empty.write(dir / "out.json"); }), "QV0800",
                "the semantic scene handle refers to nothing", "SemanticScene::write");
    expectError(caughtError([&] { (void)empty.toQvb(); }), "QV0800", "the semantic scene handle refers to nothing",
                "SemanticScene::toQvb");
    // The refusal has to come before the output is opened, or a failed write would leave a file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
}

TEST(SemanticSceneHandleTest, ReadsRealSceneAndRoundTripsThroughEveryWriter) {
    const auto [scene, diags] = SemanticScene::read(kLht);
    ASSERT_TRUE(scene.valid());
    // The material count is taken from the scene just read, so the next check pins only 80 nodes,
    // 19 logVols and 28 shapes. The materials count becomes a real check further down, where each
    // reread scene must match the first.
    const Counts expected{80, 19, 28, countsOf(scene).materials};
    EXPECT_EQ(countsOf(scene), expected);

    const std::vector<std::byte> qvb = scene.toQvb();
    // A FlatBuffers buffer starts with a 4-byte root offset, followed by its 4-byte file
    // identifier, which is why the tag is read at offset 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(qvb.data()) + 4, 4), "QVS8");  // never compressed
    EXPECT_EQ(countsOf(SemanticScene::read(qvb).scene), expected);

    const test::TempDir dir;
    // The upper-case letters in two of the names show that extensions are matched without regard
    // to case, for writing and for reading.
    for (const char* name : {"s.json", "s.JSON.zst", "s.qvb", "s.qvb.ZST"}) {
        SCOPED_TRACE(name);
        scene.write(dir / name);
        EXPECT_EQ(countsOf(SemanticScene::read(dir / name).scene), expected);
    }
    // An explicit name wins over the extension.
    scene.write(dir / "binary.json", {"qvb"});
    // The binary form goes by "qvb" when written and by "flatbuffer" when read. Without the
    // explicit name, the .json ending would choose the JSON importer for binary data.
    EXPECT_EQ(countsOf(SemanticScene::read(dir / "binary.json", {"flatbuffer"}).scene), expected);
}

TEST(SemanticSceneHandleTest, SyntheticFormatIgnoresThePath) {
    const auto result = SemanticScene::read("/no/such/dir/file.unknown", {"synthetic"});
    EXPECT_TRUE(result.scene.valid());
    EXPECT_EQ(result.scene.nodeCount(), 1u);
}

// path doubles as the expected error context, and an empty format leaves the choice to the
// extension of path.
struct RefusalCase {
    const char* name;
    const char* path;
    const char* format;
    const char* code;
    const char* message;
};

class SemanticReadRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SemanticReadRefusalTest, NamesTheFormatOrTheWholePath) {
    const RefusalCase& c = GetParam();
    // Nothing creates the files named in the table, so expecting QV0101 means that the importer
    // must be chosen before the absence of the file is noticed.
    expectError(caughtError([&] { (void)SemanticScene::read(c.path, {c.format}); }), c.code, c.message, c.path);
}

// The last argument names each test after its row, so name has to be unique within the table and
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SemanticReadRefusalTest,
    ::testing::Values(
        // "qvb" is listed by formats() as an exporter, but no importer has that name.
        RefusalCase{"ExporterName", "scene.qvb", "qvb", "QV0101", "no importer named 'qvb' in this build; see formats()"},
        RefusalCase{"NameCaseMatters", "scene.json", "JSON", "QV0101",
                    "no importer named 'JSON' in this build; see formats()"},
        // Without a format name the message says what is read, and what to do with anything else.
        RefusalCase{"UnclaimedExtension", "some/dir/scene.gdml", "", "QV0101",
                    "no importer claims the extension of 'some/dir/scene.gdml'; scenes are read from the semantic "
                    "scene document or its binary form (.json, .json.zst, .qvb or .qvb.zst); convert other geometry "
                    "descriptions (GDML, ROOT, ...) to the document first"},
        RefusalCase{"EmptyPath", "", "", "QV0101",
                    "no importer claims the extension of ''; scenes are read from the semantic scene document or its "
                    "binary form (.json, .json.zst, .qvb or .qvb.zst); convert other geometry descriptions (GDML, "
                    "ROOT, ...) to the document first"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticSceneHandleTest, CompactXmlIsRefusedAsSuch) {
    const test::TempDir dir;
    test::writeText(dir / "compact.xml", "<?xml version=\"1.0\"?>\n<lccdd>\n</lccdd>\n");
    test::writeText(dir / "other.xml", "<?xml version=\"1.0\"?>\n<gdml>\n</gdml>\n");
    // Both files end in .xml and fail with the same code, so only the content can tell them apart:
    // the lccdd root element gets a message of its own, while gdml gets the general advice to
    // convert.
    const auto messageOf = [&](const char* name) {
        const Error e = caughtError([&] { (void)SemanticScene::read(dir / name); });
        EXPECT_EQ(e.code(), "QV0101");
        return std::string(e.what());
    };
    const std::string compact = messageOf("compact.xml");
    EXPECT_TRUE(compact.starts_with("no importer claims the extension of '" + (dir / "compact.xml").string() + "'"));
    EXPECT_TRUE(compact.ends_with("; this file is detector-description compact XML, which is recognised but not read"))
        << compact;
    EXPECT_TRUE(messageOf("other.xml").ends_with("to the document first"));
}

class SemanticWriteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SemanticWriteRefusalTest, NamesTheFormatOrTheWholePath) {
    const RefusalCase& c = GetParam();
    // The synthetic scene needs no input file. It must be a valid handle, because an empty one
    // would be refused with QV0800 whatever the format.
    const SemanticScene scene = SemanticScene::read("", {"synthetic"}).scene;
    expectError(caughtError([&] { scene.write(c.path, {c.format}); }), c.code, c.message, c.path);
}

// "flatbuffer" and "synthetic" name importers only, so they are refused although both paths end in
// an extension that can be written.
INSTANTIATE_TEST_SUITE_P(
    Table, SemanticWriteRefusalTest,
    ::testing::Values(
        RefusalCase{"ImporterName", "out.qvb", "flatbuffer", "QV0600",
                    "no exporter named 'flatbuffer' in this build; see formats()"},
        RefusalCase{"Synthetic", "out.json", "synthetic", "QV0600",
                    "no exporter named 'synthetic' in this build; see formats()"},
        RefusalCase{"UnclaimedExtension", "out/dir/scene.txt", "", "QV0600",
                    "no exporter claims the extension of 'out/dir/scene.txt'; the extensions written are .json, "
                    ".json.zst, .qvb or .qvb.zst"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticSceneHandleTest, BadBytesFailWithTheMemorySourceName) {
    // toQvb returns std::byte, while the inputs below are vectors of std::uint8_t; the memcpy
    // changes the element type and keeps the bytes.
    const auto qvb = SemanticScene::read("", {"synthetic"}).scene.toQvb();
    std::vector<std::uint8_t> plain(qvb.size());
    std::memcpy(plain.data(), qvb.data(), qvb.size());
    // Four kinds of unreadable input: a complete scene that is compressed, the first half of a
    // good one, 64 equal bytes, and nothing at all. The empty vector may have a null data pointer,
    // so its length has to be judged before its content.
    const std::vector<std::vector<std::uint8_t>> inputs{
        ir::compressZstd(plain.data(), plain.size(), 3),  // only a ".zst" name would decompress
        std::vector<std::uint8_t>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 2)),
        std::vector<std::uint8_t>(64, 0xAB),
        {},
    };
    for (const auto& input : inputs) {
        const Error e = caughtError([&] { (void)SemanticScene::read(test::asBytes(input)); });
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_EQ(e.context(), "<memory>.qvb");
    }
}

TEST(SemanticSceneHandleTest, ImporterErrorPassesUnchanged) {
    const test::TempDir dir;
    test::writeText(dir / "broken.json", "{ \"nodes\": [");
    // Loading the file directly gives the reference error, so the test does not depend on the
    // wording of the JSON parser.
    const Error direct = caughtError([&] { (void)ir::JsonImporter{}.load(dir / "broken.json"); });
    const Error viaHandle = caughtError([&] { (void)SemanticScene::read(dir / "broken.json"); });
    expectError(viaHandle, direct.code(), direct.what(), direct.context());
}

TEST(SemanticSceneHandleTest, WriteFailuresBecomeOutputErrorsForThePath) {
    // The next line dereferences begin(), so this scene must have at least one node.
    ir::semantic::Scene scene = test::sceneWithEveryShapeKind();
    scene.nodes.begin()->second.name = "bad \xff name";  // not UTF-8: the JSON writer refuses it
    const SemanticScene handle = makeSemanticScene(std::move(scene));
    const test::TempDir dir;
    // The first path fails on the content, the second has parent folders that do not exist and
    // that write does not create. Both must end as the same kind of error.
    for (const auto& path : {dir / "names.json", dir / "missing" / "dir" / "s.qvb"}) {
        const Error e = caughtError([&] { handle.write(path); });
        EXPECT_EQ(e.code(), "QV0600") << e.what();
        EXPECT_EQ(e.context(), path.string());
    }
}

TEST(SemanticSceneHandleTest, FormatsListsEachNameOnceInOneStorage) {
    const auto formats = SemanticScene::formats();
    EXPECT_EQ(std::vector<std::string_view>(formats.begin(), formats.end()),
              (std::vector<std::string_view>{"synthetic", "json", "flatbuffer", "qvb"}));
    // Equal data pointers show that a second call views the same storage instead of building a new
    // list.
    EXPECT_EQ(SemanticScene::formats().data(), formats.data());
}

TEST(SemanticSceneHandleTest, CopiesShareOneImmutableScene) {
    const SemanticScene a = SemanticScene::read(kLht).scene;
    const SemanticScene b = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(sameImplementation(a, b));
    // Equal addresses, not merely equal content: copying a handle does not copy the scene behind
    // it.
    EXPECT_EQ(&requireSemanticScene(a, "test"), &requireSemanticScene(b, "test"));
    // The second argument of requireSemanticScene names the operation and comes back as the
    // context of the error.
    expectError(caughtError([] { (void)requireSemanticScene(SemanticScene{}, "build"); }), "QV0800",
                "the semantic scene handle refers to nothing", "build");
}

}  // namespace
}  // namespace quarvel
