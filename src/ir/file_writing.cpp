/*
 * Writes whole buffers through OutputFile, each ending in an explicit close so that a failure
 * there reaches the caller.
 */
#include "ir/file_writing.hpp"

#include "ir/output_file.hpp"
#include "ir/zstd_codec.hpp"

namespace quarvel::ir {

void writeFileBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    OutputFile file(path);
    file.write(data, size);
    file.close();
}

void writeTextFile(const std::filesystem::path& path, std::string_view text) {
    if (hasZstExtension(path)) {
        // Compression finishes before the file is opened, so if it throws, an existing file stays
        // as it was.
        const auto packed = compressZstd(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 3);
        writeFileBytes(path, packed.data(), packed.size());
        return;
    }
    OutputFile file(path);
    file.write(text.data(), text.size());
    file.write("\n", 1);
    file.close();
}

}  // namespace quarvel::ir
