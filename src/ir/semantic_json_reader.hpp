#pragma once

// The semantic JSON document read from its text as the text arrives, without building the document:
// records go straight into the scene. The outcome is the one of parsing the whole text (strictly: one
// value, no comments) and then reading the document with semanticSceneFromJson: the same scene, or the
// same exception with the same text (a syntax error anywhere wins; then the first fault in reading
// order). On an exception the scene holds an unspecified part of the records.

#include "ir/semantic_scene.hpp"

#include <cstddef>
#include <filesystem>

namespace quarvel::ir {

// A plain JSON file, read piece by piece. A file that cannot be read fails as readFileBytes does:
// std::runtime_error "failed to open file: {path}" or "failed to read file: {path}".
void readSemanticJsonFile(const std::filesystem::path& path, semantic::Scene& scene);

// A zstd-compressed JSON file, inflated piece by piece as it is read, within `maxContent` bytes of text.
// Fails as ZstdReader does, a failure to inflate winning over a syntax error.
void readSemanticJsonZstFile(const std::filesystem::path& path, std::size_t maxContent, semantic::Scene& scene);

// JSON text in memory.
void readSemanticJsonText(const char* text, std::size_t size, semantic::Scene& scene);

}  // namespace quarvel::ir
