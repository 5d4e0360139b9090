/*
 * Serves files and folder listings read from a folder on disk, and refuses to add, remove or move
 * anything. A name to open is normalised, checked as text, tested for hidden parts and then handed
 * to `openContained`, whose descriptor `readAndClose` reads and closes. Listings take another
 * path: they are scanned on first request and cached by folder under a mutex. They stay as scanned
 * until `invalidate` drops them and raises the revision, whereas `open` goes to the disk on every
 * call that passes the name checks.
 */
#include "viewer/filesystem_project_fs.hpp"

#include "viewer/contained_open.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace quarvel::viewer {

namespace fs = std::filesystem;

bool isSafeRelativeName(const fs::path& normalised) {
    if (normalised.has_root_directory()) return false;
    // The system would cut the name at a NUL byte, so the name checked here would not be the name read.
    if (normalised.native().find('\0') != std::string::npos) return false;
    // Normalising leaves ".." in a relative path only at its front: "a/../b" has become "b" and
    // passes, while "../b" is refused.
    return std::none_of(normalised.begin(), normalised.end(), [](const fs::path& part) { return part == ".."; });
}

bool resolvesInside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    // Compared by component rather than by character: under root "/p", "/p/a" gives "a", while
    // "/pq" gives "../pq" and is outside. The root itself gives "." and counts as inside.
    const fs::path relative = real.lexically_relative(realRoot);
    return !relative.empty() && *relative.begin() != "..";
}

namespace {

fs::path resolveRoot(const fs::path& given) {
    std::error_code ec;
    // `openContained` compares the root with real folder names, so links in the given path have to
    // be resolved here.
    fs::path canonical = fs::canonical(given, ec);
    if (!ec) return canonical;
    return fs::absolute(given);
}

bool isHiddenComponent(const fs::path& part) {
    const std::string& text = part.native();
    return text.size() >= 2 && text.front() == '.';
}

}  // namespace

struct FilesystemProjectFs::State {
    State(fs::path rootPath, bool hide) : root(std::move(rootPath)), rootParts(pathParts(root)), hideDotFiles(hide) {
        listings.max_load_factor(1.0f);
    }

    std::vector<FolderEntry> scanFolder(const std::string& key) const;

    const fs::path root;
    // Must stay declared after `root`: members are initialised in declaration order, and
    // `pathParts` reads `root` once the argument has been moved into it.
    const std::vector<std::string> rootParts;
    const bool hideDotFiles;
    std::vector<std::string> notices;
    std::uint64_t revision = 1;
    std::unordered_map<std::string, std::vector<FolderEntry>> listings;
    std::mutex listingsMutex;
};

