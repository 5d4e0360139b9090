#pragma once

// A byte budget for a FlatBuffers builder. The library only asserts its 2 GiB bound, and past it the
// 32-bit offsets wrap into a corrupt buffer; so each piece is checked for room before it is added.
// The bounds are generous (alignment padding, length fields, vtables), so a buffer is refused only
// when it comes within a few hundred bytes of the limit or passes it.

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quarvel::ir {

class BuilderRoom {
public:
    BuilderRoom(const flatbuffers::FlatBufferBuilder& builder, std::size_t limit) noexcept
        : builder_(builder), limit_(limit) {}

    // Throws std::runtime_error when `bytes` more would take the buffer past the limit.
    void ensure(std::uint64_t bytes) const {
        if (static_cast<std::uint64_t>(builder_.GetSize()) + bytes > limit_) {
            throw std::runtime_error(
                fmt::format("the buffer would exceed the binary form's limit of {} bytes", limit_));
        }
    }
    void forString(std::size_t length) const { ensure(std::uint64_t{length} + kPieceOverhead); }
    void forVector(std::size_t count, std::size_t elementSize) const {
        ensure(std::uint64_t{count} * elementSize + kPieceOverhead);
    }
    // Any one table of a schema with at most a few dozen fields, with its vtable and padding.
    void forTable() const { ensure(kTableBytes); }
    // The root offset, the file identifier and the final alignment.
    void forFinish() const { ensure(kPieceOverhead); }

    [[nodiscard]] std::size_t limit() const noexcept { return limit_; }

private:
    static constexpr std::uint64_t kPieceOverhead = 32;
    static constexpr std::uint64_t kTableBytes = 512;

    const flatbuffers::FlatBufferBuilder& builder_;
    std::size_t limit_;
};

}  // namespace quarvel::ir
