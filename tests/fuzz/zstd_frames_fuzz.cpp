// Any bytes as zstd input: decoded or refused with std::runtime_error, never past the content cap; and
// read a piece at a time (of 1 to 16 bytes, as the middle byte picks), the same content or a refusal too
// (the decoder may name a fault differently when its output comes in other sizes).

#include "ir/zstd_codec.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCap = std::size_t{1} << 20;

// The content, or a mark no content can begin with for a refusal.
std::string outcomeOf(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    try {
        quarvel::ir::ZstdReader reader(data, size, kCap);
        if (piece == 0) {
            const quarvel::ir::InflatedBytes content = quarvel::ir::inflateZstd(reader);
            if (content.size() > kCap) std::abort();
            return std::string(content.begin(), content.end());
        }
        std::string content;
        std::vector<std::uint8_t> buffer(piece);
        for (std::size_t got = piece; got == piece;) {
            got = reader.read(buffer.data(), piece);
            if (got > piece) std::abort();
            content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        return content;
    } catch (const std::runtime_error&) {
        return "\xff refused";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t piece = size > 0 ? std::size_t{1} + data[size / 2] % 16u : 1;
    if (outcomeOf(data, size, 0) != outcomeOf(data, size, piece)) std::abort();
    return 0;
}
