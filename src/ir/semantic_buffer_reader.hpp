#pragma once

// Reads the compact binary form "QVS8" back into a semantic scene. The frame and the whole buffer are
// verified first; a verified buffer is then read leniently: absent fields take their defaults, short
// columns read as 0, and references that lead nowhere fall back to the identity transform, an empty
// text or an unset parent. Node ids are row numbers, logical-volume ids the dense ids of the buffer;
// world transforms, paths and the id counters are left to the caller.

#include "ir/semantic_scene.hpp"
#include "semantic_buffer_generated.h"

#include <cstddef>
#include <cstdint>

namespace quarvel::ir {

// Throws std::runtime_error "FlatBuffer verification failed: invalid buffer" for a buffer that is too
// short or too long, has another identifier or root offset, or fails verification, and another
// std::runtime_error, before anything is built, when the scene it describes would pass the read bound
// of ir/read_budget.hpp (tables sharing data too often).
semantic::Scene deserializeSemanticBuffer(const std::uint8_t* data, std::size_t size);

// The first bytes of a buffer (its root offset and identifier), checked as deserializeSemanticBuffer
// checks them, so that content that cannot be a buffer is refused before the rest of it is read: throws
// its verification error for fewer bytes, another identifier or a root offset that is not positive.
inline constexpr std::size_t kSemanticBufferStartBytes = 8;
void checkSemanticBufferStart(const std::uint8_t* data, std::size_t size);

// Verification of the root table and everything reachable from it.
bool verifySemanticBufferRoot(const semantic_fb::SemanticBuffer& root, flatbuffers::Verifier& verifier);

// Throws the std::runtime_error of the read bound when reading the verified root would build more than
// a buffer of `size` bytes may; builds nothing.
void checkReadBound(const semantic_fb::SemanticBuffer& root, std::size_t size);

// The scene held by a verified root table; never fails.
semantic::Scene readSemanticBuffer(const semantic_fb::SemanticBuffer& root);

}  // namespace quarvel::ir
