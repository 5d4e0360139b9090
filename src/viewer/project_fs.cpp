/*
 * Builds the prompts and open results that stores hand back, and holds their shared helpers for
 * names and bytes. The ready-made prompts go through FilePrompt::refusal or FilePrompt::confirm,
 * which fix the kind and the "OK" and "Cancel" labels. The OpenedFile factories fill just the
 * fields that belong to their status, so bytes stays null in a result that was not opened. Disk
 * reads start in readProjectFile, which opens the descriptor and leaves the rest to readAndClose.
 */
#include "viewer/project_fs.hpp"

#include "viewer/contained_open.hpp"

#include <fcntl.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace quarvel::viewer {

FilePrompt FilePrompt::refusal(std::string title, std::string message) {
    return FilePrompt{PromptKind::Refusal, std::move(title), std::move(message), "OK", ""};
}

FilePrompt FilePrompt::confirm(std::string title, std::string message, std::string confirmLabel) {
    return FilePrompt{PromptKind::Confirm, std::move(title), std::move(message), std::move(confirmLabel), "Cancel"};
}

OpenedFile OpenedFile::opened(std::string_view name, SharedBytes bytes) {
    OpenedFile result;
    result.status = OpenStatus::Opened;
    result.name = std::string(name);
    result.bytes = std::move(bytes);
    return result;
}

OpenedFile OpenedFile::notFound(std::string_view name) {
    OpenedFile result;
    result.status = OpenStatus::NotFound;
    result.failedName = std::string(name);
    return result;
}

OpenedFile OpenedFile::failed(std::string_view name, std::string message) {
    OpenedFile result;
    result.status = OpenStatus::Failed;
    result.failedName = std::string(name);
    result.message = std::move(message);
    return result;
}

FilePrompt removalUnsupportedPrompt() {
    return FilePrompt::refusal("Cannot remove file", "The current project backend does not support removing files.");
}

FilePrompt moveUnsupportedPrompt() {
    return FilePrompt::refusal("Cannot move file", "The current project backend does not support moving files.");
}

FilePrompt bagReplacePrompt(std::string_view name) {
    return FilePrompt::confirm("Replace existing file?",
                               "A file named \"" + std::string(name) +
                                   "\" already exists in this project.\n\nReplace it with the newly added file?",
                               "Replace");
}

FilePrompt missingFilenamePrompt() {
    return FilePrompt::refusal("Cannot add file", "Dropped files must have a filename.");
}

// A path ending in a slash has no filename and gives an empty string.
std::string fileNameOf(const std::filesystem::path& path) { return path.filename().string(); }

// Returns a view into name, so it must not outlive that text. "a/b.toml" gives "b.toml", while
// "a/" gives an empty view, which callers must expect.
std::string_view lastComponent(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

SharedBytes copyBytes(std::span<const std::byte> content) {
    return std::make_shared<const std::vector<std::byte>>(content.begin(), content.end());
}

std::vector<std::byte> readProjectFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_CLOEXEC keeps the
    // descriptor from passing to programs this process executes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("failed to open file: " + path.string());
    return readAndClose(fd, path);
}

}  // namespace quarvel::viewer
