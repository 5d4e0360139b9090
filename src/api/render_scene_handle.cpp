/*
 * Reads and writes render scenes for the public handle, in the native binary form or through an
 * exporter. write first decides whether the native form applies and only then searches the
 * exporters; reading knows the native form alone, plain or zstd-compressed from a file and plain
 * from memory. Standard exceptions from the guarded work leave as an Error with a code for reading
 * or writing, while an Error thrown deeper passes unchanged. The size queries read the shared
 * scene directly and give 0 without one.
 */
#include "api/byte_buffer.hpp"
#include "api/error_guard.hpp"
#include "api/format_names.hpp"
#include "api/handle_access.hpp"
#include "config/read_file_bytes.hpp"
#include "ir/ascii_lower.hpp"
#include "ir/exporter_span.hpp"
#include "ir/file_writing.hpp"
#include "ir/render_buffer.hpp"
#include "ir/render_exporter.hpp"
#include "ir/zstd_codec.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace quarvel {
namespace {

constexpr std::string_view kMemorySource = "<memory>.qvr";
constexpr std::string_view kNativeFormat = "qvr";
constexpr int kZstdLevel = 3;

std::string lowerExtension(const std::filesystem::path& path) { return ir::asciiLower(path.extension().string()); }

// An explicit format decides alone; otherwise ".qvr", or ".zst" after ".qvr", in any letter case.
bool writesNativeForm(const std::filesystem::path& path, std::string_view format) {
    // An explicit "qvr" selects the native form whatever the extension, and any other name rules
    // it out even for a ".qvr" path.
    if (!format.empty()) return format == kNativeFormat;
    const std::string extension = lowerExtension(path);
    if (extension == ".qvr") return true;
    // For "a.QVR.zst" the extension is ".zst" and the stem is "a.QVR", whose own extension lowers
    // to ".qvr". A bare "a.zst" does not count as native by its path.
    return extension == ".zst" && lowerExtension(path.stem()) == ".qvr";
}

// The render scene in a file, plain or zstd-wrapped. A frame that declares more than a render buffer
// can hold is refused before any of it is inflated, and content that does not begin as a render buffer
// once its first bytes are: a few bytes of hostile input could otherwise expand into gigabytes first.
ir::render::Scene readRenderFile(const std::filesystem::path& path) {
    if (!ir::hasZstExtension(path)) {
        const std::vector<std::uint8_t> bytes = readFileBytes(path);
        return ir::deserializeRenderBuffer(bytes.data(), bytes.size());
    }
    ir::ZstdReader reader(path, ir::maxRenderBufferSize);
    const ir::InflatedBytes content =
        ir::inflateZstd(reader, ir::ContentStart{ir::kRenderBufferStartBytes, ir::checkRenderBufferStart});
    return ir::deserializeRenderBuffer(content.data(), content.size());
}

void writeNativeForm(const ir::render::Scene& scene, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> buffer = ir::serializeRenderBuffer(scene);
    // The path alone decides about compression, even when the format was given explicitly.
    // readRenderFile applies the same test, so the two must stay in step for a written file to be
    // read back.
    if (ir::hasZstExtension(path)) {
        const std::vector<std::uint8_t> packed = ir::compressZstd(buffer.data(), buffer.size(), kZstdLevel);
        ir::writeFileBytes(path, packed.data(), packed.size());
    } else {
        ir::writeFileBytes(path, buffer.data(), buffer.size());
    }
}

}  // namespace

RenderScene makeRenderScene(ir::render::Scene&& scene) { return HandleAccess::make<RenderScene>(std::move(scene)); }

const ir::render::Scene& requireRenderScene(const RenderScene& handle, std::string_view operation) {
    // The reference returned stays valid only while some handle keeps the implementation object
    // alive.
    const auto& impl = HandleAccess::impl(handle);
    if (!impl) throw Error("QV0800", "the render scene handle refers to nothing", operation);
    return impl->scene;
}

