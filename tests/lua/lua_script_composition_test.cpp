// include and use: resolution, confinement, cycles, caching, read-only modules.

#include "lua_test_support.hpp"
#include "support/temp_dir.hpp"

#include <quarvel/quarvel.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarvel::config::test {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::EndsWith;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// Evaluates small Lua config scripts and checks how they pull in other scripts through `include`
// and `use`. Scripts come mainly from an in-memory map whose fetch counter shows which names were
// really asked for; tests about links, file sizes and the fixture go to disk instead. A test sees
// the diagnostics, flattened to one line each, and the resulting config, so a check made inside
// Lua is folded into a boolean and handed out through an option such as `hoist_orphans`. That flag
// therefore often means "all conditions in the script held", not anything about orphans.
std::vector<std::string> fetchedNames(const MemoryFiles& files) {
    std::vector<std::string> names;
    for (const auto& [name, count] : *files.fetches) names.push_back(name);
    return names;
}

TEST(LuaInclude, NamesResolveAgainstTheCallingScriptAndStayUnderTheRoot) {
    MemoryFiles files;
    files.files["/cfg/sub/a.lua"] = "include('b.lua')\ninclude('../c.lua')\ninclude('../../x.lua')";
    const auto result = evaluate("include('/etc/x.lua')\ninclude('../x.lua')\ninclude('sub/a.lua')", files);
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("E QV0001 include: absolute paths are not allowed ('/etc/x.lua') @ include",
                            "E QV0001 include: '../x.lua' resolves outside the config root @ include",
                            "E QV0100 include target not found: 'b.lua' @ /cfg/sub/b.lua",
                            "E QV0100 include target not found: '../c.lua' @ /cfg/c.lua",
                            "E QV0001 include: '../../x.lua' resolves outside the config root @ include"));
    // Refused names must not reach the fetcher at all, while names inside the root are asked for
    // even when nothing is there. A check made after fetching would give the same diagnostics but
    // fail here.
    EXPECT_THAT(fetchedNames(files), UnorderedElementsAreArray({"/cfg/sub/a.lua", "/cfg/sub/b.lua", "/cfg/c.lua"}));
}

// The root is derived from the source name alone. A bare "main.lua" or "./main.lua" has no
// directory part, so the fetcher is asked for plain "x.lua", and "/cfg/./sub/../main.lua" is
// normalized to /cfg before names are joined to it.
TEST(LuaInclude, RootOfTheSourceName) {
    const std::string outside = "E QV0001 include: '../y.lua' resolves outside the config root @ include";
    const struct {
        const char* source;
        const char* fetched;  // what include('x.lua') asks for
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"main.lua", "x.lua", {outside}},
        {"./main.lua", "x.lua", {outside}},
        {"/cfg/./sub/../main.lua", "/cfg/x.lua", {outside}},
        // Nothing lies above "/": the name stays under it.
        {"/main.lua", "/x.lua", {"E QV0100 include target not found: '../y.lua' @ /y.lua"}},
    };
    for (const auto& c : cases) {
        MemoryFiles files;
        // The file exists under the expected name alone, so the flag becomes true just when the
        // resolved name is spelled exactly as `fetched`.
        files.files[c.fetched] = "config{hoist_orphans = true}";
        const auto result = evaluate("include('x.lua')\ninclude('../y.lua')", files, c.source);
        EXPECT_THAT(describe(result.diagnostics), ElementsAreArray(c.diagnostics)) << c.source;
        EXPECT_TRUE(result.config.hoistOrphans) << c.source;
    }
}

// The file runs anew at each include, against the same globals: `shared` goes from nil to 1 and
// then 2, giving materials "m1" and "m2" after "first". `secret` is local to the included chunk,
// so the caller reads nil. Caching includes the way `use` caches modules would break both the
// count and the rule order.
TEST(LuaInclude, RunsInPlaceEveryTimeAndSharesGlobals) {
    MemoryFiles files;
    files.files["/cfg/a.lua"] = "local secret = 1\nshared = (shared or 0) + 1\nrule{material = 'm' .. shared}";
    const auto result = evaluate(R"(
        rule{material = "first"}
        include("a.lua")
        include("a.lua")
        config{hoist_orphans = shared == 2 and secret == nil}
    )", files);
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    EXPECT_TRUE(result.config.hoistOrphans);
    std::vector<std::string> materials;
    for (const auto& rule : result.config.rules) materials.push_back(rule.material.value_or(""));
    EXPECT_THAT(materials, ElementsAre("first", "m1", "m2"));
}

