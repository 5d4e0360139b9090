/*
 * Reads semantic scenes from a path or from bytes in memory, writes them back out, and answers
 * simple counts through a handle. A read picks an importer, runs it and wraps the scene it gives
 * in a handle, with the importer's diagnostics alongside. A write or a serialisation first unwraps
 * the handle with requireSemanticScene, which throws for an empty one. Import and export calls run
 * inside rethrowAsError, which is given the QV code for the operation.
 */
#include "api/byte_buffer.hpp"
#include "api/error_guard.hpp"
#include "api/format_names.hpp"
#include "api/handle_access.hpp"
#include "ir/exporter_span.hpp"
#include "ir/flatbuffer_importer.hpp"
#include "ir/importer_registry.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/semantic_exporter.hpp"

#include <fmt/format.h>

namespace quarvel {
namespace {

// Takes the place of a file path for scenes read from bytes, both in the error context and as the
// loader's source name.
constexpr std::string_view kMemorySource = "<memory>.qvb";

SemanticResult wrapImport(ir::ImportResult&& imported) {
    return SemanticResult{makeSemanticScene(std::move(imported.scene)), std::move(imported.diagnostics)};
}

}  // namespace

SemanticScene makeSemanticScene(ir::semantic::Scene&& scene) {
    return HandleAccess::make<SemanticScene>(std::move(scene));
}

// The reference points into the scene held by the handle's implementation, so it must not outlive
// that. An empty handle throws QV0800 with the operation's name as context.
const ir::semantic::Scene& requireSemanticScene(const SemanticScene& handle, std::string_view operation) {
    const auto& impl = HandleAccess::impl(handle);
    if (!impl) throw Error("QV0800", "the semantic scene handle refers to nothing", operation);
    return impl->scene;
}

SemanticResult SemanticScene::read(const std::filesystem::path& path, const ReadOptions& options) {
    // The importer chosen below is a raw pointer taken from this list, so the list has to live
    // until load returns.
    const ir::ImporterList importers = ir::defaultImporters();
    const ir::ISemanticImporter* importer = ir::chooseImporter(importers, path, options.format);
    if (importer == nullptr) {
        std::string message = unmatchedFormatMessage("importer", options.format, path);
        if (options.format.empty()) {
            // Say what is read, since the usual first input (a GDML or ROOT file, a compact XML
            // description) is not.
            message += fmt::format("; scenes are read from the semantic scene document or its binary form ({})",
                                   claimedExtensions(importers));
            message += ir::isCompactXml(path)
                           ? "; this file is detector-description compact XML, which is recognised but not read"
                           : "; convert other geometry descriptions (GDML, ROOT, ...) to the document first";
        }
        throw Error("QV0101", message, path.string());
    }
    return rethrowAsError("QV0100", path.string(), [&] { return wrapImport(importer->load(path)); });
}

SemanticResult SemanticScene::read(std::span<const std::byte> qvb) {
    return rethrowAsError("QV0100", kMemorySource, [&] {
        // Bytes have no extension to choose an importer by, so the FlatBuffer loader is called
        // directly.
        return wrapImport(ir::FlatBufferImporter::loadBytes(kMemorySource, bytePointer(qvb), qvb.size()));
    });
}

std::span<const std::string_view> SemanticScene::formats() {
    // Built once, on the first call; being static, the names outlast the call and can back the
    // returned span.
    static const FormatNames names([] {
        std::vector<std::string> list;
        for (const auto& importer : ir::defaultImporters()) addFormatName(list, importer->name());
        for (const auto& exporter : ir::semanticExporters()) addFormatName(list, exporter->name());
        return list;
    }());
    return names.views();
}

void SemanticScene::write(const std::filesystem::path& path, const WriteOptions& options) const {
    // The handle is checked before an exporter is looked up, so an empty handle gives QV0800 even
    // when the format is unknown as well.
    const ir::semantic::Scene& scene = requireSemanticScene(*this, "SemanticScene::write");
    const ir::SemanticExporterList exporters = ir::semanticExporters();
    const ir::ISemanticExporter* exporter =
        ir::findSemanticExporter(ir::exporterSpan(exporters), path, options.format);
    if (exporter == nullptr) {
        std::string message = unmatchedFormatMessage("exporter", options.format, path);
        if (options.format.empty()) message += "; the extensions written are " + claimedExtensions(exporters);
        throw Error("QV0600", message, path.string());
    }
    // The JSON library's refusal of names that are not valid UTF-8 becomes "QV0600" here too.
    rethrowAsError("QV0600", path.string(), [&] { exporter->write(scene, path); });
}

std::vector<std::byte> SemanticScene::toQvb() const {
    const ir::semantic::Scene& scene = requireSemanticScene(*this, "SemanticScene::toQvb");
    return rethrowAsError("QV0600", "", [&] { return toByteVector(ir::serializeSemanticBuffer(scene)); });
}

bool SemanticScene::valid() const noexcept { return impl_ != nullptr; }

// The counts are noexcept, so an empty handle gives 0 here instead of the QV0800 that write and
// toQvb throw.
std::size_t SemanticScene::nodeCount() const noexcept { return impl_ ? impl_->scene.nodes.size() : 0; }

std::size_t SemanticScene::logVolCount() const noexcept { return impl_ ? impl_->scene.logVols.size() : 0; }

std::size_t SemanticScene::shapeCount() const noexcept { return impl_ ? impl_->scene.shapes.size() : 0; }

std::size_t SemanticScene::materialCount() const noexcept { return impl_ ? impl_->scene.materials.size() : 0; }

}  // namespace quarvel
