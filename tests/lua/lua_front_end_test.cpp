// Running scripts: sandbox, budget, memory cap, failures as diagnostics, the native boundary.

#include "lua_test_support.hpp"
#include "support/heap_in_use.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace quarvel::config::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kBudgetText = "config script exceeded the instruction budget (possible infinite loop)";

// The one diagnostic of a script that must fail exactly once.
Diagnostic onlyDiagnostic(const ConfigLoadResult& result) {
    EXPECT_EQ(result.diagnostics.size(), 1u) << ::testing::PrintToString(describe(result.diagnostics));
    return result.diagnostics.size() == 1 ? result.diagnostics.items()[0] : Diagnostic{};
}

TEST(LuaFrontEnd, EmptyScriptGivesTheDefaultModel) {
    const auto result = evaluate("");
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    EXPECT_FALSE(result.config.hoistOrphans);
    EXPECT_TRUE(result.config.deduplicateShapes);
    EXPECT_TRUE(result.config.exports.empty());
    EXPECT_TRUE(result.config.rules.empty());
}

TEST(LuaFrontEnd, EndlessLoopExhaustsTheBudgetAndKeepsEarlierValues) {
    const auto result = evaluate("config{hoist_orphans = true}\nwhile true do end\n");
    const Diagnostic d = onlyDiagnostic(result);
    EXPECT_EQ(d.severity, Diagnostic::Severity::Error);
    EXPECT_EQ(d.code, "QV0001");
    EXPECT_EQ(d.context, kSource);
    EXPECT_THAT(d.message, AllOf(HasSubstr(kBudgetText), HasSubstr("\nstack traceback:\n")));
    EXPECT_TRUE(result.config.hoistOrphans);
}

TEST(LuaFrontEnd, SpentBudgetStaysSpentWhenTheScriptCatchesTheError) {
    const auto endless = evaluate("while true do pcall(function() while true do end end) end");
    EXPECT_THAT(onlyDiagnostic(endless).message, HasSubstr(kBudgetText));

    // Nothing runs any more after the first exhaustion, not even a call of the script functions.
    const auto caught = evaluate("pcall(function() while true do end end)\nconfig{hoist_orphans = true}");
    EXPECT_THAT(onlyDiagnostic(caught).message, HasSubstr(kBudgetText));
    EXPECT_FALSE(caught.config.hoistOrphans);
}

TEST(LuaFrontEnd, AMessageHandlerThatNeverReturnsIsStopped) {
    // The budget error is raised where hooks are off; a handler run from there would never be
    // stopped. With both the function and its handler looping, the budget runs out in each.
    for (const char* script : {
             "xpcall(function() error('x') end, function(m) while true do end end)",
             "xpcall(function() while true do end end, function(m) while true do end end)",
         }) {
        const auto result = evaluate(script);
        EXPECT_THAT(onlyDiagnostic(result).message, HasSubstr(kBudgetText)) << script;
    }
}