// The chain is main, a, b, and then a again while a is still running. That last include is
// reported and skipped, and the scripts around it finish normally, so the rules of a and b are
// both stored, once each.
TEST(LuaInclude, CyclesAreReportedOnceAndEachScriptRunsOnce) {
    MemoryFiles files;
    files.files["/cfg/a.lua"] = "rule{material = 'a'}\ninclude('b.lua')";
    files.files["/cfg/b.lua"] = "rule{material = 'b'}\ninclude('a.lua')";
    const auto chain = evaluate("include('a.lua')", files);
    EXPECT_THAT(describe(chain.diagnostics), ElementsAre("E QV0001 include cycle detected: 'a.lua' @ /cfg/a.lua"));
    EXPECT_EQ(chain.config.rules.size(), 2u);

    // The evaluated script is not running as an include: it runs once more before the cycle is seen.
    files.files["/cfg/main.lua"] = "rule{}\ninclude('main.lua')";
    // The same text is passed as the evaluated script and served under its own name. One rule
    // comes from the outer run and one from the included run, whose own include is the one
    // refused.
    const auto self = evaluate(files.files["/cfg/main.lua"], files);
    EXPECT_THAT(describe(self.diagnostics),
                ElementsAre("E QV0001 include cycle detected: 'main.lua' @ /cfg/main.lua"));
    EXPECT_EQ(self.config.rules.size(), 2u);
}

