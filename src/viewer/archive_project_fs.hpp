#pragma once

// A project whose files live in one ZIP archive, held as a working set in memory. Files can be
// opened, listed folder by folder, added, replaced, removed and moved; the archive is written only
// by `save` or `saveAs`, always atomically.

#include "viewer/project_fs.hpp"
#include "viewer/zip_working_set.hpp"

#include <cstdint>
#include <memory>

namespace quarvel::viewer {

class ArchiveProjectFs final : public ProjectFs {
public:
    // Opens the archive at `path`, which `save` then writes. Never throws for an unreadable or invalid
    // archive: the store is then failed, and says why through the log sink.
    explicit ArchiveProjectFs(std::filesystem::path path);
    // A store over a set, with no bound path. Lookup mode 0: a name that is not found is tried again by
    // its last component; any other value: names must match exactly.
    ArchiveProjectFs(ZipWorkingSet workingSet, std::int32_t lookupMode);
    ~ArchiveProjectFs() override;

    // Writes the archive to its bound path; false (with a notice) without one.
    bool save();
    // Writes the archive to `path` atomically; on success `path` becomes the bound path, the set is
    // clean, and a notice names each kind of thing of the opened archive that the saved one leaves out
    // (directory entries, repeated names, the comment ...). Failures are notices and false. A save over
    // the file this store opened or last saved is refused when that file was changed or replaced on
    // disk since (by another store, another process or another program), as editors refuse it; a
    // caller that means to replace it opens it again.
    bool saveAs(const std::filesystem::path& path);
    [[nodiscard]] bool isDirty() const;
    // The archive as it would be saved; empty when none is open. Throws what the set throws.
    [[nodiscard]] std::vector<std::byte> serialize() const;
    [[nodiscard]] bool hasBoundPath() const;
    [[nodiscard]] std::int32_t lookupMode() const;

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
    void recordNotice(std::string text);
    void changed();

    std::unique_ptr<State> state_;
};

}  // namespace quarvel::viewer
