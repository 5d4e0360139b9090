#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarvel::viewer {

// Replaces the file `target` names so that the name only ever refers to a complete file. A target
// that is a symbolic link (or a chain of them) is written through: the file it finally names is
// replaced, in its own folder, and the link stays. The bytes go to the sibling "<file>.qvtmp", which
// takes the replaced file's permissions (and, where allowed, its owner and group), is flushed to disk
// and is then renamed over the file; the folder is flushed after the rename. On failure returns false
// with `error` set, leaves the target as it was and removes the temporary file.
bool writeFileAtomically(const std::filesystem::path& target, const std::byte* data, std::size_t size,
                         std::string& error);

// Writes the bytes to `temporary` (made afresh: a file of that name is removed first) and renames it
// over `target`, so that `target` holds either its old content or the whole new content. The new file
// takes the permissions of the file it replaces. With `durable`, the data and then the rename are
// flushed to disk. On failure returns false with `error` set, leaves `target` as it was and removes
// the temporary file.
bool replaceFile(const std::filesystem::path& temporary, const std::filesystem::path& target, const std::byte* data,
                 std::size_t size, bool durable, std::string& error);

}  // namespace quarvel::viewer