RenderScene RenderScene::read(const std::filesystem::path& path) {
    // The message names the file, as the semantic readers' messages do.
    try {
        return makeRenderScene(readRenderFile(path));
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("QV0100", fmt::format("failed to load render scene '{}': {}", path.string(), e.what()), path.string());
    }
}

RenderScene RenderScene::read(std::span<const std::byte> qvr) {
    return rethrowAsError("QV0100", kMemorySource, [&] {
        // There is no inflating step here, unlike in the file reader, so the span must hold the
        // uncompressed form.
        return makeRenderScene(ir::deserializeRenderBuffer(bytePointer(qvr), qvr.size()));
    });
}

std::span<const std::string_view> RenderScene::formats() {
    // Built once, on the first call, and kept until the program ends, so the returned span may
    // outlive the call. The native name comes first, and an exporter that repeats a listed name
    // adds nothing.
    static const FormatNames names([] {
        std::vector<std::string> list{std::string(kNativeFormat)};
        for (const auto& exporter : ir::renderExporters()) addFormatName(list, exporter->name());
        return list;
    }());
    return names.views();
}

void RenderScene::write(const std::filesystem::path& path, const OutputConfig& output,
                        const WriteOptions& options) const {
    // Checked before the path is touched, so an empty handle throws without creating or changing a
    // file.
    const ir::render::Scene& scene = requireRenderScene(*this, "RenderScene::write");
    if (writesNativeForm(path, options.format)) {
        rethrowAsError("QV0600", path.string(), [&] { writeNativeForm(scene, path); });
        return;
    }
    // The list stays in a local until the function ends, because the exporter found below is a
    // plain pointer taken from it and is still used in the last statement.
    const ir::RenderExporterList exporters = ir::renderExporters();
    const ir::IRenderExporter* exporter = ir::findRenderExporter(ir::exporterSpan(exporters), path, options.format);
    if (exporter == nullptr) {
        std::string message = unmatchedFormatMessage("exporter", options.format, path);
        // The extensions help only when the path was to decide; for an explicit format the message
        // already points to formats().
        if (options.format.empty()) {
            message += "; the extensions written are " + claimedExtensions(exporters, {".qvr", ".qvr.zst"});
        }
        throw Error("QV0600", message, path.string());
    }
    const ir::ExportOptions exportOptions = ir::resolveExportOptions(outputConfigModel(output), path, options.format);
    // The JSON library's refusal of names that are not valid UTF-8 becomes "QV0600" here too.
    rethrowAsError("QV0600", path.string(), [&] { exporter->write(scene, path, exportOptions); });
}

std::vector<std::byte> RenderScene::toQvr() const {
    const ir::render::Scene& scene = requireRenderScene(*this, "RenderScene::toQvr");
    // No path is involved, so the context of a failure stays empty.
    return rethrowAsError("QV0600", "", [&] { return toByteVector(ir::serializeRenderBuffer(scene)); });
}

bool RenderScene::valid() const noexcept { return impl_ != nullptr; }

std::size_t RenderScene::nodeCount() const noexcept { return impl_ ? impl_->scene.nodes.size() : 0; }

std::size_t RenderScene::meshCount() const noexcept { return impl_ ? impl_->scene.meshAssets.size() : 0; }

std::size_t RenderScene::materialCount() const noexcept { return impl_ ? impl_->scene.materials.size() : 0; }

std::size_t RenderScene::triangleCount() const noexcept {
    if (!impl_) return 0;
    std::size_t triangles = 0;
    // Three indices make one triangle, so a mesh with 36 indices adds 12. Each mesh counts once,
    // however many nodes use it, so this is not the number of triangles drawn.
    for (const auto& [id, mesh] : impl_->scene.meshAssets) triangles += mesh.indices.size() / 3;
    return triangles;
}

}  // namespace quarvel
