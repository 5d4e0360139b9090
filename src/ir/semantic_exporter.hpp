#pragma once

// Writers of semantic scenes to files: the JSON document and the compact binary form, each plain or,
// for a ".zst"/".ZST" path, as one zstd frame. The list is built anew on every call and owns its
// exporters, which hold no state.

#include "ir/semantic_scene.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ir {

class ISemanticExporter {
public:
    virtual ~ISemanticExporter() = default;

    // The format name, lower case.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Claimed extensions without a leading dot, compound ones included ("json.zst").
    [[nodiscard]] virtual std::vector<std::string> extensions() const = 0;
    // Throws Error "QV0600" when the file cannot be written.
    virtual void write(const semantic::Scene& scene, const std::filesystem::path& path) const = 0;
};

// The compact JSON document followed by a line feed (no line feed inside a zstd frame). A NaN or
// infinite number, which JSON cannot hold, is refused rather than written as null.
class SemanticJsonExporter final : public ISemanticExporter {
public:
    [[nodiscard]] std::string_view name() const override { return "json"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {"json", "json.zst"}; }
    void write(const semantic::Scene& scene, const std::filesystem::path& path) const override;
};

// The binary form "QVS8".
class SemanticFlatbufferExporter final : public ISemanticExporter {
public:
    [[nodiscard]] std::string_view name() const override { return "qvb"; }
    [[nodiscard]] std::vector<std::string> extensions() const override { return {"qvb", "qvb.zst"}; }
    void write(const semantic::Scene& scene, const std::filesystem::path& path) const override;
};

using SemanticExporterList = std::vector<std::unique_ptr<ISemanticExporter>>;

// json, then qvb.
SemanticExporterList semanticExporters();

// A non-empty format name must equal an exporter's name exactly and decides alone; otherwise the
// compound extension ("qvb.zst") is tried before the last one, ignoring ASCII case. Null when
// nothing matches.
ISemanticExporter* findSemanticExporter(std::span<const std::unique_ptr<ISemanticExporter>> exporters,
                                        const std::filesystem::path& path, std::string_view formatName);

}  // namespace quarvel::ir