// `n` is a global that keeps growing during nested includes, so each script saves its value in the
// local `k` to build its three names. The main script has k = 1 and includes 1.lua, which has k =
// 2 and includes 2.lua, and so on down to 32.lua, whose request for 33.lua is the first one past
// the cap.
TEST(LuaInclude, NestingIsCappedAndAFanOfIncludesEndsWithinTheBudget) {
    // Every name is served this script, which includes three new names: a tree of scripts three
    // wide at every level, as deep as it is let go. Found by fuzzing: it used to run into the
    // interpreter's stack limit on every branch, tens of thousands of times, and to leave string
    // buffers allocated after the state was closed (the test binary runs under LeakSanitizer).
    const std::string text = "n=(n or 0)+1 local k=n include(k..'.lua') include(k..'.lua') include(k..'.lua')";
    // The fetcher ignores the requested name and returns a view into `text` instead of a copy, so
    // `text` has to outlive the evaluation.
    const Fetcher everything = [&text](std::string_view) -> std::optional<std::span<const std::uint8_t>> {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const auto result = evaluateLuaConfig(text, kSource, everything);
    std::size_t tooDeep = 0;
    for (const Diagnostic& d : result.diagnostics.items()) {
        EXPECT_THAT(d.message, Not(HasSubstr("stack overflow")));
        if (d.message.starts_with("include nested deeper than 32 scripts: '")) ++tooDeep;
    }
    // Both limits must take effect. The depth cap ends a single branch, but a full tree would have
    // 3^32 scripts, about 1.9 * 10^15, on its deepest level, so the instruction budget has to end
    // the run as a whole. That is why the first diagnostic is about depth and the last about the
    // budget.
    EXPECT_GT(tooDeep, 0u);
    const auto lines = describe(result.diagnostics);
    EXPECT_EQ(lines.front(), "E QV0001 include nested deeper than 32 scripts: '33.lua' @ /cfg/33.lua");
    EXPECT_THAT(lines.back(), HasSubstr("config script exceeded the instruction budget"));
}

// An error in an included script ends that script, not its caller: the final `config` call still
// runs. a.lua stores its rule before it raises, and that rule is kept; bad.lua doesn't compile, so
// none of it runs and the count stays at one.
TEST(LuaInclude, FailureInsideAnIncludedScriptKeepsWhatItStored) {
    MemoryFiles files;
    files.files["/cfg/a.lua"] = "rule{material = 'a'}\nerror('broken')";
    files.files["/cfg/bad.lua"] = "rule{";
    const auto result = evaluate("include('a.lua')\ninclude('bad.lua')\nconfig{hoist_orphans = true}", files);
    const auto lines = describe(result.diagnostics);
    ASSERT_EQ(lines.size(), 2u);
    // The position inside the message uses the resolved name as chunk name, and the same name
    // follows the '@', so an error points at the included file and not at main.lua.
    EXPECT_THAT(lines[0], AllOf(StartsWith("E QV0001 [string \"/cfg/a.lua\"]:2: broken\nstack traceback:"),
                                HasSubstr("@ /cfg/a.lua")));
    EXPECT_THAT(lines[1], AllOf(StartsWith("E QV0001 [string \"/cfg/bad.lua\"]:1:"), HasSubstr("@ /cfg/bad.lua")));
    EXPECT_EQ(result.config.rules.size(), 1u);
    EXPECT_TRUE(result.config.hoistOrphans);
}

// Modules are cached by resolved name, so "m.lua" and "./m.lua" give the same value and `runs`
// stays 1. A module that returns nothing is cached as well: `none_runs` stays 1 though `use` gives
// nil both times. Values that aren't tables, such as 42, come back as they are.
TEST(LuaUse, ModulesRunOncePerEvaluation) {
    MemoryFiles files;
    files.files["/cfg/m.lua"] = "runs = (runs or 0) + 1\nrule{}\nreturn {n = runs}";
    files.files["/cfg/none.lua"] = "none_runs = (none_runs or 0) + 1";
    files.files["/cfg/broken.lua"] = "return {";
    files.files["/cfg/number.lua"] = "return 42";
    const auto result = evaluate(R"(
        local a, b = use("m.lua"), use("./m.lua")
        local ok = a == b and a.n == 1 and runs == 1
        ok = ok and use("none.lua") == nil and use("none.lua") == nil and none_runs == 1
        ok = ok and use("broken.lua") == nil and use("broken.lua") == nil
        ok = ok and use("number.lua") == 42
        config{hoist_orphans = ok}
    )", files);
    const auto lines = describe(result.diagnostics);
    ASSERT_EQ(lines.size(), 2u);  // the broken module, each time it is used
    EXPECT_THAT(lines[0], AllOf(StartsWith("E QV0001 [string \"/cfg/broken.lua\"]:1:"), HasSubstr("@ /cfg/broken.lua")));
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_TRUE(result.config.hoistOrphans);
    // The single rule is the one m.lua adds as a side effect; a second run of the module would
    // have added another.
    EXPECT_EQ(result.config.rules.size(), 1u);
}

// While m.lua runs, its own `use('m.lua')` is reported, yet the module goes on and returns 1 to
// the outer caller. For a.lua the include sets `a_runs` to 1, the `use` inside runs it again and
// sets 2, and the `if` then stops further nesting. Scripts being included and modules being loaded
// are thus tracked apart; one shared list would report a cycle here.
TEST(LuaUse, CyclesAndTheSeparationFromInclude) {
    MemoryFiles files;
    files.files["/cfg/m.lua"] = "use('m.lua')\nreturn 1";
    // Included, then used while it is being included: not a cycle, it simply runs again.
    files.files["/cfg/a.lua"] = "a_runs = (a_runs or 0) + 1\nif a_runs == 1 then use('a.lua') end";
    const auto result = evaluate("config{hoist_orphans = use('m.lua') == 1}\ninclude('a.lua')\n"
                                 "config{deduplicate_shapes = a_runs == 2}",
                                 files);
    EXPECT_THAT(describe(result.diagnostics), ElementsAre("E QV0001 use cycle detected: 'm.lua' @ /cfg/m.lua"));
    EXPECT_TRUE(result.config.hoistOrphans);
    EXPECT_TRUE(result.config.deduplicateShapes);
}

// Both failures give nil, so a script can test for a missing module and go on. They differ in what
// follows the '@': a missing file has a resolved name to show, while a name outside the root is
// attributed to `use` itself.
TEST(LuaUse, NotFoundAndOutsideGiveNil) {
    const auto result = evaluate("config{hoist_orphans = use('gone.lua') == nil and use('../x.lua') == nil}");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("E QV0100 use target not found: 'gone.lua' @ /cfg/gone.lua",
                            "E QV0001 use: '../x.lua' resolves outside the config root @ use"));
    EXPECT_TRUE(result.config.hoistOrphans);
}

