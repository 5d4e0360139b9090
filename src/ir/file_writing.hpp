#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quarvel::ir {

// Creates or truncates the file and writes all bytes. Throws std::runtime_error
// "failed to open file for writing: {path}: {reason}" when it cannot be opened, and
// "failed to write file: {path}: {reason}" when a write, flush or close fails, so a full disk never
// passes as success.
void writeFileBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

// The text followed by one line feed; for a ".zst"/".ZST" path, the text alone as one zstd frame
// (level 3). Fails as writeFileBytes does.
void writeTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace quarvel::ir
