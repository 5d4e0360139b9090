#pragma once

#include "lua/lua_eval_context.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::config {

// The name of a script that `function` ("include" or "use") asks for, resolved against the calling
// script's directory. Absolute names and names that leave the configuration root (as text, or on
// disk through a symbolic link) are recorded as Error "QV0001" and give nothing.
std::optional<std::string> resolveScriptPath(LuaEvalContext& context, std::string_view name,
                                             std::string_view function);

}  // namespace quarvel::config
