#pragma once

#include "ir/semantic_importer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::ir {

// Reads the compact binary form "QVS8", plain or zstd-wrapped (".zst"/".ZST"). Any failure other than
// an Error becomes Error "QV0100" "failed to load FlatBuffer '{name}': {reason}" with the name as context.
class FlatBufferImporter final : public ISemanticImporter {
public:
    [[nodiscard]] std::string_view name() const override { return "flatbuffer"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {"qvb", "qvb.zst"}; }
    [[nodiscard]] ImportResult load(const std::filesystem::path& path) const override;

    // The same from bytes in memory; `name` stands in for the path (its ".zst" suffix decides on
    // decompression, and it names the source in messages).
    static ImportResult loadBytes(std::string_view name, const std::uint8_t* data, std::size_t size);
};

}  // namespace quarvel::ir
