#include "viewer/atomic_file_write.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quarvel::viewer {

namespace fs = std::filesystem;

namespace {

std::string systemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes, flushes and closes; the reason of the first failure, or empty.
std::string writeAndFlush(int fd, const std::byte* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemMessage(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Only content that reached the disk may take the target's name.
    if (::fsync(fd) != 0) return systemMessage(errno);
    return {};
}

void flushDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename has happened either way; a failed flush changes nothing to report
    ::close(fd);
}

}  // namespace

bool writeFileAtomically(const fs::path& target, const std::byte* data, std::size_t size, std::string& error) {
    const fs::path temporary(target.string() + ".qvtmp");
    // A stale temporary file goes first, and the new one is created exclusively: a link planted under
    // that name must not redirect the write to another file.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "failed to open file for writing: " + temporary.string();
        return false;
    }
    std::string reason = writeAndFlush(fd, data, size);
    if (::close(fd) != 0 && reason.empty()) reason = systemMessage(errno);
    if (!reason.empty()) {
        ::unlink(temporary.c_str());
        error = "failed to write file: " + temporary.string() + ": " + reason;
        return false;
    }

    // The target is never removed first: if the rename fails, the previous file stays whole.
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        ::unlink(temporary.c_str());
        error = ec.message();
        return false;
    }
    const fs::path parent = target.parent_path();
    flushDirectory(parent.empty() ? fs::path(".") : parent);
    return true;
}

}  // namespace quarvel::viewer
