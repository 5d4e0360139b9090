#pragma once

// Opening a file under a folder so that nothing can lead the read outside it: not a name, not a
// symbolic link, not a link swapped for another while the file is being opened.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::viewer {

struct ContainedFile {
    enum class Outcome { Opened, NotFound, Refused };
    Outcome outcome = Outcome::NotFound;
    int fd = -1;    // Opened: a descriptor open for reading, which the caller closes
    int error = 0;  // Refused: why the file, found inside the folder, could not be opened
};

// Opens `root / name` for reading when it is a regular file that lies inside `root`. The path is
// resolved one component at a time from the file system's root, each component opened without
// following links; every link met is read and resolved here, and the file is accepted only when the
// place it finally resolves to lies under `rootParts` (the components of `root`, which is absolute
// and canonical). The file read is the very object that walk reached, so a link changed between two
// steps can only make the walk fail or end elsewhere inside the folder, never read outside it.
// Missing files, folders, other kinds of file and places outside are NotFound.
ContainedFile openContained(const std::vector<std::string>& rootParts, const std::filesystem::path& name);

// The whole content of a file opened for reading (as openContained opens it); the descriptor is closed
// either way. A file larger than kMaxProjectFileBytes is refused before anything is read. Throws
// std::runtime_error with the texts of readProjectFile (project_fs.hpp), `path` naming the file.
std::vector<std::byte> readAndClose(int fd, const std::filesystem::path& path);

// The components of an absolute path below the file system's root, for openContained.
std::vector<std::string> pathParts(const std::filesystem::path& absolute);

}  // namespace quarvel::viewer
