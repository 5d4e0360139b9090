// Everything here raises interpreter errors by long jump: no object with a destructor may live in
// these frames.

#include "lua/lua_library.hpp"

#include "lua/lua_eval_context.hpp"
#include "lua/lua_pattern.hpp"
#include "lua/lua_resources.hpp"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace quarvel::config {
namespace {

// ---------------------------------------------------------------------------------------------
// The interpreter's own functions behind a count of their work

using Cost = std::uint64_t (*)(lua_State* L);

// Counts the work, then runs the interpreter's function (upvalue 1) in this very frame, so that its
// argument errors name the function as they always did.
template <Cost cost>
int counted(lua_State* L) {
    chargeOrRaise(L, cost(L));
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

std::uint64_t textLength(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_rawlen(L, index) : 0;
}

// select, char, table.pack, math.max and math.min: a step per argument.
std::uint64_t perArgument(lua_State* L) {
    return 1 + static_cast<std::uint64_t>(lua_gettop(L));
}

// print and warn write every argument out.
std::uint64_t perArgumentAndByte(lua_State* L) {
    const int count = lua_gettop(L);
    std::uint64_t bytes = 0;
    for (int i = 1; i <= count; ++i) bytes += textLength(L, i);
    return textWork(bytes) + static_cast<std::uint64_t>(count);
}

// tonumber reads its text.
std::uint64_t perTextByte(lua_State* L) {
    return textWork(textLength(L, 1));
}

// string.pack, string.packsize and string.unpack work through their format option by option.
std::uint64_t perFormatByte(lua_State* L) {
    return 1 + textLength(L, 1) + static_cast<std::uint64_t>(lua_gettop(L));
}

// string.format: a conversion (up to some 400 characters of a number) costs far more than a byte.
std::uint64_t perConversion(lua_State* L) {
    std::size_t length = 0;
    const char* format = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : "";
    std::uint64_t conversions = 0;
    for (std::size_t at = 0; at < length; ++at) {
        const auto* percent = static_cast<const char*>(std::memchr(format + at, '%', length - at));
        if (!percent) break;
        ++conversions;
        at = static_cast<std::size_t>(percent - format);
    }
    return textWork(length) + 64 * conversions + static_cast<std::uint64_t>(lua_gettop(L));
}

// The bytes a comparison of the values at `a` and `b` walks: the shorter of two texts, else none.
std::uint64_t comparedBytes(lua_State* L, int a, int b) {
    const std::uint64_t first = textLength(L, a);
    const std::uint64_t second = textLength(L, b);
    return first < second ? first : second;
}

// rawequal compares two strings byte by byte.
std::uint64_t perComparedByte(lua_State* L) {
    return textWork(comparedBytes(L, 1, 2));
}

// An end position as the string functions take it: negative counts from the end; at most the length.
std::size_t endPosition(lua_Integer position, std::size_t length) {
    if (position > static_cast<lua_Integer>(length)) return length;
    if (position >= 0) return static_cast<std::size_t>(position);
    if (position < -static_cast<lua_Integer>(length)) return 0;
    return length + static_cast<std::size_t>(position) + 1;
}

// string.byte pushes a value per byte of its slice. Arguments it would refuse cost one step; the
// function itself then raises the error.
std::uint64_t perSliceByte(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return 1;
    const std::size_t length = lua_rawlen(L, 1);
    int valid = 1;
    const lua_Integer first = lua_isnoneornil(L, 2) ? 1 : lua_tointegerx(L, 2, &valid);
    if (!valid) return 1;
    const lua_Integer last = lua_isnoneornil(L, 3) ? first : lua_tointegerx(L, 3, &valid);
    if (!valid) return 1;
    const std::size_t from = startPosition(first, length);
    const std::size_t to = endPosition(last, length);
    return 1 + (from <= to ? to - from + 1 : 0);
}

// collectgarbage: a collection or a step walks the heap; the queries and switches do not.
std::uint64_t perHeapByte(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) {
        for (const char* cheap : {"count", "isrunning", "stop", "restart", "setpause", "setstepmul"}) {
            if (std::strcmp(lua_tostring(L, 1), cheap) == 0) return 1;
        }
    }
    return textWork(contextOf(L).resources.memoryUsed);
}

// Arithmetic on strings converts them to numbers, reading all of their text.
std::uint64_t perOperandByte(lua_State* L) {
    return textWork(textLength(L, 1) + textLength(L, 2));
}

// One function of a library table: the counted one, or a counting wrapper around the
// interpreter's own (which becomes its upvalue).
struct Replacement {
    const char* name;
    lua_CFunction function;
    bool wraps;
};

// Puts the replacements into the table on top of the stack.
void replaceIn(lua_State* L, std::initializer_list<Replacement> replacements) {
    for (const Replacement& r : replacements) {
        if (r.wraps) {
            lua_getfield(L, -1, r.name);
            lua_pushcclosure(L, r.function, 1);
        } else {
            lua_pushcfunction(L, r.function);
        }
        lua_setfield(L, -2, r.name);
    }
}

// ---------------------------------------------------------------------------------------------
// The base library

// A reader function given to `load`, charged for every piece it returns. Upvalue 1: the script's
// reader.
int countedReader(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, 1);
    chargeOrRaise(L, compileWork(textLength(L, -1)));
    return 1;
}