// The three entries suit different consumers: `steel` is a color, `opts` an options table for
// `config`, and `list` a predicate array for `keep`. Tests rely on these exact keys and values, so
// a change here reaches several of them.
MemoryFiles paletteModule() {
    MemoryFiles files;
    files.files["/cfg/palette.lua"] = "return {steel = {0.5, 0.5, 0.6}, opts = {hoist_orphans = true}, list = {'is_leaf'}}";
    return files;
}

// The second case shows that protection covers nested tables too. The integer key 1 appears as "1"
// in the message, quoted like a string key.
TEST(LuaUse, ReturnedTablesAreReadOnly) {
    const struct {
        const char* assignment;
        const char* key;
    } cases[] = {
        {"p.extra = 1", "\"extra\""},
        {"p.steel[1] = 0", "\"1\""},
    };
    for (const auto& c : cases) {
        const auto result = evaluate(std::string("local p = use('palette.lua')\n") + c.assignment, paletteModule());
        const auto lines = describe(result.diagnostics);
        ASSERT_EQ(lines.size(), 1u) << c.assignment;
        EXPECT_THAT(lines[0], StartsWith(std::string("E QV0001 [string \"/cfg/main.lua\"]:2: cannot modify read-only "
                                                     "import (key ") + c.key + ")"));
    }

    // `p` is an empty proxy. Indexing, `#` and `pairs` go through its metatable and show the
    // module's three entries, while `rawget` and `next` bypass it and find nothing. The metatable
    // reads as false and can't be replaced, which keeps a script from stripping the protection.
    const auto views = evaluate(R"(
        local p = use("palette.lua")
        local keys = 0
        for _ in pairs(p) do keys = keys + 1 end
        local refused = not pcall(setmetatable, p, {})
        config{hoist_orphans = getmetatable(p) == false and refused and keys == 3 and #p.steel == 3
                               and rawget(p, "steel") == nil and next(p) == nil and p.steel[3] == 0.6}
    )", paletteModule());
    EXPECT_THAT(describe(views.diagnostics), IsEmpty());
    EXPECT_TRUE(views.config.hoistOrphans);
}

// `pairs` hands its state value and the nested values to the script, so each of these must refuse
// writes just as `p` does; `rawset` skips metatables and has to be covered separately.
TEST(LuaUse, NeitherTraversalNorRawAccessWritesThroughTheSharedProxy) {
    // Every write attempt fails at the writing line; the module every later `use` gets is unchanged.
    for (const char* write : {"local _, backing = pairs(p)\nbacking.list = 'nosuch'",
                              "local f, s, k = pairs(p)\nlocal key, list = f(s, k)\nlist[1] = 'nosuch'",
                              "rawset(p, 'list', 'nosuch')"}) {
        // The write is tried twice: the first `pcall` discards the error, the second keeps it in
        // `err`. The module is then fetched again and its list compared before `error(err, 0)`
        // raises the saved message, where level 0 adds no further position. The `config` call must
        // come before that `error`, which ends the script. Had a write succeeded, the expected
        // message would be absent.
        const auto result = evaluate(std::string("local p = use('palette.lua')\npcall(function()\n") + write +
                                         "\nend)\nlocal ok, err = pcall(function()\n" + write +
                                         "\nend)\nconfig{hoist_orphans = use('palette.lua').list[1] == 'is_leaf'}\n"
                                         "error(err, 0)",
                                     paletteModule());
        const auto lines = describe(result.diagnostics);
        ASSERT_EQ(lines.size(), 1u) << write;
        EXPECT_THAT(lines[0], HasSubstr("cannot modify read-only import (key ")) << write;
        EXPECT_THAT(lines[0], StartsWith("E QV0001 [string \"/cfg/main.lua\"]:")) << write;
        EXPECT_TRUE(result.config.hoistOrphans) << write;
    }

    // Traversal still yields every entry, nested tables as proxies; rawset works on other tables.
    const auto walk = evaluate(R"(
        local seen = {}
        for key, value in pairs(use("palette.lua")) do seen[#seen + 1] = key .. "=" .. type(value) end
        table.sort(seen)
        local t = rawset({}, "x", 1)
        config{hoist_orphans = table.concat(seen, ",") == "list=table,opts=table,steel=table" and t.x == 1}
    )", paletteModule());
    EXPECT_THAT(describe(walk.diagnostics), IsEmpty());
    EXPECT_TRUE(walk.config.hoistOrphans);
}

// Consumers that look up known keys, such as `config` and the color argument of `material`, get
// the values through the proxy. Those that walk a table raw see it as empty: `keep` rejects the
// list, `extras` becomes an empty object, and `config(p)` finds no unknown keys to warn about.
TEST(LuaUse, ReadOnlyTablesServeAsOptionsButHideTheirEntriesFromTraversal) {
    const auto result = evaluate(R"(
        local p = use("palette.lua")
        config(p.opts)
        material("steel", {base_color = p.steel})
        keep(p.list)
        rule{extras = p.opts}
        config(p)  -- raw traversal sees no keys: no unknown-key warnings
    )", paletteModule());
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("E QV0001 keep: expected an array of predicate strings @ keep"));
    EXPECT_TRUE(result.config.hoistOrphans);
    ASSERT_EQ(result.config.materials.size(), 1u);
    // The module gives three components; the fourth, alpha, is filled in as 1.
    EXPECT_EQ(result.config.materials[0].baseColor, (Rgba{0.5f, 0.5f, 0.6f, 1.0f}));
    ASSERT_EQ(result.config.rules.size(), 1u);
    EXPECT_EQ(result.config.rules[0].extras, nlohmann::json::object());
}

