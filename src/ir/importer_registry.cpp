/*
 * Builds the importer list and resolves a name, an extension or a path to an entry in it. Path
 * lookup goes from the explicit name to the extensions, and file content is sniffed last, for
 * ".xml" paths only.
 */
#include "ir/importer_registry.hpp"

#include "ir/ascii_lower.hpp"
#include "ir/exporter_span.hpp"
#include "ir/extension_choice.hpp"
#include "ir/flatbuffer_importer.hpp"
#include "ir/json_importer.hpp"
#include "ir/synthetic_importer.hpp"

#include <array>
#include <fstream>
#include <string>

namespace quarvel::ir {
namespace {

constexpr std::string_view kCompactXmlMarker = "<lccdd";
constexpr std::size_t kXmlSniffBytes = 512;

bool looksLikeCompactXml(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::array<char, kXmlSniffBytes> head{};
    in.read(head.data(), head.size());
    // A file shorter than the buffer makes read() set failbit, yet gcount() still holds the bytes
    // received, so the view covers just those. The six-character marker must fit whole, so it can
    // start no later than offset 506.
    const std::string_view text(head.data(), static_cast<std::size_t>(in.gcount()));
    return text.find(kCompactXmlMarker) != std::string_view::npos;
}

}  // namespace

ImporterList defaultImporters() {
    ImporterList importers;
    // Lookups return the first match, so order decides between importers that claim the same
    // extension.
    importers.push_back(std::make_unique<SyntheticImporter>());
    importers.push_back(std::make_unique<JsonImporter>());
    importers.push_back(std::make_unique<FlatBufferImporter>());
    return importers;
}

ISemanticImporter* findImporterByName(const ImporterList& importers, std::string_view name) {
    for (const auto& importer : importers) {
        if (importer->name() == name) return importer.get();
    }
    return nullptr;
}

ISemanticImporter* findImporterByExtension(const ImporterList& importers, std::string_view extension) {
    return findPluginByExtension(exporterSpan(importers), extension);
}

ISemanticImporter* chooseImporter(const ImporterList& importers, const std::filesystem::path& path,
                                  std::string_view formatName) {
    if (!formatName.empty()) return findImporterByName(importers, formatName);
    // This runs before the sniff, so an importer claiming "xml" takes a compact file too.
    if (auto* importer = findPluginForPath(exporterSpan(importers), path)) return importer;

    // Recognised so that the caller can say which importer it would take; none is built in.
    if (isCompactXml(path)) return findImporterByName(importers, "dd4hep");
    return nullptr;
}

bool isCompactXml(const std::filesystem::path& path) {
    // extension() keeps the dot, so "geo.XML" compares as ".xml"; the && keeps other files from
    // being opened.
    return asciiLower(path.extension().string()) == ".xml" && looksLikeCompactXml(path);
}

}  // namespace quarvel::ir