// `load` of source text only, whatever mode the script asks for, with compiling charged.
int countedLoad(lua_State* L) {
    if (lua_gettop(L) < 3) lua_settop(L, 3);
    if (lua_isnil(L, 3)) {
        lua_pushliteral(L, "t");
        lua_replace(L, 3);
    } else if (lua_type(L, 3) == LUA_TSTRING) {
        luaL_gsub(L, lua_tostring(L, 3), "b", "");
        lua_replace(L, 3);
    }
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushcclosure(L, countedReader, 1);
        lua_replace(L, 1);
    } else {
        chargeOrRaise(L, compileWork(textLength(L, 1)));
    }
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// `print` as the interpreter's (each argument as `tostring` gives it, tabs between, a new line after),
// its output bounded by writeScriptOutput.
int boundedPrint(lua_State* L) {
    chargeOrRaise(L, perArgumentAndByte(L));
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        std::size_t length = 0;
        const char* text = luaL_tolstring(L, i, &length);
        if (i > 1) writeScriptOutput(L, stdout, "\t");
        writeScriptOutput(L, stdout, std::string_view(text, length));
        lua_pop(L, 1);
    }
    writeScriptOutput(L, stdout, "\n");
    std::fflush(stdout);
    return 0;
}

// `setmetatable` refusing metatables that carry `__gc`. Finalizers run with the instruction hook
// switched off (also when the state is closed), so a looping one would never be stopped. Only a
// metatable that has the field when it is set marks a table for finalization, so adding the field
// later is harmless.
int noFinalizerSetmetatable(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int type = lua_type(L, 2);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL) return luaL_argerror(L, 2, "'__gc' metamethods are not allowed");
        lua_pop(L, 1);
    }
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// `xpcall` whose message handler runs only while the budget holds. The interpreter calls the handler
// from wherever the error was raised, and the budget error is raised from the count hook, inside
// which hooks are off: script code in the handler would then run unstopped by any budget or time
// limit. Once the budget is spent every further instruction fails anyway, so the error value is
// passed on as it is. Upvalue 1: the script's handler.
int guardedMessageHandler(lua_State* L) {
    if (contextOf(L).resources.spent) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Upvalue 1: the interpreter's `xpcall`.
int guardedXpcall(lua_State* L) {
    chargeOrRaise(L, perArgument(L));
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guardedMessageHandler, 1);
    lua_replace(L, 2);
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// ---------------------------------------------------------------------------------------------
// string.rep

int countedRep(lua_State* L) {
    std::size_t length = 0;
    std::size_t separatorLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
    // Repeating nothing gives nothing, however often.
    if (n <= 0 || length + separatorLength == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const auto count = static_cast<std::size_t>(n);
    if (length + separatorLength < length || length + separatorLength > static_cast<std::size_t>(INT_MAX) / count) {
        return luaL_error(L, "resulting string too large");
    }
    const std::size_t total = count * length + (count - 1) * separatorLength;
    requireMemoryOrRaise(L, total);
    chargeOrRaise(L, textWork(total));
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, total);
    // One piece, then the text made so far copied after itself: a few large copies, not n small ones.
    std::memcpy(out, s, length);
    std::memcpy(out + length, separator, count > 1 ? separatorLength : 0);
    std::size_t done = count > 1 ? length + separatorLength : length;
    while (done < total) {
        const std::size_t piece = done < total - done ? done : total - done;
        std::memcpy(out + done, out, piece);
        done += piece;
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The table functions that walk a range, with the same checks and messages as the interpreter's

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kLength = 4;

bool hasMetafield(lua_State* L, const char* key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or something whose metatable gives the access `what` needs.
void checkTable(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;  // values to pop: the metatable and the fields looked at
    if (lua_getmetatable(L, arg) && (!(what & kRead) || hasMetafield(L, "__index", ++n)) &&
        (!(what & kWrite) || hasMetafield(L, "__newindex", ++n)) &&
        (!(what & kLength) || hasMetafield(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        luaL_checktype(L, arg, LUA_TTABLE);  // raises
    }
}

lua_Integer tableLength(lua_State* L, int arg, int what) {
    checkTable(L, arg, what | kLength);
    return luaL_len(L, arg);
}

// Charges the elements from `first` to `last` (none when last < first) before any is touched.
void chargeRange(lua_State* L, lua_Integer first, lua_Integer last) {
    if (last < first) return;
    chargeOrRaise(L, static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first));
    chargeOrRaise(L, 1);
}

// Elements a loop over a charged range handles between two looks at the processor-time limit.
constexpr lua_Integer kElementsPerClockLook = 4096;

// In a loop over a charged range, at every kElementsPerClockLook-th element: the time may not pass.
void lookAtClock(lua_State* L, lua_Integer i) {
    if (i % kElementsPerClockLook == 0) checkTimeOrRaise(L);
}

int countedInsert(lua_State* L) {
    const lua_Integer end = luaL_intop(+, tableLength(L, 1, kRead | kWrite), 1);  // the first empty element
    lua_Integer position = end;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3:
        position = luaL_checkinteger(L, 2);
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(end), 2,
                      "position out of bounds");
        chargeRange(L, position + 1, end);
        for (lua_Integer i = end; i > position; --i) {  // move up
            lookAtClock(L, i);
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, position);
    return 0;
}

int countedRemove(lua_State* L) {
    const lua_Integer size = tableLength(L, 1, kRead | kWrite);
    lua_Integer position = luaL_optinteger(L, 2, size);
    if (position != size) {
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    }
    chargeRange(L, position, size);
    lua_geti(L, 1, position);  // the result
    for (; position < size; ++position) {  // move down
        lookAtClock(L, position);
        lua_geti(L, 1, position + 1);
        lua_seti(L, 1, position);
    }
    lua_pushnil(L);
    lua_seti(L, 1, position);
    return 1;
}

int countedMove(lua_State* L) {
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer target = luaL_checkinteger(L, 4);
    const int destination = lua_isnoneornil(L, 5) ? 1 : 5;
    checkTable(L, 1, kRead);
    checkTable(L, destination, kWrite);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        const lua_Integer n = last - first + 1;
        luaL_argcheck(L, target <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        chargeRange(L, first, last);
        // Overlapping ranges in one table are copied from the end that is not overwritten first.
        if (target > last || target <= first || (destination != 1 && !lua_compare(L, 1, destination, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; ++i) {
                lookAtClock(L, i);
                lua_geti(L, 1, first + i);
                lua_seti(L, destination, target + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; --i) {
                lookAtClock(L, i);
                lua_geti(L, 1, first + i);
                lua_seti(L, destination, target + i);
            }
        }
    }
    lua_pushvalue(L, destination);
    return 1;
}

void addConcatField(lua_State* L, luaL_Buffer* b, lua_Integer i) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   static_cast<LUAI_UACINT>(i));
    }
    luaL_addvalue(b);
}

int countedConcat(lua_State* L) {
    lua_Integer last = tableLength(L, 1, kRead);
    std::size_t separatorLength = 0;
    const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    chargeRange(L, i, last);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; i < last; ++i) {
        lookAtClock(L, i);
        addConcatField(L, &b, i);
        luaL_addlstring(&b, separator, separatorLength);
    }
    if (i == last) addConcatField(L, &b, i);  // the last one, unless the range was empty
    luaL_pushresult(&b);
    return 1;
}

int countedUnpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    const lua_Integer last = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > last) return 0;
    lua_Unsigned n = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(i);
    if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n))) {
        return luaL_error(L, "too many results to unpack");
    }
    chargeOrRaise(L, n);
    for (; i < last; ++i) {
        lookAtClock(L, i);
        lua_geti(L, 1, i);
    }
    lua_geti(L, 1, last);
    return static_cast<int>(n);
}

