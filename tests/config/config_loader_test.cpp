/*
 * Tests the configuration loader from include paths up to the finished config: finding and merging
 * included TOML files, reading values into the model, and reporting what was dropped or wrong.
 * Text comes from a string, a file or in-memory files, a Fetcher supplies the bytes of each
 * include, and the outcome is a config with its diagnostics. Tests of the merge alone use the
 * local helper resolved, which stops at the merged table; the others run the complete load.
 * describe turns each diagnostic into a line of severity, code, message and context, so that a
 * test pins wording and order together.
 */
#include "config/config_includes.hpp"
#include "config/config_loader.hpp"
#include "config/toml_key_depth.hpp"
#include "config_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace quarvel::config {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using test::describe;
using test::MemoryFiles;

// Parent folders are created first because a stream does not create them. The temporary stream is
// closed at the end of its statement, so the file is complete on return, and binary mode keeps
// line ends and therefore byte counts as given.
void writeText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The values of `key` in each table of the root array `name`, in order.
std::vector<std::string> arrayKeys(const toml::table& root, std::string_view name, std::string_view key) {
    std::vector<std::string> out;
    // get_as gives null when the name is absent or is not an array, and the result is then empty.
    if (const auto* array = root.get_as<toml::array>(name)) {
        // Each element must be a table that has the key, since both pointers are dereferenced
        // unchecked. A "?" in the result stands for a value that is not a string.
        for (const auto& element : *array) out.push_back(element.as_table()->get(key)->value_or(std::string("?")));
    }
    return out;
}

// Runs only the include step: parses the root, merges its includes into it and returns the table,
// without reading it into a config. Messages collect in the caller's list.
toml::table resolved(std::string_view rootText, const MemoryFiles& files, DiagnosticList& diagnostics,
                     std::string_view rootPath = "/cfg/main.toml") {
    auto root = toml::parse(rootText, rootPath);
    const Fetcher fetcher = files.fetcher();
    IncludeLoad load(rootPath, fetcher, diagnostics);
    // The set of open paths starts with the root itself, so an include that leads back to the root
    // is recognised as a cycle.
    resolveIncludes(root, rootPath, PathSet{std::string(rootPath)}, load);
    return root;
}

// The last three rows use the pseudo name of a text without a file. Its folder is whatever stands
// before the name: nothing for "<string>", so that "../x.toml" stays relative, and /base for
// "/base/<string>".
TEST(ConfigIncludesTest, ResolvesAgainstTheIncludingFile) {
    const struct {
        const char* including;
        const char* entry;
        const char* expected;
    } cases[] = {
        {"/cfg/main.toml", "common/base.toml", "/cfg/common/base.toml"},
        {"/cfg/main.toml", "../shared/x.toml", "/shared/x.toml"},
        {"/cfg/main.toml", "/etc/y.toml", "/etc/y.toml"},
        {"/cfg/main.toml", "./a//b/../c.toml", "/cfg/a/c.toml"},
        {"<string>", "x.toml", "x.toml"},
        {"<string>", "../x.toml", "../x.toml"},
        {"/base/<string>", "x.toml", "/base/x.toml"},
    };
    // resolveIncludePath only computes a path. It accepts absolute entries and ones that climb out
    // of the folder; refusing those is left to a later step, tested in
    // FilesStayInTheFolderOfTheConfiguration.
    for (const auto& c : cases) EXPECT_EQ(resolveIncludePath(c.including, c.entry).string(), c.expected) << c.entry;
}

