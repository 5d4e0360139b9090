/*
 * Converts between the two byte types, copying on the way out and viewing in place on the way in.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quarvel {

// The public interface speaks std::byte, the serialisers std::uint8_t.
inline std::vector<std::byte> toByteVector(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::byte> out(bytes.size());
    // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The length is lost here, so callers take it from the span.
inline const std::uint8_t* bytePointer(std::span<const std::byte> bytes) noexcept {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

}  // namespace quarvel
