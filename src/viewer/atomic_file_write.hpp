#pragma once

// Replacing a file so that its name only ever refers to a complete file, and only over the file the
// writer expects to find there: a save must not silently undo another writer's save.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quarvel::viewer {

// A file as this process last read or wrote it: held open, so that no other file can take its inode
// number while it is held, with its size and modification time as they were then.
class KnownFile {
public:
    KnownFile() noexcept = default;
    KnownFile(KnownFile&& other) noexcept;
    KnownFile& operator=(KnownFile&& other) noexcept;
    KnownFile(const KnownFile&) = delete;
    KnownFile& operator=(const KnownFile&) = delete;
    ~KnownFile();

    // The file `path` names now (links followed); holds nothing when it cannot be opened.
    static KnownFile open(const std::filesystem::path& path);

    [[nodiscard]] bool holds() const noexcept { return fd_ >= 0; }
    // Whether `path` names this very file now (changed or not).
    [[nodiscard]] bool isNamedBy(const std::filesystem::path& path) const;

private:
    friend class AtomicReplacement;
    static KnownFile adopt(int fd);

    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t size_ = 0;
    std::int64_t modifiedSeconds_ = 0;
    std::int64_t modifiedNanoseconds_ = 0;
};

enum class AtomicWrite { Written, Failed, TargetChanged };

// Replaces the file `target` names. A target that is a symbolic link (or a chain of them) is written
// through: the file it finally names is replaced, in its own folder, and the link stays. The bytes go
// to a sibling "{file name}.{pid}-{n}.qvtmp", which takes the replaced file's permissions (and, where
// allowed, its owner and group), is flushed to disk and is then renamed over the file; the folder is
// flushed after the rename. Temporary siblings of the same file left by writers that died mid-write
// (their process gone, their file unlocked) are removed first.
//
// When `expected` holds a file, the target is replaced only while it is still that file unchanged
// (TargetChanged otherwise, with nothing written); a target removed since is created again unless
// another writer creates it first. Writers expecting one file take turns on a lock on it, so that each
// sees what the one before it wrote. On success `expected` holds the new file. On failure returns
// Failed with `error` set, leaves the target as it was and removes the temporary file.
AtomicWrite writeFileAtomically(const std::filesystem::path& target, const std::byte* data, std::size_t size,
                                KnownFile& expected, std::string& error);

// Writes the bytes to `temporary` (made afresh: a file of that name is removed first) and renames it
// over `target`, so that `target` holds either its old content or the whole new content. The new file
// takes the permissions of the file it replaces. With `durable`, the data and then the rename are
// flushed to disk. On failure returns false with `error` set, leaves `target` as it was and removes
// the temporary file.
bool replaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target, const std::byte* data,
                 std::size_t size, bool durable, std::string& error);

}  // namespace quarvel::viewer
