#include "config/read_file_bytes.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quarvel {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open file: " + path.string());
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || std::filesystem::is_directory(status)) throw std::runtime_error("failed to read file: " + path.string());

    std::vector<std::uint8_t> bytes;
    if (std::filesystem::is_regular_file(status)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) throw std::runtime_error("failed to read file: " + path.string());
        bytes.resize(static_cast<std::size_t>(size));
        // A short read (a file that shrank, an I/O error) must not pass as the whole file.
        if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
            throw std::runtime_error("failed to read file: " + path.string());
        }
        return bytes;
    }
    // Pipes and devices have no size up front: read until the end.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("failed to read file: " + path.string());
    return bytes;
}

}  // namespace quarvel
