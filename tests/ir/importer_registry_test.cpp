/*
 * Checks which importer the registry picks for a path and an optional format name. The default
 * list is pinned first, then a parameter table runs chooseImporter over names and extensions, and
 * further tests cover content sniffing of XML files and the two lookup helpers directly. The
 * lookups return raw pointers into a list that owns the importers, so each test keeps its list in
 * a local while it uses the result. A null pointer means that no importer was chosen.
 */
#include "ir/importer_registry.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quarvel::ir {
namespace {

// Turns a null result into "(none)", so the table can state "no importer" as an ordinary expected
// string and a failed comparison prints readable text.
std::string nameOf(const ISemanticImporter* importer) {
    return importer == nullptr ? "(none)" : std::string(importer->name());
}

TEST(ImporterRegistryTest, DefaultListIsSyntheticJsonFlatbuffer) {
    const ImporterList importers = defaultImporters();
    ASSERT_EQ(importers.size(), 3u);
    EXPECT_EQ(importers[0]->name(), "synthetic");
    // With no extension to claim, this importer can't be reached through a file name; it has to be
    // asked for by its format name.
    EXPECT_TRUE(importers[0]->extensions().empty());
    EXPECT_EQ(importers[1]->name(), "json");
    EXPECT_EQ(importers[1]->extensions(), (std::vector<std::string>{"json", "json.zst"}));
    EXPECT_EQ(importers[2]->name(), "flatbuffer");
    EXPECT_EQ(importers[2]->extensions(), (std::vector<std::string>{"qvb", "qvb.zst"}));
    // Each call builds its own objects.
    EXPECT_NE(defaultImporters()[1].get(), importers[1].get());
}

struct ChoiceCase {
    const char* path;
    const char* format;
    const char* expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints a failing case with it;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << "'" << c.path << "' format '" << c.format << "'"; }

class ImporterChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ImporterChoiceTest, Chooses) {
    const ImporterList importers = defaultImporters();
    EXPECT_EQ(nameOf(chooseImporter(importers, GetParam().path, GetParam().format)), GetParam().expected);
}

// The paths needn't exist, since extensions and names are judged on the text alone. A dot in a
// directory name (dir.v2) doesn't count, the last suffix decides (scene.json.qvb is flatbuffer),
// .zst counts only together with a known suffix before it, and a bare ".json" is a file name
// without an extension.
INSTANTIATE_TEST_SUITE_P(
    Table, ImporterChoiceTest,
    ::testing::Values(ChoiceCase{"scene.json", "", "json"}, ChoiceCase{"dir.v2/scene.JSON", "", "json"},
                      ChoiceCase{"scene.json.zst", "", "json"}, ChoiceCase{"scene.JSON.ZST", "", "json"},
                      ChoiceCase{"scene.json.Zst", "", "json"}, ChoiceCase{"scene.txt.json", "", "json"},
                      ChoiceCase{"a.b.json", "", "json"}, ChoiceCase{"scene.qvb", "", "flatbuffer"},
                      ChoiceCase{"scene.QVB.zst", "", "flatbuffer"}, ChoiceCase{"scene.json.qvb", "", "flatbuffer"},
                      ChoiceCase{"scene.json", "flatbuffer", "flatbuffer"},
                      // Names decide alone and compare exactly.
                      ChoiceCase{"missing/anything.bin", "synthetic", "synthetic"},
                      ChoiceCase{"scene.bin", "json", "json"}, ChoiceCase{"scene.json", "JSON", "(none)"},
                      ChoiceCase{"scene.json", "gdml", "(none)"}, ChoiceCase{"scene.json", "flat", "(none)"},
                      // Nothing claims these.
                      ChoiceCase{"scene", "", "(none)"}, ChoiceCase{"scene.", "", "(none)"},
                      ChoiceCase{".json", "", "(none)"}, ChoiceCase{"scene.zst", "", "(none)"},
                      ChoiceCase{"scene.txt.zst", "", "(none)"}, ChoiceCase{"scene.jsonx", "", "(none)"},
                      ChoiceCase{"no-such-dir/model.xml", "", "(none)"}));

// A stand-in for the detector-description importer, which this system does not build.
class CompactXmlImporter final : public ISemanticImporter {
public:
    std::string_view name() const override { return "dd4hep"; }
    // Claims no extension, so when the tests below get this importer for an .xml path, the file's
    // content must have led to it.
    std::vector<std::string> extensions() const override { return {}; }
    ImportResult load(const std::filesystem::path&) const override { return {}; }
};

TEST(ImporterChoiceTest, XmlIsSniffedForTheCompactHeaderInItsFirst512Bytes) {
    test::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed on. Binary mode keeps the byte offsets exact on every
        // platform.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    const auto compact = write("model.xml", "<?xml version=\"1.0\"?>\n<lccdd>\n</lccdd>\n");
    // "<lccdd" has 6 characters: after 506 spaces it ends at byte 512, the last one looked at.
    // With 507 spaces, in the next file, its final letter is byte 513 and the header is missed.
    const auto atEdge = write("edge.XML", std::string(506, ' ') + "<lccdd");
    const auto late = write("late.xml", std::string(507, ' ') + "<lccdd");
    // The extension may be in capitals, as edge.XML shows, but the element name may not: XML names
    // are case-sensitive.
    const auto capitals = write("caps.xml", "<LCCDD>");
    const auto other = write("other.xml", "<gdml/>");

    const ImporterList plain = defaultImporters();
    EXPECT_EQ(chooseImporter(plain, compact, ""), nullptr);  // recognised, but no such importer here

    ImporterList withXml = defaultImporters();
    withXml.push_back(std::make_unique<CompactXmlImporter>());
    EXPECT_EQ(nameOf(chooseImporter(withXml, compact, "")), "dd4hep");
    EXPECT_EQ(nameOf(chooseImporter(withXml, atEdge, "")), "dd4hep");
    EXPECT_EQ(chooseImporter(withXml, late, ""), nullptr);
    EXPECT_EQ(chooseImporter(withXml, capitals, ""), nullptr);
    EXPECT_EQ(chooseImporter(withXml, other, ""), nullptr);
    EXPECT_EQ(chooseImporter(withXml, dir / "missing.xml", ""), nullptr);
    // A missing file and a directory with an .xml name both have no content to sniff. The choice
    // must then come back null rather than throw.
    std::filesystem::create_directory(dir / "folder.xml");
    EXPECT_EQ(chooseImporter(withXml, dir / "folder.xml", ""), nullptr);
}

TEST(ImporterChoiceTest, ExtensionMatchIgnoresAsciiCaseOnly) {
    const ImporterList importers = defaultImporters();
    EXPECT_EQ(nameOf(findImporterByExtension(importers, "JsOn.ZsT")), "json");
    // The helper takes the extension without its leading dot, so ".json" matches nothing.
    EXPECT_EQ(findImporterByExtension(importers, ".json"), nullptr);
    EXPECT_EQ(findImporterByExtension(importers, ""), nullptr);
    EXPECT_EQ(findImporterByName(importers, ""), nullptr);
}

}  // namespace
}  // namespace quarvel::ir