// Every way script code is run from inside the interpreter or the library, each looping without
// end in the protected function and in its message handler, and again once the budget is spent.
// The processor-time limit is lowered so that each ends quickly: it is checked where the budget is.
TEST(LuaFrontEnd, ScriptCodeRunFromHandlersMetamethodsAndCallbacksIsStopped) {
    const std::string loop = "function() while true do end end";
    const std::string looping = "setmetatable({}, {__index = " + loop + ", __newindex = " + loop +
                                ", __call = " + loop + ", __tostring = " + loop + ", __eq = " + loop +
                                ", __lt = " + loop + ", __le = " + loop + ", __concat = " + loop +
                                ", __len = " + loop + ", __unm = " + loop + ", __close = " + loop + "})";
    const std::string bodies[] = {
        "error('x')",
        "local x = t.key",
        "t.key = 1",
        "t()",
        "local x = tostring(t)",
        "local x = t == setmetatable({}, getmetatable(t))",
        "local x = t < t",
        "local x = t <= t",
        "local x = t .. 'x'",
        "local x = #t",
        "local x = -t",
        "do local x <close> = t end",
        "do local x <close> = t error('x') end",
        "table.sort({3, 2, 1}, " + loop + ")",
        "string.gsub('abc', '.', " + loop + ")",
        "material('m', t)",
        "rule{match = t}",
        "rule{extras = {t}}",
        "use('module.lua')",
    };
    MemoryFiles files;
    files.files["/cfg/module.lua"] = "return setmetatable({}, {__pairs = " + loop + "})";
    const auto endsWithTheBudgetError = [&](const std::string& script) {
        const auto result = evaluateLuaConfig(script, kSource, files.fetcher(), std::chrono::milliseconds(50));
        ASSERT_FALSE(result.diagnostics.items().empty()) << script;
        EXPECT_THAT(result.diagnostics.items().back().message, HasSubstr(kBudgetText)) << script;
    };
    const std::string prelude = "local t = " + looping + "\n";
    for (const std::string& body : bodies) {
        for (const std::string& handler : {loop, std::string("function(m) return tostring(t) end")}) {
            endsWithTheBudgetError(prelude + "xpcall(function() " + body + " end, " + handler + ")\nxpcall(" + loop +
                                   ", " + handler + ")");
        }
    }
    // Once spent, the budget stays spent in handlers too, whatever they do.
    for (const std::string& handler : {loop, std::string("function(m) return tostring(t) end"),
                                      std::string("function(m) error(m) end")}) {
        endsWithTheBudgetError(prelude + "pcall(" + loop + ")\nxpcall(error, " + handler + ")\nxpcall(" + loop +
                               ", " + handler + ")");
    }
}

TEST(LuaFrontEnd, MemoryIsCapped) {
    const auto result = evaluate("config{hoist_orphans = true}\nlocal s = 'x'\nwhile true do s = s .. s end");
    const Diagnostic d = onlyDiagnostic(result);
    EXPECT_EQ(d.code, "QV0001");
    EXPECT_EQ(d.message, "not enough memory");
    EXPECT_TRUE(result.config.hoistOrphans);
}

// The cap counts what the allocator spends on each block (its header and rounding), and large blocks
// are given back when freed: scripts that make many small objects or grow one table step by step end
// with the memory error once what they really hold reaches the cap.
TEST(LuaFrontEnd, TheMemoryCapCountsWhatBlocksReallyCost) {
    const char* scripts[] = {
        // Many small strings, each a block of a few bytes.
        "local t = {} local i = 0 while true do i = i + 1 t[i] = tostring(i) end",
        // A hash part that doubles again and again.
        "local t = {} local i = 0 while true do i = i + 1 t['k' .. i] = true end",
        // Many small tables.
        "local t = {} local i = 0 while true do i = i + 1 t[i] = {} end",
    };
    for (const char* script : scripts) {
        const auto result = evaluate(script);
        EXPECT_EQ(onlyDiagnostic(result).message, "not enough memory") << script;
    }
}

// Memory counts as long as the system holds it for the evaluation. Small strings freed to the last one of
// each slab still hold every slab: large strings taking the same allowance again would double what the
// process holds, and end with the memory error instead. Freed to the very last, the slabs go back and
// the large strings fit.
TEST(LuaFrontEnd, FreedBlocksCountUntilTheirMemoryGoesBack) {
    const auto run = [](int pinEvery) {
        return evaluate(fmt::format(R"(
            local t = {{}}
            for i = 1, 2e6 do t[i] = "s" .. i end
            local pinned = {{}}
            for i = 1, {} > 0 and #t or 0, math.max({}, 1) do pinned[#pinned + 1] = t[i] end
            t = nil
            collectgarbage() collectgarbage()
            local big = {{}}
            for i = 1, 4 do big[i] = string.rep("x", 35 * 2^20) end
            config{{hoist_orphans = true}})",
                                    pinEvery, pinEvery));
    };
    const auto pinned = run(64);
    EXPECT_EQ(onlyDiagnostic(pinned).message, "not enough memory");
    EXPECT_FALSE(pinned.config.hoistOrphans);
    const auto released = run(0);
    EXPECT_THAT(describe(released.diagnostics), ::testing::IsEmpty());
    EXPECT_TRUE(released.config.hoistOrphans);
}