std::vector<FolderEntry> FilesystemProjectFs::State::scanFolder(const std::string& key) const {
    const fs::path folder = key.empty() ? root : root / key;
    std::vector<fs::directory_entry> found;
    std::error_code ec;
    // The error code overloads make a folder that cannot be opened list as empty rather than
    // throw. The iterator's order is unspecified, hence the sort.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(*it);
    std::sort(found.begin(), found.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    std::vector<FolderEntry> listing;
    for (const fs::directory_entry& entry : found) {
        const std::string name = entry.path().filename().string();
        if (hideDotFiles && !name.empty() && name.front() == '.') continue;
        // Follows links, so a link to a folder lists as a folder; a dangling link, a socket or a
        // pipe is neither kind and is skipped.
        const fs::file_status status = entry.status(ec);
        const bool isDirectory = !ec && fs::is_directory(status);
        const bool isFile = !ec && fs::is_regular_file(status);
        if (!isDirectory && !isFile) continue;
        // A link leading out of the folder is not part of the project: `open` would refuse it.
        if (entry.is_symlink(ec) && !resolvesInside(root, entry.path())) continue;
        std::uint64_t size = 0;
        if (isFile) {
            const auto bytes = fs::file_size(entry.path(), ec);
            // A file whose size cannot be read stays in the listing with size 0.
            size = ec ? 0 : bytes;
        }
        // With root "/p", "/p/sub/a.txt" is listed as "a.txt" together with "sub/a.txt", the form
        // that `open` takes.
        listing.push_back(FolderEntry{name, entry.path().lexically_relative(root).string(), isDirectory, size});
    }
    return listing;
}

FilesystemProjectFs::FilesystemProjectFs(const fs::path& root) : FilesystemProjectFs(root, true) {}

FilesystemProjectFs::FilesystemProjectFs(const fs::path& root, bool hideDotFiles)
    : state_(std::make_unique<State>(resolveRoot(root), hideDotFiles)) {}

FilesystemProjectFs::~FilesystemProjectFs() = default;

const fs::path& FilesystemProjectFs::root() const { return state_->root; }

void FilesystemProjectFs::poll() {}

StoreStatus FilesystemProjectFs::status() const { return StoreStatus::Ready; }

std::span<const BagEntry> FilesystemProjectFs::entries() const { return {}; }

std::string_view FilesystemProjectFs::kind() const { return "filesystem"; }

bool FilesystemProjectFs::canAddFiles() const { return false; }

std::span<const std::string> FilesystemProjectFs::notices() const { return state_->notices; }

FilePrompt FilesystemProjectFs::promptForDroppedPath(const fs::path& path) const {
    return promptForAdd(fileNameOf(path));
}

FilePrompt FilesystemProjectFs::promptForAdd(std::string_view name) const {
    return FilePrompt::refusal("Cannot add file to filesystem project",
                               "This project is mounted from a folder on disk.\n\nAdd \"" + std::string(name) +
                                   "\" to the mounted folder, then click Rescan.");
}

void FilesystemProjectFs::refuseAddition(const char* line) {
    state_->notices.emplace_back(line);
    logInfo(line);
}

void FilesystemProjectFs::addFile(const fs::path&) {
    refuseAddition("this project is filesystem-mounted; drop new files into the folder on disk and click Rescan");
}

void FilesystemProjectFs::addBytes(std::string_view, std::span<const std::byte>) {
    refuseAddition("this project is filesystem-mounted; addBytes ignored -- write to disk and click Rescan");
}

FilePrompt FilesystemProjectFs::promptForRemove(std::string_view) const { return removalUnsupportedPrompt(); }
void FilesystemProjectFs::remove(std::string_view) {}
FilePrompt FilesystemProjectFs::promptForMove(std::string_view, std::string_view) const {
    return moveUnsupportedPrompt();
}
void FilesystemProjectFs::move(std::string_view, std::string_view) {}

OpenedFile FilesystemProjectFs::open(std::string_view name) const {
    const fs::path normalised = fs::path(name).lexically_normal();
    if (!isSafeRelativeName(normalised)) return OpenedFile::notFound(name);
    // A dot at any level hides the file: ".cache/a.png" is as absent as ".env".
    if (state_->hideDotFiles && std::any_of(normalised.begin(), normalised.end(), isHiddenComponent)) {
        return OpenedFile::notFound(name);
    }
    // Checking a path and then opening it would let a link swapped in between lead outside the folder:
    // the file is opened by a walk that can only end inside it.
    const ContainedFile file = openContained(state_->rootParts, normalised);
    // Used in error texts only; the bytes come through the descriptor, not by opening this path
    // again.
    const fs::path path = state_->root / normalised;
    if (file.outcome == ContainedFile::Outcome::NotFound) return OpenedFile::notFound(name);
    if (file.outcome == ContainedFile::Outcome::Refused) {
        return OpenedFile::failed(name, "failed to open file: " + path.string());
    }
    try {
        // `readAndClose` owns the descriptor from here and closes it even when it throws, so the
        // handler has nothing to release.
        return OpenedFile::opened(name, std::make_shared<const std::vector<std::byte>>(readAndClose(file.fd, path)));
    } catch (const std::exception& e) {
        return OpenedFile::failed(name, e.what());
    }
}

std::uint64_t FilesystemProjectFs::revision() const { return state_->revision; }

std::span<const FolderEntry> FilesystemProjectFs::listFolder(std::string_view folder) const {
    std::string key;
    if (!folder.empty() && folder != "/") {
        const fs::path normalised = fs::path(folder).lexically_normal();
        key = normalised.string();
        if (!key.empty() && !isSafeRelativeName(normalised)) return {};
    }
    // Held through the scan, so callers asking for one folder at the same time do not scan it
    // twice.
    std::lock_guard lock(state_->listingsMutex);
    // The returned span views the cached vector. Map elements do not move when others are added,
    // so it stays valid until `invalidate` clears the cache.
    if (const auto it = state_->listings.find(key); it != state_->listings.end()) return it->second;
    if (!key.empty()) {
        const fs::path path = state_->root / key;
        std::error_code ec;
        // A folder that is missing or leads outside is not cached, so the next request checks the
        // disk again.
        if (!fs::is_directory(fs::status(path, ec)) || ec) return {};
        if (!resolvesInside(state_->root, path)) return {};
    }
    auto listing = state_->scanFolder(key);
    return state_->listings.emplace(std::move(key), std::move(listing)).first->second;
}

void FilesystemProjectFs::invalidate() {
    {
        std::lock_guard lock(state_->listingsMutex);
        state_->listings.clear();
    }
    state_->notices.clear();
    // The revision changes nowhere else: it marks a rescan, not a change on disk.
    ++state_->revision;
}

}  // namespace quarvel::viewer
