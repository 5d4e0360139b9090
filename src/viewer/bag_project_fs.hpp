#pragma once

// A loose bag of files held in memory: no folders, no removal, no moving. Names are compared
// without ASCII case, so a file added again under a name that differs only in case replaces the
// earlier one, and the root listing shows every file.

#include "viewer/project_fs.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer {

// A-Z become a-z; every other byte (UTF-8 sequences included) is kept.
std::string foldCaseAscii(std::string_view name);

// Overwrites the first entry whose folded name matches with {name, size, size, true, false}, or
// appends one.
void upsertBagEntry(std::vector<BagEntry>& entries, std::string_view name, std::uint64_t size);

class BagProjectFs final : public ProjectFs {
public:
    BagProjectFs();
    ~BagProjectFs() override;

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
    void store(std::string_view name, SharedBytes bytes);

    std::unique_ptr<State> state_;
};

}  // namespace quarvel::viewer