TEST(ConfigIncludesTest, MergeOrderIncludedFilesWin) {
    MemoryFiles files;
    files.files["/cfg/a.toml"] = R"(
        hoist_orphans = true
        [[selection_rules]]
        keep_if = "a"
        [materials.steel]
        base_color = [0.1, 0.2, 0.3]
        [defaults.extras]
        tags = ["a"]
    )";
    // selection_rules is written here as an inline array and in a.toml with a table header; both
    // forms must be joined in the same way.
    files.files["/cfg/b.toml"] = R"(
        hoist_orphans = false
        deduplicate_shapes = false
        selection_rules = [{ keep_if = "b1" }, { keep_if = "b2" }]
        [[rules]]
        material = "b"
    )";
    DiagnosticList diagnostics;
    const auto root = resolved(R"(
        include = ["a.toml", "b.toml"]
        hoist_orphans = false
        [[selection_rules]]
        keep_if = "root"
        [[rules]]
        material = "root"
        [materials.steel]
        base_color = [0.4, 0.5, 0.6]
        metallic = 1.0
        [materials.include]
        roughness = 0.1
        [defaults.extras]
        tags = ["root"]
        include = "kept"
    )",
                               files, diagnostics);
    // Every value the merge drops is named where it stands, with the value that wins.
    const auto dropped = [](std::string_view key, std::string_view lost, std::string_view kept,
                            std::string_view keptAt, std::string_view lostAt) {
        // The place of the winning value goes into the message, while the place of the dropped
        // value becomes the context after the @.
        return fmt::format("W QV0005 '{}': {} is ignored for {} at {} (a value of an included file wins over the "
                           "including file's, and an earlier include's over a later one's) @ {}",
                           key, lost, kept, keptAt, lostAt);
    };
    // The first warning arises when b.toml meets a.toml, the other three when the root is merged
    // last, in the order of their keys. Positions count from the raw string: its first line is
    // empty and each line is indented by 8, so the value after "hoist_orphans = " (16 characters)
    // in a.toml stands at 2:25.
    EXPECT_THAT(describe(diagnostics),
                ElementsAre(dropped("hoist_orphans", "the boolean false", "the boolean true", "/cfg/a.toml:2:25",
                                    "/cfg/b.toml:2:25"),
                            dropped("defaults.extras.tags", "an array of 1 element", "an array of 1 element",
                                    "/cfg/a.toml:8:16", "/cfg/main.toml:14:16"),
                            dropped("hoist_orphans", "the boolean false", "the boolean true", "/cfg/a.toml:2:25",
                                    "/cfg/main.toml:3:25"),
                            dropped("materials.steel.base_color", "an array of 3 elements", "an array of 3 elements",
                                    "/cfg/a.toml:6:22", "/cfg/main.toml:9:22")));
    // The directive is used up by the merge; left in place, it would later be reported as an
    // unknown key.
    EXPECT_FALSE(root.contains("include"));
    EXPECT_EQ(root["hoist_orphans"].value<bool>(), true);  // first include wins over b and the root
    EXPECT_EQ(root["deduplicate_shapes"].value<bool>(), false);
    // Arrays of tables are joined instead of replaced: included files first in the order listed,
    // then the including file.
    EXPECT_THAT(arrayKeys(root, "selection_rules", "keep_if"), ElementsAre("a", "b1", "b2", "root"));
    EXPECT_THAT(arrayKeys(root, "rules", "material"), ElementsAre("b", "root"));
    // Any other array is one value: the included colour wins whole instead of growing to 6 numbers.
    EXPECT_EQ(root.at_path("materials.steel.base_color").as_array()->size(), 3u);
    EXPECT_EQ(root.at_path("materials.steel.base_color[0]").value<double>(), 0.1);
    // Tables merge key by key, so metallic from the root survives although base_color in the same
    // table was lost to a.toml.
    EXPECT_EQ(root.at_path("materials.steel.metallic").value<double>(), 1.0);
    EXPECT_EQ(root.at_path("defaults.extras.tags").as_array()->size(), 1u);
    EXPECT_EQ(root.at_path("defaults.extras.tags[0]").value<std::string>(), "a");
    // Only the root key is the include directive; deeper keys of that name are data.
    EXPECT_EQ(root.at_path("materials.include.roughness").value<double>(), 0.1);
    EXPECT_EQ(root.at_path("defaults.extras.include").value<std::string>(), "kept");
}

TEST(ConfigIncludesTest, EqualValuesMergeWithoutWarning) {
    MemoryFiles files;
    files.files["/cfg/a.toml"] = "hoist_orphans = true\n[export.glb]\nunit_scale = 0.001\nbake_unit_scale = true";
    DiagnosticList diagnostics;
    // hoist_orphans and unit_scale are equal on both sides and pass silently. bake_unit_scale is
    // the integer 1 here and the boolean true in a.toml, and values of different types count as
    // different, so only this key is reported.
    const auto root = resolved("include = 'a.toml'\nhoist_orphans = true\n[export.glb]\nunit_scale = 0.001\n"
                               "bake_unit_scale = 1",
                               files, diagnostics);
    EXPECT_THAT(describe(diagnostics),
                ElementsAre(StartsWith("W QV0005 'export.glb.bake_unit_scale': the integer 1 is ignored for the "
                                       "boolean true at /cfg/a.toml:4:19 (")));
}

