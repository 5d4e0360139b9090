#pragma once

#include <quarvel/config.hpp>
#include <quarvel/diagnostics.hpp>
#include <quarvel/export.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct HandleAccess;

// One immutable render scene: nodes with transforms binding triangle meshes to PBR materials. Copies
// share the scene; a default-constructed handle refers to nothing and is not valid.
class QUARVEL_API RenderScene {
public:
    class Impl;

    // `format` is "qvr" for the binary render form or the name of an exporter; empty lets the path
    // decide (".qvr", ".qvr.zst" or an exporter's extension).
    struct WriteOptions {
        std::string format;
    };

    RenderScene() noexcept = default;

    // The binary render form, zstd-compressed when the path ends in ".zst". Throws Error "QV0100".
    static RenderScene read(const std::filesystem::path& path);
    // The uncompressed binary render form, as toQvr() makes it. Throws Error "QV0100".
    static RenderScene read(std::span<const std::byte> qvr);
    static std::span<const std::string_view> formats();

    // `output` tunes the exporters (an empty view stands for the default configuration). Throws
    // Error "QV0800" on an empty handle, "QV0600" when no writer fits or writing fails.
    void write(const std::filesystem::path& path, const OutputConfig& output = {},
               const WriteOptions& options = {}) const;
    // The binary render form, never compressed. Throws Error "QV0800" on an empty handle, "QV0600".
    [[nodiscard]] std::vector<std::byte> toQvr() const;

    [[nodiscard]] bool valid() const noexcept;
    // Sizes; 0 on an empty handle. triangleCount walks every mesh, the others cost constant time.
    [[nodiscard]] std::size_t nodeCount() const noexcept;
    [[nodiscard]] std::size_t meshCount() const noexcept;
    [[nodiscard]] std::size_t materialCount() const noexcept;
    [[nodiscard]] std::size_t triangleCount() const noexcept;

private:
    friend struct HandleAccess;
    std::shared_ptr<const Impl> impl_;
};

// What the tessellating pipeline steps return.
struct RenderResult {
    RenderScene scene;
    DiagnosticList diags;
};

}  // namespace quarvel
