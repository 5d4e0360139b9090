/*
 * Keeps added files in memory under ASCII-folded names, so a lookup ignores case while the
 * spelling last given is what gets listed. Both ways of adding end in `store`, which updates the
 * byte map and the entry list together and then raises the revision. `listFolder` compares that
 * revision with the one its cached listing was built at and rebuilds only when they differ.
 * Removal and moving are refused by prompt, and the calls themselves do nothing.
 */
#include "viewer/bag_project_fs.hpp"

#include "ir/ascii_lower.hpp"

#include <exception>
#include <limits>
#include <unordered_map>

namespace quarvel::viewer {

std::string foldCaseAscii(std::string_view name) { return ir::asciiLower(name); }

void upsertBagEntry(std::vector<BagEntry>& entries, std::string_view name, std::uint64_t size) {
    // The folded key and the new entry are copies made before the loop, so `name` may even view an
    // entry about to be overwritten. A replacement keeps its place in the list and takes the new
    // spelling: adding "A.txt" and then "a.TXT" leaves one entry, "a.TXT", where the first stood.
    const std::string folded = foldCaseAscii(name);
    BagEntry entry{std::string(name), size, size, true, false};
    for (BagEntry& existing : entries) {
        if (foldCaseAscii(existing.name) == folded) {
            existing = std::move(entry);
            return;
        }
    }
    entries.push_back(std::move(entry));
}

struct BagProjectFs::State {
    State() { files.max_load_factor(1.0f); }

    std::unordered_map<std::string, SharedBytes> files;  // by folded name
    std::vector<BagEntry> entries;
    std::vector<std::string> notices;
    bool failed = false;
    std::uint64_t revision = 0;
    // The root listing last handed out, and the revision it was built at.
    mutable std::vector<FolderEntry> listing;
    // Starts at a value the revision does not begin with, so the first `listFolder` builds the
    // listing.
    mutable std::uint64_t listingRevision = std::numeric_limits<std::uint64_t>::max();
};

BagProjectFs::BagProjectFs() : state_(std::make_unique<State>()) {}
BagProjectFs::~BagProjectFs() = default;

void BagProjectFs::poll() {}

StoreStatus BagProjectFs::status() const { return state_->failed ? StoreStatus::Failed : StoreStatus::Idle; }

std::span<const BagEntry> BagProjectFs::entries() const { return state_->entries; }

std::string_view BagProjectFs::kind() const { return "bag"; }

bool BagProjectFs::canAddFiles() const { return true; }

std::span<const std::string> BagProjectFs::notices() const { return state_->notices; }

FilePrompt BagProjectFs::promptForDroppedPath(const std::filesystem::path& path) const {
    return promptForAdd(fileNameOf(path));
}

FilePrompt BagProjectFs::promptForAdd(std::string_view name) const {
    if (name.empty()) return missingFilenamePrompt();
    // Folds as `store` does, so the replace prompt appears for exactly the names whose addition
    // would replace a file.
    if (state_->files.contains(foldCaseAscii(name))) return bagReplacePrompt(name);
    return {};
}

void BagProjectFs::store(std::string_view name, SharedBytes bytes) {
    const std::uint64_t size = bytes->size();
    auto [it, inserted] = state_->files.try_emplace(foldCaseAscii(name));
    // Serves new and known keys alike, since `try_emplace` leaves an existing value untouched. The
    // size was read above because this move empties `bytes`.
    it->second = std::move(bytes);
    if (!inserted) {
        std::string notice = "replaced " + std::string(name);
        state_->notices.push_back(notice);
        logInfo(notice);
    }
    upsertBagEntry(state_->entries, name, size);
    ++state_->revision;
}

void BagProjectFs::addBytes(std::string_view name, std::span<const std::byte> content) {
    if (name.empty()) return;
    store(name, copyBytes(content));
}

void BagProjectFs::addFile(const std::filesystem::path& path) {
    if (path.empty()) return;
    SharedBytes bytes;
    try {
        bytes = std::make_shared<const std::vector<std::byte>>(readProjectFile(path));
    } catch (const std::exception& e) {
        logError("failed to read " + path.string() + ": " + e.what());
        // A failed read adds nothing and leaves the revision alone; the flag makes `status` report
        // Failed, and a later successful addition does not reset it.
        state_->failed = true;
        return;
    }
    // An empty file name is not refused here: the prompt refuses it.
    store(fileNameOf(path), std::move(bytes));
}

FilePrompt BagProjectFs::promptForRemove(std::string_view) const { return removalUnsupportedPrompt(); }
void BagProjectFs::remove(std::string_view) {}
FilePrompt BagProjectFs::promptForMove(std::string_view, std::string_view) const { return moveUnsupportedPrompt(); }
void BagProjectFs::move(std::string_view, std::string_view) {}

OpenedFile BagProjectFs::open(std::string_view name) const {
    if (const auto it = state_->files.find(foldCaseAscii(name)); it != state_->files.end()) {
        return OpenedFile::opened(name, it->second);
    }
    // A name with folders finds a bag file by its last component.
    const std::string_view last = lastComponent(name);
    // With no folders in the name, a second lookup would only repeat the first. When it does run,
    // the result still carries the name asked for, not the shortened one.
    if (last == name) return OpenedFile::notFound(name);
    if (const auto it = state_->files.find(foldCaseAscii(last)); it != state_->files.end()) {
        return OpenedFile::opened(name, it->second);
    }
    return OpenedFile::notFound(name);
}

std::uint64_t BagProjectFs::revision() const { return state_->revision; }

std::span<const FolderEntry> BagProjectFs::listFolder(std::string_view folder) const {
    if (!folder.empty() && folder != "/") return {};
    if (state_->listingRevision != state_->revision) {
        state_->listing.clear();
        for (const BagEntry& entry : state_->entries) {
            const std::string_view last = lastComponent(entry.name);
            state_->listing.push_back(FolderEntry{std::string(last.empty() ? std::string_view(entry.name) : last),
                                                  entry.name, false, entry.loadedSize});
        }
        state_->listingRevision = state_->revision;
    }
    // The span views the cache, so a call made after another file was stored invalidates spans
    // handed out before.
    return state_->listing;
}

void BagProjectFs::invalidate() {}

}  // namespace quarvel::viewer
