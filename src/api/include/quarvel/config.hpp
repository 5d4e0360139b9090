#pragma once

#include <quarvel/diagnostics.hpp>
#include <quarvel/export.hpp>

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace quarvel {

struct HandleAccess;
struct ConfigResult;

// The part of a configuration that the pipeline reads. An empty view stands for the built-in
// default configuration; a view keeps its whole configuration alive.
class QUARVEL_API SceneConfig {
public:
    class Impl;

    SceneConfig() noexcept = default;

    [[nodiscard]] bool valid() const noexcept;

private:
    friend struct HandleAccess;
    std::shared_ptr<const Impl> impl_;
};

// The part of a configuration that render scene writing reads; otherwise like SceneConfig.
class QUARVEL_API OutputConfig {
public:
    class Impl;

    OutputConfig() noexcept = default;

    [[nodiscard]] bool valid() const noexcept;

private:
    friend struct HandleAccess;
    std::shared_ptr<const Impl> impl_;
};

// One loaded and validated configuration. Copies share it; a default-constructed handle is empty.
class QUARVEL_API Config {
public:
    class Impl;

    Config() noexcept = default;

    // A TOML file, or a Lua script when the extension is ".lua" in any letter case. Throws Error
    // "QV0100" when the file cannot be read, "QV0001" when a script fails outright, and one Error
    // made of every error record when loading or validation found errors.
    static ConfigResult read(const std::filesystem::path& path);
    // TOML text; includes resolve against `baseDirectory`, and none is found without one. Throws as
    // read does for errors in the content.
    static ConfigResult parse(std::string_view toml, const std::filesystem::path& baseDirectory = {});
    // Like read and parse, but every problem of the content comes back in the list instead.
    static DiagnosticList check(const std::filesystem::path& path);
    static DiagnosticList checkString(std::string_view toml, const std::filesystem::path& baseDirectory = {});
    // "toml", "lua".
    static std::span<const std::string_view> formats() noexcept;

    [[nodiscard]] SceneConfig scene() const;
    [[nodiscard]] OutputConfig output() const;
    [[nodiscard]] bool valid() const noexcept;

private:
    friend struct HandleAccess;
    std::shared_ptr<const Impl> impl_;
};

struct ConfigResult {
    Config config;
    DiagnosticList diags;
};

}  // namespace quarvel
