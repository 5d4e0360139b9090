// Any bytes as zstd input: decoded or refused with std::runtime_error, never past the content cap.

#include "ir/zstd_codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kCap = std::size_t{1} << 20;
    try {
        if (quarvel::ir::decompressZstd(data, size, kCap).size() > kCap) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
