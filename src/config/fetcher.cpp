/*
 * Supplies file bytes to configuration loading through callable fetchers. The disk fetcher turns a
 * name into a cache key, answers from the cache if it can, and otherwise reads through
 * readConfigFile, which applies the size limit first.
 */
#include "config/fetcher.hpp"

#include "config/read_file_bytes.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarvel::config {

ConfigFileTooLarge::ConfigFileTooLarge(const std::filesystem::path& path, std::uintmax_t bytesIn)
    : std::runtime_error(fmt::format("'{}' is {} bytes, more than the {} bytes a configuration may have", path.string(),
                                     bytesIn, kMaxConfigBytes)),
      bytes(bytesIn) {}

std::vector<std::uint8_t> readConfigFile(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Only a known size can refuse the file; if the query fails, readFileBytes decides the
    // outcome.
    if (!ec && size > kMaxConfigBytes) throw ConfigFileTooLarge(path, size);
    return readFileBytes(path);
}

Fetcher ConfigLoader::unrootedFetcher() {
    return [](std::string_view) -> std::optional<std::span<const std::uint8_t>> { return std::nullopt; };
}

Fetcher ConfigLoader::filesystemFetcher() {
    // Callers hold views into the cached bytes: a node-based map never moves its values, so those
    // views survive later insertions and rehashing.
    using Cache = std::unordered_map<std::string, std::vector<std::uint8_t>>;
    // Shared ownership lets copies of the returned std::function use one cache, which lives until
    // the last copy goes.
    auto cache = std::make_shared<Cache>();
    cache->max_load_factor(1.0f);

    return [cache](std::string_view name) -> std::optional<std::span<const std::uint8_t>> {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(std::filesystem::path(name), ec);
        // Different spellings of one existing path share a key; when no canonical path can be
        // formed, the name itself serves.
        std::string key = ec ? std::string(name) : canonical.string();

        if (const auto it = cache->find(key); it != cache->end()) return std::span<const std::uint8_t>(it->second);
        try {
            auto bytes = readConfigFile(key);
            const auto [it, inserted] = cache->emplace(std::move(key), std::move(bytes));
            return std::span<const std::uint8_t>(it->second);
        } catch (const ConfigFileTooLarge&) {
            // Caught ahead of std::exception, its base, which would otherwise turn an oversized
            // file into "not found".
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

}  // namespace quarvel::config
