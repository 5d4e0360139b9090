#pragma once

#include "ir/render_exporter.hpp"

namespace quarvel::ir {

// Writes a render scene as a Wavefront OBJ file with its MTL material library beside it (same stem,
// ".mtl"). OBJ has no scene graph: every bound mesh is written once per binding, in world space and
// multiplied by the unit scale.
class ObjExporter final : public IRenderExporter {
public:
    [[nodiscard]] std::string_view name() const override { return "obj"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {".obj"}; }
    // Throws Error "QV0600" when `bake_unit_scale` is off or the unit scale cannot be applied (before any
    // file is touched), when the MTL path names the .obj file itself,
    // and when either file cannot be opened or written.
    void write(const render::Scene& scene, const std::filesystem::path& path,
               const ExportOptions& options) const override;
};

}  // namespace quarvel::ir