// Each script stores far more outside the interpreter's heap than the cap allows, as records, texts,
// diagnostics or extras. What it stored when the memory error came, held in the result, takes no more
// than the cap by the allocator's own count: lists at their capacity, texts, tree nodes and value
// blocks are counted as what they are, not at fixed sizes.
TEST(LuaFrontEnd, WhatScriptFunctionsStoreIsCountedAtWhatItTakes) {
    const char* scripts[] = {
        "for i = 1, 1e9 do material('m' .. i, {base_color = '#888888'}) end",
        "for i = 1, 1e9 do config{unknown_option = 1} end",
        R"(local s = string.rep("x", 100) local t = {} for i = 1, 1000 do t[i] = s end
           for i = 1, 1e9 do rule{extras = t} end)",
    };
    for (const char* script : scripts) {
        const std::size_t before = quarvel::test::heapInUse();
        const auto result = evaluate(script);
        const std::size_t held = quarvel::test::heapInUse() - before;
        ASSERT_FALSE(result.diagnostics.items().empty()) << script;
        EXPECT_EQ(result.diagnostics.items().back().message, "not enough memory") << script;
        EXPECT_LE(held, kLuaMemoryLimit) << script;
    }
}

TEST(LuaFrontEnd, AStoreThatDoesNotFitIsRefusedAndWhatWasBuiltIsFreed) {
    // A text copy that would not fit is refused before it is made. A value whose building reaches
    // the cap is dropped and stops counting: the script, having caught the error, goes on. (Twice
    // the same table at every level: 2^40 strings of 1 MiB once converted.)
    const auto copies = evaluate(R"(local s = string.rep("x", 1 << 22)
                                    for i = 1, 64 do rule{material = s} end)");
    EXPECT_EQ(onlyDiagnostic(copies).message, "not enough memory");
    EXPECT_LT(copies.config.rules.size(), 64u);

    const auto extras = evaluate(R"(local t = string.rep("x", 1 << 20)
                                    for i = 1, 40 do t = {t, t} end
                                    local ok, err = pcall(rule, {extras = t})
                                    config{hoist_orphans = true}
                                    error(err, 0))");
    EXPECT_EQ(onlyDiagnostic(extras).message, "not enough memory");
    EXPECT_TRUE(extras.config.hoistOrphans);
    EXPECT_TRUE(extras.config.rules.empty());
}

TEST(LuaFrontEnd, AnErrorTextOfManyMegabytesIsReportedByItsBeginning) {
    // The text is copied out of the interpreter and escaped (four bytes for each of these) once the
    // run has failed, when the memory may be spent: the report keeps its first 64 KiB and says how
    // much it left out.
    const std::string message = onlyDiagnostic(evaluate("error(string.rep('\\1', 1 << 24))")).message;
    EXPECT_THAT(message, StartsWith("[string \"/cfg/main.lua\"]:1: \\x01\\x01"));
    EXPECT_THAT(message, ::testing::EndsWith(" more bytes)"));
    EXPECT_LT(message.size(), std::size_t{300} << 10);
}

TEST(LuaFrontEnd, PredicateParsingCountsAgainstTheMemoryCap) {
    // A 2 MB expression whose tree would take some 150 MB, with 70 MB left: it is refused
    // before anything is built, and a small one afterwards is parsed as usual.
    const auto result = evaluate(R"(
        local block = string.rep("x", 1 << 16)
        local pad = {string.rep(block, 960), string.rep(block, 960, "y"), string.rep(block, 960, "z")}
        local ok, err = pcall(keep, string.rep("!!!!!!!!!!true || ", 110000) .. "true")
        keep("is_leaf")
        error(err, 0)
    )");
    EXPECT_EQ(onlyDiagnostic(result).message, "not enough memory");
    EXPECT_EQ(result.config.selectionRules.size(), 1u);
}

