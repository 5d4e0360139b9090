#pragma once

// A project mounted on a folder on disk: whatever lies under the folder, read straight from disk.
// The store never writes to the folder; files are changed outside the application, which then calls
// `invalidate` (its Rescan command) to forget cached listings. Names that would leave the folder,
// directly or through a symbolic link, are refused; names beginning with a dot can be hidden.

#include "viewer/project_fs.hpp"

#include <memory>

namespace quarvel::viewer {

class FilesystemProjectFs final : public ProjectFs {
public:
    // The root is made canonical, or absolute when it cannot be (for instance while it does not exist);
    // the latter throws std::filesystem::filesystem_error only when the current directory is unknown.
    explicit FilesystemProjectFs(const std::filesystem::path& root);
    FilesystemProjectFs(const std::filesystem::path& root, bool hideDotFiles);
    ~FilesystemProjectFs() override;

    [[nodiscard]] const std::filesystem::path& root() const;

    void poll() override;
    [[nodiscard]] StoreStatus status() const override;
    [[nodiscard]] std::span<const BagEntry> entries() const override;
    [[nodiscard]] std::string_view kind() const override;
    [[nodiscard]] bool canAddFiles() const override;
    [[nodiscard]] std::span<const std::string> notices() const override;
    [[nodiscard]] FilePrompt promptForDroppedPath(const std::filesystem::path& path) const override;
    [[nodiscard]] FilePrompt promptForAdd(std::string_view name) const override;
    void addFile(const std::filesystem::path& path) override;
    void addBytes(std::string_view name, std::span<const std::byte> content) override;
    [[nodiscard]] FilePrompt promptForRemove(std::string_view name) const override;
    void remove(std::string_view name) override;
    [[nodiscard]] FilePrompt promptForMove(std::string_view from, std::string_view to) const override;
    void move(std::string_view from, std::string_view to) override;
    [[nodiscard]] OpenedFile open(std::string_view name) const override;
    [[nodiscard]] std::uint64_t revision() const override;
    [[nodiscard]] std::span<const FolderEntry> listFolder(std::string_view folder) const override;
    void invalidate() override;

private:
    struct State;
    void refuseAddition(const char* line);

    std::unique_ptr<State> state_;
};

// A lexically normalised name is safe when it is relative, holds no ".." component and no NUL byte.
bool isSafeRelativeName(const std::filesystem::path& normalised);

// Whether `path`, with every symbolic link resolved, exists and lies inside `root` (also resolved).
bool resolvesInside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace quarvel::viewer
