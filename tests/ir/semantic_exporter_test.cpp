/*
 * Exercises the way from a scene to a file and back. An exporter is picked from the path or an
 * explicit format name and writes JSON or the binary buffer, plain or zstd-compressed; the result
 * is then read as raw bytes or through an importer. writeChosen and loadChosen wrap the two
 * lookups, while fileBytes and unzstd let tests compare content without an importer. One table
 * covers the choice alone and another the failures, which must arrive as an Error with code QV0600
 * and the path.
 */
#include "ir/exporter_span.hpp"
#include "ir/importer_registry.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/semantic_exporter.hpp"
#include "ir/semantic_json.hpp"
#include "ir/zstd_codec.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

using namespace semantic;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps line feeds as they are on every platform. A file that cannot be opened gives
// an empty result and no error, so a missing file shows up as a content mismatch.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string fileText(const std::filesystem::path& path) {
    const Bytes b = fileBytes(path);
    return std::string(b.begin(), b.end());
}

Bytes unzstd(const Bytes& bytes) {
    const InflatedBytes content = decompressZstd(bytes.data(), bytes.size());
    return Bytes(content.begin(), content.end());
}

ImportResult loadChosen(const std::filesystem::path& path) {
    const ImporterList importers = defaultImporters();
    const ISemanticImporter* importer = chooseImporter(importers, path, "");
    if (importer == nullptr) throw std::logic_error("no importer for " + path.string());
    return importer->load(path);
}

// An empty format leaves the choice to the path's extension; any other value must be an exporter's
// name and overrides the path.
void writeChosen(const Scene& scene, const std::filesystem::path& path, std::string_view format = "") {
    // The list owns the exporters through smart pointers and the lookup returns a plain one, so
    // the list must stay alive until write is done.
    const SemanticExporterList exporters = semanticExporters();
    const ISemanticExporter* exporter = findSemanticExporter(exporterSpan(exporters), path, format);
    // std::logic_error is not an Error, so the failure tests cannot mistake a path that no
    // exporter claims for a failed write.
    if (exporter == nullptr) throw std::logic_error("no exporter for " + path.string());
    exporter->write(scene, path);
}

struct ChoiceCase {
    const char* path;
    const char* format;
    const char* expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << "'" << c.path << "' format '" << c.format << "'"; }

class SemanticExporterChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SemanticExporterChoiceTest, Chooses) {
    const SemanticExporterList exporters = semanticExporters();
    const ISemanticExporter* chosen = findSemanticExporter(exporterSpan(exporters), GetParam().path, GetParam().format);
    EXPECT_EQ(chosen == nullptr ? "(none)" : std::string(chosen->name()), GetParam().expected);
}

// Extensions match without regard to case and may have two parts, as in scene.JSON.ZST. A final
// .zst counts only behind a known extension, so scene.txt.zst finds nothing. An unknown format
// name does not fall back to the path: scene.json with format JSON gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, SemanticExporterChoiceTest,
    ::testing::Values(ChoiceCase{"scene.json", "", "json"}, ChoiceCase{"scene.qvb", "", "qvb"},
                      ChoiceCase{"scene.qvb.zst", "", "qvb"}, ChoiceCase{"scene.JSON.ZST", "", "json"},
                      ChoiceCase{"scene.json.Zst", "", "json"}, ChoiceCase{"a.b.json", "", "json"},
                      ChoiceCase{"dir.qvb/scene.QVB", "", "qvb"},
                      // Names decide alone and compare exactly.
                      ChoiceCase{"scene.qvb", "json", "json"}, ChoiceCase{"scene.json", "qvb", "qvb"},
                      ChoiceCase{"scene.json", "JSON", "(none)"}, ChoiceCase{"scene.json", "flatbuffer", "(none)"},
                      // Nothing claims these.
                      ChoiceCase{"scene.zst", "", "(none)"}, ChoiceCase{"scene.txt.zst", "", "(none)"},
                      ChoiceCase{"scene", "", "(none)"}, ChoiceCase{"scene.", "", "(none)"},
                      ChoiceCase{"scene.glb", "", "(none)"}));

