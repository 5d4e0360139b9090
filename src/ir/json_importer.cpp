#include "ir/json_importer.hpp"

#include "config/read_file_bytes.hpp"
#include "ir/node_tree_links.hpp"
#include "ir/scene_operations.hpp"
#include "ir/semantic_json_reader.hpp"
#include "ir/zstd_codec.hpp"

#include <fmt/format.h>

#include <exception>

namespace quarvel::ir {

ImportResult JsonImporter::load(const std::filesystem::path& path) const {
    try {
        ImportResult result;
        if (hasZstExtension(path)) {
            InflatedBytes text;
            {
                const std::vector<std::uint8_t> packed = readFileBytes(path);
                // A few compressed bytes can inflate to any size: bound what a frame may claim.
                text = decompressZstd(packed.data(), packed.size(), kMaxJsonContentBytes);
            }
            readSemanticJsonText(reinterpret_cast<const char*>(text.data()), text.size(), result.scene);
        } else {
            readSemanticJsonFile(path, result.scene);
        }
        result.diagnostics = semantic::reconcileNodeLinks(result.scene);
        semantic::computeWorldTransformsAndPaths(result.scene);
        return result;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("QV0100", fmt::format("failed to load JSON '{}': {}", path.string(), e.what()), path.string());
    }
}

}  // namespace quarvel::ir