// Work of one comparison of the sort, with the reads and writes around it.
constexpr std::uint64_t kSortStepWork = 4;

// Whether t[a] sorts before t[b]: by the order function (argument 2) or by "<". Comparing two
// texts walks them.
bool sortsBefore(lua_State* L, lua_Integer a, lua_Integer b) {
    lua_geti(L, 1, a);
    lua_geti(L, 1, b);
    chargeOrRaise(L, kSortStepWork + comparedBytes(L, -2, -1) / kBytesPerWorkStep);
    bool before = false;
    if (lua_isnil(L, 2)) {
        before = lua_compare(L, -2, -1, LUA_OPLT) != 0;
        lua_pop(L, 2);
    } else {
        lua_pushvalue(L, 2);
        lua_rotate(L, -3, 1);  // order function, t[a], t[b]
        lua_call(L, 2, 1);
        before = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    return before;
}

void swapElements(lua_State* L, lua_Integer a, lua_Integer b) {
    lua_geti(L, 1, a);
    lua_geti(L, 1, b);
    lua_seti(L, 1, a);
    lua_seti(L, 1, b);
}

// Restores the heap order below `root` in elements 1 to `end`.
void siftDown(lua_State* L, lua_Integer root, lua_Integer end) {
    while (root <= end / 2) {
        lua_Integer child = 2 * root;
        if (child < end && sortsBefore(L, child, child + 1)) ++child;
        if (!sortsBefore(L, root, child)) return;
        swapElements(L, root, child);
        root = child;
    }
}

// A heap sort: its comparisons are bounded by n log n whatever the order function answers, and
// it never reads outside 1 to n. Like the interpreter's sort it is not stable.
int countedSort(lua_State* L) {
    const lua_Integer n = tableLength(L, 1, kRead | kWrite);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        chargeRange(L, 1, n);
        for (lua_Integer root = n / 2; root >= 1; --root) siftDown(L, root, n);
        for (lua_Integer end = n; end > 1; --end) {
            swapElements(L, 1, end);
            siftDown(L, 1, end - 1);
        }
    }
    return 0;
}

}  // namespace

