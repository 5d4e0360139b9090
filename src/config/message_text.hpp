#pragma once

// Quoting user text inside diagnostic messages. Input bytes may be anything (binary junk, Latin-1,
// truncated UTF-8), but every message we produce must be valid UTF-8 and free of control bytes.

#include <string>
#include <string_view>

namespace quarvel::config {

// Copies printable ASCII and well-formed multi-byte UTF-8 sequences unchanged and writes every other
// byte (ASCII control bytes, DEL, bytes of malformed or truncated sequences) as \xNN, upper-case hex.
std::string escapeForMessage(std::string_view text);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace quarvel::config