TEST(ConfigIncludesTest, DiamondIsLoadedAndMergedOnce) {
    MemoryFiles files;
    files.files["/cfg/a.toml"] = "include = 'common/c.toml'\nselection_rules = [{ keep_if = 'a' }]";
    // By the time b.toml asks for c.toml and a.toml, both are already merged, so neither is added
    // again.
    files.files["/cfg/b.toml"] = "include = ['common/c.toml', 'a.toml']\nselection_rules = [{ keep_if = 'b' }]";
    files.files["/cfg/common/c.toml"] = "include = []\nselection_rules = [{ keep_if = 'c' }]";
    DiagnosticList diagnostics;
    // The repeated 'a.toml' and the entry 3, which is not a string, are both passed over without a
    // message.
    const auto root = resolved("include = ['a.toml', 'b.toml', 'a.toml', 3]", files, diagnostics);
    EXPECT_THAT(describe(diagnostics), IsEmpty());
    // c comes first because a.toml includes it, and what a file includes goes before its own
    // rules. Merging the shared file twice would give a second "c" here.
    EXPECT_THAT(arrayKeys(root, "selection_rules", "keep_if"), ElementsAre("c", "a", "b"));
    EXPECT_THAT(*files.fetches, (std::map<std::string, int>{
                                    {"/cfg/a.toml", 1}, {"/cfg/b.toml", 1}, {"/cfg/common/c.toml", 1}}));
}

TEST(ConfigIncludesTest, CyclesAndMissingFilesAreReportedOnce) {
    MemoryFiles files;
    files.files["/cfg/self.toml"] = "include = 'self.toml'";
    files.files["/cfg/b.toml"] = "include = ['main.toml', 'gone.toml', 'good.toml']";
    files.files["/cfg/good.toml"] = "deduplicate_shapes = false";
    DiagnosticList diagnostics;
    const auto root =
        resolved("include = ['self.toml', 'b.toml', 'gone.toml', 'main.toml', 'sub/../gone.toml']", files, diagnostics);
    // Traced in order: self.toml includes itself, b.toml leads back to main.toml and then misses
    // gone.toml, and finally the root names main.toml itself. The cycle to main.toml appears twice
    // because two files ask for it. The root's own two requests for gone.toml, one of them spelled
    // through sub/.., add nothing.
    EXPECT_THAT(describe(diagnostics),
                ElementsAre("E QV0001 circular include detected: '/cfg/self.toml' @ <include>",
                            "E QV0001 circular include detected: '/cfg/main.toml' @ <include>",
                            "E QV0100 include not found: '/cfg/gone.toml' @ <include>",
                            "E QV0001 circular include detected: '/cfg/main.toml' @ <include>"));
    EXPECT_EQ(root["deduplicate_shapes"].value<bool>(), false);  // later entries still load
    // A miss is remembered for the length of one load, so three requests cost a single fetch.
    EXPECT_EQ((*files.fetches)["/cfg/gone.toml"], 1);
}