void restrictLibrary(lua_State* L) {
    lua_pushglobaltable(L);
    // Scripts reach files only through include and use.
    lua_pushnil(L);
    lua_setfield(L, -2, "dofile");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadfile");
    replaceIn(L, {
                     {"load", countedLoad, true},
                     {"setmetatable", noFinalizerSetmetatable, false},
                     {"print", boundedPrint, false},
                     {"warn", counted<perArgumentAndByte>, true},
                     {"tonumber", counted<perTextByte>, true},
                     {"select", counted<perArgument>, true},
                     {"xpcall", guardedXpcall, true},
                     {"rawequal", counted<perComparedByte>, true},
                     {"collectgarbage", counted<perHeapByte>, true},
                 });

    lua_getfield(L, -1, LUA_STRLIBNAME);
    replaceIn(L, {
                     {"find", countedFind, false},
                     {"match", countedMatch, false},
                     {"gmatch", countedGmatch, false},
                     {"gsub", countedGsub, false},
                     {"rep", countedRep, false},
                     {"byte", counted<perSliceByte>, true},
                     {"char", counted<perArgument>, true},
                     {"format", counted<perConversion>, true},
                     {"pack", counted<perFormatByte>, true},
                     {"packsize", counted<perFormatByte>, true},
                     {"unpack", counted<perFormatByte>, true},
                 });
    // The metatable of strings: their methods are the table above, their arithmetic converts them.
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    replaceIn(L, {
                     {"__add", counted<perOperandByte>, true},
                     {"__sub", counted<perOperandByte>, true},
                     {"__mul", counted<perOperandByte>, true},
                     {"__mod", counted<perOperandByte>, true},
                     {"__pow", counted<perOperandByte>, true},
                     {"__div", counted<perOperandByte>, true},
                     {"__idiv", counted<perOperandByte>, true},
                     {"__unm", counted<perOperandByte>, true},
                 });
    lua_pop(L, 3);

    lua_getfield(L, -1, LUA_TABLIBNAME);
    replaceIn(L, {
                     {"insert", countedInsert, false},
                     {"remove", countedRemove, false},
                     {"move", countedMove, false},
                     {"concat", countedConcat, false},
                     {"unpack", countedUnpack, false},
                     {"sort", countedSort, false},
                     {"pack", counted<perArgument>, true},
                 });
    lua_pop(L, 1);

    lua_getfield(L, -1, LUA_MATHLIBNAME);
    replaceIn(L, {{"max", counted<perArgument>, true}, {"min", counted<perArgument>, true}});
    lua_pop(L, 2);
}

}  // namespace quarvel::config
