/*
 * Computes names and header bytes for glTF output without touching a file. glbLength has to come
 * first: it checks that the padded sizes fit 32 bits and gives the total for glbHeader, while both
 * header functions narrow their sums unchecked.
 */
#include "ir/gltf_container.hpp"

#include <cstring>
#include <limits>

namespace quarvel::ir {
namespace {

// Lowest byte first, whatever the host's byte order: 0x46546C67 is stored as 67 6C 54 46.
void putU32(std::uint8_t* out, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::string gltfBufferFileName(const std::filesystem::path& gltfPath) {
    std::string name = gltfPath.filename().string();
    const auto dot = name.rfind('.');
    // "a.b.gltf" becomes "a.b.bin"; a name that is only ".gltf" becomes ".bin".
    if (dot != std::string::npos) name.resize(dot);
    return name + ".bin";
}

std::string fileNameUri(std::string_view fileName) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri;
    uri.reserve(fileName.size());
    for (const char c : fileName) {
        // Unsigned, because a negative char shifted right would index outside the hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("-._~!$&'()*+,;=@", c) != nullptr;
        // strchr also matches the terminating zero, so without the second test a zero byte would
        // pass as plain.
        if (plain && byte != 0) {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

std::optional<std::uint32_t> glbLength(std::size_t jsonSize, std::size_t binSize) noexcept {
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    // Header and JSON chunk header, then each chunk padded; sizes checked before adding so nothing wraps.
    if (jsonSize > limit || binSize > limit) return std::nullopt;
    // For 5 JSON bytes and no binary data: 12 + 8 + 5 + 3 = 28.
    std::size_t total = 12 + 8 + jsonSize + glbPadding(jsonSize);
    if (binSize > 0) total += 8 + binSize + glbPadding(binSize);
    if (total > limit) return std::nullopt;
    return static_cast<std::uint32_t>(total);
}

std::array<std::uint8_t, 20> glbHeader(std::uint32_t total, std::size_t jsonSize) noexcept {
    std::array<std::uint8_t, 20> out{};
    putU32(out.data(), 0x46546C67);  // "glTF"
    putU32(out.data() + 4, 2);
    putU32(out.data() + 8, total);
    // The recorded length includes the padding, so 5 JSON bytes are stored as 8.
    putU32(out.data() + 12, static_cast<std::uint32_t>(jsonSize + glbPadding(jsonSize)));
    putU32(out.data() + 16, 0x4E4F534A);  // "JSON"
    return out;
}

// For binSize above 0 only: glbLength counts no binary chunk header otherwise, and the total would
// disagree.
std::array<std::uint8_t, 8> glbBinChunkHeader(std::size_t binSize) noexcept {
    std::array<std::uint8_t, 8> out{};
    putU32(out.data(), static_cast<std::uint32_t>(binSize + glbPadding(binSize)));
    putU32(out.data() + 4, 0x004E4942);  // "BIN\0"
    return out;
}

}  // namespace quarvel::ir
