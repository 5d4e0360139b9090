#pragma once

#include "config/config_test_support.hpp"
#include "lua/lua_config.hpp"

#include <string>
#include <string_view>

namespace quarvel::config::test {

inline constexpr std::string_view kSource = "/cfg/main.lua";

// Evaluates a script named /cfg/main.lua whose include and use targets come from `files`.
inline ConfigLoadResult evaluate(std::string_view script, const MemoryFiles& files = {},
                                 std::string_view source = kSource) {
    return evaluateLuaConfig(script, source, files.fetcher());
}

// Only the diagnostics, one line each (see describe()).
inline std::vector<std::string> diagnosticsOf(std::string_view script, const MemoryFiles& files = {}) {
    return describe(evaluate(script, files).diagnostics);
}

}  // namespace quarvel::config::test
