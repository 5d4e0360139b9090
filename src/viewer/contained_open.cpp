#include "viewer/contained_open.hpp"

#include "viewer/project_fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::viewer {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;
// A link's text is at most a path; longer ones are not followed.
constexpr std::size_t kMaxLinkLength = 4096;

// A file descriptor, closed with the object unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
};

// The folders from the file system's root down to the one a walk stands in, each held open.
class FolderChain {
public:
    FolderChain() { fds_.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

    [[nodiscard]] bool valid() const { return fds_.front().valid(); }
    [[nodiscard]] int current() const { return fds_.back().get(); }
    // The names of the folders below the root, outermost first: the folder's real path.
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

    void enter(Descriptor folder, std::string name) {
        fds_.push_back(std::move(folder));
        names_.push_back(std::move(name));
    }
    void up() {
        if (fds_.size() == 1) return;  // the root's parent is the root
        fds_.pop_back();
        names_.pop_back();
    }
    void toRoot() {
        while (fds_.size() > 1) up();
    }

private:
    std::vector<Descriptor> fds_;
    std::vector<std::string> names_;
};

// The text of the link a descriptor (opened with O_PATH | O_NOFOLLOW) stands for.
bool readLink(int fd, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return true;
        }
        if (buffer.size() > kMaxLinkLength) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Puts the components of a link's text in front of what is still to be walked.
void walkNext(std::deque<std::string>& pending, std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

std::vector<std::string> pathParts(const fs::path& absolute) {
    std::vector<std::string> parts;
    for (const fs::path& part : absolute.lexically_normal().relative_path()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
}

ContainedFile openContained(const std::vector<std::string>& rootParts, const fs::path& name) {
    std::deque<std::string> pending(rootParts.begin(), rootParts.end());
    for (const fs::path& part : name) pending.push_back(part.string());
    FolderChain chain;
    if (!chain.valid()) return {};

    Descriptor file;
    std::string fileName;
    struct stat fileInfo {};
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (file.valid()) return {};  // the path goes on past a file
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            chain.up();
            continue;
        }
        Descriptor next(::openat(chain.current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next.valid() || ::fstat(next.get(), &info) != 0) return {};
        if (S_ISLNK(info.st_mode)) {
            std::string target;
            if (++hops > kMaxLinkHops || !readLink(next.get(), target)) return {};
            if (target.starts_with('/')) chain.toRoot();
            walkNext(pending, target);
        } else if (S_ISDIR(info.st_mode)) {
            chain.enter(std::move(next), std::move(part));
        } else {
            file = std::move(next);
            fileName = std::move(part);
            fileInfo = info;
        }
    }
    if (!file.valid() || !S_ISREG(fileInfo.st_mode)) return {};
    const std::vector<std::string>& folder = chain.names();
    if (folder.size() < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), folder.begin())) return {};

    // Opened for reading by name within the folder the walk reached, never through a link, and only
    // accepted when it still is the object the walk looked at.
    Descriptor readable(::openat(chain.current(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!readable.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ELOOP) return {};
        return {ContainedFile::Outcome::Refused, -1, error};
    }
    struct stat info {};
    if (::fstat(readable.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != fileInfo.st_dev ||
        info.st_ino != fileInfo.st_ino) {
        return {};
    }
    return {ContainedFile::Outcome::Opened, readable.release(), 0};
}

std::vector<std::byte> readAndClose(int fd, const fs::path& path) {
    const Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("failed to read file: " + path.string());
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Checked before anything is allocated: a sparse file can claim any size at no cost.
    if (size > kMaxProjectFileBytes) {
        throw std::runtime_error(fmt::format("file too large: {} ({} bytes; at most {})", path.string(), size,
                                             kMaxProjectFileBytes));
    }
    std::vector<std::byte> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(fmt::format("not enough memory to read {} ({} bytes)", path.string(), size));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short read (a file that shrank, an I/O error) must not pass as the whole file.
        if (n <= 0) throw std::runtime_error("failed to read file: " + path.string());
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace quarvel::viewer
