// The library scripts see: the counted functions give the interpreter's own results, and scripts
// that make a library function do unbounded work end with the budget or memory error.

#include "lua/lua_resources.hpp"
#include "lua_test_support.hpp"

#include <lua.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quarvel::config::test {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

// Two kinds of test share this file. The comparison tests turn a list of expressions into a single
// script, run that script in a plain interpreter state and through evaluate, and compare the two
// outputs line by line; in both runs the text leaves the script as the material passed to `rule`,
// with zero bytes between lines. The other tests evaluate scripts that would work or print without
// bound, and check the diagnostics, the time taken or the bytes written. Each test builds its own
// inputs, so their order does not matter.
constexpr std::string_view kBudgetText = "config script exceeded the instruction budget (possible infinite loop)";

// A script that evaluates each expression under pcall and hands the printed results, one line per
// expression, to `rule` as its material. `all` collects what an iterator yields.
std::string comparisonScript(const std::vector<std::string>& expressions) {
    std::string script = "local cases = {\n";
    // The level-two long bracket keeps quotes and backslashes as written, so an escape such as \0
    // is read when `load` compiles the expression, not when the case table is built. A plain [[ ]]
    // would end too early at the pattern "[]]" in one of the cases. An expression must not contain
    // ]==] itself.
    for (const std::string& expression : expressions) script += "[==[" + expression + "]==],\n";
    // `table.pack` and its `n` keep nil results, also trailing ones, which `#` could lose. `%q`
    // writes a zero byte as an escape, so a string result cannot be taken for a line separator,
    // and `math.type` tells integers from floats. For example, string.find("hello", "(l)(l)")
    // gives the line: true integer 3 integer 4 "l" "l". Errors caught by pcall print as false and
    // the message, so messages are compared as well. `all` stops after 100 rounds, so an iterator
    // that fails to end shows up as a difference, not a hang.
    script += R"(}
function all(iterator, state, control)
  local out, rounds = {}, 0
  while rounds < 100 do
    local values = table.pack(iterator(state, control))
    if values[1] == nil then break end
    control = values[1]
    for i = 1, values.n do out[#out + 1] = values[i] end
    out[#out + 1] = "|"
    rounds = rounds + 1
  end
  return table.unpack(out)
end
local function show(value)
  if type(value) == "string" then return string.format("%q", value) end
  if type(value) == "number" then return math.type(value) .. " " .. tostring(value) end
  return tostring(value)
end
local lines = {}
for i, expression in ipairs(cases) do
  local results = table.pack(pcall(load("return " .. expression, "=case")))
  for j = 1, results.n do results[j] = show(results[j]) end
  lines[i] = table.concat(results, " ", 1, results.n)
end
rule{material = table.concat(lines, "\0")}
)";
    return script;
}

// Splits at zero bytes and keeps empty pieces, so the number of lines is the number of zero bytes
// plus one: "a\0\0b" gives "a", "" and "b", and an empty text gives one empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    // The script puts separators between lines and none after the last, so the rest of the text is
    // a line of its own.
    out.push_back(text.substr(start));
    return out;
}

// The script's lines from the interpreter with its standard libraries.
std::vector<std::string> interpreterLines(const std::string& script) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, [](lua_State* state) {
        lua_getfield(state, 1, "material");
        lua_setglobal(state, "MATERIAL");
        return 0;
    });
    lua_setglobal(L, "rule");
    std::string material;
    // The `||` yields a bool, which is compared with LUA_OK, that is 0, so the branch is taken
    // when either step fails. The chunk is called only if it loaded; otherwise the top of the
    // stack holds an error message and not a function. Both failures leave their message there for
    // the next line.
    if ((luaL_loadbuffer(L, script.data(), script.size(), std::string(kSource).c_str()) || lua_pcall(L, 0, 0, 0)) != LUA_OK) {
        // The failure is recorded without leaving the function, so the state is still closed
        // below. The result is then a single empty line, which the caller's size check refuses for
        // a longer list of expressions.
        ADD_FAILURE() << lua_tostring(L, -1);
    } else {
        lua_getglobal(L, "MATERIAL");
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        // The length is passed along because the text contains zero bytes, at which a C string
        // would end. The copy is made before lua_close, which frees the interpreter's own string
        // and leaves `text` dangling.
        material.assign(text, size);
    }
    lua_close(L);
    return lines(material);
}

