#include "ir/gltf_container.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarvel::ir {
namespace {

constexpr std::size_t padTo4(std::size_t n) noexcept { return (4 - n % 4) % 4; }

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string gltfBufferFileName(const std::filesystem::path& gltfPath) {
    std::string name = gltfPath.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name + ".bin";
}

std::string fileNameUri(std::string_view fileName) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri;
    uri.reserve(fileName.size());
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("-._~!$&'()*+,;=@", c) != nullptr;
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
    std::size_t total = 12 + 8 + jsonSize + padTo4(jsonSize);
    if (binSize > 0) total += 8 + binSize + padTo4(binSize);
    if (total > limit) return std::nullopt;
    return static_cast<std::uint32_t>(total);
}

std::vector<std::uint8_t> assembleGlb(std::string_view json, const std::vector<std::uint8_t>& bin) {
    const auto total = glbLength(json.size(), bin.size());
    if (!total) throw std::length_error("GLB output exceeds the 4 GiB limit of its length fields");
    std::vector<std::uint8_t> out;
    out.reserve(*total);
    putU32(out, 0x46546C67);  // "glTF"
    putU32(out, 2);
    putU32(out, *total);
    putU32(out, static_cast<std::uint32_t>(json.size() + padTo4(json.size())));
    putU32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), padTo4(json.size()), ' ');
    if (!bin.empty()) {
        putU32(out, static_cast<std::uint32_t>(bin.size() + padTo4(bin.size())));
        putU32(out, 0x004E4942);  // "BIN\0"
        out.insert(out.end(), bin.begin(), bin.end());
        out.insert(out.end(), padTo4(bin.size()), 0);
    }
    return out;
}

}  // namespace quarvel::ir
