/*
 * Picks the exporter for an output path and works out the options it is given. findRenderExporter
 * and detectExportFormat read the same path and format name separately and differ when nothing
 * matches: the first gives null, the second Glb. resolveExportOptions sets defaults for the
 * detected format, then applyExportSection lays configuration values over them.
 * requireUsableUnitScale checks the result, so it belongs after that step.
 */
#include "ir/render_exporter.hpp"

#include "config/output_ranges.hpp"
#include "ir/gltf_exporter.hpp"
#include "ir/obj_exporter.hpp"

#include <quarvel/diagnostics.hpp>

#include <string>
#include <variant>

namespace quarvel::ir {
namespace {

std::string asciiLower(std::string text) noexcept {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The extension starts at the last dot, so "a.b.OBJ" gives ".obj"; a name without a dot, or a bare
// ".gltf", gives an empty string.
std::string lowerExtension(const std::filesystem::path& path) noexcept {
    return asciiLower(path.extension().string());
}

}  // namespace

RenderExporterList renderExporters() {
    RenderExporterList list;
    list.push_back(std::make_unique<GltfExporter>());
    list.push_back(std::make_unique<ObjExporter>());
    return list;
}

IRenderExporter* findRenderExporter(std::span<const std::unique_ptr<IRenderExporter>> exporters,
                                    const std::filesystem::path& path, std::string_view formatName) noexcept {
    if (!formatName.empty()) {
        for (const auto& exporter : exporters) {
            if (exporter->name() == formatName) return exporter.get();
        }
        return nullptr;
    }
    const std::string extension = lowerExtension(path);
    // Refuses both an empty extension and the lone dot of a path such as "scene.".
    if (extension.size() < 2) return nullptr;
    for (const auto& exporter : exporters) {
        for (const auto& claimed : exporter->extensions()) {
            if (asciiLower(claimed) == extension) return exporter.get();
        }
    }
    return nullptr;
}

ExportFormat detectExportFormat(const std::filesystem::path& path, std::string_view formatName) noexcept {
    // An unknown name is no error here: "OBJ" with the path "a.glb" falls through to the extension
    // and gives Glb.
    if (formatName == "gltf") return ExportFormat::Gltf;
    if (formatName == "glb") return ExportFormat::Glb;
    if (formatName == "obj") return ExportFormat::Obj;
    const std::string extension = lowerExtension(path);
    if (extension == ".gltf") return ExportFormat::Gltf;
    if (extension == ".obj") return ExportFormat::Obj;
    return ExportFormat::Glb;
}

ExportOptions resolveExportOptions(const config::QVConfig& config, const std::filesystem::path& path,
                                   std::string_view formatName) {
    ExportOptions options;
    options.format = detectExportFormat(path, formatName);
    options.unit_scale = 0.01;
    // OBJ has no node transforms to carry the scale, so positions are scaled instead; the glTF
    // formats can leave it to the root node.
    options.bake_unit_scale = options.format == ExportFormat::Obj;
    switch (options.format) {
        case ExportFormat::Obj:
            applyExportSection(options, config, "obj");
            break;
        case ExportFormat::Gltf:
            applyExportSection(options, config, "gltf");
            break;
        case ExportFormat::Glb:
            // A "glb" entry replaces the "gltf" one entirely; the two are never combined.
            if (!applyExportSection(options, config, "glb")) applyExportSection(options, config, "gltf");
            break;
    }
    return options;
}

void requireUsableUnitScale(const ExportOptions& options, const std::filesystem::path& path) {
    if (!config::usableUnitScale(options.unit_scale)) {
        throw Error("QV0600", config::unusableUnitScaleMessage(options.unit_scale), path.string());
    }
}

// True means an entry exists, not that it set anything. A "glb" entry holding only multiScene
// still blocks the "gltf" one: with unitScale 1 there, GLB output keeps 0.01.
bool applyExportSection(ExportOptions& options, const config::QVConfig& config, std::string_view key) {
    const auto found = config.exports.find(std::string(key));
    if (found == config.exports.end()) return false;
    std::visit([&](const auto& entry) {
        if (entry.unitScale) options.unit_scale = *entry.unitScale;
        // Discarded at compile time for other entry types, which need not have these members.
        // Without the decay, the const reference would never compare equal.
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, config::GltfExportEntry>) {
            if (entry.bakeUnitScale) options.bake_unit_scale = *entry.bakeUnitScale;
            if (entry.multiScene) options.multi_scene = *entry.multiScene;
            if (entry.sceneNameSeparator) options.scene_name_separator = *entry.sceneNameSeparator;
        }
    }, found->second);
    return true;
}

}  // namespace quarvel::ir
