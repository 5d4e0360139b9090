#pragma once

#include "ir/render_exporter.hpp"

namespace quarvel::ir {

// Writes a render scene as text glTF (JSON plus a ".bin" buffer file) or as GLB.
class GltfExporter final : public IRenderExporter {
public:
    [[nodiscard]] std::string_view name() const override { return "gltf"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {".glb", ".gltf"}; }
    // Binary for Glb, text for Gltf; for any other format, binary exactly when the extension is ".glb".
    // Throws Error "QV0600" when the files cannot be written or the output cannot be represented (a unit
    // scale that positions cannot be multiplied by is refused before any file is touched).
    void write(const render::Scene& scene, const std::filesystem::path& path,
               const ExportOptions& options) const override;
};

}  // namespace quarvel::ir
