#pragma once

// Reads back a written glTF (text with its buffer file, or GLB) for inspection, checking the GLB
// container layout on the way.

#include "config/read_file_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::test {

struct GltfFile {
    nlohmann::json doc;
    std::vector<std::uint8_t> bin;  // the buffer's bytes (empty when the document has no buffer)

    // Reads `count` little-endian values of type T from the buffer at `offset`.
    template <class T>
    std::vector<T> read(std::size_t offset, std::size_t count) const {
        std::vector<T> out(count);
        if (offset + count * sizeof(T) > bin.size()) {
            ADD_FAILURE() << "read past the buffer end";
            return out;
        }
        std::memcpy(out.data(), bin.data() + offset, count * sizeof(T));
        return out;
    }
};

inline std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(at + static_cast<std::size_t>(i));
    return v;
}

inline GltfFile readGlb(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    GltfFile out;
    EXPECT_GE(bytes.size(), 20u);
    if (bytes.size() < 20) return out;
    EXPECT_EQ(u32At(bytes, 0), 0x46546C67u) << "magic";
    EXPECT_EQ(u32At(bytes, 4), 2u) << "version";
    EXPECT_EQ(u32At(bytes, 8), bytes.size()) << "total length";
    const std::uint32_t jsonLength = u32At(bytes, 12);
    EXPECT_EQ(u32At(bytes, 16), 0x4E4F534Au) << "JSON chunk type";
    EXPECT_EQ(jsonLength % 4, 0u);
    out.doc = nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    const std::size_t binAt = 20 + jsonLength;
    if (binAt < bytes.size()) {
        const std::uint32_t binLength = u32At(bytes, binAt);
        EXPECT_EQ(u32At(bytes, binAt + 4), 0x004E4942u) << "BIN chunk type";
        EXPECT_EQ(binLength % 4, 0u);
        EXPECT_EQ(binAt + 8 + binLength, bytes.size());
        out.bin.assign(bytes.begin() + static_cast<std::ptrdiff_t>(binAt + 8), bytes.end());
    }
    return out;
}

inline GltfFile readGltfText(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    GltfFile out;
    out.doc = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (out.doc.contains("buffers")) {
        out.bin = readFileBytes(path.parent_path() / out.doc["buffers"][0]["uri"].get<std::string>());
    }
    return out;
}

}  // namespace quarvel::test
