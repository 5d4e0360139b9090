#include "viewer/atomic_file_write.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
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
constexpr std::string_view kTemporarySuffix = ".qvtmp";
// Names already taken (left behind by a process that died mid-save) are stepped over this many times.
constexpr int kMaxTemporaryAttempts = 1000;
// How long a writer waits for a lock that another holds. Writers hold theirs only while they look at a
// file and rename over it; one held far longer is not ours, and the write fails rather than hang.
constexpr auto kLockWait = std::chrono::seconds(10);

std::atomic<std::uint64_t> temporaryCounter{0};

// The start of a file name that leaves room for the temporary suffix, cut at a character boundary.
std::string temporaryStem(const std::string& fileName) {
    std::size_t keep = std::min(fileName.size(), kMaxFileNameBytes - kTemporarySuffixRoom);
    while (keep > 0 && keep < fileName.size() && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) --keep;
    return fileName.substr(0, keep);
}

// An exclusive lock on an open file, waited for up to kLockWait. True also where the file system keeps
// no such locks: the writer then goes on without.
bool lockExclusively(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process that wrote a temporary sibling named "{prefix}{pid}-{n}.qvtmp"; nothing for other names.
std::optional<pid_t> writerOfTemporary(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return std::nullopt;
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)) || dash > 9) return std::nullopt;
    pid_t pid = 0;
    for (const char c : middle.substr(0, dash)) pid = pid * 10 + (c - '0');
    return pid;
}

// Whether a process of this number runs (also when it is not this user's to signal).
bool processRuns(pid_t pid) { return pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH; }

// Removes the temporary file at `path` unless someone holds it: a writer keeps its temporary file
// locked from creating it until it is renamed away.
void removeIfUnheld(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

// Removes the temporary siblings of `file` that saves killed mid-write left behind: named as this
// writer names them, written by a process that is gone, and held by no one.
void removeStaleTemporaries(const fs::path& file) {
    const std::string prefix = temporaryStem(file.filename().string()) + ".";
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto writer = writerOfTemporary(it->path().filename().string(), prefix);
        if (writer && !processRuns(*writer)) removeIfUnheld(it->path());
    }
}

// Creates, exclusively, a temporary file beside `file` that no other save (of this process or another)
// uses: "{file name}.{pid}-{n}.qvtmp", and locks it, so that no one takes it for the leftover of a
// killed save. Returns its descriptor, or -1 with `error` set.
int createUniqueSibling(const fs::path& file, mode_t mode, fs::path& temporary, std::string& error) {
    const std::string stem = temporaryStem(file.filename().string());
    const auto pid = static_cast<long long>(::getpid());
    int reason = EEXIST;
    for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
        const std::uint64_t n = temporaryCounter.fetch_add(1, std::memory_order_relaxed);
        temporary = file.parent_path() / (stem + "." + std::to_string(pid) + "-" + std::to_string(n) + ".qvtmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            reason = errno;
            if (reason != EEXIST) break;
            continue;
        }
        // Someone cleaning up may have opened it before the lock was taken, and removed it; then the
        // next name is taken.
        struct stat opened {};
        struct stat named {};
        if (lockExclusively(fd) && ::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
            sameFile(opened, named)) {
            return fd;
        }
        ::close(fd);
    }
    error = "failed to open file for writing: " + temporary.string() + ": " + systemMessage(reason);
    return -1;
}

// Renames the temporary file over `file`.
AtomicWrite renameOver(const fs::path& temporary, const fs::path& file, std::string& error) {
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (!ec) return AtomicWrite::Written;
    error = ec.message();
    return AtomicWrite::Failed;
}

// Renames the temporary file to `file`, which does not exist: unless another writer made it meanwhile.
AtomicWrite renameToAbsent(const fs::path& temporary, const fs::path& file, std::string& error) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
        return AtomicWrite::Written;
    }
    if (errno == EEXIST) return AtomicWrite::TargetChanged;
    // A file system that cannot refuse to replace: a plain rename, as when nothing was expected.
    if (errno == EINVAL || errno == ENOSYS) return renameOver(temporary, file, error);
    error = systemMessage(errno);
    return AtomicWrite::Failed;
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
        error = "failed to open file for writing: " + temporary.string() + ": " + systemMessage(errno);
        return false;
    }
    return publish(fd, temporary, target, data, size, durable, replacing ? &previous : nullptr, error);
}