// A table reached by several paths must map to one proxy, or identity would be lost: `g.self == g`
// and `g.a == g.b[1]` compare proxies. It also lets the walk end on tables that contain
// themselves.
TEST(LuaUse, EveryTableReachableFromAModuleIsReadOnlyWhateverItsLinks) {
    MemoryFiles files;
    // A class that is its own __index, tables shared and containing themselves, a table as a key.
    files.files["/cfg/class.lua"] = "local M = {}\nM.__index = M\nM.color = 'red'\nreturn M";
    // `shared` is reachable in three ways: as `a`, as the first element of `b`, and as a key. The
    // key a script gets from `pairs` must equal `g.a` and still find "by table" when used for
    // lookup.
    files.files["/cfg/graph.lua"] = R"(
        local shared = {1, 2}
        local t = {a = shared, b = {shared}}
        t.self = t
        t[shared] = "by table"
        return t
    )";
    // The five writes go through a plain field, a self link, a cycle, a table used as a key, and
    // `rawset` on a nested table. `refused` must reach exactly 5, so a single path left open fails
    // the test, and the last condition checks that the class module still says "red".
    const auto result = evaluate(R"(
        local M, g = use("class.lua"), use("graph.lua")
        local key
        for k in pairs(g) do if type(k) == "table" then key = k end end
        local views = M.__index == M and M.color == "red" and g.self == g and g.a == g.b[1] and g.a == key
                      and g[key] == "by table" and #g.a == 2 and getmetatable(M.__index) == false
        local refused = 0
        for _, write in ipairs{function() M.color = "blue" end, function() M.__index.x = 1 end,
                               function() g.self.a[1] = 0 end, function() key[3] = 0 end,
                               function() rawset(g.b, 1, 0) end} do
          if not pcall(write) then refused = refused + 1 end
        end
        config{hoist_orphans = views and refused == 5 and use("class.lua").color == "red"}
    )", files);
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    EXPECT_TRUE(result.config.hoistOrphans);
}

TEST(LuaUse, ModulesOfTheFixtureStayUnchangedForEveryScript) {
    // writer.lua (included first) assigns to the class module; main.lua must still see it unchanged.
    const auto source = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "fixtures/lua_use_class_module/main.lua";
    // The main script is read here because the evaluator takes its text and name separately; the
    // name still matters, as its directory is the root from which the fetcher loads the other
    // fixture files.
    std::ifstream in(source, std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto result = evaluateLuaConfig(script, source.string(), ConfigLoader::filesystemFetcher());
    const auto lines = describe(result.diagnostics);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], AllOf(HasSubstr("\"]:2: cannot modify read-only import (key \"color\")"),
                                EndsWith("fixtures/lua_use_class_module/writer.lua")));
    ASSERT_EQ(result.config.materials.size(), 1u);
    EXPECT_EQ(result.config.materials[0].baseColor, (Rgba{1.0f, 0.0f, 0.0f, 1.0f}));  // red, as the module says
}

