/*
 * Sends bytes to one stdio stream and turns failures to open, write or close it into exceptions
 * that carry the path and the errno text. The constructor opens the stream, write and writeAt fill
 * it, and close comes last: it leaves the pointer null, so the destructor does nothing more and no
 * write may follow.
 */
#include "ir/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/types.h>

namespace quarvel::ir {

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    // The system's reason tells a folder that does not exist from one that may not be written.
    if (file_ == nullptr) {
        const std::string reason = std::strerror(errno);
        throw OpenFailure("failed to open file for writing: " + path.string() + ": " + reason, reason);
    }
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) fail();
}

bool OutputFile::seekable() { return ::fseeko(file_, 0, SEEK_CUR) == 0; }

void OutputFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) fail();
    write(data, size);
    if (::fseeko(file_, 0, SEEK_END) != 0) fail();
}

void OutputFile::close() {
    const bool flushed = std::fflush(file_) == 0;
    const int flushErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // fclose may overwrite errno, so the flush's value is put back for fail to report.
    if (!flushed) errno = flushErrno;
    if (!flushed || !closed) fail();
}

void OutputFile::fail() const {
    throw std::runtime_error("failed to write file: " + path_.string() + ": " + std::strerror(errno));
}

}  // namespace quarvel::ir
