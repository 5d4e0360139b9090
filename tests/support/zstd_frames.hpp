#pragma once

// Hand-made zstd frames for hostile-input tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel::test {

namespace detail {

// Magic number, a descriptor asking for an 8-byte content size and a window descriptor, the size.
inline std::vector<std::uint8_t> frameHeader(std::uint64_t declared, unsigned windowLog) {
    std::vector<std::uint8_t> f{0x28, 0xB5, 0x2F, 0xFD, 0xC0, static_cast<std::uint8_t>((windowLog - 10) << 3)};
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
    return f;
}

// A raw block of `size` bytes 'x'.
inline void appendRawBlock(std::vector<std::uint8_t>& f, std::size_t size, bool last) {
    const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | (last ? 1u : 0u);
    for (int i = 0; i < 3; ++i) f.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
    f.insert(f.end(), size, 'x');
}

// An RLE block: `size` (at most 128 KiB) copies of `byte` held in one byte.
inline void appendRleBlock(std::vector<std::uint8_t>& f, std::size_t size, std::uint8_t byte, bool last) {
    const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | 2u | (last ? 1u : 0u);
    for (int i = 0; i < 3; ++i) f.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
    f.push_back(byte);
}

}  // namespace detail

// A frame whose header declares `declared` bytes of content but holds one raw block of `held` bytes
// (0 makes it an empty last block).
inline std::vector<std::uint8_t> frameDeclaring(std::uint64_t declared, std::size_t held = 10) {
    std::vector<std::uint8_t> f = detail::frameHeader(declared, 10);
    detail::appendRawBlock(f, held, true);
    return f;
}

// A sound frame of `content` bytes 'x' in raw blocks whose header asks for a window of 2^windowLog bytes
// and, unless told otherwise, states the content size.
inline std::vector<std::uint8_t> frameWithWindow(unsigned windowLog, std::size_t content, bool declareSize = true) {
    constexpr std::size_t kMaxBlock = 128 * 1024;
    std::vector<std::uint8_t> f = declareSize ? detail::frameHeader(content, windowLog)
                                              : std::vector<std::uint8_t>{0x28, 0xB5, 0x2F, 0xFD, 0x00,
                                                                          static_cast<std::uint8_t>((windowLog - 10) << 3)};
    do {
        const std::size_t block = std::min(content, kMaxBlock);
        content -= block;
        detail::appendRawBlock(f, block, content == 0);
    } while (content > 0);
    return f;
}

// A frame of `count` copies of `byte`, stating its size: a few bytes for every 128 KiB of content, as the
// zstd tool compresses a run of one byte (1 GiB of zeros takes 32 KiB).
inline std::vector<std::uint8_t> frameOfRepeatedByte(std::uint64_t count, std::uint8_t byte = 0) {
    constexpr std::uint64_t kMaxBlock = 128 * 1024;
    std::vector<std::uint8_t> f = detail::frameHeader(count, 17);
    do {
        const std::uint64_t block = std::min(count, kMaxBlock);
        count -= block;
        detail::appendRleBlock(f, static_cast<std::size_t>(block), byte, count == 0);
    } while (count > 0);
    return f;
}

}  // namespace quarvel::test
