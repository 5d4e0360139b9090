#include "ir/importer_registry.hpp"

#include "ir/ascii_lower.hpp"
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
    const std::string_view text(head.data(), static_cast<std::size_t>(in.gcount()));
    return text.find(kCompactXmlMarker) != std::string_view::npos;
}

}  // namespace

ImporterList defaultImporters() {
    ImporterList importers;
    importers.push_back(std::make_unique<SyntheticImporter>());
    importers.push_back(std::make_unique<JsonImporter>());
    // The binary importer ("flatbuffer", claiming "qvb" and "qvb.zst") goes here, after json.
    return importers;
}

ISemanticImporter* findImporterByName(const ImporterList& importers, std::string_view name) {
    for (const auto& importer : importers) {
        if (importer->name() == name) return importer.get();
    }
    return nullptr;
}

ISemanticImporter* findImporterByExtension(const ImporterList& importers, std::string_view extension) {
    const std::string wanted = asciiLower(extension);
    for (const auto& importer : importers) {
        for (const auto& claimed : importer->extensions()) {
            if (asciiLower(claimed) == wanted) return importer.get();
        }
    }
    return nullptr;
}

ISemanticImporter* chooseImporter(const ImporterList& importers, const std::filesystem::path& path,
                                  std::string_view formatName) {
    if (!formatName.empty()) return findImporterByName(importers, formatName);

    const std::string ext = path.extension().string();
    if (ext.size() < 2) return nullptr;
    const std::string stemExt = path.stem().extension().string();
    if (!stemExt.empty()) {
        if (auto* importer = findImporterByExtension(importers, stemExt.substr(1) + ext)) return importer;
    }
    if (auto* importer = findImporterByExtension(importers, std::string_view(ext).substr(1))) return importer;

    // Recognised so that the caller can say which importer it would take; none is built in.
    if (asciiLower(ext) == ".xml" && looksLikeCompactXml(path)) return findImporterByName(importers, "dd4hep");
    return nullptr;
}

}  // namespace quarvel::ir
