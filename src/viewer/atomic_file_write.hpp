#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarvel::viewer {

// Replaces `target` so that its name only ever refers to a complete file: the bytes go to the sibling
// "<target>.qvtmp", which is flushed to disk and then renamed over the target; the directory is
// flushed after the rename. On failure returns false with `error` set, leaves the target as it was
// and removes the temporary file.
bool writeFileAtomically(const std::filesystem::path& target, const std::byte* data, std::size_t size,
                         std::string& error);

}  // namespace quarvel::viewer