TEST(SemanticExporterTest, ListIsJsonThenQvbBuiltAnew) {
    const SemanticExporterList exporters = semanticExporters();
    ASSERT_EQ(exporters.size(), 2u);
    EXPECT_EQ(exporters[0]->name(), "json");
    EXPECT_EQ(exporters[0]->extensions(), (std::vector<std::string>{"json", "json.zst"}));
    EXPECT_EQ(exporters[1]->name(), "qvb");
    EXPECT_EQ(exporters[1]->extensions(), (std::vector<std::string>{"qvb", "qvb.zst"}));
    // The first list is still alive here, so its exporter's address cannot be reused, and unequal
    // pointers prove that a new object was made.
    EXPECT_NE(semanticExporters()[0].get(), exporters[0].get());
}

TEST(SemanticExporterTest, JsonIsCompactWithOneLineFeedExceptInsideZstd) {
    test::TempDir dir;
    const Scene scene = test::sceneWithEveryShapeKind();
    const std::string document = semanticSceneToJson(scene).dump();
    writeChosen(scene, dir / "scene.json");
    writeChosen(scene, dir / "scene.json.zst");
    writeChosen(scene, dir / "mixed.json.Zst");  // chosen by extension, but not a zstd suffix
    writeChosen(scene, dir / "named.qvb", "json");
    EXPECT_EQ(fileText(dir / "scene.json"), document + "\n");
    const Bytes unpacked = unzstd(fileBytes(dir / "scene.json.zst"));
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), document);
    EXPECT_EQ(fileText(dir / "mixed.json.Zst"), document + "\n");
    EXPECT_EQ(fileText(dir / "named.qvb"), document + "\n");
    // The other two files are left out because their names do not match their content: both hold
    // plain JSON, one under .json.Zst and one under .qvb.
    for (const char* name : {"scene.json", "scene.json.zst"}) {
        SCOPED_TRACE(name);
        test::expectSameRecords(scene, loadChosen(dir / name).scene);
    }
}

TEST(SemanticExporterTest, BinaryFilesHoldTheBufferAndReadBack) {
    test::TempDir dir;
    const Scene scene = test::sceneWithEveryShapeKind();
    // The same scene gives the same bytes each time, so this separate call yields what the files
    // must hold. The compressed file is compared after unpacking, which does not tie the test to
    // particular compressed bytes.
    const Bytes buffer = serializeSemanticBuffer(scene);
    writeChosen(scene, dir / "scene.qvb");
    writeChosen(scene, dir / "scene.qvb.zst");
    EXPECT_EQ(fileBytes(dir / "scene.qvb"), buffer);
    EXPECT_EQ(unzstd(fileBytes(dir / "scene.qvb.zst")), buffer);
    for (const char* name : {"scene.qvb", "scene.qvb.zst"}) {
        SCOPED_TRACE(name);
        const ImportResult back = loadChosen(dir / name);
        EXPECT_EQ(back.scene.nodes.size(), 3u);
        EXPECT_EQ(back.scene.nodes.at(2).path, "/world/Child_PV");
    }
}