// Making a result read-only means walking it with `pairs`, so an `__pairs` that raises makes the
// conversion fail. The outcome is cached as nil: the second `use` neither runs the module nor
// reports again, unlike a module that doesn't compile, which is reported at each use.
TEST(LuaUse, ModuleThatCannotBeMadeReadOnlyGivesNilAndAnError) {
    MemoryFiles files;
    files.files["/cfg/odd.lua"] = "return setmetatable({}, {__pairs = function() error('no walking') end})";
    // Deep nesting costs no stack: a chain of 200,000 tables is made read-only in one walk.
    files.files["/cfg/deep.lua"] = "local t = {} for i = 1, 200000 do t = {next = t} end return t";
    const auto result = evaluate(R"(
        local odd = use("odd.lua")
        local deep = use("deep.lua")
        config{hoist_orphans = odd == nil and use("odd.lua") == nil and deep.next.next ~= nil}
    )", files);
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre(StartsWith("E QV0001 use: 'odd.lua' cannot be made read-only, so it gives nil: "
                                       "[string \"/cfg/odd.lua\"]:1: no walking @ /cfg/odd.lua")));
    EXPECT_TRUE(result.config.hoistOrphans);
    EXPECT_EQ((*files.fetches)["/cfg/odd.lua"], 1);  // not run again
}

// The parent directories are created first because opening a stream doesn't create them. The
// stream is a temporary, so the file is flushed and closed when the statement ends and can be used
// at once.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Both link names look as if they lie under cfg, so they can be refused only by following the
// links on disk. One test link is a file and the other a directory in the middle of the path. The
// main scripts themselves are never written; their names serve to set the root.
TEST(LuaInclude, SymbolicLinksMustNotLeadOutOfTheRoot) {
    quarvel::test::TempDir dir;
    writeFile(dir / "outside/secret.lua", "config{hoist_orphans = true}");
    writeFile(dir / "real/inner.lua", "config{deduplicate_shapes = false}");
    std::filesystem::create_directories(dir / "cfg");
    std::filesystem::create_symlink(dir / "outside/secret.lua", dir / "cfg/link.lua");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "cfg/linkdir");
    // A root reached through a link is fine as long as the files stay under it.
    std::filesystem::create_directory_symlink(dir / "real", dir / "alias");

    const std::string main = (dir / "cfg/main.lua").string();
    const auto refused = evaluateLuaConfig("include('link.lua')\ninclude('linkdir/secret.lua')", main,
                                           ConfigLoader::filesystemFetcher());
    EXPECT_THAT(describe(refused.diagnostics),
                ElementsAre("E QV0001 include: 'link.lua' resolves outside the config root @ include",
                            "E QV0001 include: 'linkdir/secret.lua' resolves outside the config root @ include"));
    EXPECT_FALSE(refused.config.hoistOrphans);

    // The root is resolved as well: alias leads to real, and alias/inner.lua to real/inner.lua,
    // which is inside. Resolving just the target would wrongly refuse it.
    const auto aliased = evaluateLuaConfig("include('inner.lua')", (dir / "alias/main.lua").string(),
                                           ConfigLoader::filesystemFetcher());
    EXPECT_THAT(describe(aliased.diagnostics), IsEmpty());
    EXPECT_FALSE(aliased.config.deduplicateShapes);
}

