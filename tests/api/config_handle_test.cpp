/*
 * Checks loading a configuration from files and from strings, and the views it hands out. Most
 * tests write small files into a temporary directory, then call read or parse, which throw when
 * the content has errors, or check and checkString, which return diagnostics instead. Loaded
 * values are inspected through sceneConfigModel and outputConfigModel, which give the model behind
 * a scene or output view.
 */
#include "api/handle_access.hpp"
#include "api/api_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quarvel {
namespace {

using test::caughtError;
using test::expectError;

// Valid TOML that sets hoist_orphans, and a syntax error for Lua; and the other way round.
constexpr std::string_view kTomlOnly = "hoist_orphans = true\n[export.obj]\nunit_scale = 1.0\n";
constexpr std::string_view kLuaOnly = "config{hoist_orphans = true}\n";
// Well-formed TOML whose rule names a material that no table defines, so it gets past the syntax
// stage and fails with QV0002 rather than QV0001.
constexpr std::string_view kUndefinedMaterial = "[[rules]]\nmaterial = 'nowhere'\n";

// The lua flag is the front end expected for fileName: it picks which text must load and which
// must fail.
struct FrontEndCase {
    const char* fileName;
    bool lua;
};

class ConfigFrontEndTest : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(ConfigFrontEndTest, OnlyTheLuaExtensionRunsAScript) {
    const FrontEndCase& c = GetParam();
    const test::TempDir dir;
    const auto path = dir / c.fileName;
    test::writeText(path, c.lua ? kLuaOnly : kTomlOnly);
    const ConfigResult result = Config::read(path);
    EXPECT_TRUE(sceneConfigModel(result.config.scene()).hoistOrphans);
    EXPECT_FALSE(result.diags.hasErrors());
    // The other front end fails on the same file.
    test::writeText(path, c.lua ? kTomlOnly : kLuaOnly);
    EXPECT_TRUE(Config::check(path).hasErrors());
}

// The mixed-case names show that case is ignored in the extension, c.luac that the whole extension
// has to match, and config that a name without one is read as TOML.
INSTANTIATE_TEST_SUITE_P(Table, ConfigFrontEndTest,
                         ::testing::Values(FrontEndCase{"c.lua", true}, FrontEndCase{"c.LUA", true},
                                           FrontEndCase{"c.Lua", true}, FrontEndCase{"c.luac", false},
                                           FrontEndCase{"c.toml", false}, FrontEndCase{"config", false}));

TEST(ConfigHandleTest, ScriptsIncludeFilesBesideThem) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "conf" / "parts");
    test::writeText(dir / "conf" / "parts" / "flags.lua", kLuaOnly);
    test::writeText(dir / "conf" / "main.lua", "include('parts/flags.lua')\n");
    // Through a link in another folder: includes resolve from where the script really is.
    std::filesystem::create_symlink(dir / "conf" / "main.lua", dir / "link.lua");
    // The link sits one level above conf, where there is no parts folder, so resolving the include
    // beside the link would look for parts/flags.lua in the wrong place and fail.
    const ConfigResult result = Config::read(dir / "link.lua");
    EXPECT_TRUE(sceneConfigModel(result.config.scene()).hoistOrphans);
}

TEST(ConfigHandleTest, UnreadableFilesFailWithThePathAsContext) {
    const test::TempDir dir;
    for (const char* name : {"missing.lua", "missing.toml"}) {
        const auto path = dir / name;
        // An unreadable file makes check throw just as read does; only errors in the content come
        // back as a list.
        for (const Error& e : {caughtError([&] { (void)Config::read(path); }),
                               caughtError([&] { (void)Config::check(path); })}) {
            EXPECT_EQ(e.code(), "QV0100");
            EXPECT_EQ(e.context(), path.string());
            // The TOML loader words its own message; a script's is the file system's text.
            EXPECT_EQ(std::string_view(e.what()).starts_with("could not read config file: "),
                      path.extension() == ".toml")
                << e.what();
        }
    }
}

