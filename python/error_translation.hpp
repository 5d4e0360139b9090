#pragma once

#include <quarvel/diagnostics.hpp>

#include <string_view>

namespace quarvel::python {

// True for a one-line text that ends in ".toml" or ".lua" (case matters): most likely a file name
// that was meant as a path but given as TOML text.
bool looksLikeConfigPath(std::string_view text);

// Rethrows `failure`, the error of parsing `toml`; when the text looks like a file name, as a new
// Error that tells how to read it as a file instead.
[[noreturn]] void rethrowWithPathHint(const Error& failure, std::string_view toml);

}  // namespace quarvel::python
