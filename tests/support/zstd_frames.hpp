#pragma once

// Hand-made zstd frames for hostile-input tests.

#include <cstdint>
#include <vector>

namespace quarvel::test {

// A 27-byte frame whose header declares `declared` bytes of content but holds one 10-byte raw block.
inline std::vector<std::uint8_t> frameDeclaring(std::uint64_t declared) {
    std::vector<std::uint8_t> f{0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x00};
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
    f.insert(f.end(), {(10 << 3) | 1, 0, 0});
    for (int i = 0; i < 10; ++i) f.push_back('x');
    return f;
}

}  // namespace quarvel::test
