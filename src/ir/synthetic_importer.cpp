/*
 * Gives the fixed scene of makeSyntheticScene with no diagnostics; nothing is read from disk.
 */
#include "ir/synthetic_importer.hpp"

#include "ir/synthetic_scenes.hpp"

namespace quarvel::ir {

ImportResult SyntheticImporter::load(const std::filesystem::path& /*path*/) const {
    return ImportResult{makeSyntheticScene(), {}};
}

}  // namespace quarvel::ir
