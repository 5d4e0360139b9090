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

// Decompressed content, in one block that grew as the content arrived without being filled first;
// large blocks are moved by remapping their pages, not by copying. So what it takes in memory is the
// content produced, however much a frame claimed.
class InflatedBytes {
public:
    InflatedBytes() noexcept = default;
    InflatedBytes(InflatedBytes&& other) noexcept;
    InflatedBytes& operator=(InflatedBytes&& other) noexcept;
    InflatedBytes(const InflatedBytes&) = delete;
    InflatedBytes& operator=(const InflatedBytes&) = delete;
    ~InflatedBytes();

    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data_; }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data_ + size_; }

private:
    friend class ZstdInflater;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The content of a zstd input: one or more frames one after another, each with or without its content
// size, skippable frames among them (as the zstd tool writes and reads them). Output never exceeds
// what the frames declare, nor `maxContent`: a caller whose form cannot hold more passes that limit.
// A frame declaring more than the limit leaves is refused before it is inflated, with "zstd frame
// declares {} bytes; at most {} fit this form" (or "zstd frames declare more than {} bytes; ..." when
// earlier frames used part of it), and content of unknown size that passes it with "zstd content
// exceeds {} bytes; at most {} fit this form". A frame of unknown size may not ask for a window above
// 128 MiB (the zstd tool's default limit). Other failures (empty or truncated input, a corrupt frame)
// throw std::runtime_error "zstd decompress failed: {zstd error name}".
InflatedBytes decompressZstd(const std::uint8_t* data, std::size_t size,
                             std::size_t maxContent = std::numeric_limits<std::size_t>::max());

}  // namespace quarvel::ir