TEST(ConfigIncludesTest, FilesStayInTheFolderOfTheConfiguration) {
    MemoryFiles files;
    // The first entry climbs out of sub but stays below /cfg and is allowed; the second ends at
    // /c.toml. The limit is the folder of the root configuration, not that of the including file.
    files.files["/cfg/sub/a.toml"] = "include = ['../b.toml', '../../c.toml']";
    files.files["/cfg/b.toml"] = "hoist_orphans = true";
    files.files["/c.toml"] = "deduplicate_shapes = false";
    files.files["/etc/d.toml"] = "deduplicate_shapes = false";
    const auto result = parseConfigText("include = ['sub/a.toml', '/etc/d.toml', '../c.toml']", "/cfg/main.toml",
                                        files.fetcher());
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("E QV0001 include: '../../c.toml' resolves outside the config root @ <include>",
                            "E QV0001 include: absolute paths are not allowed ('/etc/d.toml') @ <include>",
                            "E QV0001 include: '../c.toml' resolves outside the config root @ <include>"));
    // The refused files do exist in the map, so their absence here shows that they are turned down
    // before the fetcher is asked.
    EXPECT_THAT(*files.fetches, (std::map<std::string, int>{{"/cfg/b.toml", 1}, {"/cfg/sub/a.toml", 1}}));

    // Text without a location has the working directory's name as its folder.
    const auto unrooted = loadConfigString("include = ['../x.toml', 'x.toml']", "<string>", "");
    EXPECT_THAT(describe(unrooted.diagnostics),
                ElementsAre("E QV0001 include: '../x.toml' resolves outside the config root @ <include>",
                            "E QV0100 include not found: 'x.toml' @ <include>"));

    // On disk a symbolic link counts by where it leads.
    quarvel::test::TempDir dir;
    writeText(dir / "outside.toml", "hoist_orphans = true");
    writeText(dir / "cfg/main.toml", "include = 'link.toml'");
    // By its spelling the link lies inside cfg, so a check of the path text alone would let it
    // through; its target lies one folder above.
    std::filesystem::create_symlink(dir / "outside.toml", dir / "cfg/link.toml");
    EXPECT_THAT(describe(loadConfigFile(dir / "cfg/main.toml").diagnostics),
                ElementsAre("E QV0001 include: 'link.toml' resolves outside the config root @ <include>"));
}

TEST(ConfigIncludesTest, EndlessSpellingsOfOneFileStopAtTheIncludeLimit) {
    // As a folder linked into itself serves one file under ever longer paths: every name is found.
    const std::string text = "include = ['a/x.toml', 'b/x.toml']";
    int fetches = 0;
    // The span points into text, which has to outlive the load. Any name is answered with the same
    // bytes.
    const Fetcher everywhere = [&](std::string_view) -> std::optional<std::span<const std::uint8_t>> {
        ++fetches;
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // The first entry of each file leads one folder deeper: /cfg/a/x.toml, /cfg/a/a/x.toml and so
    // on. No name ever repeats, so neither the cycle check nor the rule of loading a file once can
    // end this; the count of files has to.
    const auto result = parseConfigText(text, "/cfg/x.toml", everywhere);
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre(AllOf(StartsWith("E QV0001 more than 256 included files; '/cfg/a/a/"),
                                  EndsWith("/x.toml' is not loaded @ <include>"))));
    // The root is handed over as text and is not fetched, so the count covers included files
    // alone. One message reports the limit, and no later entry is fetched after it.
    EXPECT_EQ(fetches, static_cast<int>(kMaxIncludedFiles));
}

TEST(ConfigIncludesTest, IncludeOfTheWrongTypeIsKeptAndWarned) {
    MemoryFiles files;
    files.files["/cfg/a.toml"] = "include = 5\nhoist_orphans = true";
    const auto result = parseConfigText("include = 'a.toml'", "/cfg/main.toml", files.fetcher());
    // One warning only: had the leftover key reached the root, the model step would have added an
    // "unknown key" line, as it does in the direct case below.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 'include' must be a string or array of strings @ <include>"));
    EXPECT_TRUE(result.config.hoistOrphans);  // the included file's leftover key is not merged

    // Here the bad include stands in the root itself and stays there, so it is reported twice,
    // once by the include step and once as an unknown key. Warnings do not stop the load, so the
    // other value still counts.
    const auto direct = parseConfigText("include = 5\nhoist_orphans = true", "/cfg/main.toml", files.fetcher());
    EXPECT_THAT(describe(direct.diagnostics),
                ElementsAre("W QV0005 'include' must be a string or array of strings @ <include>",
                            "W QV0005 unknown key 'include' @ <top-level>"));
    EXPECT_TRUE(direct.config.hoistOrphans);
}

