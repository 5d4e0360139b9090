/*
 * Loads a configuration from a file or a string and gives its model together with the diagnostics.
 * Both ways end in parseConfigText, which parses the text, resolves its includes and builds the
 * model, gathering what each step reports in one diagnostics list. The plain functions report bad
 * content in the result; the OrThrow forms call them and then pass that result through
 * unwrapLoadResult.
 */
#include "config/config_loader.hpp"

#include "config/config_includes.hpp"
#include "config/toml_config_reader.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::config {

ConfigLoadResult loadConfigFile(const std::filesystem::path& path) {
    std::filesystem::path canonical;
    std::vector<std::uint8_t> bytes;
    try {
        // The canonical path becomes the source path, so includes are resolved from the real
        // folder of the file even when path is a symbolic link. The call throws for a missing
        // file, which gives QV0100.
        canonical = std::filesystem::canonical(path);
        bytes = readConfigFile(canonical);
    } catch (const std::exception& e) {
        throw Error("QV0100", fmt::format("could not read config file: {}", e.what()), path.string());
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return parseConfigText(text, canonical.string(), ConfigLoader::filesystemFetcher());
}

ConfigLoadResult loadConfigString(std::string_view text, std::string_view sourceName,
                                  const std::filesystem::path& baseDirectory) {
    // With "/cfg" and "main.toml" this gives "/cfg/main.toml", so the include entry "a.toml" is
    // looked for as "/cfg/a.toml".
    const std::string sourcePath = (baseDirectory / std::filesystem::path(sourceName)).string();
    const Fetcher fetcher =
        baseDirectory.empty() ? ConfigLoader::unrootedFetcher() : ConfigLoader::filesystemFetcher();
    return parseConfigText(text, sourcePath, fetcher);
}

namespace {

// Keeps the errors and the first kMaxLoadWarnings warnings (and lesser diagnostics), and says how many
// warnings were left out in one more.
void limitWarnings(DiagnosticList& diagnostics) {
    std::size_t warnings = 0;
    for (const Diagnostic& d : diagnostics.items()) warnings += d.severity == Diagnostic::Severity::Warning;
    if (warnings <= kMaxLoadWarnings) return;
    DiagnosticList kept;
    std::size_t seen = 0;
    for (const Diagnostic& d : diagnostics.items()) {
        // The count in seen goes up for warnings only, since the || stops at the first test for
        // anything else.
        if (d.severity != Diagnostic::Severity::Warning || ++seen <= kMaxLoadWarnings) kept.add(d);
    }
    kept.warn("QV0005", fmt::format("{} more warnings are not listed", warnings - kMaxLoadWarnings), "<top-level>");
    diagnostics = std::move(kept);
}

}  // namespace

ConfigLoadResult parseConfigText(std::string_view text, std::string_view sourcePath, const Fetcher& fetcher) {
    ConfigLoadResult result;
    IncludeLoad load(sourcePath, fetcher, result.diagnostics);
    load.bytes = text.size();
    auto root = parseTomlReporting(text, sourcePath, result.diagnostics, load.values);
    if (!root) return result;

    resolveIncludes(*root, sourcePath, PathSet{std::string(sourcePath)}, load);
    // One error so far, such as an include not found, is enough to skip the model and leave
    // result.config as constructed.
    if (!result.diagnostics.hasErrors()) {
        ConfigLoadResult model = buildConfigModel(*root);
        result.config = std::move(model.config);
        result.diagnostics.append(model.diagnostics);
    }
    // Comes after the append so that one limit covers the warnings of the includes and of the
    // model together.
    limitWarnings(result.diagnostics);
    return result;
}

ConfigLoadResult unwrapLoadResult(ConfigLoadResult result, std::string_view context) {
    throwIfErrors(result.diagnostics, context);
    return result;
}

ConfigLoadResult loadConfigFileOrThrow(const std::filesystem::path& path) {
    return unwrapLoadResult(loadConfigFile(path), path.string());
}

ConfigLoadResult loadConfigStringOrThrow(std::string_view text, std::string_view sourceName,
                                         const std::filesystem::path& baseDirectory) {
    return unwrapLoadResult(loadConfigString(text, sourceName, baseDirectory), sourceName);
}

ConfigLoadResult parseConfigTextOrThrow(std::string_view text, std::string_view sourcePath, Fetcher fetcher) {
    ConfigLoadResult result = parseConfigText(text, sourcePath, fetcher);
    fetcher = nullptr;  // the fetched bytes are no longer needed once the model is built
    return unwrapLoadResult(std::move(result), sourcePath);
}

}  // namespace quarvel::config
