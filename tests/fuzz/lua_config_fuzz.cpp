// Any text as a Lua configuration script: evaluated into a model and diagnostics, never a crash,
// within its memory cap and a short processor-time limit.

#include "lua/lua_config.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quarvel::config::Fetcher nothing = [](std::string_view) { return std::nullopt; };
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    (void)quarvel::config::evaluateLuaConfig(script, "fuzz.lua", nothing, std::chrono::milliseconds(200));
    return 0;
}
