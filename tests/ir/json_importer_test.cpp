/*
 * Loads scene documents through the JSON importer, plain and zstd-compressed, and checks both the
 * resulting scene and the wording of each failure. Files are written into a temporary directory;
 * the success tests then go through the registry's choice, while the failure tests call
 * JsonImporter directly. Failures surface as an Error with code QV0100 whose message starts with
 * the path and ends with the cause. The last test writes a scene out and reads it back, which ties
 * the importer to semanticSceneToJson and writeTextFile.
 */
#include "ir/file_writing.hpp"
#include "ir/importer_registry.hpp"
#include "ir/json_importer.hpp"
#include "ir/semantic_json.hpp"
#include "ir/zstd_codec.hpp"
#include "support/zstd_frames.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quarvel::ir {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds no paths, world transforms or nextNodeId, so whatever the tests read of these was filled
// in by the load. The parent and child links agree with each other, and a logVolId without a
// matching logVols record is accepted without a diagnostic.
const std::string kNestedDoc =
    R"({"content":{"rootId":1,"nodes":[{"id":1,"name":"world","logVolId":1,"children":[2]},)"
    R"({"id":2,"name":"inner","logVolId":1,"parentId":1,"locTrl":[0,0,100]}],"logVols":[],"shapes":[],"materials":[]}})";

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives the frame back as a string so that writeBytes can take plain and compressed content alike;
// 3 is the compression level.
std::string zstdOf(const std::string& text) {
    const auto packed = compressZstd(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 3);
    return std::string(packed.begin(), packed.end());
}

// Picks the importer by file name as a caller of the registry would, so the choice is tested along
// with the load. The explicit throw makes a missing importer a readable failure instead of a null
// dereference. The result is returned by value and outlives the local list.
ImportResult loadChosen(const std::filesystem::path& path) {
    const ImporterList importers = defaultImporters();
    const ISemanticImporter* importer = chooseImporter(importers, path, "");
    if (importer == nullptr) throw std::logic_error("no importer for " + path.string());
    return importer->load(path);
}

TEST(JsonImporterTest, LoadsPlainAndCompressedWithDerivedFieldsFilled) {
    test::TempDir dir;
    writeBytes(dir / "scene.json", kNestedDoc);
    writeBytes(dir / "scene.json.zst", zstdOf(kNestedDoc));
    writeBytes(dir / "scene.JSON.ZST", zstdOf(kNestedDoc));
    for (const char* name : {"scene.json", "scene.json.zst", "scene.JSON.ZST"}) {
        SCOPED_TRACE(name);
        const ImportResult r = loadChosen(dir / name);
        EXPECT_EQ(r.diagnostics.size(), 0u);
        const auto& inner = r.scene.nodes.at(2);
        EXPECT_EQ(inner.path, "/world/inner");
        // Element 14 is the z translation of a column-major matrix. The root has no offset, so the
        // inner node's own 100 is also its world position.
        EXPECT_EQ(inner.worldTransform[14], 100);
        EXPECT_EQ(r.scene.nodes.at(1).path, "/world");
        // The document gives no nextNodeId, and the loaded scene holds 1 rather than a number past
        // the highest id, 2.
        EXPECT_EQ(r.scene.nextNodeId, 1u);
    }
}

// One broken input and the cause expected for it. The content is a std::string because compressed
// frames can contain zero bytes, which would cut a C string short.
struct LoadFailureCase {
    const char* name;
    const char* fileName;
    std::string bytes;  // file content; absent file when `missing`
    bool missing;
    const char* reason;  // the text after "failed to load JSON '{path}': "
};
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

class JsonImporterFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(JsonImporterFailureTest, FailsWithQV0100AndThePath) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto path = dir / c.fileName;
    if (!c.missing) writeBytes(path, c.bytes);
    try {
        (void)JsonImporter{}.load(path);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below isn't entered. An exception of a type other than Error escapes and fails the test
        // as well.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_EQ(e.context(), path.string());
        const std::string prefix = "failed to load JSON '" + path.string() + "': ";
        EXPECT_THAT(e.what(), StartsWith(prefix));
        // The prefix is cut off before the search, so a reason can't be found by accident in the
        // path.
        EXPECT_THAT(std::string(e.what()).substr(prefix.size()), HasSubstr(c.reason));
    }
}

