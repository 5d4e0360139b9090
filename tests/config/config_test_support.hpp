#pragma once

#include "config/fetcher.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarvel::config::test {

// One line per diagnostic, "W QV0005 unknown key 'x' @ <top-level>", so whole lists compare at once.
inline std::vector<std::string> describe(const DiagnosticList& diagnostics) {
    std::vector<std::string> lines;
    for (const auto& d : diagnostics.items()) {
        const char severity = "DIWEF"[static_cast<int>(d.severity)];
        lines.push_back(fmt::format("{} {} {} @ {}", severity, d.code, d.message, d.context));
    }
    return lines;
}

// Files held in memory, with a count of fetches per name.
struct MemoryFiles {
    std::map<std::string, std::string> files;
    std::shared_ptr<std::map<std::string, int>> fetches = std::make_shared<std::map<std::string, int>>();

    [[nodiscard]] Fetcher fetcher() const {
        auto held = std::make_shared<const std::map<std::string, std::string>>(files);
        return [held, fetches = fetches](std::string_view name) -> std::optional<std::span<const std::uint8_t>> {
            ++(*fetches)[std::string(name)];
            const auto it = held->find(std::string(name));
            if (it == held->end()) return std::nullopt;
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(it->second.data()),
                                                 it->second.size());
        };
    }
};

}  // namespace quarvel::config::test
