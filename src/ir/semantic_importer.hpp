#pragma once

// The plug-in interface through which semantic scenes enter the system. Importers hold no state; each
// returns a scene whose world transforms and node paths are already computed.

#include "ir/semantic_scene.hpp"

#include <quarvel/diagnostics.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ir {

struct ImportResult {
    semantic::Scene scene;
    DiagnosticList diagnostics;
};

class ISemanticImporter {
public:
    virtual ~ISemanticImporter() = default;

    // The format name, lower case.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Claimed extensions without a leading dot, compound ones included ("json.zst"); may be empty.
    [[nodiscard]] virtual std::vector<std::string> extensions() const = 0;
    // Reads the file; fails by throwing Error.
    [[nodiscard]] virtual ImportResult load(const std::filesystem::path& path) const = 0;
};

}  // namespace quarvel::ir