// The script's lines from a configuration evaluation.
std::vector<std::string> evaluationLines(const std::string& script) {
    const auto result = evaluate(script);
    EXPECT_EQ(describe(result.diagnostics), std::vector<std::string>{});
    // Without exactly one rule that has a material there is nothing to split. The empty vector
    // makes the caller's size check fail, where reading the missing material would be undefined.
    if (result.config.rules.size() != 1 || !result.config.rules[0].material) return {};
    return lines(*result.config.rules[0].material);
}

void expectSameAsInterpreter(const std::vector<std::string>& expressions) {
    // Both sides run the same script text, so a difference between two lines comes from the
    // functions called and not from the way results are printed.
    const std::string script = comparisonScript(expressions);
    const auto expected = interpreterLines(script);
    const auto actual = evaluationLines(script);
    // The loop indexes both vectors by expression, so their sizes have to be settled first. ASSERT
    // returns from this helper only, which is why the helper returns void.
    ASSERT_EQ(actual.size(), expressions.size());
    ASSERT_EQ(expected.size(), expressions.size());
    for (std::size_t i = 0; i < expressions.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << expressions[i];
}

TEST(LuaLibrary, PatternFunctionsGiveTheInterpretersResults) {
    // No results are written down here; the plain interpreter supplies them. Many cases sit at an
    // edge: searching "hello" for "" from 6, one past the end, finds 6 and 5, while from 10 it
    // gives nil. In gmatch a leading "^" is an ordinary character, so "^%a" on "x^y^z" yields "^y"
    // and "^z". The raw strings use the delimiter ~ because the expressions themselves contain a
    // parenthesis followed by a quote.
    expectSameAsInterpreter({
        // find: plain texts, start positions, anchors, captures
        R"~(string.find("hello world", "o w"))~",
        R"~(string.find("hello world", "o", 6))~",
        R"~(string.find("hello world", "l", -3))~",
        R"~(string.find("hello world", "l", -100))~",
        R"~(string.find("hello", "xyz"))~",
        R"~(string.find("hello", "", 10))~",
        R"~(string.find("hello", "", 6))~",
        R"~(string.find("a.b+c", ".", 1, true))~",
        R"~(string.find("a.b+c", "+c", 1, true))~",
        R"~(string.find("a\0b\0c", "\0c"))~",
        R"~(string.find("hello", "(l)(l)"))~",
        R"~(string.find("hello", "()ll()"))~",
        R"~(string.find("  key = value  ", "^%s*(%w+)%s*=%s*(%w+)%s*$"))~",
        R"~(string.find("abc", "^b"))~",
        R"~(string.find("abc", "c$"))~",
        R"~(string.find("a$c", "$c"))~",
        R"~(string.find("x^y", "x^"))~",
        R"~(string.find("abcabc", "(abc)%1"))~",
        // match: classes, complements, sets, ranges
        R"~(string.match("Hello World 123", "%u%l+"))~",
        R"~(string.match("Hello World 123", "%d+"))~",
        R"~(string.match("tab\there", "%c"))~",
        R"~(string.match("a,b;c", "%p+"))~",
        R"~(string.match("ABCdef", "%U+"))~",
        R"~(string.match(" \t\nx", "%S"))~",
        R"~(string.match("x = 0x1F;", "0x(%x+)"))~",
        R"~(string.match("a_b9!", "%w+"))~",
        R"~(string.match("a_b9!", "%W"))~",
        R"~(string.match("caf\xe9", "%a+$"))~",
        R"~(string.match("az", "%z"))~",
        R"~(string.match("[tag]", "%[(.-)%]"))~",
        R"~(string.match("a-b_c", "[%w_-]+"))~",
        R"~(string.match("a]b", "[]]"))~",
        R"~(string.match("a^b", "[%^]"))~",
        R"~(string.match("a^b", "[b^]+"))~",
        R"~(string.match("hello", "[^aeiou]+"))~",
        R"~(string.match("m", "[a-cx-z]"))~",
        R"~(string.match("y", "[a-cx-z]"))~",
        R"~(string.match("-", "[a-]"))~",
        R"~(string.match("2024-01-15", "(%d+)-(%d+)-(%d+)"))~",
        // repetitions
        R"~(string.match("aaab", "a-b"))~",
        R"~(string.match("aaab", "a*"))~",
        R"~(string.match("aaab", "a+?"))~",
        R"~(string.match("b", "a?b"))~",
        R"~(string.match("<<a><b>>", "<(.-)>"))~",
        R"~(string.match("<<a><b>>", "<(.*)>"))~",
        R"~(string.match("color colour", "colou?r", 3))~",
        R"~(string.match("hello", ".-(l+)(.*)"))~",
        // balance, frontier, back-references, position captures
        R"~(string.match("f(a(b)c)d", "%b()"))~",
        R"~(string.match("f(a(b", "%b()"))~",
        R"~(string.match("THE (quick) fox", "%f[%a]%a+", 5))~",
        R"~(string.match("words end", "%a+%f[%z]"))~",
        R"~(string.match('say "hi" now', "([\"'])(.-)%1"))~",
        R"~(string.match("hello", "()ll()"))~",
        R"~(string.match("hello", "()"))~",
        // gmatch, with a start position and a "^" that anchors nothing
        R"~(all(string.gmatch("one two  three", "%a+")))~",
        R"~(all(string.gmatch("k1=v1, k2=v2", "(%w+)=(%w+)")))~",
        R"~(all(string.gmatch("abc", "")))~",
        R"~(all(string.gmatch("aaa", "a*")))~",
        R"~(all(string.gmatch("x^y^z", "^%a")))~",
        R"~(all(string.gmatch("hello world from lua", "%a+", 7)))~",
        R"~(all(string.gmatch("hello", "()l")))~",
        R"~(all(string.gmatch("abc", ".", 10)))~",
        // gsub: replacement texts, tables, functions, counts, anchors
        R"~(string.gsub("hello world", "o", "0"))~",
        R"~(string.gsub("hello world", "(o)", "[%1%1]"))~",
        R"~(string.gsub("hello world", "%w+", "%0 %0", 1))~",
        R"~(string.gsub("abc", "", "-"))~",
        R"~(string.gsub("abc", "^", ">"))~",
        R"~(string.gsub("abc", "$", "<"))~",
        R"~(string.gsub("hello", "^h", "H"))~",
        R"~(string.gsub("hello", "l", {l = "L"}))~",
        R"~(string.gsub("$name is $age", "%$(%w+)", {name = "Bob", age = 42}))~",
        R"~(string.gsub("abc", "%w", {a = false, b = "B"}))~",
        R"~(string.gsub("a b c", "%a", function(c) if c ~= "b" then return c:upper() end end))~",
        R"~(string.gsub("x y", "()(%a)", "%1%2"))~",
        R"~(string.gsub("hello", "l+", 7))~",
        R"~(string.gsub("100%", "%%", "%%%%"))~",
        R"~(string.gsub("abc", ".", "%0", 0))~",
        R"~(string.gsub("abc", ".", "x", -1))~",
        R"~(string.gsub("aaa", "a-", "-"))~",
        R"~(string.gsub("one two", "(%a+) (%a+)", "%2 %1"))~",
        R"~(string.gsub(123, 2, 9))~",
        // errors, with the interpreter's messages
        R"~(string.find("abc", "%"))~",
        R"~(string.find("abc", "[a"))~",
        R"~(string.find("abc", "[^"))~",
        R"~(string.match("abc", "%f"))~",
        R"~(string.match("abc", "%fa"))~",
        R"~(string.find("abc", "%b"))~",
        R"~(string.find("abc", "%bx"))~",
        R"~(string.gsub("abc", "a", "%2"))~",
        R"~(string.gsub("abc", "(a", "x"))~",
        R"~(string.gsub("abc", "a)", "x"))~",
        R"~(string.gsub("abc", "a", "%"))~",
        R"~(string.gsub("abc", "a", "%x"))~",
        R"~(string.gsub("abc", "a", {a = {}}))~",
        R"~(string.gsub("abc", "a", true))~",
        R"~(string.find("abc", string.rep("(", 40)))~",
        R"~(string.find(string.rep("a", 300), string.rep("a?", 300)))~",
        R"~(string.match("abc", "%1"))~",
        R"~(string.match("abc", "(a)%2"))~",
        R"~(string.match("abc", "(a%1)"))~",
        R"~(string.match("abc", "%0"))~",
        R"~(string.find({}, "a"))~",
        R"~(string.find("abc"))~",
        R"~(all(string.gmatch("abc", "(a")))~",
        R"~(("x"):rep(3):find("x", 2))~",
    });
}

TEST(LuaLibrary, CountedStringAndTableFunctionsGiveTheInterpretersResults) {
    // The cases cover clamped, empty and refused ranges and overlapping moves. Moving 1 to 3 onto
    // 3 in {1, 2, 3, 4, 5} must give 1,2,1,2,3, which a copy in ascending order would spoil by
    // reading elements it has already overwritten. The last case uses an empty table whose
    // metamethods report length 3 and elements 10, 20 and 30; raw access in a counted function
    // would lose them.
    expectSameAsInterpreter({
        R"~(string.rep("ab", 3, ","))~",
        R"~(string.rep("ab", 3))~",
        R"~(string.rep("x", 0))~",
        R"~(string.rep("x", -2, ","))~",
        R"~(string.rep("", 5))~",
        R"~(string.rep("", 3, "-"))~",
        R"~(string.rep("abc", 1, "sep"))~",
        R"~(string.rep("x", 2^31))~",
        R"~(string.rep("x", 2^30, "yy"))~",
        R"~(string.rep("x", 1.5))~",
        R"~(string.byte("hello", 2, -2))~",
        R"~(string.byte("hello", -100, 100))~",
        R"~(string.format("%5.2f|%-4d|%q", 3.14159, 7, "a\n"))~",
        R"~("10" + 1, "3" * "4", -"2", "0x10" // 3, ("x"):rep(2))~",
        R"~("x" + 1)~",
        R"~((function() local t = {1, 2, 3} table.insert(t, 2, "x") table.insert(t, "y") return table.concat(t, ",") end)())~",
        R"~(table.insert({}, 5, 1))~",
        R"~(table.insert({}, 1, 2, 3))~",
        R"~(table.insert({}))~",
        R"~((function() local t = {1, 2, 3} return table.remove(t, 1), table.concat(t, ",") end)())~",
        R"~((function() local t = {1, 2, 3} return table.remove(t), table.remove(t, 3), #t end)())~",
        R"~(table.remove({}, 0))~",
        R"~(table.remove({1, 2}, 5))~",
        R"~((function() local t = {1, 2, 3, 4, 5} table.move(t, 2, 4, 1) return table.concat(t, ",") end)())~",
        R"~((function() local t = {1, 2, 3, 4, 5} table.move(t, 1, 3, 3) return table.concat(t, ",") end)())~",
        R"~(table.concat(table.move({1, 2, 3}, 1, 3, 2, {}), ",", 2, 4))~",
        R"~(table.move({}, -5, math.maxinteger, 1))~",
        R"~(table.move({}, 1, 10, math.maxinteger))~",
        R"~(table.concat({1, "a", 2.5}, "-"))~",
        R"~(table.concat({"a", "b", "c"}, ", ", 2))~",
        R"~(table.concat({"a"}, ",", 3, 2))~",
        R"~(table.concat({}, "", 1, 3))~",
        R"~(table.concat({"a", {}, "c"}))~",
        R"~(table.unpack({1, 2, 3}))~",
        R"~(table.unpack({1, 2, 3}, 2))~",
        R"~(table.unpack({1, 2, 3}, -1, 1))~",
        R"~(table.unpack({}, 1, 1e8))~",
        R"~(table.unpack({}, math.mininteger, math.maxinteger))~",
        R"~((function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ",") end)())~",
        R"~((function() local t = {"pear", "apple", "fig"} table.sort(t, function(a, b) return a > b end) return table.concat(t, ",") end)())~",
        R"~((function() local t = {} for i = 1, 200 do t[i] = (i * 7919) % 211 end table.sort(t) for i = 2, 200 do assert(t[i - 1] <= t[i]) end return t[1], t[200] end)())~",
        R"~(table.sort({{}, {}}))~",
        R"~(table.sort({3, 1}, 2))~",
        R"~((function() local t = setmetatable({}, {__index = function(_, i) return i * 10 end, __len = function() return 3 end}) return table.concat(t, ","), table.unpack(t) end)())~",
    });
}

// How a hostile script ended: its last diagnostic, and how long it took.
struct Ending {
    // Stays empty when the script ends without a diagnostic, so a script that runs to its end
    // matches neither of the expected errors.
    std::string message;
    double seconds = 0.0;
};

// Takes the last diagnostic because a script may have reported others before the error that
// stopped it. The clock covers the evaluation alone and measures elapsed time, not processor time.
Ending runToEnd(const std::string& script, const MemoryFiles& files) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = evaluate(script, files);
    Ending ending;
    ending.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.diagnostics.items().empty()) ending.message = result.diagnostics.items().back().message;
    return ending;
}

TEST(LuaLibrary, HostileScriptsEndWithTheBudgetOrMemoryError) {
    // Most scripts first spend nearly all of the native work allowance at once (`spend`), so that
    // the work they go on to do ends them quickly, though only if it is counted: uncounted, each of
    // them would run for hours or without end. The hang found first runs on a full allowance.
    const std::string prelude = "local function spend() pcall(table.concat, {}, '', 1, 99000000) end\n";
    // In `spend`, the range of 99000000 over an empty table uses up allowance without the work of
    // joining, as element 1 is already nil, and pcall absorbs the error. The sizes make the
    // remaining work hopeless if it is not counted. Twelve "a-" can divide 5000 letters in more
    // than 10^35 ways before the missing "b" is given up, and joining 100000 empty strings with a
    // separator of 10000 bytes makes about 10^9 bytes.
    const char* scripts[] = {
        // patterns that backtrack or scan without end, also through nested pcalls
        R"~(local s = string.rep("a", 5000) local r = s:find(string.rep("a-", 12) .. "b"))~",
        R"~(local s = string.rep("a", 5000) spend()
            while true do pcall(pcall, string.match, s, string.rep("a-", 12) .. "b") end)~",
        R"~(local s = string.rep("a", 1 << 20) spend() local r = s:find(string.rep("a", 1 << 16) .. "b", 1, true))~",
        R"~(local s = string.rep("a", 1 << 20) spend() for i = 1, 1e9 do s:gsub("", "x") end)~",
        R"~(local s = string.rep("a", 1 << 20) spend() for a in s:gmatch("a*") do end)~",
        R"~(local s = string.rep("(", 1 << 20) .. "x" spend() s:match("%b()"))~",
        // repeating, formatting, converting
        R"~(local empty = string.rep("", 1e15) local x = string.rep("", 1e9, "x"))~",
        R"~(local x = string.rep("x", 1e9))~",
        R"~(local s = string.rep("x", 1 << 26) spend() while true do local t = string.format("%s%s", s, s) end)~",
        R"~(local s = string.rep("x", 1 << 26) spend() while true do local t = s .. "y" end)~",
        R"~(local s = string.rep(" ", 1 << 23) .. "1" spend() while true do tonumber(s) end)~",
        R"~(local s = string.rep(" ", 1 << 23) .. "1" spend() while true do local n = s + 1 end)~",
        R"~(local s = string.rep("a", 500000) spend() while true do local n = select("#", s:byte(1, -1)) end)~",
        // ranges of tables
        R"~(table.move({}, 1, 1e15, 2))~",
        R"~(table.insert(setmetatable({}, {__len = function() return 1 << 50 end}), 1, 0))~",
        R"~(table.remove(setmetatable({}, {__len = function() return 1 << 50 end}), 1))~",
        R"~(table.concat({}, "", 1, 1e15))~",
        R"~(local t = {} for i = 1, 1e5 do t[i] = i end spend() while true do local n = select("#", table.unpack(t)) end)~",
        R"~(local t = {} for i = 1, 1e5 do t[i] = i end spend() while true do local n = math.max(table.unpack(t)) end)~",
        R"~(local s = string.rep("a", 1 << 20) local t = {} for i = 1, 1000 do t[i] = s end spend() table.sort(t))~",
        R"~(local t = {} for i = 1, 1e5 do t[i] = "" end local s = table.concat(t, string.rep("x", 1e4)))~",
        // compiling and collecting
        R"~(local src = string.rep("local a = 1 ", 1e5) spend() while true do load(src) end)~",
        R"~(spend() local f = load(function() return string.rep(" ", 1 << 20) end))~",
        R"~(local t = {} for i = 1, 1e5 do t[i] = {} end spend() while true do collectgarbage() end)~",
        // a spent budget stays spent inside pcall; re-entry through metamethods and callbacks
        R"~(while true do pcall(function() while true do end end) end)~",
        R"~(local t = setmetatable({}, {__index = function(t, k) return table.concat(t, "", 1, 1 << 40) end}) local x = t[1])~",
        R"~(local s = string.rep("x", 100) local depth = 0 spend()
            local function f() depth = depth + 1 if depth < 5 then s:gsub(".", f) end depth = depth - 1 end
            s:gsub(".", f))~",
        R"~(local t, small = {}, {} for i = 1, 100 do t[i], small[i] = -i, i end spend()
            local function before(a, b) table.sort(small) return a < b end
            while true do table.sort(t, before) end)~",
        // include and use, refused or cached, cost their resolving
        R"~(spend() for i = 1, 1e9 do include("x.lua") end)~",
        R"~(spend() for i = 1, 1e9 do use("m.lua") end)~",
    };
    MemoryFiles files;
    // The scripts name files relative to /cfg, so `use("m.lua")` finds this one and can be served
    // again from the cache, while "x.lua" is not in the map and `include` is refused in each
    // round.
    files.files["/cfg/m.lua"] = "return {}";
    for (const char* script : scripts) {
        const Ending ending = runToEnd(prelude + script, files);
        // Either error is a proper ending, since a script that builds long strings may reach the
        // memory limit before its allowance runs out. The budget text is matched as a part because
        // the message can carry more, such as a traceback; the memory error has to be the whole
        // message.
        EXPECT_THAT(ending.message, AnyOf(HasSubstr(kBudgetText), Eq("not enough memory"))) << script;
        // Far above what any of them takes; a script that escaped the budget would run for hours.
        EXPECT_LT(ending.seconds, 60.0) << script;
    }
}

TEST(LuaLibrary, SingleInstructionsOnLongOperandsEndWithTheProcessorTimeLimit) {
    // Each comparison or call below is one instruction doing work in proportion to its operands;
    // uncounted by every allowance, a loop of them would run for hours. The limit is lowered here
    // from its default so that the test ends quickly.
    const char* scripts[] = {
        R"~(local t = {} for i = 1, 200000 do t[i] = i end local function f(...) end
            local function g(...) while true do f(...) end end g(table.unpack(t)))~",
        R"~(local a = string.rep("x", 1 << 24) local b = (a .. "y"):sub(1, -2) while true do local c = a == b end)~",
    };
    // The first script passes 200000 arguments on in each call of `f`, and the call copies them.
    // In the second, `b` has the same 16777216 bytes as `a` but was built separately; long strings
    // are not shared, so `==` must compare the contents to the end. With one string object on both
    // sides, it would return at once.
    for (const char* script : scripts) {
        const auto start = std::chrono::steady_clock::now();
        // This calls evaluateLuaConfig directly because the time limit is a parameter there. The
        // fetcher belongs to an empty set of files, as these scripts load none.
        const auto result = evaluateLuaConfig(script, kSource, MemoryFiles{}.fetcher(), std::chrono::seconds(1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Must be fatal, since the next line takes the last diagnostic and there is none in an
        // empty list.
        ASSERT_FALSE(result.diagnostics.items().empty()) << script;
        EXPECT_THAT(result.diagnostics.items().back().message, HasSubstr(kBudgetText)) << script;
        // The bound is elapsed time while the limit counts processor time, so it leaves ample room
        // over the one second for a busy machine.
        EXPECT_LT(seconds, 20.0) << script;
    }
}

TEST(LuaLibrary, LongLibraryCallsEndWithTheProcessorTimeLimit) {
    // Each call below charges its work at once, well within the allowance, and then works for seconds
    // without running an instruction; the limit must stop it inside the call, which the traceback names.
    const struct {
        // The third script stores the same table of 100 keys 100000 times. The script itself
        // builds little, but as extras it unfolds into 10000000 members, so the time goes into the
        // conversion inside `rule`. In the first, the values are floats that `table.concat` has to
        // turn into text, 1048576 of them in each call.
        const char* script;
        const char* stoppedIn;
    } cases[] = {
        {"local t = {} for i = 1, 1 << 20 do t[i] = i / 3 end\n"
         "local s = table.concat(t, ',') .. table.concat(t, ',') .. table.concat(t, ',')",
         "in function 'table.concat'"},
        {"local t = {} for i = 1, 1 << 20 do t[i] = (i * 7919) % 1000003 end\n"
         "table.sort(t)",
         "in function 'table.sort'"},
        {"local s = {} for i = 1, 100 do s['key' .. i] = i end\n"
         "local t = {} for i = 1, 100000 do t[i] = s end\n"
         "rule{extras = t}",
         "in function 'rule'"},
    };
    for (const auto& c : cases) {
        const auto result = evaluateLuaConfig(c.script, kSource, MemoryFiles{}.fetcher(), std::chrono::milliseconds(300));
        // A stop inside a library call must be reported once, not again by the callers it passes
        // through. The check also guards the access to the first item below.
        ASSERT_EQ(result.diagnostics.size(), 1u) << c.script;
        EXPECT_THAT(result.diagnostics.items()[0].message, AllOf(HasSubstr(kBudgetText), HasSubstr(c.stoppedIn)))
            << c.script;
        // Matters for the third script, which is stopped within `rule`: a rule whose extras were
        // still being converted must not be left in the result.
        EXPECT_TRUE(result.config.rules.empty());
    }
}

TEST(LuaLibrary, OutputOfPrintAndWarnIsBounded) {
    // Warnings are off in the interpreter until warn("@on"). The loop offers 32 pieces of 65536
    // bytes, 2 MiB before prefixes and line ends, so a limit of 1 MiB is passed about halfway, in
    // the eighth round. The call to `config` comes last and has a visible effect, which shows
    // whether the script was allowed to finish.
    const std::string script = R"(
        warn("@on")
        local piece = string.rep("x", 1 << 16)
        for i = 1, 16 do print(piece) warn(piece) end
        config{hoist_orphans = true}
    )";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto result = evaluate(script);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Both captures have ended by now, so a failed expectation is printed and not swallowed with
    // the script's output. Reaching the limit is itself no diagnostic.
    EXPECT_THAT(describe(result.diagnostics), ::testing::IsEmpty());
    EXPECT_TRUE(result.config.hoistOrphans);  // the script goes on
    // The limit is spelled out in this text, while the size check below uses kLuaOutputLimit; a
    // change to the constant needs a change here too.
    const std::string notice = "\n[output of the configuration script stops here: print and warn may write 1048576 "
                               "bytes]\n";
    // The two streams share one limit, so only the sum of their sizes is fixed. The equality shows
    // that output is cut at the exact byte and that the notice comes once, on top of the limit.
    // Which stream receives it is left open, hence the search in both.
    EXPECT_EQ(out.size() + err.size(), kLuaOutputLimit + notice.size());
    EXPECT_THAT(out + err, HasSubstr(notice));
    // The first bytes on the error stream belong to the first piece, so the control message "@on"
    // was not printed itself.
    EXPECT_THAT(err, ::testing::StartsWith("Lua warning: xxx"));
}

}  // namespace
}  // namespace quarvel::config::test
