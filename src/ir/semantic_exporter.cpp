/*
 * Writes a scene to a file as JSON or as the binary form, and picks the exporter for a format name
 * or path. Both writers build the complete content in memory before the file is written, so a
 * scene that cannot be converted fails before any output starts.
 */
#include "ir/semantic_exporter.hpp"

#include "ir/extension_choice.hpp"
#include "ir/file_writing.hpp"
#include "ir/non_finite_json.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/semantic_json.hpp"
#include "ir/zstd_codec.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

namespace quarvel::ir {
namespace {

constexpr int kZstdLevel = 3;

// Runs `work`; an Error passes unchanged, any other standard exception becomes Error "QV0600".
template <class Work>
void writeOrFail(const std::filesystem::path& path, std::string_view what, Work&& work) {
    try {
        work();
    } catch (const Error&) {
        // This handler has to stand first, so that an Error keeps its own code and message.
        throw;
    } catch (const std::exception& e) {
        throw Error("QV0600", fmt::format("failed to write {} '{}': {}", what, path.string(), e.what()), path.string());
    }
}

}  // namespace

void SemanticJsonExporter::write(const semantic::Scene& scene, const std::filesystem::path& path) const {
    writeOrFail(path, "JSON", [&] {
        const nlohmann::json document = semanticSceneToJson(scene);
        if (auto problem = findNonFiniteNumber(document)) throw std::runtime_error(*problem);
        // Strict handling throws on text that is not valid UTF-8, which reaches the caller as
        // "QV0600"; the indent of -1 keeps the document on one line.
        writeTextFile(path, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    });
}

void SemanticFlatbufferExporter::write(const semantic::Scene& scene, const std::filesystem::path& path) const {
    writeOrFail(path, "FlatBuffer", [&] {
        std::vector<std::uint8_t> bytes = serializeSemanticBuffer(scene);
        // The size limit was applied to the uncompressed bytes, before this step.
        if (hasZstExtension(path)) bytes = compressZstd(bytes.data(), bytes.size(), kZstdLevel);
        writeFileBytes(path, bytes.data(), bytes.size());
    });
}

SemanticExporterList semanticExporters() {
    SemanticExporterList list;
    list.push_back(std::make_unique<SemanticJsonExporter>());
    list.push_back(std::make_unique<SemanticFlatbufferExporter>());
    return list;
}

// The pointer returned belongs to the list passed in and is valid only as long as that exporter
// lives.
ISemanticExporter* findSemanticExporter(std::span<const std::unique_ptr<ISemanticExporter>> exporters,
                                        const std::filesystem::path& path, std::string_view formatName) {
    if (!formatName.empty()) {
        for (const auto& exporter : exporters) {
            if (exporter->name() == formatName) return exporter.get();
        }
        // An unknown name does not fall back to the path's extension.
        return nullptr;
    }
    return findPluginForPath(exporters, path);
}

}  // namespace quarvel::ir