KnownFile::KnownFile(KnownFile&& other) noexcept { *this = std::move(other); }

KnownFile& KnownFile::operator=(KnownFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        size_ = other.size_;
        modifiedSeconds_ = other.modifiedSeconds_;
        modifiedNanoseconds_ = other.modifiedNanoseconds_;
    }
    return *this;
}

KnownFile::~KnownFile() {
    if (fd_ >= 0) ::close(fd_);
}

KnownFile KnownFile::adopt(int fd) {
    KnownFile known;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return known;
    }
    known.fd_ = fd;
    known.device_ = info.st_dev;
    known.inode_ = info.st_ino;
    known.size_ = info.st_size;
    known.modifiedSeconds_ = info.st_mtim.tv_sec;
    known.modifiedNanoseconds_ = info.st_mtim.tv_nsec;
    return known;
}

KnownFile KnownFile::open(const fs::path& path) {
    // Not blocking: a FIFO under the name must not stall the store.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? KnownFile() : adopt(fd);
}

bool KnownFile::isNamedBy(const fs::path& path) const {
    struct stat info {};
    return holds() && ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

// Looks at and replaces the file a writer expects.
class AtomicReplacement {
public:
    static KnownFile hold(int fd) { return KnownFile::adopt(fd); }

    // Renames the temporary file over `file` when `file` is still what `expected` holds, unchanged.
    // Writers that expect the same file take turns, so each sees the rename of the one before.
    static AtomicWrite replaceExpected(const fs::path& temporary, const fs::path& file, const KnownFile& expected,
                                       std::string& error) {
        if (!lockExclusively(expected.fd_)) {
            error = "another writer holds " + file.string();
            return AtomicWrite::Failed;
        }
        AtomicWrite outcome = AtomicWrite::TargetChanged;
        struct stat now {};
        if (::stat(file.c_str(), &now) == 0) {
            if (unchanged(expected, now)) outcome = renameOver(temporary, file, error);
        } else if (errno == ENOENT) {
            // Removed since: made again, unless another writer made it first.
            outcome = renameToAbsent(temporary, file, error);
        } else {
            error = systemMessage(errno);
            outcome = AtomicWrite::Failed;
        }
        ::flock(expected.fd_, LOCK_UN);
        return outcome;
    }

private:
    static bool unchanged(const KnownFile& known, const struct stat& now) {
        return now.st_dev == known.device_ && now.st_ino == known.inode_ && now.st_size == known.size_ &&
               now.st_mtim.tv_sec == known.modifiedSeconds_ && now.st_mtim.tv_nsec == known.modifiedNanoseconds_;
    }
};

AtomicWrite writeFileAtomically(const fs::path& target, const std::byte* data, std::size_t size, KnownFile& expected,
                                std::string& error) {
    fs::path file;
    if (!followLinks(target, file, error)) return AtomicWrite::Failed;
    removeStaleTemporaries(file);
    struct stat previous {};
    bool replacing = false;
    const mode_t mode = creationMode(file, previous, replacing);
    fs::path temporary;
    const int fd = createUniqueSibling(file, mode, temporary, error);
    if (fd < 0) return AtomicWrite::Failed;
    if (replacing) takeOwnerAndMode(fd, previous);
    // Only content that reached the disk may take the target's name.
    if (const std::string reason = writeAll(fd, data, size, true); !reason.empty()) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error = "failed to write file: " + temporary.string() + ": " + reason;
        return AtomicWrite::Failed;
    }
    // Held from here on: once renamed, it is the file the next write expects.
    KnownFile written = AtomicReplacement::hold(fd);
    AtomicWrite outcome = AtomicWrite::Failed;
    if (!written.holds()) {
        error = "failed to write file: " + temporary.string() + ": " + systemMessage(errno);
    } else if (expected.holds()) {
        outcome = AtomicReplacement::replaceExpected(temporary, file, expected, error);
    } else {
        outcome = renameOver(temporary, file, error);
    }
    if (outcome != AtomicWrite::Written) {
        ::unlink(temporary.c_str());
        return outcome;
    }
    // No longer a temporary file that someone could take for a leftover.
    ::flock(fd, LOCK_UN);
    const fs::path parent = file.parent_path();
    flushDirectory(parent.empty() ? fs::path(".") : parent);
    expected = std::move(written);
    return AtomicWrite::Written;
}

}  // namespace quarvel::viewer
