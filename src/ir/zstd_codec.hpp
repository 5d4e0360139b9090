#pragma once

// The ".zst" wrapping of scene files: one-call compression and decompression.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

namespace quarvel::ir {

// True only when the path's last extension is exactly ".zst" or ".ZST".
bool hasZstExtension(const std::filesystem::path& path);

// One zstd frame at `level`; the frame records its content size. Throws std::runtime_error
// "zstd compress failed: {zstd error name}".
std::vector<std::uint8_t> compressZstd(const std::uint8_t* data, std::size_t size, int level);

// The content of a zstd input whose first frame records its content size; output never exceeds that
// size. Throws std::runtime_error "zstd decompress: cannot determine frame content size" or
// "zstd decompress failed: {zstd error name}". A caller whose form cannot hold more than `maxContent`
// bytes passes that limit: a frame declaring more is refused before anything is inflated, with
// "zstd frame declares {} bytes; at most {} fit this form".
std::vector<std::uint8_t> decompressZstd(const std::uint8_t* data, std::size_t size,
                                         std::size_t maxContent = std::numeric_limits<std::size_t>::max());

}  // namespace quarvel::ir
