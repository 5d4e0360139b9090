/*
 * Loads a scene by streaming its text into the result, then reconciling the node links and, last,
 * computing world transforms and paths on the reconciled scene. Both file forms share these last
 * steps.
 */
#include "ir/json_importer.hpp"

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
            // A few compressed bytes can inflate to any size: the text streams through, bounded.
            readSemanticJsonZstFile(path, kMaxJsonContentBytes, result.scene);
        } else {
            readSemanticJsonFile(path, result.scene);
        }
        result.diagnostics = semantic::reconcileNodeLinks(result.scene);
        semantic::computeWorldTransformsAndPaths(result.scene);
        return result;
    } catch (const Error&) {
        // This handler comes first so that an Error keeps its own code and text instead of being
        // wrapped as QV0100.
        throw;
    } catch (const std::exception& e) {
        throw Error("QV0100", fmt::format("failed to load JSON '{}': {}", path.string(), e.what()), path.string());
    }
}

}  // namespace quarvel::ir
