#pragma once

// The list of semantic importers and the rules that pick one for a path. The list is built anew on
// every call and owns its importers; a chosen importer lives as long as that list.

#include "ir/semantic_importer.hpp"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace quarvel::ir {

using ImporterList = std::vector<std::unique_ptr<ISemanticImporter>>;

// synthetic, json, flatbuffer: in this order.
ImporterList defaultImporters();

// The first importer whose name equals `name` exactly (case matters), or null.
ISemanticImporter* findImporterByName(const ImporterList& importers, std::string_view name);

// The first importer, in list order, claiming `extension` (no dot); letter case is ignored.
ISemanticImporter* findImporterByExtension(const ImporterList& importers, std::string_view extension);

// An ".xml" file (any letter case) whose first 512 bytes hold "<lccdd": detector-description compact XML.
// False for a file that cannot be opened.
bool isCompactXml(const std::filesystem::path& path);

// A non-empty format name decides alone. Otherwise the compound extension ("json.zst") is tried before
// the last one, then an ".xml" file is sniffed for a detector-description compact header (which no
// importer here reads). Null when nothing matches; never throws.
ISemanticImporter* chooseImporter(const ImporterList& importers, const std::filesystem::path& path,
                                  std::string_view formatName);

}  // namespace quarvel::ir
