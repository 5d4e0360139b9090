/*
 * Exercises the small TOML document that names a project's configuration and geometry. It checks
 * the exact text written, that names survive writing and reading back, and that reading gives no
 * manifest unless both names are present and stay inside the project.
 */
#include "viewer/project_manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarvel::viewer {
namespace {

TEST(ProjectManifest, WritesTheHeaderAndTheProjectTable) {
    EXPECT_EQ(ProjectManifest::toToml({"main.toml", "detector.json"}),
              "# Project manifest \xE2\x80\x94 names the entry config and geometry so this\n"
              "# archive builds on open. See ProjectManifest.\n"
              "[project]\n"
              "config = 'main.toml'\n"
              "geometry = 'detector.json'\n");
}

TEST(ProjectManifest, ReadsBackWhatItWrites) {
    // Each name strains the quoting. "it's.lua" cannot stand in a single-quoted TOML string, so
    // the writer has to switch style for it; the others hold double quotes, UTF-8 bytes and a tab.
    for (const ProjectManifest& manifest :
         {ProjectManifest{"main.toml", "detector.json"}, ProjectManifest{"it's.lua", "geo \"x\".json"},
          ProjectManifest{"cfg/\xC3\xA9t\xC3\xA9.toml", "a\tb.qvb"}}) {
        const auto read = ProjectManifest::fromToml(ProjectManifest::toToml(manifest));
        ASSERT_TRUE(read) << manifest.config;
        EXPECT_EQ(read->config, manifest.config);
        EXPECT_EQ(read->geometry, manifest.geometry);
    }
}

TEST(ProjectManifest, ReadsOnlyDocumentsThatNameBothFilesInsideTheProject) {
    // Extra keys, other tables and inline tables are accepted. An absent, non-string or empty
    // name, a "project" that is not a table, and text that does not parse each give no manifest.
    // In the backslash case the TOML literal string keeps its backslashes as they are, so they
    // have to be treated as separators for the ".." to be noticed.
    const struct {
        const char* text;
        std::optional<std::string> config;  // the geometry is "g.json" whenever a manifest is read
    } cases[] = {
        {"[project]\nconfig = 'c.toml'\ngeometry = 'g.json'\nextra = 1\n[other]\nx = 2\n", "c.toml"},
        {"project = { config = \"c.lua\", geometry = \"g.json\" }\n", "c.lua"},
        {"[project]\nconfig = 'c.toml'\n", std::nullopt},
        {"[project]\nconfig = 'c.toml'\ngeometry = 7\n", std::nullopt},
        {"[project]\nconfig = ''\ngeometry = 'g.json'\n", std::nullopt},
        {"project = 'c.toml'\n", std::nullopt},
        {"[project\nconfig = ", std::nullopt},
        {"", std::nullopt},
        // Names that would reach outside the project's folder.
        {"[project]\nconfig = '../c.toml'\ngeometry = 'g.json'\n", std::nullopt},
        {"[project]\nconfig = '/etc/c.toml'\ngeometry = 'g.json'\n", std::nullopt},
        {"[project]\nconfig = 'C:c.toml'\ngeometry = 'g.json'\n", std::nullopt},
        {"[project]\nconfig = 'a\\\\..\\\\..\\\\c.toml'\ngeometry = 'g.json'\n", std::nullopt},
        {"[project]\nconfig = 'c.toml'\ngeometry = 'data/../../g.json'\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto manifest = ProjectManifest::fromToml(c.text);
        // ASSERT ends the test on a mismatch, so below this line the expected name has a value
        // whenever the manifest has one.
        ASSERT_EQ(manifest.has_value(), c.config.has_value()) << c.text;
        if (manifest) {
            EXPECT_EQ(manifest->config, *c.config);
            EXPECT_EQ(manifest->geometry, "g.json");
        }
    }
    // A key of very many parts would exhaust the parser's stack.
    std::string deep = "a";
    // Builds a dotted key of 100001 parts; such input must give no manifest instead of crashing
    // the process.
    for (int i = 0; i < 100000; ++i) deep += ".a";
    EXPECT_FALSE(ProjectManifest::fromToml(deep + " = 1\n"));
}

}  // namespace
}  // namespace quarvel::viewer
