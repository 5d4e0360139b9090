#pragma once

// The render exporter interface, the registry of exporters, and the options an exporter is given,
// resolved from built-in defaults and the configuration's export entries.

#include "config/config_model.hpp"
#include "ir/render_scene.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ir {

enum class ExportFormat : std::int32_t { Glb = 0, Gltf = 1, Obj = 2 };

struct ExportOptions {
    ExportFormat format = ExportFormat::Glb;
    double unit_scale = 0.01;      // scene units to output units
    bool bake_unit_scale = false;  // true: scale positions and translations; false: scale the root node
    bool multi_scene = false;      // glTF only: one scene per bound node
    std::string scene_name_separator = " > ";
};

class IRenderExporter {
public:
    virtual ~IRenderExporter() = default;
    // Format name, lower case.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Claimed file extensions with their leading dot, in preference order.
    [[nodiscard]] virtual std::vector<std::string> extensions() const = 0;
    // Throws Error "QV0600" when the output cannot be written.
    virtual void write(const render::Scene& scene, const std::filesystem::path& path,
                       const ExportOptions& options) const = 0;
};

using RenderExporterList = std::vector<std::unique_ptr<IRenderExporter>>;

// A fresh list of every render exporter, in preference order.
RenderExporterList renderExporters();

// A non-empty format name must equal an exporter's name exactly and decides alone; otherwise the
// path's extension, ignoring ASCII case. Null when nothing matches.
IRenderExporter* findRenderExporter(std::span<const std::unique_ptr<IRenderExporter>> exporters,
                                    const std::filesystem::path& path, std::string_view formatName) noexcept;

// "gltf", "glb" or "obj" as the format name decides; otherwise the extension, ignoring ASCII case:
// ".gltf" is Gltf, ".obj" Obj, anything else Glb.
ExportFormat detectExportFormat(const std::filesystem::path& path, std::string_view formatName) noexcept;

// Defaults for the detected format, then the configuration's entry for it ("glb" falls back to the
// "gltf" entry when it has none of its own).
ExportOptions resolveExportOptions(const config::QVConfig& config, const std::filesystem::path& path,
                                   std::string_view formatName);

// Throws Error "QV0600" (context: the output path) when positions cannot be multiplied by the options'
// unit scale; exporters call it before they touch any file.
void requireUsableUnitScale(const ExportOptions& options, const std::filesystem::path& path);

// Copies the settings of the export entry under `key` into `options`; false when there is none.
bool applyExportSection(ExportOptions& options, const config::QVConfig& config, std::string_view key);

}  // namespace quarvel::ir
