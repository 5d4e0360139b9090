#pragma once

// File-level pieces of glTF output: the name of a text glTF's buffer file, its URI, and the GLB
// container's headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::ir {

// The buffer file of a text glTF: its file name with the last extension replaced by ".bin"
// (".bin" appended when it has none).
std::string gltfBufferFileName(const std::filesystem::path& gltfPath);

// A file name as a relative URI reference: bytes outside the unreserved and sub-delimiter sets (and
// '%') are percent-encoded, so a name holding '%', '#', '?' or spaces still names the same file.
std::string fileNameUri(std::string_view fileName);

// Total length of a GLB holding a JSON chunk of `jsonSize` bytes and, when `binSize` > 0, a binary
// chunk of `binSize` bytes, both padded to 4 bytes; none when it does not fit the 32-bit length field.
std::optional<std::uint32_t> glbLength(std::size_t jsonSize, std::size_t binSize) noexcept;

// Bytes that pad a chunk of `size` bytes to a multiple of 4 (spaces after JSON, zeros after binary data).
constexpr std::size_t glbPadding(std::size_t size) noexcept { return (4 - size % 4) % 4; }

// The GLB file header (magic, version 2, `total` length) followed by the header of the JSON chunk holding
// `jsonSize` bytes before padding.
std::array<std::uint8_t, 20> glbHeader(std::uint32_t total, std::size_t jsonSize) noexcept;

// The header of the binary chunk holding `binSize` bytes before padding.
std::array<std::uint8_t, 8> glbBinChunkHeader(std::size_t binSize) noexcept;

}  // namespace quarvel::ir
