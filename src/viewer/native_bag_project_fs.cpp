#include "viewer/native_bag_project_fs.hpp"

#include "viewer/atomic_file_write.hpp"
#include "viewer/bag_project_fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::viewer {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> bagDirectoryCounter{0};

// Creates the bag's directory for this user alone. One that already exists is used only when it is
// a real directory of this user: the name lies in a shared temporary directory, and a directory or
// link planted there by someone else must not receive the project's files.
std::error_code createPrivateDirectory(const fs::path& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0) return {};
    const int error = errno;
    if (error != EEXIST) return {error, std::generic_category()};
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return {EEXIST, std::generic_category()};
    }
    return {};
}

}  // namespace

struct NativeBagProjectFs::State {
    // A name in the directory that neither an entry nor the (folded) name being written has, where new
    // content is written before it takes that name.
    [[nodiscard]] fs::path stagingPath(std::string_view folded) const {
        for (std::size_t n = 0;; ++n) {
            const std::string candidate = ".qvtmp-" + std::to_string(n);
            if (candidate != folded &&
                std::none_of(entries.begin(), entries.end(),
                             [&](const BagEntry& entry) { return foldCaseAscii(entry.name) == candidate; })) {
                return directory / candidate;
            }
        }
    }

    fs::path directory;
    std::unique_ptr<FilesystemProjectFs> folder;
    std::vector<BagEntry> entries;
    std::vector<std::string> notices;
    bool failed = false;
};

NativeBagProjectFs::NativeBagProjectFs() : state_(std::make_unique<State>()) {
    const std::uint64_t counter = bagDirectoryCounter.fetch_add(1, std::memory_order_relaxed);
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path temp = fs::temp_directory_path();
    const auto pid = static_cast<std::int64_t>(::getpid());
    state_->directory = temp / fmt::format("quarvel-bag-{}-{}-{}", pid, counter, ticks);

    if (const std::error_code ec = createPrivateDirectory(state_->directory)) {
        logError("failed to create bag storage dir " + state_->directory.string() + ": " + ec.message());
        state_->failed = true;
        return;
    }
    // Dot names are served: a bag holds only what was added to it, so a file named .shared.toml is as
    // much part of the project as any other (and is packed with it). Staging files exist only while a
    // file is being written.
    state_->folder = std::make_unique<FilesystemProjectFs>(state_->directory, false);
}

NativeBagProjectFs::~NativeBagProjectFs() {
    if (!state_->directory.empty()) {
        try {
            std::error_code ec;
            fs::remove_all(state_->directory, ec);
        } catch (...) {
            // Destruction never fails; a directory left behind is the system's to clean.
        }
    }
}

const fs::path& NativeBagProjectFs::directory() const { return state_->directory; }

void NativeBagProjectFs::poll() {
    if (state_->folder) state_->folder->poll();
}

StoreStatus NativeBagProjectFs::status() const {
    if (state_->failed || !state_->folder) return StoreStatus::Failed;
    return state_->folder->status();
}

std::span<const BagEntry> NativeBagProjectFs::entries() const { return state_->entries; }

std::string_view NativeBagProjectFs::kind() const { return "bag"; }

bool NativeBagProjectFs::canAddFiles() const { return true; }

std::span<const std::string> NativeBagProjectFs::notices() const { return state_->notices; }

FilePrompt NativeBagProjectFs::promptForDroppedPath(const fs::path& path) const {
    return promptForAdd(fileNameOf(path));
}

FilePrompt NativeBagProjectFs::promptForAdd(std::string_view name) const {
    if (name.empty()) return missingFilenamePrompt();
    const std::string folded = foldCaseAscii(name);
    for (const BagEntry& entry : state_->entries) {
        if (foldCaseAscii(entry.name) == folded) return bagReplacePrompt(name);
    }
    return {};
}

void NativeBagProjectFs::addBytes(std::string_view name, std::span<const std::byte> content) {
    // Names are single components: anything else could write outside the bag's directory.
    if (name.empty() || !state_->folder || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
        name == ".." || name.find('\0') != std::string_view::npos) {
        return;
    }
    const std::string folded = foldCaseAscii(name);
    const auto existing = std::find_if(state_->entries.begin(), state_->entries.end(),
                                       [&](const BagEntry& entry) { return foldCaseAscii(entry.name) == folded; });
    const bool existed = existing != state_->entries.end();
    // The new content is written in full before anything of the old goes: a failed write leaves the
    // old file as it was, under its old name.
    const fs::path path = state_->directory / std::string(name);
    std::string reason;
    if (!replaceFile(state_->stagingPath(folded), path, content.data(), content.size(), false, reason)) {
        logError("failed to write " + path.string() + ": " + reason);
        state_->failed = true;
        return;
    }
    if (existed && existing->name != name) {
        // The file on disk takes the name's new form. Where the file system ignores case the new name
        // already is the old file, which must then stay.
        const fs::path old = state_->directory / existing->name;
        struct stat oldInfo {};
        struct stat newInfo {};
        if (::stat(old.c_str(), &oldInfo) == 0 && ::stat(path.c_str(), &newInfo) == 0 &&
            (oldInfo.st_dev != newInfo.st_dev || oldInfo.st_ino != newInfo.st_ino)) {
            ::unlink(old.c_str());
        }
    }
    if (existed) {
        std::string notice = "replaced " + std::string(name);
        state_->notices.push_back(notice);
        logInfo(notice);
    }
    upsertBagEntry(state_->entries, name, content.size());
    state_->folder->invalidate();
}

void NativeBagProjectFs::addFile(const fs::path& path) {
    if (path.empty() || !state_->folder) return;
    std::vector<std::byte> bytes;
    try {
        bytes = readProjectFile(path);
    } catch (const std::exception& e) {
        logError("failed to read " + path.string() + ": " + e.what());
        state_->failed = true;
        return;
    }
    addBytes(fileNameOf(path), bytes);
}

FilePrompt NativeBagProjectFs::promptForRemove(std::string_view) const { return removalUnsupportedPrompt(); }
void NativeBagProjectFs::remove(std::string_view) {}
FilePrompt NativeBagProjectFs::promptForMove(std::string_view, std::string_view) const {
    return moveUnsupportedPrompt();
}
void NativeBagProjectFs::move(std::string_view, std::string_view) {}

OpenedFile NativeBagProjectFs::open(std::string_view name) const {
    if (!state_->folder) return OpenedFile::failed(name, "native bag storage unavailable");
    OpenedFile result = state_->folder->open(name);
    if (result.status != OpenStatus::NotFound) return result;
    // A name with folders finds a bag file by its last component.
    const std::string_view last = lastComponent(name);
    if (last.empty() || last == name) return result;
    result = state_->folder->open(last);
    if (result.status == OpenStatus::Opened) result.name = std::string(name);
    return result;
}

std::uint64_t NativeBagProjectFs::revision() const { return state_->folder ? state_->folder->revision() : 0; }

std::span<const FolderEntry> NativeBagProjectFs::listFolder(std::string_view folder) const {
    if (!state_->folder) return {};
    return state_->folder->listFolder(folder);
}

void NativeBagProjectFs::invalidate() {
    if (state_->folder) state_->folder->invalidate();
}

}  // namespace quarvel::viewer