// A write that fails, and the text expected after "failed to write {what} '{path}': ".
struct WriteFailureCase {
    const char* name;
    const char* fileName;  // inside the test directory
    // Applied to the scene before the write; noChange serves the cases where the path alone causes
    // the failure.
    std::function<void(Scene&)> change;
    // The label used in the message, which need not be the exporter's name: qvb reports
    // FlatBuffer.
    const char* what;
    std::string reason;
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

// "{path}" in an expected text stands for the path written to.
std::string withPath(std::string text, const std::string& path) {
    // Only the first placeholder is replaced, and 6 is its length. Text without one comes back
    // unchanged.
    if (const auto at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path);
    return text;
}

class SemanticExporterFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(SemanticExporterFailureTest, FailsWithQV0600AndThePath) {
    const auto& c = GetParam();
    test::TempDir dir;
    Scene scene = test::sceneWithEveryShapeKind();
    c.change(scene);
    const auto path = dir / c.fileName;
    try {
        writeChosen(scene, path);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0600");
        EXPECT_EQ(e.context(), path.string());
        const std::string prefix = std::string("failed to write ") + c.what + " '" + path.string() + "': ";
        EXPECT_THAT(e.what(), StartsWith(prefix));
        // The prefix check does not end the test. If the message is shorter than the prefix,
        // substr throws std::out_of_range and the test fails through that.
        EXPECT_THAT(std::string(e.what()).substr(prefix.size()), HasSubstr(withPath(c.reason, path.string())));
    }
    // A name with a slash points into a directory that was not made, where no file could exist
    // anyway, so the check matters for refused scenes.
    if (std::string(c.fileName).find('/') == std::string::npos) {
        EXPECT_FALSE(std::filesystem::exists(path)) << "a refused scene leaves no file";
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void noChange(Scene&) {}

// Messages name a record by its id but locate it by a JSON pointer with array positions from 0, so
// node 2 is found at nodes/1. Element 14 of localTransform is the third number of the translation
// and shows up as locTrl/2; a colour's g is color/1. The byte 0xff cannot occur in UTF-8, so the
// JSON library refuses to print that name, with error 316.
INSTANTIATE_TEST_SUITE_P(
    Table, SemanticExporterFailureTest,
    ::testing::Values(
        WriteFailureCase{"JsonInMissingDir", "out/x.json", noChange, "JSON", "failed to open file for writing: {path}"},
        WriteFailureCase{"JsonZstInMissingDir", "out/x.json.zst", noChange, "JSON",
                         "failed to open file for writing: {path}"},
        WriteFailureCase{"QvbInMissingDir", "out/x.qvb", noChange, "FlatBuffer",
                         "failed to open file for writing: {path}"},
        WriteFailureCase{"QvbZstInMissingDir", "out/x.qvb.zst", noChange, "FlatBuffer",
                         "failed to open file for writing: {path}"},
        WriteFailureCase{"InvalidUtf8", "x.json", [](Scene& s) { s.nodes.at(7).name = "bad\xff"; }, "JSON",
                         "[json.exception.type_error.316]"},
        WriteFailureCase{"SceneTheBinaryFormRefuses", "x.qvb", [](Scene& s) { s.nodes.at(2).logVolId = 77; },
                         "FlatBuffer", "node logvol 77 missing from logvol remap"},
        // JSON has no NaN or infinity; printing null would lose the value silently.
        WriteFailureCase{"NaNShapeField", "x.json",
                         [](Scene& s) { std::get<Box>(s.shapes.at(30).params).dx = kNaN; }, "JSON",
                         "non-finite number nan in shape 30 at /content/shapes/0/dx"},
        WriteFailureCase{"InfiniteTranslation", "x.json.zst",
                         [](Scene& s) { s.nodes.at(2).localTransform[14] = kInf; }, "JSON",
                         "non-finite number inf in node 2 at /content/nodes/1/locTrl/2"},
        WriteFailureCase{"InfiniteColour", "x.json", [](Scene& s) { s.materials.at(4).color->g = -kInf; }, "JSON",
                         "non-finite number -inf in material 4 at /content/materials/0/color/1"},
        WriteFailureCase{"NaNDensity", "x.json", [](Scene& s) { s.materials.at(2).density = kNaN; }, "JSON",
                         "non-finite number nan in material 2 at /content/materials/1/density"},
        WriteFailureCase{"NaNDaughterRotation", "x.json",
                         [](Scene& s) { s.logVols.at(9).daughters.at(1).transform[0] = kNaN; }, "JSON",
                         "non-finite number nan in logical volume 9 at /content/logVols/0/daughters/1/locRot/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticExporterTest, BinaryFormKeepsNonFiniteNumbers) {
    test::TempDir dir;
    Scene scene = test::sceneWithEveryShapeKind();
    // The JSON form refuses this very change, as the table above shows.
    std::get<Box>(scene.shapes.at(30).params).dx = kNaN;
    writeChosen(scene, dir / "nan.qvb");
    const ImportResult back = loadChosen(dir / "nan.qvb");
    // NaN is unequal to itself, so an equality check would fail even when the value was kept.
    EXPECT_TRUE(std::isnan(std::get<Box>(back.scene.shapes.at(30).params).dx));
}

}  // namespace
}  // namespace quarvel::ir