TEST(ConfigHandleTest, ContentErrorsThrowFromReadAndComeBackFromCheck) {
    const test::TempDir dir;
    const auto one = dir / "one.toml";
    // The unknown key has to come before the [[rules]] header, since TOML would otherwise make it
    // a key of that rule instead of the root table.
    test::writeText(one, std::string("unknown_key = 1\n") + std::string(kUndefinedMaterial));
    const Error e = caughtError([&] { (void)Config::read(one); });
    EXPECT_EQ(e.code(), "QV0002");
    EXPECT_EQ(e.context(), one.string());
    EXPECT_EQ(std::string_view(e.what()).find("QV0002: "), std::string_view::npos);  // one error: its message alone
    ASSERT_EQ(e.observed().size(), 2u);  // the unknown-key warning is kept
    EXPECT_EQ(e.observed()[0].severity, Diagnostic::Severity::Warning);

    const DiagnosticList checked = Config::check(one);
    // The warning about the unknown key comes first, so the material error is at index 1.
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked.items()[1].code, "QV0002");

    const auto two = dir / "two.toml";
    // Two rules with undefined materials give two errors, and the message then joins them with ";
    // " and puts the code before each one.
    test::writeText(two, std::string(kUndefinedMaterial) + "[[rules]]\nmaterial = 'elsewhere'\n");
    const std::string joined = caughtError([&] { (void)Config::read(two); }).what();
    EXPECT_TRUE(joined.starts_with("QV0002: ")) << joined;
    EXPECT_NE(joined.find("; QV0002: "), std::string::npos) << joined;
}

TEST(ConfigHandleTest, TextIncludesResolveOnlyAgainstABaseDirectory) {
    const test::TempDir dir;
    test::writeText(dir / "part.toml", "hoist_orphans = true\n");
    const std::string text = "include = 'part.toml'\n";

    // With no base directory even a relative include that exists in the temporary directory is not
    // found.
    const Error e = caughtError([&] { (void)Config::parse(text); });
    EXPECT_EQ(e.code(), "QV0100");
    EXPECT_EQ(std::string_view(e.what()), "include not found: 'part.toml'");
    // A missing include is returned in the list here, unlike a missing top-level file, for which
    // check throws.
    EXPECT_TRUE(Config::checkString(text).hasErrors());

    const ConfigResult found = Config::parse(text, dir.path());
    EXPECT_TRUE(sceneConfigModel(found.config.scene()).hoistOrphans);
    EXPECT_FALSE(Config::checkString(text, dir.path()).hasErrors());
}

TEST(ConfigHandleTest, ParseFailuresNameTheStringSource) {
    const Error e = caughtError([] { (void)Config::parse(kUndefinedMaterial); });
    EXPECT_EQ(e.code(), "QV0002");
    EXPECT_EQ(e.context(), "<string>");
    // The unclosed array is a syntax error, hence QV0001, while the undefined material above
    // parses and fails later.
    EXPECT_EQ(caughtError([] { (void)Config::parse("a = [1,"); }).code(), "QV0001");
}

TEST(ConfigHandleTest, EmptyViewsStandForTheDefaults) {
    // A default-constructed Config is not valid, yet its views can still be passed to the model
    // functions, which then give default settings. These are not all false: deduplicateShapes is
    // on.
    const Config empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.scene().valid());
    EXPECT_FALSE(empty.output().valid());
    const config::QVConfig& model = sceneConfigModel(empty.scene());
    EXPECT_TRUE(model.deduplicateShapes);
    EXPECT_FALSE(model.hoistOrphans);
    EXPECT_TRUE(model.selectionRules.empty() && model.rules.empty() && model.exports.empty());
    EXPECT_TRUE(outputConfigModel(OutputConfig{}).exports.empty());
}

TEST(ConfigHandleTest, ViewsKeepTheConfigurationAlive) {
    // The optional lets the test destroy the Config at a chosen point while the two views live on.
    std::optional<Config> config = Config::parse(kTomlOnly).config;
    const SceneConfig scene = config->scene();
    const OutputConfig output = config->output();
    // The address is taken before the reset, so the comparison below shows that both views refer
    // to the same model and that it was neither copied nor moved.
    const config::QVConfig* model = &sceneConfigModel(scene);
    config.reset();
    EXPECT_TRUE(scene.valid() && output.valid());
    EXPECT_EQ(&outputConfigModel(output), model);
    EXPECT_TRUE(model->hoistOrphans);
    EXPECT_EQ(model->exports.count("obj"), 1u);
}

TEST(ConfigHandleTest, FormatsAreTomlThenLua) {
    const auto formats = Config::formats();
    EXPECT_EQ(std::vector<std::string_view>(formats.begin(), formats.end()),
              (std::vector<std::string_view>{"toml", "lua"}));
}

}  // namespace
}  // namespace quarvel