// 1e300 is valid JSON but far beyond 64 bits. It must be refused, because converting such a double
// to an integer is undefined behaviour in C++.
const std::string kIdTooLarge =
    R"({"content":{"rootId":1,"nodes":[{"id":1e300,"name":"n","logVolId":1}],"logVols":[],"shapes":[],"materials":[]}})";

// A 1 MiB root name above a chain of 100 nodes: 100 MiB of paths from a 1 MiB file.
std::string pathBomb() {
    std::string chain;
    // Doubled braces are fmt's way of writing literal ones. Nodes 2 to 100 each list the next id,
    // and node 101, added below, ends the chain. Each path repeats the names of all its ancestors,
    // so the long root name is copied into every one.
    for (int id = 2; id <= 100; ++id) chain += fmt::format(R"(,{{"id":{},"name":"c","logVolId":1,"children":[{}]}})", id, id + 1);
    return R"({"content":{"rootId":1,"nodes":[{"id":1,"logVolId":1,"name":")" + std::string(1 << 20, 'x') +
           R"(","children":[2]})" + chain + R"(,{"id":101,"name":"c","logVolId":1}],"logVols":[],"shapes":[],)"
           R"("materials":[]}})";
}

// A frame header declaring 8 GiB of content over a 10-byte raw block.
std::string frameDeclaringEightGiB() {
    // 8 shifted by 30 is 8589934592, the size quoted in the expected message. The ULL suffix is
    // needed because the value doesn't fit a 32-bit int.
    const auto frame = test::frameDeclaring(8ULL << 30);
    return std::string(frame.begin(), frame.end());
}

