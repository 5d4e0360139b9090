#pragma once

// Writes a semantic scene as the compact binary form "QVS8". The writer fixes the node row order, the
// dense numbering of logical volumes, the string tables, the transform rows and the width of each
// index column, and with them the exact bytes: the same scene always gives the same buffer. A scene
// the form cannot hold is refused with std::runtime_error, never written corrupt.

#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"
#include "semantic_buffer_generated.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarvel::ir {

// The largest buffer the form holds: its offsets are signed 32-bit and the verifier wants its input
// below 2^31 - 1 bytes. Writer and reader use the same bound, so whatever is written can be read.
inline constexpr std::size_t kMaxSemanticBufferBytes = FLATBUFFERS_MAX_BUFFER_SIZE - 1;

// The finished buffer (identifier "QVS8", no size prefix). `maxBytes` lowers the size limit.
std::vector<std::uint8_t> serializeSemanticBuffer(const semantic::Scene& scene,
                                                  std::size_t maxBytes = kMaxSemanticBufferBytes);

// Builds every part of the buffer into `builder` and returns the root table, unfinished.
flatbuffers::Offset<semantic_fb::SemanticBuffer> writeSemanticBuffer(flatbuffers::FlatBufferBuilder& builder,
                                                                     const semantic::Scene& scene,
                                                                     std::size_t maxBytes = kMaxSemanticBufferBytes);

// The value, or std::runtime_error "{label} {value} exceeds uint32 range".
std::uint32_t checkedU32(std::uint64_t value, std::string_view label);

// The value, or std::runtime_error "{label} {value} exceeds uint8 range".
std::uint8_t checkedU8(std::uint64_t value, std::string_view label);

// Scene logical-volume id to dense id (1 for the lowest id, and so on).
using LogVolRemap = DenseMap<std::uint64_t, std::uint32_t>;

// The dense id, or std::runtime_error "{label} {id} missing from logvol remap".
std::uint32_t remapLogVolId(const LogVolRemap& remap, std::uint64_t id, std::string_view label);

}  // namespace quarvel::ir
