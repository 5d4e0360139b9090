#include "config/fetcher.hpp"

#include "config/read_file_bytes.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarvel::config {

Fetcher ConfigLoader::unrootedFetcher() {
    return [](std::string_view) -> std::optional<std::span<const std::uint8_t>> { return std::nullopt; };
}

Fetcher ConfigLoader::filesystemFetcher() {
    // Callers hold views into the cached bytes: a node-based map never moves its values, so those
    // views survive later insertions and rehashing.
    using Cache = std::unordered_map<std::string, std::vector<std::uint8_t>>;
    auto cache = std::make_shared<Cache>();
    cache->max_load_factor(1.0f);

    return [cache](std::string_view name) -> std::optional<std::span<const std::uint8_t>> {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(std::filesystem::path(name), ec);
        std::string key = ec ? std::string(name) : canonical.string();

        if (const auto it = cache->find(key); it != cache->end()) return std::span<const std::uint8_t>(it->second);
        try {
            auto bytes = readFileBytes(key);
            const auto [it, inserted] = cache->emplace(std::move(key), std::move(bytes));
            return std::span<const std::uint8_t>(it->second);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

}  // namespace quarvel::config