TEST(LuaFrontEnd, NativeWorkOfScriptFunctionsCountsAgainstTheBudget) {
    // Walking a table of a million keys runs no instruction; a thousand calls must still end, and a
    // spent budget stays spent when the script catches the error.
    const auto result = evaluate(R"(
        local t = {}
        for i = 1, 1000000 do t[i] = true end
        for i = 1, 1000 do pcall(config, t) end
        config{hoist_orphans = true}
    )");
    EXPECT_THAT(onlyDiagnostic(result).message, HasSubstr(kBudgetText));
    EXPECT_FALSE(result.config.hoistOrphans);
}

TEST(LuaFrontEnd, SyntaxErrorRunsNothing) {
    const auto result = evaluate("config{hoist_orphans = true}\nconfig{");
    const Diagnostic d = onlyDiagnostic(result);
    EXPECT_EQ(d.code, "QV0001");
    EXPECT_EQ(d.context, kSource);
    EXPECT_THAT(d.message, AllOf(StartsWith("[string \"/cfg/main.lua\"]:2:"), Not(HasSubstr("traceback"))));
    EXPECT_FALSE(result.config.hoistOrphans);
}

TEST(LuaFrontEnd, RuntimeErrorFollowsEarlierDiagnostics) {
    const auto lines = diagnosticsOf("config{hoist_orphans = true, foo = 1}\nerror('boom')");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "W QV0005 config: unknown key 'foo' @ config");
    EXPECT_THAT(lines[1], StartsWith("E QV0001 [string \"/cfg/main.lua\"]:2: boom\nstack traceback:"));
}

TEST(LuaFrontEnd, ErrorValuesThatAreNotStringsAreDescribedWhereRaised) {
    const std::string at = "[string \"/cfg/main.lua\"]:";
    const std::pair<const char*, std::string> cases[] = {
        {"error({})", at + "1: error object is a table value"},
        // Its __tostring is not run: the handler runs no script code.
        {"local x = 1\nerror(setmetatable({}, {__tostring = function() return 'described' end}))",
         at + "2: error object is a table value"},
        {"local function f() error(42) end\n\nf()", at + "1: error object is a number value (42)"},
        {"error(nil)", at + "1: error object is a nil value"},
        {"error(true, 2)", at + "1: error object is a boolean value"},
    };
    for (const auto& [script, message] : cases) {
        EXPECT_THAT(onlyDiagnostic(evaluate(script)).message, StartsWith(message + "\nstack traceback:")) << script;
    }
}

TEST(LuaFrontEnd, OnlyTheRestrictedLibrariesExist) {
    const auto result = evaluate(R"(
        for _, name in ipairs{"require", "package", "io", "os", "debug", "dofile", "loadfile", "coroutine", "utf8"} do
          if _G[name] ~= nil then error(name .. " is reachable") end
        end
        config{hoist_orphans = string.format("%d", math.floor(2.7)) == "2" and table.concat({"a", "b"}) == "ab"}
    )");
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    EXPECT_TRUE(result.config.hoistOrphans);
}

TEST(LuaFrontEnd, LoadTakesSourceTextOnly) {
    for (const char* mode : {"nil", "'b'", "'bt'"}) {
        const std::string script =
            std::string("local f, err = load(string.dump(function() end), 'dumped', ") + mode + ")\nerror(err)";
        EXPECT_THAT(onlyDiagnostic(evaluate(script)).message, HasSubstr("attempt to load a binary chunk")) << mode;
    }
    const auto text = evaluate("config{hoist_orphans = load('return 1 + 1')() == 2}");
    EXPECT_THAT(describe(text.diagnostics), IsEmpty());
    EXPECT_TRUE(text.config.hoistOrphans);
}

