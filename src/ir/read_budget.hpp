#pragma once

// How much reading a binary scene may build in memory. A FlatBuffers buffer may refer to one string,
// vector or table from many places (our writers pool strings, and the format allows sharing anything),
// and the readers copy it out again for every reference, so a small buffer can describe a huge scene.
// Both binary readers therefore count, before they copy anything, every record, string and vector they
// would build, once per reference, and refuse a buffer whose count passes this bound. The semantic
// reader also counts the node paths that importing its scene derives: one bound for everything a read
// builds.
//
// The bound grows with the buffer: 256 bytes for each of its bytes plus 64 MiB. A record in memory is
// a few dozen times larger than its row in the buffer, and pooled names and tags repeat, so scenes the
// writers produce stay well inside it; what lies beyond is sharing used to amplify.

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace quarvel::ir {

inline constexpr std::size_t kReadBytesPerBufferByte = 256;
inline constexpr std::size_t kReadBaseBytes = std::size_t{64} << 20;

// The most a buffer of `bufferBytes` may make the reader build, in bytes.
constexpr std::uint64_t readBound(std::size_t bufferBytes) noexcept {
    return std::uint64_t{kReadBytesPerBufferByte} * bufferBytes + kReadBaseBytes;
}

class ReadBudget {
public:
    explicit ReadBudget(std::size_t bufferBytes) noexcept : bufferBytes_(bufferBytes), left_(readBound(bufferBytes)) {}

    // Counts `count` items of `each` bytes. Throws std::runtime_error once the total passes the bound.
    void charge(std::uint64_t count, std::uint64_t each = 1) {
        if (each != 0 && count > left_ / each) refuse();
        left_ -= count * each;
    }

    // Records of an id-keyed scene map: each record with its slot in the map, plus `extraEach` bytes.
    template <class Record>
    void chargeRecords(std::uint64_t count, std::uint64_t extraEach = 0) {
        charge(count, sizeof(std::pair<std::uint64_t, Record>) + 2 * sizeof(std::uint32_t) + extraEach);
    }

    // What may still be built, in bytes.
    [[nodiscard]] std::uint64_t left() const noexcept { return left_; }

    // One string copied out: its bytes (an absent string costs nothing).
    void charge(const flatbuffers::String* text) {
        if (text != nullptr) charge(text->size());
    }

    // One vector copied out as `each`-byte elements.
    template <class T>
    void chargeVector(const flatbuffers::Vector<T>* items, std::uint64_t each) {
        if (items != nullptr) charge(items->size(), each);
    }

private:
    [[noreturn]] void refuse() const {
        throw std::runtime_error(fmt::format(
            "buffer of {} bytes expands beyond the read bound of {} bytes ({} times its size plus {} MiB): "
            "its tables share data too often",
            bufferBytes_, readBound(bufferBytes_), kReadBytesPerBufferByte, kReadBaseBytes >> 20));
    }

    std::size_t bufferBytes_;
    std::uint64_t left_;
};

}  // namespace quarvel::ir
