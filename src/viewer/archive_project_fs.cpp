/*
 * Keeps one archive's entries in a working set and answers reads, edits and saves from it. An edit
 * changes the set and then calls `changed`, which drops the cached folder listings and raises the
 * revision. The prompt methods only look and answer, so the editing methods check their arguments
 * again themselves. Saving turns the whole set into bytes and hands them to `writeFileAtomically`,
 * together with the file this store expects to find there. After a failed open there is no set:
 * edits return without effect, and reads report failure or come back empty.
 */
#include "viewer/archive_project_fs.hpp"

#include "viewer/atomic_file_write.hpp"
#include "viewer/entry_names.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quarvel::viewer {

namespace fs = std::filesystem;

struct ArchiveProjectFs::State {
    State() { listingCache.max_load_factor(1.0f); }

    fs::path boundPath;
    // The file at the bound path as this store opened or last saved it: a save over it goes ahead only
    // while it is unchanged, so that no other writer's save is silently undone.
    KnownFile boundFile;
    // Empty only after a failed open; nothing resets it later, so `status` stays what the
    // constructor made it.
    std::optional<ZipWorkingSet> workingSet;
    // Stores opened from a path keep 1, so their names must match exactly.
    std::int32_t lookupMode = 1;
    bool openFailed = false;
    std::string openError;
    std::vector<std::string> notices;
    std::uint64_t revision = 0;
    // Keyed by normalised folder name, with the empty key for the root. `listFolder` hands out
    // spans into these vectors, which stay put when the map rehashes but die when `changed` clears
    // it.
    std::unordered_map<std::string, std::vector<FolderEntry>> listingCache;
    // Guards `listingCache` alone; the set, the notices and the revision are used without it.
    std::mutex cacheMutex;
};

ArchiveProjectFs::ArchiveProjectFs(fs::path path) : state_(std::make_unique<State>()) {
    state_->boundPath = std::move(path);
    // Taken before reading: a change after it, even while the archive is read, refuses the next save.
    state_->boundFile = KnownFile::open(state_->boundPath);
    try {
        state_->workingSet = ZipWorkingSet::fromFile(state_->boundPath);
    } catch (const std::exception& e) {
        state_->openFailed = true;
        state_->openError = "failed to open archive " + state_->boundPath.string() + ": " + e.what();
        logError(state_->openError);
    }
    // Raised after a failed open too, so both constructors start at revision 1.
    ++state_->revision;
}

// `boundFile` holds nothing here, so `save` refuses until a `saveAs` has succeeded and bound a
// path.
ArchiveProjectFs::ArchiveProjectFs(ZipWorkingSet workingSet, std::int32_t lookupMode)
    : state_(std::make_unique<State>()) {
    state_->workingSet = std::move(workingSet);
    state_->lookupMode = lookupMode;
    state_->revision = 1;
}

// Defined here because destroying the `unique_ptr` needs the complete `State`, which the header
// only declares.
ArchiveProjectFs::~ArchiveProjectFs() = default;

// Appending may move the strings, so a span taken from `notices` earlier must not be used after
// this.
void ArchiveProjectFs::recordNotice(std::string text) {
    logInfo(text);
    state_->notices.push_back(std::move(text));
}

void ArchiveProjectFs::changed() {
    {
        std::lock_guard lock(state_->cacheMutex);
        state_->listingCache.clear();
    }
    ++state_->revision;
}

bool ArchiveProjectFs::save() {
    if (state_->boundPath.empty()) {
        recordNotice("cannot save: archive has no bound path (use save as)");
        return false;
    }
    return saveAs(state_->boundPath);
}

