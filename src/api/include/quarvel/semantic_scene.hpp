#pragma once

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
struct SemanticResult;

// One immutable semantic scene (the tree of placed volumes with their shapes and materials). Copies
// share the scene; a default-constructed handle refers to nothing and is not valid.
class QUARVEL_API SemanticScene {
public:
    class Impl;

    // `format` names an importer; empty lets the path decide.
    struct ReadOptions {
        std::string format;
    };
    // `format` names a semantic exporter; empty lets the path decide.
    struct WriteOptions {
        std::string format;
    };

    SemanticScene() noexcept = default;

    // Throws Error "QV0101" when no importer fits, "QV0100" when the file cannot be loaded.
    static SemanticResult read(const std::filesystem::path& path, const ReadOptions& options = {});
    // The uncompressed binary form, as toQvb() makes it. Throws Error "QV0100".
    static SemanticResult read(std::span<const std::byte> qvb);
    // Importer and exporter names in one list; a name need not be valid for both read and write.
    static std::span<const std::string_view> formats();

    // Throws Error "QV0800" on an empty handle, "QV0600" when no exporter fits or writing fails.
    void write(const std::filesystem::path& path, const WriteOptions& options = {}) const;
    // The binary form, never compressed. Throws Error "QV0800" on an empty handle, "QV0600".
    [[nodiscard]] std::vector<std::byte> toQvb() const;

    [[nodiscard]] bool valid() const noexcept;
    // Record counts; 0 on an empty handle.
    [[nodiscard]] std::size_t nodeCount() const noexcept;
    [[nodiscard]] std::size_t logVolCount() const noexcept;
    [[nodiscard]] std::size_t shapeCount() const noexcept;
    [[nodiscard]] std::size_t materialCount() const noexcept;

private:
    friend struct HandleAccess;
    std::shared_ptr<const Impl> impl_;
};

// What reading and the semantic pipeline steps return.
struct SemanticResult {
    SemanticScene scene;
    DiagnosticList diags;
};

}  // namespace quarvel