// With source "main.lua" the name becomes sub/x.lua, and with "proj/main.lua" it becomes
// proj/sub/x.lua. In "linked" both pass through a link to elsewhere, so consulting the disk would
// refuse them there and accept them in "plain".
TEST(LuaInclude, RelativeSourceNamesAreJudgedTheSameFromEveryWorkingDirectory) {
    // In one working directory "sub" is a link leading out of it, in the other it does not exist.
    // The fetcher serves the names alone, so the process's directory has no say.
    quarvel::test::TempDir dir;
    writeFile(dir / "elsewhere/x.lua", "");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_directories(dir / "linked/proj");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked/sub");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked/proj/sub");
    std::filesystem::create_directories(dir / "plain");
    MemoryFiles files;
    files.files["sub/x.lua"] = "config{hoist_orphans = true}";
    files.files["proj/sub/x.lua"] = "config{deduplicate_shapes = false}";

    const std::filesystem::path previous = std::filesystem::current_path();
    std::vector<std::vector<std::string>> seen;
    for (const char* cwd : {"linked", "plain"}) {
        std::filesystem::current_path(dir / cwd);
        const auto bare = evaluate("include('sub/x.lua')", files, "main.lua");
        const auto nested = evaluate("include('sub/x.lua')", files, "proj/main.lua");
        // The working directory belongs to the whole process, so it is restored before the results
        // are judged and before the next round.
        std::filesystem::current_path(previous);
        EXPECT_TRUE(bare.config.hoistOrphans) << cwd;
        EXPECT_FALSE(nested.config.deduplicateShapes) << cwd;
        seen.push_back(describe(bare.diagnostics));
        seen.push_back(describe(nested.diagnostics));
    }
    // Four lists are collected, two sources in each of two directories, and all must be empty.
    EXPECT_THAT(seen, Each(IsEmpty()));
}

TEST(LuaInclude, ScriptsAreRefusedBySizeBeforeTheyAreRead) {
    quarvel::test::TempDir dir;
    // A gibibyte that takes no room on disk: were it read, the test would take seconds and 1 GiB.
    writeFile(dir / "cfg/big.lua", "");
    // Growing the file this way sets its size to 2^30 = 1073741824 bytes without writing them.
    std::filesystem::resize_file(dir / "cfg/big.lua", std::uintmax_t{1} << 30);
    writeFile(dir / "cfg/main.lua", "include('big.lua')\nlocal m = use('big.lua')\nconfig{hoist_orphans = m == nil}");
    const std::string big = (dir / "cfg/big.lua").string();
    const std::string refused = "' is not loaded: with its 1073741824 bytes the configuration would have more than "
                                "the 16777216 bytes it may have @ " + big;
    const auto result = quarvel::Config::check(dir / "cfg/main.lua");
    EXPECT_THAT(describe(result), ElementsAre("E QV0100 include 'big.lua" + refused, "E QV0100 use 'big.lua" + refused));
    // An oversized main file is a failure of the call itself, so `read` throws, with wording of
    // its own, whereas an oversized include or module is reported as a diagnostic.
    try {
        (void)quarvel::Config::read(dir / "cfg/big.lua");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0100");
        EXPECT_THAT(e.what(), EndsWith("' is 1073741824 bytes, more than the 16777216 bytes a configuration may have"));
    }

    // The scripts of one evaluation count together, each once however often it runs.
    MemoryFiles files;
    // Each file is 5 * 1048576 + 2 = 5242882 bytes with its comment marker, so a and b together
    // take 10485764 of the 16777216 allowed.
    files.files["/cfg/a.lua"] = "--" + std::string(5 << 20, 'a');
    files.files["/cfg/b.lua"] = "--" + std::string(5 << 20, 'b');
    const auto both = evaluate("include('a.lua') include('a.lua') include('b.lua')", files);
    EXPECT_THAT(describe(both.diagnostics), IsEmpty());
    // The evaluated script counts too. Its padding is 6291456 bytes; adding a.lua gives 11534338,
    // which fits, and b.lua would bring it to 16777220, over the limit even before the script's
    // own statements are counted. So b.lua is the one refused, while a.lua loads without a
    // diagnostic.
    const std::string script = "include('a.lua') include('b.lua') --" + std::string(6 << 20, 'c');
    EXPECT_THAT(describe(evaluate(script, files).diagnostics),
                ElementsAre("E QV0100 include 'b.lua' is not loaded: with its 5242882 bytes the configuration would "
                            "have more than the 16777216 bytes it may have @ /cfg/b.lua"));
}

}  // namespace
}  // namespace quarvel::config::test