TEST(ConfigLoaderTest, ParseErrorsNameFileLineAndColumn) {
    auto result = loadConfigString("hoist_orphans = true\n\nx = = 1\n", "<string>", "");
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics.items()[0].code, "QV0001");
    EXPECT_EQ(result.diagnostics.items()[0].severity, Diagnostic::Severity::Error);
    // The second "=" is the fifth character of the third line.
    EXPECT_EQ(result.diagnostics.items()[0].context, "<string>:3:5");
    // The first line is valid TOML, yet nothing of a text that fails to parse reaches the config.
    EXPECT_FALSE(result.config.hoistOrphans);

    MemoryFiles files;
    files.files["/cfg/bad.toml"] = "[materials\nx = 1";
    files.files["/cfg/good.toml"] = "hoist_orphans = true";
    result = parseConfigText("include = ['bad.toml', 'good.toml']", "/cfg/main.toml", files.fetcher());
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics.items()[0].code, "QV0001");
    // "[materials" is 10 characters long, so the missing bracket is noticed at column 11.
    EXPECT_EQ(result.diagnostics.items()[0].context, "/cfg/bad.toml:1:11");
    EXPECT_FALSE(result.config.hoistOrphans);  // an error stops the load before the model
    // The broken file does not end the include step: the entry after it is still fetched.
    EXPECT_EQ((*files.fetches)["/cfg/good.toml"], 1);

    // Paths and the parser's description may hold control bytes (TOML escapes, quoted table names):
    // they are shown escaped.
    files.files["/cfg/x\x1b.toml"] = "[\"\\u001b\"]\n[\"\\u001b\"]";
    // The path is given with its length, 15, because it holds a zero byte: 9 characters, the zero
    // and 5 more. A plain C string would end at "/cfg/main", and the third entry would no longer
    // match the root as a cycle.
    result = parseConfigText(R"(include = ["x\u001b.toml", "gone\u0007.toml", "main\u0000.toml"])",
                             std::string_view("/cfg/main\0.toml", 15), files.fetcher());
    // The first file defines the same table twice, so the parser's own message contains the
    // control byte of the table name. The check wants the escaped form present and the raw byte
    // gone.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre(AllOf(StartsWith("E QV0001 "), HasSubstr("\\x1B"), Not(HasSubstr("\x1b")),
                                  EndsWith(" @ /cfg/x\\x1B.toml:2:1")),
                            "E QV0100 include not found: '/cfg/gone\\x07.toml' @ <include>",
                            "E QV0001 circular include detected: '/cfg/main\\x00.toml' @ <include>"));
}

TEST(ConfigLoaderTest, FileIncludesResolveAgainstEachIncludingFile) {
    quarvel::test::TempDir dir;
    writeText(dir / "cfg/main.toml", "include = 'common/base.toml'\n[materials.steel]\nmetallic = 1");
    writeText(dir / "cfg/common/base.toml", "include = '../shared.toml'\n[export.obj]\nunit_scale = 2");
    writeText(dir / "cfg/shared.toml", "hoist_orphans = 1\nmystery = 0");
    // The folder has to exist, because the system resolves "sub/.." only through a real directory.
    std::filesystem::create_directories(dir / "cfg/sub");
    const auto result = loadConfigFile(dir / "cfg/sub/../main.toml");
    // The warning for a key in shared.toml proves the chain: main.toml includes common/base.toml,
    // whose "../shared.toml" is resolved against common and not against the folder of main.toml.
    EXPECT_THAT(describe(result.diagnostics), ElementsAre("W QV0005 unknown key 'mystery' @ <top-level>"));
    // shared.toml holds the integer 1, which is accepted for a boolean without a warning.
    EXPECT_TRUE(result.config.hoistOrphans);
    // The integer 2 is likewise accepted where a floating-point number is kept.
    EXPECT_EQ(std::get<ObjExportEntry>(result.config.exports.at("obj")).unitScale, 2.0);
    ASSERT_EQ(result.config.materials.size(), 1u);

    // Text with a base directory resolves there; without one no include is found.
    const auto based = loadConfigString("include = 'common/base.toml'", "<string>", dir / "cfg");
    EXPECT_THAT(describe(based.diagnostics), ElementsAre("W QV0005 unknown key 'mystery' @ <top-level>"));
    EXPECT_TRUE(based.config.hoistOrphans);
    const auto unrooted = loadConfigString("include = 'x.toml'\nhoist_orphans = true", "<string>", "");
    EXPECT_THAT(describe(unrooted.diagnostics), ElementsAre("E QV0100 include not found: 'x.toml' @ <include>"));
    // The text itself sets hoist_orphans, but the missing include is an error, and so the value is
    // not taken over.
    EXPECT_FALSE(unrooted.config.hoistOrphans);
}