TEST(LuaFrontEnd, TablesCannotGetFinalizers) {
    // Finalizers run with the instruction hook off, at the latest when the state is closed: a
    // looping one would hang the evaluation.
    for (const char* script : {
             "setmetatable({}, {__gc = function() while true do end end})",
             "local mt = {__gc = true}\nsetmetatable({}, mt)\nmt.__gc = function() while true do end end",
         }) {
        EXPECT_THAT(onlyDiagnostic(evaluate(script)).message,
                    HasSubstr("bad argument #2 to 'setmetatable' ('__gc' metamethods are not allowed)"))
            << script;
    }
    const auto plain = evaluate("local t = setmetatable({}, {__index = {x = 1}})\nsetmetatable(t, nil)\n"
                                "config{hoist_orphans = getmetatable(t) == nil and rawequal(setmetatable(t, {}), t)}");
    EXPECT_THAT(describe(plain.diagnostics), IsEmpty());
    EXPECT_TRUE(plain.config.hoistOrphans);
}

TEST(LuaFrontEnd, GlobalsDoNotLeakIntoTheNextEvaluation) {
    const std::string script = "config{hoist_orphans = leaked == nil}\nleaked = true";
    EXPECT_TRUE(evaluate(script).config.hoistOrphans);
    EXPECT_TRUE(evaluate(script).config.hoistOrphans);
}

TEST(LuaFrontEnd, ScriptGoesOnAfterCatchingItsOwnError) {
    const auto result = evaluate("pcall(error, 'mine')\nconfig{hoist_orphans = true}");
    EXPECT_THAT(describe(result.diagnostics), IsEmpty());
    EXPECT_TRUE(result.config.hoistOrphans);
}

TEST(LuaFrontEnd, ErrorWhileReadingArgumentsEndsTheFunction) {
    // The metamethod fails in the middle of `material`: nothing of it is stored, and the error
    // reaches the script, which may catch it. The long name lives on the heap, so a destructor
    // skipped by the interpreter's error jump shows as a leak.
    const auto result = evaluate(R"(
        local bad = setmetatable({}, {__index = function(_, key)
          if key == "roughness" then error("no " .. key) end
        end})
        local name = string.rep("long material name ", 4)
        local ok, err = pcall(material, name, bad)
        if ok then error("material did not fail") end
        material(name, bad)
    )");
    const Diagnostic d = onlyDiagnostic(result);
    EXPECT_THAT(d.message, HasSubstr("no roughness\nstack traceback:"));
    EXPECT_TRUE(result.config.materials.empty());
}

TEST(LuaFrontEnd, NativeExceptionsBecomeCatchableScriptErrors) {
    const struct {
        Fetcher fetcher;
        const char* text;
    } cases[] = {
        {[](std::string_view) -> std::optional<std::span<const std::uint8_t>> { throw std::runtime_error("disk on fire"); },
         "disk on fire"},
        {[](std::string_view) -> std::optional<std::span<const std::uint8_t>> { throw 42; }, "caught (...) exception"},
    };
    for (const auto& c : cases) {
        const auto result = evaluateLuaConfig(
            "local ok, err = pcall(include, 'x.lua')\nconfig{hoist_orphans = not ok}\nerror(err, 0)", kSource, c.fetcher);
        EXPECT_TRUE(result.config.hoistOrphans);
        EXPECT_THAT(onlyDiagnostic(result).message, StartsWith(std::string(c.text) + "\nstack traceback:"));
    }
}

TEST(LuaFrontEnd, RunawayRecursionThroughScriptFunctionsFailsCleanly) {
    // Every read of the options calls `material` again, nesting native calls until the interpreter
    // refuses to go deeper; each level must unwind its C++ frames.
    const auto result = evaluate(R"(
        local options = setmetatable({}, {__index = function(t) material("m", t) end})
        material("m", options)
    )");
    EXPECT_THAT(onlyDiagnostic(result).message, HasSubstr("stack overflow"));
    EXPECT_TRUE(result.config.materials.empty());
}

}  // namespace
}  // namespace quarvel::config::test
