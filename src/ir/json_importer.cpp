#include "ir/json_importer.hpp"

#include "config/read_file_bytes.hpp"
#include "ir/scene_operations.hpp"
#include "ir/semantic_json.hpp"
#include "ir/zstd_codec.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

namespace quarvel::ir {

std::string readJsonText(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes = readFileBytes(path);
    // A few compressed bytes can inflate to any size: bound what a frame may claim.
    if (hasZstExtension(path)) bytes = decompressZstd(bytes.data(), bytes.size(), kMaxJsonContentBytes);
    return std::string(bytes.begin(), bytes.end());
}

ImportResult JsonImporter::load(const std::filesystem::path& path) const {
    try {
        ImportResult result;
        // Comments are syntax errors: the document is plain JSON, one value.
        const auto document = nlohmann::json::parse(readJsonText(path), nullptr, true, false);
        semanticSceneFromJson(document, result.scene);
        semantic::computeWorldTransforms(result.scene);
        semantic::computeNodePaths(result.scene);
        return result;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("QV0100", fmt::format("failed to load JSON '{}': {}", path.string(), e.what()), path.string());
    }
}

}  // namespace quarvel::ir
