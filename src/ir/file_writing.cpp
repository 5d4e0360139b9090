#include "ir/file_writing.hpp"

#include "ir/zstd_codec.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quarvel::ir {
namespace {

class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) throw std::runtime_error("failed to open file for writing: " + path.string());
    }
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, file_) != size) fail();
    }

    void close() {
        const bool flushed = std::fflush(file_) == 0;
        const int flushErrno = errno;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed) errno = flushErrno;
        if (!flushed || !closed) fail();
    }

private:
    [[noreturn]] void fail() const {
        throw std::runtime_error("failed to write file: " + path_.string() + ": " + std::strerror(errno));
    }

    std::filesystem::path path_;
    std::FILE* file_;
};

}  // namespace

void writeFileBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    OutputFile file(path);
    file.write(data, size);
    file.close();
}

void writeTextFile(const std::filesystem::path& path, std::string_view text) {
    if (hasZstExtension(path)) {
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
