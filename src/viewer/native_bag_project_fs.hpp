#pragma once

// A bag of dropped or added files, like the in-memory bag, whose content lives on disk: each bag
// writes its files into a directory of its own under the system's temporary directory, serves them
// through a folder store mounted there, and removes the directory when it is destroyed.

#include "viewer/filesystem_project_fs.hpp"

#include <memory>

namespace quarvel::viewer {

class NativeBagProjectFs final : public ProjectFs {
public:
    // Throws std::filesystem::filesystem_error when the system's temporary directory cannot be
    // determined. A directory that cannot be created leaves a failed bag and an error line.
    NativeBagProjectFs();
    ~NativeBagProjectFs() override;

    // The bag's directory ("quarvel-bag-{pid}-{counter}-{ticks}" under the temporary directory).
    [[nodiscard]] const std::filesystem::path& directory() const;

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
    std::unique_ptr<State> state_;
};

}  // namespace quarvel::viewer