bool ArchiveProjectFs::saveAs(const fs::path& path) {
    if (!state_->workingSet) {
        recordNotice("cannot save: archive is not open");
        return false;
    }
    std::vector<std::byte> bytes;
    try {
        // Serialised fully in memory first, so a failure here leaves the file on disk untouched.
        bytes = state_->workingSet->serialize();
    } catch (const std::exception& e) {
        recordNotice(std::string("failed to serialize archive: ") + e.what());
        return false;
    }
    // Only the file this store opened or last saved is guarded; replacing any other is what the caller
    // asked for.
    const bool overBoundFile = path == state_->boundPath || state_->boundFile.isNamedBy(path);
    KnownFile written;
    // An empty `written` means nothing is expected, and the rename replaces whatever bears the
    // name. Otherwise the target is compared with `boundFile` first. On success the write stores
    // the new file in whichever of the two was passed.
    KnownFile& expected = overBoundFile ? state_->boundFile : written;
    std::string error;
    switch (writeFileAtomically(path, bytes.data(), bytes.size(), expected, error)) {
        case AtomicWrite::Written:
            break;
        case AtomicWrite::TargetChanged:
            recordNotice("cannot save: " + path.string() +
                         " was changed on disk since this store opened or last saved it (reopen it to save over it)");
            return false;
        case AtomicWrite::Failed:
            recordNotice("failed to write " + path.string() + ": " + error);
            return false;
    }
    // When the save went over the bound file, the write has already updated `boundFile` through
    // `expected`.
    if (!overBoundFile) state_->boundFile = std::move(written);
    // `save` passes `boundPath` itself as `path`; the test skips assigning it to itself. It
    // differs when the file was reached by another name, such as a link, and that name is then
    // bound.
    if (path != state_->boundPath) state_->boundPath = path;
    // Reached only once the file is in place; after any failure above, the set keeps its unsaved
    // state and the old path stays bound.
    state_->workingSet->markClean();
    // The saved archive is complete as a project, but the user is told what of the source it lacks.
    for (const std::string& line : state_->workingSet->leftOutOnSave()) {
        recordNotice("saved " + path.string() + " without " + line);
    }
    return true;
}

bool ArchiveProjectFs::isDirty() const { return state_->workingSet && state_->workingSet->isDirty(); }

std::vector<std::byte> ArchiveProjectFs::serialize() const {
    if (!state_->workingSet) return {};
    return state_->workingSet->serialize();
}

bool ArchiveProjectFs::hasBoundPath() const { return !state_->boundPath.empty(); }

std::int32_t ArchiveProjectFs::lookupMode() const { return state_->lookupMode; }

void ArchiveProjectFs::poll() {}

StoreStatus ArchiveProjectFs::status() const {
    return state_->openFailed || !state_->workingSet ? StoreStatus::Failed : StoreStatus::Ready;
}

std::span<const BagEntry> ArchiveProjectFs::entries() const { return {}; }

std::string_view ArchiveProjectFs::kind() const { return "archive"; }

bool ArchiveProjectFs::canAddFiles() const { return true; }

std::span<const std::string> ArchiveProjectFs::notices() const { return state_->notices; }

FilePrompt ArchiveProjectFs::promptForDroppedPath(const fs::path& path) const { return promptForAdd(fileNameOf(path)); }

FilePrompt ArchiveProjectFs::promptForAdd(std::string_view name) const {
    if (name.empty()) return missingFilenamePrompt();
    if (state_->workingSet && state_->workingSet->contains(name)) {
        return FilePrompt::confirm(
            "Replace existing file?",
            "A file named \"" + std::string(name) + "\" already exists in this archive.\n\nReplace it?", "Replace");
    }
    return {};
}

void ArchiveProjectFs::addBytes(std::string_view name, std::span<const std::byte> content) {
    // The length 3 makes the zero byte part of the searched set; without it the literal would end
    // after the backslash. Added files thus always land at the root: "a/b.txt" is dropped without
    // a notice.
    if (name.empty() || !state_->workingSet || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos ||
        name == "." || name == "..") {
        return;
    }
    // Content of exactly the limit still passes, and the test comes before the bytes are copied.
    if (content.size() > ZipWorkingSet::kMaxEntrySize) {
        recordNotice("cannot add " + std::string(name) + ": " + std::to_string(content.size()) + " bytes; at most " +
                     std::to_string(ZipWorkingSet::kMaxEntrySize));
        return;
    }
    // Asked before `put`, after which the name would be there in either case.
    const bool existed = state_->workingSet->contains(name);
    state_->workingSet->put(name, std::vector<std::byte>(content.begin(), content.end()));
    if (existed) recordNotice("replaced " + std::string(name));
    changed();
}

void ArchiveProjectFs::addFile(const fs::path& path) {
    if (path.empty() || !state_->workingSet) return;
    std::vector<std::byte> bytes;
    try {
        bytes = readProjectFile(path);
    } catch (const std::exception& e) {
        recordNotice("failed to read " + path.string() + ": " + e.what());
        return;
    }
    // Only the last component is kept: "/home/x/a.txt" is added as "a.txt", the name
    // `promptForDroppedPath` asks about.
    addBytes(fileNameOf(path), bytes);
}

FilePrompt ArchiveProjectFs::promptForRemove(std::string_view name) const {
    if (state_->workingSet && !name.empty() && state_->workingSet->contains(name)) {
        return FilePrompt::confirm("Remove file?",
                                   "Remove \"" + std::string(name) + "\" from this archive?\n\nThis cannot be undone.",
                                   "Remove");
    }
    return FilePrompt::refusal("Cannot remove file", "That file is not part of this archive.");
}

