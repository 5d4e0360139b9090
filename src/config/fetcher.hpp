#pragma once

// How configuration loading reaches other files: a fetcher maps a name to the bytes of that file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quarvel::config {

// Bytes that one configuration may have: its file, and everything one load reads (the file together with
// every file it includes or uses). Real configurations take kilobytes; the bound keeps a stray include of
// a large file from being read whole before anything looks at it.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// A configuration file refused, before it was read, for being larger than kMaxConfigBytes.
struct ConfigFileTooLarge : std::runtime_error {
    ConfigFileTooLarge(const std::filesystem::path& path, std::uintmax_t bytes);
    std::uintmax_t bytes;
};

// The whole file (readFileBytes), unless its size is more than kMaxConfigBytes (ConfigFileTooLarge,
// "'{path}' is {n} bytes, more than the {limit} bytes a configuration may have").
std::vector<std::uint8_t> readConfigFile(const std::filesystem::path& path);

// Nothing means "not found". The bytes stay valid and unchanged while the fetcher or any copy of it
// lives.
using Fetcher = std::function<std::optional<std::span<const std::uint8_t>>(std::string_view name)>;

class ConfigLoader {
public:
    // Finds nothing, for text that has no location on disk.
    static Fetcher unrootedFetcher();

    // Reads from disk through a cache shared by the fetcher's copies, so a file is read at most once
    // per fetcher. Names are keyed by their canonical path when they have one. A file that cannot be
    // read is "not found" and is tried again on the next request; one larger than kMaxConfigBytes is
    // refused unread with ConfigFileTooLarge.
    static Fetcher filesystemFetcher();
};

}  // namespace quarvel::config
