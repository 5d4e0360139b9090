/*
 * Implements Config and its scene and output views on top of the loaders. Each entry point loads a
 * model with diagnostics and appends the validation findings; reading and parsing then throw on
 * errors or wrap the model in a handle, while the checks return the diagnostics alone. Both views
 * reach the model through the implementation of their Config, and an empty view stands for the
 * default model.
 */
#include "api/config_handle.hpp"

#include "api/error_guard.hpp"
#include "api/handle_access.hpp"
#include "config/config_loader.hpp"
#include "config/config_validation.hpp"
#include "config/fetcher.hpp"
#include "ir/ascii_lower.hpp"
#include "lua/lua_config.hpp"
#include "tessellation/mesh_estimate.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Serves as the source name given to the loader and as the one given to throwIfErrors, since a
// string has no file name.
constexpr std::string_view kStringSource = "<string>";
constexpr std::array<std::string_view, 2> kConfigFormats{"toml", "lua"};

config::ConfigLoadResult loadLuaScript(const std::filesystem::path& path) {
    const std::string pathText = path.string();
    std::filesystem::path canonical;
    // One guarded step finds and reads the file, and std::filesystem::canonical throws if it does
    // not exist. Running the script is guarded separately under another code, which tells a
    // missing file from a failing script. Both use the path as the caller gave it.
    const std::vector<std::uint8_t> bytes = rethrowAsError("QV0100", pathText, [&] {
        canonical = std::filesystem::canonical(path);
        return config::readConfigFile(canonical);
    });
    // A view into `bytes`, which must stay alive until the evaluation ends.
    const std::string_view script(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return rethrowAsError("QV0001", pathText, [&] {
        return config::evaluateLuaConfig(script, canonical.string(), config::ConfigLoader::filesystemFetcher());
    });
}

// Validation runs also after loading errors, on the model as the loader left it; then the advice on
// segment counts, so that a count far too fine is told before any scene is meshed.
void appendValidation(config::ConfigLoadResult& result) {
    result.diagnostics.append(config::validateConfig(result.config));
    result.diagnostics.append(tessellation::segmentCountAdvice(result.config));
}

}  // namespace

config::ConfigLoadResult loadConfigSource(const std::filesystem::path& path) {
    // Lowercasing makes `SETUP.LUA` a script too; any other extension, or none, goes to
    // loadConfigFile.
    if (ir::asciiLower(path.extension().string()) == ".lua") return loadLuaScript(path);
    return config::loadConfigFile(path);
}

// Errors among the diagnostics are returned and not thrown, but loading can still throw before
// this point, as for a Lua file that does not exist.
DiagnosticList configCheckDiagnostics(config::ConfigLoadResult&& result) {
    appendValidation(result);
    return std::move(result.diagnostics);
}

ConfigResult finishConfigLoad(config::ConfigLoadResult&& result, std::string_view sourceName) {
    appendValidation(result);
    // Stands before makeConfig, so no handle is made from a model with errors. Diagnostics that do
    // not make it throw travel on in the result.
    throwIfErrors(result.diagnostics, sourceName);
    return ConfigResult{makeConfig(std::move(result.config)), std::move(result.diagnostics)};
}

Config makeConfig(config::QVConfig&& model) {
    return HandleAccess::make<Config>(std::move(model));
}

const config::QVConfig& sceneConfigModel(const SceneConfig& view) noexcept {
    // Static because a reference is returned: it has to outlive the call. It is built once, on
    // first use.
    static const config::QVConfig defaults;
    const auto& impl = HandleAccess::impl(view);
    // A default-constructed view has no implementation and gets the defaults, so callers need no
    // check of their own. Otherwise the reference points into the model behind the view and must
    // not outlive it.
    return impl ? impl->config->model : defaults;
}

const config::QVConfig& outputConfigModel(const OutputConfig& view) noexcept {
    static const config::QVConfig defaults;
    const auto& impl = HandleAccess::impl(view);
    return impl ? impl->config->model : defaults;
}

ConfigResult Config::read(const std::filesystem::path& path) {
    return finishConfigLoad(loadConfigSource(path), path.string());
}

ConfigResult Config::parse(std::string_view toml, const std::filesystem::path& baseDirectory) {
    return finishConfigLoad(config::loadConfigString(toml, kStringSource, baseDirectory), kStringSource);
}

DiagnosticList Config::check(const std::filesystem::path& path) {
    return configCheckDiagnostics(loadConfigSource(path));
}

DiagnosticList Config::checkString(std::string_view toml, const std::filesystem::path& baseDirectory) {
    return configCheckDiagnostics(config::loadConfigString(toml, kStringSource, baseDirectory));
}

// The returned span refers to a constant with static lifetime, so it stays valid after the call.
std::span<const std::string_view> Config::formats() noexcept { return kConfigFormats; }

SceneConfig Config::scene() const {
    // An empty Config gives an empty view, which sceneConfigModel then resolves to the default
    // model.
    if (!impl_) return {};
    return HandleAccess::make<SceneConfig>(impl_);
}

OutputConfig Config::output() const {
    if (!impl_) return {};
    // The view receives impl_ itself and not a copy of the model.
    return HandleAccess::make<OutputConfig>(impl_);
}

bool Config::valid() const noexcept { return impl_ != nullptr; }

bool SceneConfig::valid() const noexcept { return impl_ != nullptr; }

bool OutputConfig::valid() const noexcept { return impl_ != nullptr; }

}  // namespace quarvel