// "Truncated" keeps 40 characters, which ends right after the first node's id. The .json.Zst name
// is read as plain text, so its compressed bytes fail in the JSON parser, whereas .JSON.ZST loads
// in the test above. "DeepNesting" ends in the same error as "NotAnObject": the 200000 brackets
// parse, and the outermost value is then refused for being an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonImporterFailureTest,
    ::testing::Values(
        LoadFailureCase{"Missing", "absent.json", "", true, "failed to open file: "},
        LoadFailureCase{"Comment", "c.json", "// note\n" + kNestedDoc, false, "parse_error"},
        LoadFailureCase{"TwoValues", "two.json", kNestedDoc + " {}", false, "parse_error"},
        LoadFailureCase{"Empty", "empty.json", "", false, "parse_error"},
        LoadFailureCase{"Truncated", "t.json", kNestedDoc.substr(0, 40), false, "parse_error"},
        LoadFailureCase{"PlainTextUnderZst", "p.json.zst", kNestedDoc, false,
                        "zstd decompress failed: Unknown frame descriptor"},
        LoadFailureCase{"ZstFrameClaimingTooMuch", "z.json.zst", frameDeclaringEightGiB(), false,
                        "zstd frame declares 8589934592 bytes; at most 4294967296 fit this form"},
        LoadFailureCase{"MixedCaseZstIsNotDecompressed", "m.json.Zst", zstdOf(kNestedDoc), false, "parse_error"},
        LoadFailureCase{"IdOutOfRange", "big.json", kIdTooLarge, false, "type_error.302"},
        LoadFailureCase{"NotAnObject", "arr.json", "[1,2,3]", false, "type_error.304"},
        LoadFailureCase{"PathsFarBeyondTheFileSize", "bomb.json", pathBomb(), false, "node paths need more than"},
        // Hostile nesting must end in an error, not a stack overflow.
        LoadFailureCase{"DeepNesting", "deep.json", std::string(200000, '[') + std::string(200000, ']'), false,
                        "type_error.304"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonImporterTest, MissingFileMessageCarriesThePathTwice) {
    test::TempDir dir;
    const auto path = dir / "absent.json";
    try {
        (void)JsonImporter{}.load(path);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The outer wrapper and the inner open error each name the path. Comparing the whole text
        // also pins that nothing follows, such as a reason from the operating system.
        EXPECT_EQ(std::string(e.what()),
                  "failed to load JSON '" + path.string() + "': failed to open file: " + path.string());
    }
}

// A fault deep in a real scene of 600 KB names the record (its list, position and id), the key, and
// where the record begins in the text; the second one lies past the reader's first two pieces.
TEST(JsonImporterTest, AFaultInALargeSceneSaysWhereItLies) {
    // Nothing checks that the file opened; if it didn't, the text is empty and the first search
    // below stops the test.
    std::ifstream in(std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "protodune_hd_v8.json");
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::TempDir dir;
    // Each call overwrites the same file and returns the error text. "no error" matches none of
    // the expected endings, so a load that succeeds fails the comparison.
    const auto failureOf = [&](const std::string& text) {
        writeBytes(dir / "scene.json", text);
        try {
            (void)JsonImporter{}.load(dir / "scene.json");
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Where the record holding `at` begins: its opening `start`, the last one before `at`.
    const auto recordStart = [](const std::string& text, std::size_t at, const char* start) {
        // The search runs backwards from the given position. The scene is a single line, so the
        // column is the byte offset plus one: offset 0 is column 1.
        const std::size_t found = text.rfind(start, at);
        EXPECT_NE(found, std::string::npos);
        return fmt::format("; the record begins at line 1, column {} (byte offset {})", found + 1, found);
    };

    std::string missingKey = original;
    const std::size_t volume = missingKey.find(R"("id":150,"materialId":)");
    ASSERT_NE(volume, std::string::npos);
    const std::size_t key = volume + std::string(R"("id":150,)").size();
    // Erases from the key through the comma after its value, so the record stays valid JSON and
    // lacks just this key. Text ahead of the key doesn't move, which leaves the start of the
    // record where it was.
    missingKey.erase(key, missingKey.find(',', key) + 1 - key);
    EXPECT_THAT(failureOf(missingKey),
                EndsWith("[json.exception.out_of_range.403] key 'materialId' not found; in logVols[149] (id 150), key "
                         "'materialId'" + recordStart(missingKey, volume, R"({"id":150,)")));

    std::string numberAsText = original;
    const std::string dz = R"("dz":32.1752875153268)";
    const std::size_t shape = numberAsText.find(dz);
    ASSERT_NE(shape, std::string::npos);
    // 2 shifted by 18 is 524288 bytes, or 512 KiB. The assertion keeps the fault beyond that point
    // should the scene file ever change.
    ASSERT_GT(shape, 2u << 18);
    // The digits stay and just the quotes are added, so the type is the sole thing wrong with the
    // value.
    numberAsText.replace(shape, dz.size(), R"("dz":"32.1752875153268")");
    EXPECT_THAT(failureOf(numberAsText),
                EndsWith("[json.exception.type_error.302] type must be number, but is string; in shapes[4] (id 5), key "
                         "'dz'" + recordStart(numberAsText, shape, "{")));
}

TEST(JsonImporterTest, WrittenDocumentLoadsBackIntoTheSameScene) {
    test::TempDir dir;
    const auto original = test::sceneWithEveryShapeKind();
    for (const char* name : {"every.json", "every.json.zst"}) {
        SCOPED_TRACE(name);
        // The same call serves both names. The importer rejects plain text under .json.zst, so the
        // second round passes only if writeTextFile compresses according to the name.
        writeTextFile(dir / name, semanticSceneToJson(original).dump());
        const ImportResult back = loadChosen(dir / name);
        test::expectSameRecords(original, back.scene);
        EXPECT_EQ(back.scene.nodes.at(2).path, "/world/Child_PV");
    }
}

}  // namespace
}  // namespace quarvel::ir
