#pragma once

// How configuration loading reaches other files: a fetcher maps a name to the bytes of that file.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quarvel::config {

// Nothing means "not found". The bytes stay valid and unchanged while the fetcher or any copy of it
// lives.
using Fetcher = std::function<std::optional<std::span<const std::uint8_t>>(std::string_view name)>;

class ConfigLoader {
public:
    // Finds nothing, for text that has no location on disk.
    static Fetcher unrootedFetcher();

    // Reads from disk through a cache shared by the fetcher's copies, so a file is read at most once
    // per fetcher. Names are keyed by their canonical path when they have one. A file that cannot be
    // read is "not found" and is tried again on the next request.
    static Fetcher filesystemFetcher();
};

}  // namespace quarvel::config
