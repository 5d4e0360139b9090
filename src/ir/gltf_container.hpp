#pragma once

// File-level pieces of glTF output that do not need the glTF document model: the name of a text
// glTF's buffer file, its URI, and the GLB container.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The GLB container: header, JSON chunk padded with spaces, binary chunk (only when `bin` is not empty)
// padded with zeros. Throws std::length_error when the total exceeds the 32-bit length field.
std::vector<std::uint8_t> assembleGlb(std::string_view json, const std::vector<std::uint8_t>& bin);

}  // namespace quarvel::ir
