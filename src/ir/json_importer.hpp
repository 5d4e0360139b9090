#pragma once

#include "ir/semantic_importer.hpp"

#include <filesystem>
#include <string>

namespace quarvel::ir {

// Reads the semantic JSON document, plain or zstd-wrapped (".zst"/".ZST"), record by record as the text
// arrives: a plain file is read in pieces, a compressed one inflated in pieces. Any failure other than an
// Error becomes Error "QV0100" "failed to load JSON '{path}': {reason}" with the path as context.
class JsonImporter final : public ISemanticImporter {
public:
    [[nodiscard]] std::string_view name() const override { return "json"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {"json", "json.zst"}; }
    [[nodiscard]] ImportResult load(const std::filesystem::path& path) const override;
};

// The most a compressed JSON document may inflate to (4 GiB), far beyond real scenes.
inline constexpr unsigned long long kMaxJsonContentBytes = 1ULL << 32;

}  // namespace quarvel::ir