// A value of the wrong type is ignored as before, but said to be, naming the file it came from (also
// through an include), its line and column, the section and key, and the type expected.
TEST(ConfigLoaderTest, ValuesOfTheWrongTypeNameTheirFileAndPlace) {
    quarvel::test::TempDir dir;
    writeText(dir / "cfg/main.toml",
              "include = 'parts/rules.toml'\n"
              "[export.glb]\n"
              "unit_scale = \"0.001\"\n");
    writeText(dir / "cfg/parts/rules.toml",
              "[materials.steel]\n"
              "[[rules]]\n"
              "match = 5\n"
              "material = 'steel'\n"
              "[[rules]]\n"
              "match = true\n"
              "tessellation = { skip_geometry = true }\n"
              "[[selection_rules]]\n"
              "drop_if = { type = 'tag', key = 'k', value = 1 }\n");
    const auto result = loadConfigFile(dir / "cfg/main.toml");
    // Messages name the canonical path, so the expected text is built from it as well; the
    // temporary directory may itself be reached through a link.
    const std::string main = std::filesystem::canonical(dir / "cfg/main.toml").string();
    const std::string rules = (std::filesystem::path(main).parent_path() / "parts/rules.toml").string();
    const std::string everyNode = "rules: 'match' must be a string, an array of strings or a table, not ";
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 export.glb: 'unit_scale' must be a number, not the string '0.001'; the value is "
                            "ignored @ " + main + ":3:14",
                            "W QV0005 selection_rules: 'value' must be a string, not the integer 1; the value is "
                            "ignored @ " + rules + ":9:46",
                            "W QV0005 " + everyNode + "the integer 5; the value is ignored and the rule applies to "
                            "every node @ " + rules + ":3:9",
                            "W QV0005 " + everyNode + "the boolean true; the value is ignored and the rule applies to "
                            "every node @ " + rules + ":6:9"));
    // What the values do is unchanged: the defaults hold, and the rules apply to every node.
    EXPECT_FALSE(std::get<GltfExportEntry>(result.config.exports.at("glb")).unitScale);
    // A rule with an unusable match is kept, not dropped, so both remain and their order is
    // unchanged.
    ASSERT_EQ(result.config.rules.size(), 2u);
    EXPECT_FALSE(result.config.rules[0].match);
    EXPECT_FALSE(result.config.rules[1].match);
}

TEST(ConfigLoaderTest, UnreadableFileThrows) {
    quarvel::test::TempDir dir;
    // Not regular files: a device that never ends, a FIFO whose open would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    // Four ways to fail: no such file, a directory, an endless device and a FIFO without a writer.
    // A plain open and read would never return for the last two, so the kind of file has to be
    // checked first.
    for (const std::filesystem::path& path : {dir / "missing.toml", dir.path(), std::filesystem::path("/dev/zero"),
                                              dir / "fifo.toml"}) {
        try {
            loadConfigFile(path);
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), "QV0100");
            EXPECT_THAT(e.what(), StartsWith("could not read config file: "));
            // The context is the path as the caller gave it, not a canonical form.
            EXPECT_EQ(e.context(), path.string());
        }
    }
}

