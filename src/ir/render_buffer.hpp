#pragma once

// The render scene's own binary form: one FlatBuffers buffer with the file identifier "QVR8". Every
// field of the scene model is kept except node extras and the next-id counters; values equal to the
// schema defaults are left out.

#include "ir/render_scene.hpp"

#include <flatbuffers/flatbuffer_builder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel::ir {

namespace render::fb {
struct Scene;
}

// The largest buffer the form holds: FlatBuffers offsets are signed 32-bit and its verifier takes only
// lengths below 2^31 - 1.
inline constexpr std::size_t maxRenderBufferSize = 0x7FFFFFFE;

// The finished buffer, byte for byte what the builder yields: two writes of one scene are identical.
// Throws std::runtime_error when the buffer would grow beyond `maxSize` bytes (checked before each
// piece goes in, so nothing broken is ever produced).
std::vector<std::uint8_t> serializeRenderBuffer(const render::Scene& scene,
                                                std::size_t maxSize = maxRenderBufferSize);

// Adds the whole scene to `builder` and returns the root table, unfinished. Throws as above.
flatbuffers::Offset<render::fb::Scene> writeRenderBuffer(flatbuffers::FlatBufferBuilder& builder,
                                                         const render::Scene& scene,
                                                         std::size_t maxSize = maxRenderBufferSize);

// The first bytes of a buffer (its root offset and identifier), checked as verification checks them, so
// that content that cannot be a buffer is refused before the rest of it is read: throws the
// verification error of deserializeRenderBuffer for fewer bytes, another identifier or a root offset
// that is not positive.
inline constexpr std::size_t kRenderBufferStartBytes = 8;
void checkRenderBufferStart(const std::uint8_t* data, std::size_t size);

// True when the bytes are a complete render buffer: long enough, identifier "QVR8", a root offset
// inside the buffer, and everything below the root verified.
bool verifyRenderBufferRoot(const std::uint8_t* data, std::size_t size) noexcept;

// The scene held by the bytes; its next-id counters stay at 1. Throws std::runtime_error
// "FlatBuffer verification failed: invalid render buffer" when verification fails, and another
// std::runtime_error, before anything is built, when the scene it describes would pass the read bound
// of ir/read_budget.hpp (tables sharing strings or arrays too often).
render::Scene deserializeRenderBuffer(const std::uint8_t* data, std::size_t size);

// The scene of a verified root table. Within each table vector the first record of an id wins.
render::Scene readRenderBuffer(const render::fb::Scene& root);

}  // namespace quarvel::ir
