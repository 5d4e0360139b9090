#pragma once

// The library a configuration script sees, made safe to hand to scripts that are input rather than
// code the user wrote. The interpreter counts only its own instructions; a library function may do
// any amount of work inside one of them (repeat a string a billion times, move a billion table
// elements, match a pathological pattern). Every function whose work depends on its arguments is
// replaced here by one that counts that work against the native work allowance, checking a
// requested size or count before starting where it can, or is replaced outright by a counted
// implementation with the same results (the pattern functions, `string.rep` and the table
// functions that walk a range). The base library also loses its file loaders, `load` takes source
// text only, `setmetatable` refuses finalizers and `xpcall` runs its message handler only while the
// budget holds (the budget error is raised where hooks are off).

#include <lua.hpp>

#include <cstdint>

namespace quarvel::config {

// Native work per byte of source text compiled (by `load`, and for every script, included script
// and module run).
inline constexpr std::uint64_t kCompileWorkPerByte = 2;

// Native work of compiling `bytes` bytes of source text.
constexpr std::uint64_t compileWork(std::uint64_t bytes) noexcept {
    return 1 + kCompileWorkPerByte * bytes;
}

// Replaces the functions of the opened base, string, table and math libraries. Runs in protected
// mode, before any script.
void restrictLibrary(lua_State* L);

}  // namespace quarvel::config