TEST(ConfigLoaderTest, FilesAreRefusedBySizeBeforeTheyAreRead) {
    quarvel::test::TempDir dir;
    // A gibibyte that takes no room on disk: were it read, the test would take seconds and 1 GiB.
    writeText(dir / "big.toml", "");
    // resize_file extends the empty file to 2^30 bytes without writing any data.
    std::filesystem::resize_file(dir / "big.toml", std::uintmax_t{1} << 30);
    writeText(dir / "main.toml", "include = 'big.toml'\nhoist_orphans = true");
    const std::string big = std::filesystem::canonical(dir / "big.toml").string();
    // For an include, the size is a diagnostic of the load; for the file asked for directly, as
    // below, it is an exception.
    EXPECT_THAT(describe(loadConfigFile(dir / "main.toml").diagnostics),
                ElementsAre("E QV0100 include '" + big + "' is not loaded: with its 1073741824 bytes the "
                            "configuration would have more than the 16777216 bytes it may have @ <include>"));
    try {
        loadConfigFile(dir / "big.toml");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_EQ(std::string(e.what()), "could not read config file: '" + big +
                                             "' is 1073741824 bytes, more than the 16777216 bytes a configuration "
                                             "may have");
    }

    // The files of one load count together: the second of two 9 MiB files is not loaded.
    MemoryFiles files;
    // One comment line of 1 + 9 * 1048576 = 9437185 bytes. Either file fits the limit of 16777216
    // alone, but two come to 18874370.
    files.files["/cfg/a.toml"] = "#" + std::string(9 << 20, 'a');
    files.files["/cfg/b.toml"] = "#" + std::string(9 << 20, 'b');
    const auto both = parseConfigText("include = ['a.toml', 'b.toml']", "/cfg/main.toml", files.fetcher());
    EXPECT_THAT(describe(both.diagnostics),
                ElementsAre("E QV0100 include '/cfg/b.toml' is not loaded: with its 9437185 bytes the configuration "
                            "would have more than the 16777216 bytes it may have @ <include>"));
}

TEST(ConfigLoaderTest, ValuesAndWarningsOfOneLoadAreBounded) {
    // A table header counts one; the limit holds for the file with everything it includes.
    std::string tables;
    // With the limit at 100000 this gives 50000 table headers, one on each line, so a line number
    // is also the count so far.
    for (std::size_t i = 0; i < kMaxConfigValues / 2; ++i) tables += fmt::format("[t{}]\n", i);
    MemoryFiles files;
    files.files["/cfg/half.toml"] = tables;
    const auto over = parseConfigText("include = 'half.toml'\n" + tables + "[last]", "/cfg/main.toml",
                                      files.fetcher());
    EXPECT_THAT(describe(over.diagnostics),
                ElementsAre("E QV0001 more than 100000 keys, tables and array elements in the configuration @ "
                            "/cfg/half.toml:49999:1"));  // the root was counted first
    const auto within = parseConfigText(tables, "/cfg/main.toml", files.fetcher());
    // Alone, the 50000 tables stay within the limit of values, but each is an unknown key. The
    // list ends after kMaxLoadWarnings, with one more entry for the rest.
    EXPECT_EQ(within.diagnostics.size(), kMaxLoadWarnings + 1);

    // Past kMaxLoadWarnings warnings one more counts the rest; errors are all kept.
    std::string keys = "materials.x = 1\n";
    // 150 unknown keys against room for 100 warnings leave 50 to be counted in the last line.
    for (int i = 0; i < 150; ++i) keys += fmt::format("k{} = {}\n", i, i);
    const auto lines = describe(parseConfigText(keys, "/cfg/main.toml", files.fetcher()).diagnostics);
    ASSERT_EQ(lines.size(), kMaxLoadWarnings + 2);
    // In byte order k10 and k100 come before k2: k0 is 1 key, those starting with k1 are 61, those
    // with k2, k3 and k4 are 11 each, which makes 95, and k5, k50, k51, k52 and k53 complete the
    // 100.
    EXPECT_EQ(lines[kMaxLoadWarnings - 1], "W QV0005 unknown key 'k53' @ <top-level>");  // in byte order
    // The error comes after the listed warnings and does not use up one of their places.
    EXPECT_EQ(lines[kMaxLoadWarnings], "E QV0001 materials.x must be a table, not a scalar @ ");
    EXPECT_EQ(lines.back(), "W QV0005 50 more warnings are not listed @ <top-level>");
}

