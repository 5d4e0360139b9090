#include "viewer/atomic_file_write.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::viewer {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

std::string systemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes and, when durable, flushes; the reason of the first failure, or empty.
std::string writeAll(int fd, const std::byte* data, std::size_t size, bool durable) {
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
    if (durable && ::fsync(fd) != 0) return systemMessage(errno);
    return {};
}

void flushDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename has happened either way; a failed flush changes nothing to report
    ::close(fd);
}

// Gives a new file the owner, group and permissions of the file it replaces, as far as allowed.
void takeOwnerAndMode(int fd, const struct stat& previous) {
    // Owner and group first: changing them clears set-id bits, which the permissions then restore.
    if (::fchown(fd, previous.st_uid, previous.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        // Neither is this process's to give: the file keeps this process's owner and group.
    }
    if (::fchmod(fd, previous.st_mode & 07777) != 0) {
        // The creation mode stays, which is no wider than the replaced file's (the umask narrows it).
    }
}

// The file a path finally names: each symbolic link is read and followed from its own folder.
bool followLinks(const fs::path& path, fs::path& file, std::string& error) {
    file = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (hops == kMaxLinkHops) {
            error = systemMessage(ELOOP);
            return false;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(file, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
}

// The mode of a new file that replaces `target`: never wider open than the file it replaces, even for
// the moment before its permissions are set. `previous` is filled when a regular file is replaced.
mode_t creationMode(const fs::path& target, struct stat& previous, bool& replacing) {
    replacing = ::stat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
    return replacing ? (previous.st_mode & 0777) : 0666;
}

// Writes the bytes into the freshly created `temporary` (open as `fd`, closed here) and renames it over
// `target`. On failure the temporary file is removed and `target` is left as it was.
bool publish(int fd, const fs::path& temporary, const fs::path& target, const std::byte* data, std::size_t size,
             bool durable, const struct stat* previous, std::string& error) {
    if (previous) takeOwnerAndMode(fd, *previous);
    std::string reason = writeAll(fd, data, size, durable);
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
    if (durable) {
        const fs::path parent = target.parent_path();
        flushDirectory(parent.empty() ? fs::path(".") : parent);
    }
    return true;
}

// Room kept in a file name for what a temporary name adds: ".{pid}-{n}.qvtmp".
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kTemporarySuffixRoom = 40;
// Names already taken (left behind by a process that died mid-save) are stepped over this many times.
constexpr int kMaxTemporaryAttempts = 1000;

std::atomic<std::uint64_t> temporaryCounter{0};

// The start of a file name that leaves room for the temporary suffix, cut at a character boundary.
std::string temporaryStem(const std::string& fileName) {
    std::size_t keep = std::min(fileName.size(), kMaxFileNameBytes - kTemporarySuffixRoom);
    while (keep > 0 && keep < fileName.size() && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) --keep;
    return fileName.substr(0, keep);
}

// Creates, exclusively, a temporary file beside `file` that no other save (of this process or another)
// uses: "{file name}.{pid}-{n}.qvtmp". Returns its descriptor, or -1 with `error` set.
int createUniqueSibling(const fs::path& file, mode_t mode, fs::path& temporary, std::string& error) {
    const std::string stem = temporaryStem(file.filename().string());
    const auto pid = static_cast<long long>(::getpid());
    for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
        const std::uint64_t n = temporaryCounter.fetch_add(1, std::memory_order_relaxed);
        temporary = file.parent_path() / (stem + "." + std::to_string(pid) + "-" + std::to_string(n) + ".qvtmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    error = "failed to open file for writing: " + temporary.string();
    return -1;
}

}  // namespace

bool replaceFile(const fs::path& temporary, const fs::path& target, const std::byte* data, std::size_t size,
                 bool durable, std::string& error) {
    struct stat previous {};
    bool replacing = false;
    const mode_t mode = creationMode(target, previous, replacing);
    // A stale temporary file goes first, and the new one is created exclusively: a link planted under
    // that name must not redirect the write to another file.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "failed to open file for writing: " + temporary.string();
        return false;
    }
    return publish(fd, temporary, target, data, size, durable, replacing ? &previous : nullptr, error);
}

bool writeFileAtomically(const fs::path& target, const std::byte* data, std::size_t size, std::string& error) {
    fs::path file;
    if (!followLinks(target, file, error)) return false;
    struct stat previous {};
    bool replacing = false;
    const mode_t mode = creationMode(file, previous, replacing);
    fs::path temporary;
    const int fd = createUniqueSibling(file, mode, temporary, error);
    if (fd < 0) return false;
    return publish(fd, temporary, file, data, size, true, replacing ? &previous : nullptr, error);
}

}  // namespace quarvel::viewer
