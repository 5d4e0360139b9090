#include "config/read_file_bytes.hpp"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quarvel {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    // Only regular files, looked at before opening: a device such as /dev/zero never ends and a FIFO
    // blocks the open until some writer comes, and a configuration include may name any path.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw std::runtime_error("failed to read file: " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open file: " + path.string());

    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("failed to read file: " + path.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A short read (a file that shrank, an I/O error) must not pass as the whole file.
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("failed to read file: " + path.string());
    }
    return bytes;
}

}  // namespace quarvel