TEST(ConfigLoaderTest, ThrowingEntriesReportEveryErrorAndKeepWarnings) {
    MemoryFiles files;
    files.files["/cfg/a.toml"] = "include = 'main.toml'";
    try {
        parseConfigTextOrThrow("include = ['gone.toml', 'a.toml']", "/cfg/main.toml", files.fetcher());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0100");
        // With several errors the message joins them all, each with its code, while the code and
        // context of the exception are those of the first.
        EXPECT_STREQ(e.what(),
                     "QV0100: include not found: '/cfg/gone.toml'; QV0001: circular include detected: "
                     "'/cfg/main.toml'");
        EXPECT_EQ(e.context(), "<include>");
        EXPECT_EQ(e.observed().size(), 2u);
    }
    try {
        loadConfigStringOrThrow("zz = 1\nmaterials.foo = 3", "<string>", "");
        ADD_FAILURE();
    } catch (const Error& e) {
        // A single error is given without its code in front, and the warning for zz is left out of
        // the message.
        EXPECT_STREQ(e.what(), "materials.foo must be a table, not a scalar");
        EXPECT_EQ(e.context(), "<string>");  // the error has no context of its own
        // observed() holds the warning for zz next to the error, so a caller who catches the
        // exception loses neither.
        EXPECT_EQ(e.observed().size(), 2u);
    }
    quarvel::test::TempDir dir;
    writeText(dir / "ok.toml", "zz = 1");
    // Warnings alone do not throw; they are returned with the config.
    const auto ok = loadConfigFileOrThrow(dir / "ok.toml");
    EXPECT_THAT(describe(ok.diagnostics), ElementsAre("W QV0005 unknown key 'zz' @ <top-level>"));
}

TEST(ConfigFetcherTest, FilesystemFetcherCachesAndKeepsBytesStable) {
    quarvel::test::TempDir dir;
    writeText(dir / "a.toml", "first");
    std::filesystem::create_directories(dir / "sub");
    const Fetcher fetch = ConfigLoader::filesystemFetcher();
    const auto view = fetch((dir / "a.toml").string());
    ASSERT_TRUE(view);
    const auto* data = view->data();

    writeText(dir / "a.toml", "second");
    const Fetcher copy = fetch;  // copies share the cache
    // Another spelling of the same file has to reach the same cache entry, through the copy of the
    // fetcher as well.
    const auto again = copy((dir / "sub/../a.toml").string());
    ASSERT_TRUE(again);
    // The same address means that nothing was read again, although the file now holds "second".
    // One load therefore sees one state of each file.
    EXPECT_EQ(again->data(), data);

    // Many later insertions rehash the cache; the first view must still hold its bytes.
    for (int i = 0; i < 200; ++i) {
        // File i holds i bytes, so the first one is empty and must still count as found.
        writeText(dir / fmt::format("f{}.toml", i), std::string(static_cast<std::size_t>(i), 'x'));
        ASSERT_TRUE(fetch((dir / fmt::format("f{}.toml", i)).string()));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data()), view->size()), "first");

    // A miss is not remembered: the file is tried again once it exists.
    EXPECT_FALSE(fetch((dir / "late.toml").string()));
    // A directory and a device are misses, not exceptions; the fetcher answers with an empty
    // optional.
    EXPECT_FALSE(fetch(dir.path().string()));
    EXPECT_FALSE(fetch("/dev/zero"));
    writeText(dir / "late.toml", "");
    const auto late = fetch((dir / "late.toml").string());
    ASSERT_TRUE(late);
    // An empty file gives an engaged optional with an empty span, which callers must tell apart
    // from a miss.
    EXPECT_TRUE(late->empty());

    // The file exists and was fetched above, yet the unrooted fetcher does not find it. This is
    // what text without a base directory relies on.
    EXPECT_FALSE(ConfigLoader::unrootedFetcher()((dir / "a.toml").string()));
}

// listConfigIncludes needs only the text: entries come back unresolved, so "../a.toml" is listed
// even though a load would refuse it.
TEST(ConfigIncludesTest, ListerGivesRootEntriesAsWritten) {
    EXPECT_THAT(listConfigIncludes("include = '../a.toml'"), ElementsAre("../a.toml"));
    // The 3 is skipped, and the include inside [x] is ordinary data, as in the merge.
    EXPECT_THAT(listConfigIncludes("include = ['a.toml', 3, 'b/c.toml']\n[x]\ninclude = 'no'"),
                ElementsAre("a.toml", "b/c.toml"));
    EXPECT_THAT(listConfigIncludes("include = 5"), IsEmpty());
    EXPECT_THAT(listConfigIncludes("[x]\ninclude = 'no'"), IsEmpty());
    // Text that does not parse gives an empty list, just like text without includes, so an empty
    // result does not prove that the text is valid.
    EXPECT_THAT(listConfigIncludes("include = = 'a.toml'"), IsEmpty());
}

}  // namespace
}  // namespace quarvel::config
