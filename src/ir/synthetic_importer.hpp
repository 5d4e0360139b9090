#pragma once

#include "ir/semantic_importer.hpp"

namespace quarvel::ir {

// Returns the default built-in scene whatever the path; reached only by its name.
class SyntheticImporter final : public ISemanticImporter {
public:
    [[nodiscard]] std::string_view name() const override { return "synthetic"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {}; }
    [[nodiscard]] ImportResult load(const std::filesystem::path& path) const override;
};

}  // namespace quarvel::ir
