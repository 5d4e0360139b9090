#include "config/read_file_bytes.hpp"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quarvel {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open file: " + path.string());
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || std::filesystem::is_directory(status)) throw std::runtime_error("failed to read file: " + path.string());

    // The size comes up front, never from reading until the end, which on a device such as /dev/zero
    // would not stop. Devices report their end position (0 for most character devices); a pipe has none
    // and is refused.
    std::uintmax_t size = 0;
    if (std::filesystem::is_regular_file(status)) {
        size = std::filesystem::file_size(path, ec);
        if (ec) throw std::runtime_error("failed to read file: " + path.string());
    } else {
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        if (end < 0) throw std::runtime_error("failed to read file: " + path.string());
        in.seekg(0, std::ios::beg);
        size = static_cast<std::uintmax_t>(end);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A short read (a file that shrank, an I/O error) must not pass as the whole file.
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error("failed to read file: " + path.string());
    }
    return bytes;
}

}  // namespace quarvel
