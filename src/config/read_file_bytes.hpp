#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quarvel {

// The whole file, read in one call. Throws std::runtime_error "failed to open file: {path}" when it
// cannot be opened and "failed to read file: {path}" when it is not a regular file (a directory, a
// device, a FIFO) or fewer bytes arrive than its size promised.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

}  // namespace quarvel