void ArchiveProjectFs::remove(std::string_view name) {
    if (!state_->workingSet || name.empty() || !state_->workingSet->contains(name)) return;
    state_->workingSet->remove(name);
    changed();
}

FilePrompt ArchiveProjectFs::promptForMove(std::string_view from, std::string_view to) const {
    if (!state_->workingSet || from.empty() || to.empty()) {
        return FilePrompt::refusal("Cannot move file", "Missing source or destination.");
    }
    // Moving a file onto itself is refused with every text left empty, unlike the worded refusals
    // around it.
    if (from == to) return FilePrompt{PromptKind::Refusal, "", "", "", ""};
    if (!state_->workingSet->contains(from)) {
        return FilePrompt::refusal("Cannot move file", "That file is not part of this archive.");
    }
    // A destination that climbs out or is absolute would be unpacked outside the project's folder.
    if (!isSafeEntryName(to)) {
        return FilePrompt::refusal("Cannot move file", "That destination name is not allowed in an archive.");
    }
    if (state_->workingSet->contains(to)) {
        return FilePrompt::confirm(
            "Replace existing file?",
            "A file named \"" + std::string(to) + "\" already exists here.\n\nReplace it with the moved file?",
            "Replace");
    }
    return {};
}

void ArchiveProjectFs::move(std::string_view from, std::string_view to) {
    // Repeats the refusals of `promptForMove`, but not its question: an existing destination is
    // replaced. Equal names must stop here, since the `remove` below would delete the entry just
    // put.
    if (!state_->workingSet || from.empty() || to.empty() || from == to || !isSafeEntryName(to)) return;
    // An entry that cannot be read ends the move before anything has changed.
    const std::optional<SharedBytes> content = state_->workingSet->read(from);
    if (!content) return;
    state_->workingSet->put(to, *content);
    state_->workingSet->remove(from);
    changed();
}

OpenedFile ArchiveProjectFs::open(std::string_view name) const {
    if (!state_->workingSet) {
        return OpenedFile::failed(name, state_->openError.empty() ? "archive unavailable" : state_->openError);
    }
    const fs::path normalised = fs::path(name).lexically_normal();
    // Normalising has already resolved inner steps: "a/../b.txt" became "b.txt". A ".." that
    // remains, as in "a/../../b.txt", climbs above the root and names nothing in the archive.
    if (std::any_of(normalised.begin(), normalised.end(), [](const fs::path& part) { return part == ".."; })) {
        return OpenedFile::notFound(name);
    }
    std::string key = normalised.string();
    if (key.starts_with('/')) key.erase(0, 1);

    ZipWorkingSet& set = *state_->workingSet;
    if (auto bytes = set.read(key)) return OpenedFile::opened(name, std::move(*bytes));
    if (state_->lookupMode == 0) {
        // "textures/wood.png" is tried again as "wood.png". A name without folders is skipped, as
        // it would repeat the lookup above.
        const std::string_view last = lastComponent(key);
        if (!last.empty() && last != key) {
            if (auto bytes = set.read(last)) return OpenedFile::opened(name, std::move(*bytes));
        }
    }
    // `read` gave nothing, which alone does not tell a missing entry from an unreadable one;
    // `contains` does.
    if (set.contains(key)) return OpenedFile::failed(name, "failed to read archive entry: " + std::string(name));
    return OpenedFile::notFound(name);
}

std::uint64_t ArchiveProjectFs::revision() const { return state_->revision; }

std::span<const FolderEntry> ArchiveProjectFs::listFolder(std::string_view folder) const {
    if (!state_->workingSet) return {};
    std::string key;
    if (!folder.empty() && folder != "/") {
        key = fs::path(folder).lexically_normal().string();
        // Normalising keeps a trailing slash, so "a/b/" is cut to "a/b" and both spellings share
        // one cached listing.
        if (key.ends_with('/')) key.pop_back();
    }
    // Held from lookup to insertion, so concurrent readers neither build the same listing twice
    // nor see the map half changed. The returned span outlives the lock and is good only until the
    // next `changed`.
    std::lock_guard lock(state_->cacheMutex);
    auto it = state_->listingCache.find(key);
    if (it == state_->listingCache.end()) {
        auto listing = state_->workingSet->list(key);
        it = state_->listingCache.emplace(std::move(key), std::move(listing)).first;
    }
    return it->second;
}

// Does not read the archive from disk again; unsaved edits stay.
void ArchiveProjectFs::invalidate() { changed(); }

}  // namespace quarvel::viewer
