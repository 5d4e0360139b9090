#pragma once

// The one interface through which a project's files are listed, read and changed, whatever holds
// them: an in-memory bag, a folder on disk, a bag in a temporary directory or a ZIP archive.
// Stores never throw for missing, unreadable, unwritable or refused files: they answer with an
// open status, a refusal prompt, a notice, a log line or a failed store status.

#include "viewer/log_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer {

// The largest file a store reads from disk or holds: what a ZIP entry can carry in every reader (a
// signed 32-bit size), and a bound on what one read of a hostile file can take.
inline constexpr std::uint64_t kMaxProjectFileBytes = (std::uint64_t{1} << 31) - 1;

// File content. Never changed once made: replacing a file makes new content, so holders of the old
// content keep the old bytes.
using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

enum class PromptKind : std::int32_t { None = 0, Confirm = 1, Refusal = 2 };

// What to tell the user before an action. None: go ahead. Confirm: go ahead only on the confirm
// button. Refusal: show the text and do not perform the action.
struct FilePrompt {
    PromptKind kind = PromptKind::None;
    std::string title;
    std::string message;
    std::string confirmLabel;
    std::string cancelLabel;

    static FilePrompt refusal(std::string title, std::string message);
    static FilePrompt confirm(std::string title, std::string message, std::string confirmLabel);
};

enum class OpenStatus : std::int32_t { Opened = 0, NotFound = 1, Failed = 2 };

struct OpenedFile {
    OpenStatus status = OpenStatus::NotFound;
    std::string name;        // Opened: the name as the caller gave it
    SharedBytes bytes;       // Opened: the content
    std::string failedName;  // NotFound, Failed: the name that was looked up
    std::string message;     // Failed: the error text

    static OpenedFile opened(std::string_view name, SharedBytes bytes);
    static OpenedFile notFound(std::string_view name);
    static OpenedFile failed(std::string_view name, std::string message);
};

struct FolderEntry {
    std::string name;  // last component
    std::string path;  // within the store, '/' between components
    bool isDirectory = false;
    std::uint64_t size = 0;  // 0 for a folder or when the size cannot be had
};

struct BagEntry {
    std::string name;  // as most recently given
    std::uint64_t size = 0;
    std::uint64_t loadedSize = 0;
    bool loaded = false;
    bool failed = false;
};

// No store reports 1.
enum class StoreStatus : std::int32_t { Idle = 0, Ready = 2, Failed = 3 };

class ProjectFs : public LogSinkHolder {
public:
    virtual void poll() = 0;
    [[nodiscard]] virtual StoreStatus status() const = 0;
    // Files added to a bag, in order of first addition; empty for folder and archive stores.
    [[nodiscard]] virtual std::span<const BagEntry> entries() const = 0;
    [[nodiscard]] virtual std::string_view kind() const = 0;
    [[nodiscard]] virtual bool canAddFiles() const = 0;
    // Lines addressed to the user, oldest first.
    [[nodiscard]] virtual std::span<const std::string> notices() const = 0;

    // A dropped path is judged by its file name.
    [[nodiscard]] virtual FilePrompt promptForDroppedPath(const std::filesystem::path& path) const = 0;
    [[nodiscard]] virtual FilePrompt promptForAdd(std::string_view name) const = 0;
    // Store a file read from disk under its file name, or content under a name. Failures become log
    // lines, notices or the Failed status, never exceptions.
    virtual void addFile(const std::filesystem::path& path) = 0;
    virtual void addBytes(std::string_view name, std::span<const std::byte> content) = 0;

    [[nodiscard]] virtual FilePrompt promptForRemove(std::string_view name) const = 0;
    virtual void remove(std::string_view name) = 0;
    [[nodiscard]] virtual FilePrompt promptForMove(std::string_view from, std::string_view to) const = 0;
    virtual void move(std::string_view from, std::string_view to) = 0;

    // Never throws for a missing or unreadable file; names outside the project are NotFound.
    [[nodiscard]] virtual OpenedFile open(std::string_view name) const = 0;
    // Advances whenever the files or their content may have changed.
    [[nodiscard]] virtual std::uint64_t revision() const = 0;
    // Direct children of one folder; "" and "/" mean the root. Listed file paths are names that
    // `open` accepts, listed folder paths names that `listFolder` accepts. The span stays valid until
    // the store next changes or is invalidated.
    [[nodiscard]] virtual std::span<const FolderEntry> listFolder(std::string_view folder) const = 0;
    // Forget cached listings and advance the revision (stores that cache).
    virtual void invalidate() = 0;
};

// The answers of the stores that support neither removing nor moving files.
FilePrompt removalUnsupportedPrompt();
FilePrompt moveUnsupportedPrompt();

// The Confirm a bag gives before replacing a file of the same name.
FilePrompt bagReplacePrompt(std::string_view name);

// The Refusal for a file without a name.
FilePrompt missingFilenamePrompt();

// The file name (last component) of a path, as text.
std::string fileNameOf(const std::filesystem::path& path);

// The text after the last '/' (the whole name when it has none).
std::string_view lastComponent(std::string_view name);

// SharedBytes holding a copy of the content.
SharedBytes copyBytes(std::span<const std::byte> content);

// The whole of a regular file on disk, of at most kMaxProjectFileBytes. Throws std::runtime_error
// "failed to open file: {path}", "failed to read file: {path}" (not a regular file, or fewer bytes
// than its size), "file too large: {path} ({n} bytes; at most {max})" before anything is read, or
// "not enough memory to read {path} ({n} bytes)".
std::vector<std::byte> readProjectFile(const std::filesystem::path& path);

}  // namespace quarvel::viewer
