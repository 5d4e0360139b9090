#pragma once

#include "lua/lua_eval_context.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::config {

// Scripts that `include` and `use` may nest below the evaluated one.
inline constexpr std::size_t kMaxScriptNesting = 32;

// Native work of one `include` or `use` call before anything runs: resolving the name, looking at
// the disk and asking the fetcher, even when the answer is a refusal or the module cache.
inline constexpr std::uint64_t kScriptCallWork = 1000;

// The name of a script that `function` ("include" or "use") asks for, resolved against the calling
// script's directory. Absolute names and names that leave the configuration root (as text, or on
// disk through a symbolic link) are recorded as Error "QV0001" and give nothing.
std::optional<std::string> resolveScriptPath(LuaEvalContext& context, std::string_view name,
                                             std::string_view function);

}  // namespace quarvel::config
