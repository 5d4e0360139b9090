#include "viewer/zip_working_set.hpp"

#include "config/read_file_bytes.hpp"
#include "viewer/zip_working_set_state.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quarvel::viewer {

namespace {

// Deflate expands at most 1032 times: no honest entry declares more, and no honest archive inflates
// to more than this many times its own size.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The first buffer of an inflating entry; later ones at most double what actually inflated.
constexpr std::size_t kFirstInflateBuffer = std::size_t{64} << 10;
// zlib counts in 32 bits: input and output are handed over in pieces no larger than this.
constexpr std::size_t kMaxInflateStep = std::size_t{1} << 30;

// A raw deflate stream being inflated; ends the stream with the object.
class Inflater {
public:
    explicit Inflater(std::span<const std::byte> input) : input_(input) {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&stream_); }

    // Inflates into `out` as far as it goes; returns zlib's answer and adds the bytes written to `written`.
    int step(std::byte* out, std::size_t room, std::size_t& written) {
        const std::size_t in = std::min(input_.size() - consumed_, kMaxInflateStep);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input_.data() + consumed_));
        stream_.avail_in = static_cast<uInt>(in);
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min(room, kMaxInflateStep));
        const uInt outBefore = stream_.avail_out;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        consumed_ += in - stream_.avail_in;
        written += outBefore - stream_.avail_out;
        return result;
    }

private:
    std::span<const std::byte> input_;
    std::size_t consumed_ = 0;
    z_stream stream_{};
};

// Exactly `expected` bytes inflated from a raw deflate stream, or nothing. The buffer grows with what
// actually inflates, never from the declared size alone: each step at most doubles it until half the
// declared size has arrived, then it takes the declared size at once, so an honest entry costs no
// more than its own size at any time and a lying one no more than twice what it really holds.
std::optional<std::vector<std::byte>> inflateExactly(std::span<const std::byte> input, std::size_t expected) {
    Inflater inflater(input);
    const std::size_t half = expected - expected / 2;
    std::vector<std::byte> out;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used == expected) break;
            const std::size_t next =
                expected <= kFirstInflateBuffer ? expected
                : used < half                   ? std::min(std::max(2 * used, kFirstInflateBuffer), half)
                                                : expected;
            out.reserve(next);
            out.resize(next);
        }
        const int result = inflater.step(out.data() + used, out.size() - used, used);
        if (result == Z_STREAM_END) return used == expected ? std::optional(std::move(out)) : std::nullopt;
        if (result != Z_OK) return std::nullopt;  // corrupt or cut short
    }
    // All declared bytes are there but the stream goes on: it must end without one more byte.
    for (;;) {
        std::byte beyond{};
        std::size_t extra = 0;
        const int result = inflater.step(&beyond, 1, extra);
        if (extra > 0) return std::nullopt;
        if (result == Z_STREAM_END) return out;
        if (result != Z_OK) return std::nullopt;
    }
}

std::uint32_t crcOf(const std::vector<std::byte>& bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The whole content of a source entry, or nothing when it cannot be had within `limit` bytes, is not
// intact, is encrypted, uses another method than storing or deflating, or fails its checksum.
std::optional<std::vector<std::byte>> extractEntry(std::span<const std::byte> archive, const zip::Record& record,
                                                   std::uint64_t limit) {
    if (!record.intact || (record.flags & zip::kFlagEncrypted) || record.size > limit) return std::nullopt;
    const auto data = archive.subspan(record.dataOffset, record.compressedSize);
    std::optional<std::vector<std::byte>> content;
    if (record.method == zip::kMethodStored) {
        if (record.compressedSize == record.size) content.emplace(data.begin(), data.end());
    } else if (record.method == zip::kMethodDeflated) {
        if (record.size <= record.compressedSize * kMaxDeflateRatio) {
            content = inflateExactly(data, static_cast<std::size_t>(record.size));
        }
    }
    if (!content || crcOf(*content) != record.crc) return std::nullopt;
    return content;
}

// "3 directory entries (a/, b/, c/)": how many, and the first few names.
std::string countedNames(std::size_t count, const char* one, const char* many, const std::vector<std::string>& names) {
    constexpr std::size_t kNamesShown = 5;
    std::string line = std::to_string(count) + " " + (count == 1 ? one : many) + " (";
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) line += (i ? ", " : "") + names[i];
    return line + (names.size() > kNamesShown ? ", ...)" : ")");
}

void openSourceArchive(ZipWorkingSet::State& state) {
    zip::Contents contents;
    try {
        contents = zip::readArchive(state.archive());
    } catch (const std::runtime_error&) {
        throw std::runtime_error("ZipWorkingSet: not a readable ZIP archive");
    }
    state.records = std::move(contents.records);
    // Entries never share bytes (those that do are not read), so no honest archive inflates to more.
    state.extractBudget = std::min(ZipWorkingSet::kMaxExtractedBytes, kMaxDeflateRatio * state.archiveBytes.size());
    state.sourceOrder.reserve(state.records.size());
    std::vector<std::string> directories;
    std::vector<std::string> repeated;
    std::size_t overlong = 0;
    std::size_t firstRecord = state.archiveBytes.size();
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        zip::Record& record = state.records[i];
        if (record.intact) firstRecord = std::min(firstRecord, record.localOffset);
        switch (zip::entryKindOf(record.name)) {
        case zip::EntryKind::Directory:
            directories.push_back(record.name);
            continue;
        case zip::EntryKind::Unnamable:
            ++overlong;
            continue;
        case zip::EntryKind::File:
            break;
        }
        // A later entry of the same name is ignored.
        const auto [it, inserted] = state.sourceIndex.try_emplace(std::move(record.name), i);
        if (!inserted) {
            repeated.push_back(it->first);
            continue;
        }
        state.sourceOrder.push_back(it->first);
        state.visible.emplace(it->first, record.size);
    }
    // What a saved archive cannot carry over, for the owner to tell.
    auto& leftOut = state.leftOutOnSave;
    if (!directories.empty()) {
        leftOut.push_back(countedNames(directories.size(), "directory entry", "directory entries", directories));
    }
    if (!repeated.empty()) {
        leftOut.push_back(countedNames(repeated.size(), "later entry of a name already used",
                                       "later entries of names already used", repeated));
    }
    if (overlong > 0) {
        leftOut.push_back(std::to_string(overlong) + (overlong == 1 ? " entry" : " entries") + " named empty or longer than " +
                          std::to_string(ZipWorkingSet::kMaxEntryNameLength) + " bytes");
    }
    if (contents.commentLength > 0) {
        leftOut.push_back("the archive comment (" + std::to_string(contents.commentLength) + " bytes)");
    }
    if (firstRecord > 0 && firstRecord < state.archiveBytes.size()) {
        leftOut.push_back(std::to_string(firstRecord) + " bytes before the first entry");
    }
}

}  // namespace

ZipWorkingSet::ZipWorkingSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWorkingSet::ZipWorkingSet(ZipWorkingSet&& other) noexcept = default;
ZipWorkingSet& ZipWorkingSet::operator=(ZipWorkingSet&& other) noexcept = default;
ZipWorkingSet::~ZipWorkingSet() = default;

ZipWorkingSet ZipWorkingSet::create() { return ZipWorkingSet(std::make_unique<State>()); }

ZipWorkingSet ZipWorkingSet::fromBytes(const std::byte* data, std::size_t size) {
    auto state = std::make_unique<State>();
    const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
    state->archiveBytes.assign(begin, begin + size);
    openSourceArchive(*state);
    return ZipWorkingSet(std::move(state));
}

ZipWorkingSet ZipWorkingSet::fromFile(const std::filesystem::path& path) {
    auto state = std::make_unique<State>();
    state->archiveBytes = readFileBytes(path);  // taken over, not copied
    openSourceArchive(*state);
    return ZipWorkingSet(std::move(state));
}

bool ZipWorkingSet::contains(std::string_view name) const {
    if (state_->added.contains(name)) return true;
    return state_->sourceIndex.contains(name) && !state_->removed.contains(name);
}

std::optional<SharedBytes> ZipWorkingSet::read(std::string_view name) {
    State& s = *state_;
    if (const auto it = s.added.find(name); it != s.added.end()) return it->second;
    if (s.removed.contains(name)) return std::nullopt;
    if (const auto it = s.extracted.find(name); it != s.extracted.end()) return it->second;
    const auto source = s.sourceIndex.find(name);
    if (source == s.sourceIndex.end()) return std::nullopt;

    auto content = extractEntry(s.archive(), s.records[source->second],
                                std::min(kMaxEntrySize, s.extractBudget - s.extractedBytes));
    if (!content) return std::nullopt;
    s.extractedBytes += content->size();
    SharedBytes bytes = std::make_shared<const std::vector<std::byte>>(std::move(*content));
    s.extracted.emplace(std::string(name), bytes);
    return bytes;
}

void ZipWorkingSet::put(std::string_view name, std::vector<std::byte> bytes) {
    put(name, std::make_shared<const std::vector<std::byte>>(std::move(bytes)));
}

void ZipWorkingSet::put(std::string_view name, SharedBytes content) {
    State& s = *state_;
    // Read back from a saved archive, such a name would not be this file.
    if (zip::entryKindOf(name) != zip::EntryKind::File || name.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("ZipWorkingSet: no file entry can be named '" + std::string(name) + "'");
    }
    if (content && content->size() > kMaxEntrySize) {
        throw std::length_error("ZipWorkingSet: entry '" + std::string(name) + "' holds " +
                                std::to_string(content->size()) + " bytes; at most " + std::to_string(kMaxEntrySize));
    }
    if (!content) content = std::make_shared<const std::vector<std::byte>>();
    if (const auto it = s.removed.find(name); it != s.removed.end()) s.removed.erase(it);
    const std::uint64_t size = content->size();
    if (const auto it = s.added.find(name); it != s.added.end()) {
        it->second = std::move(content);
    } else {
        s.added.emplace(std::string(name), std::move(content));
    }
    if (const auto it = s.visible.find(name); it != s.visible.end()) {
        it->second = size;
    } else {
        s.visible.emplace(std::string(name), size);
    }
    s.dirty = true;
}

void ZipWorkingSet::remove(std::string_view name) {
    State& s = *state_;
    bool erased = false;
    if (const auto it = s.added.find(name); it != s.added.end()) {
        s.added.erase(it);
        erased = true;
    }
    if (const auto it = s.visible.find(name); it != s.visible.end()) s.visible.erase(it);
    if (s.sourceIndex.contains(name)) {
        s.removed.emplace(name);
        s.dirty = true;
    } else if (erased) {
        s.dirty = true;
    }
}

std::vector<FolderEntry> ZipWorkingSet::list(std::string_view folder) const {
    std::string prefix;
    if (!folder.empty() && folder != "/") {
        prefix = std::string(folder);
        if (prefix.back() != '/') prefix += '/';
    }
    std::vector<FolderEntry> result;
    const auto& visible = state_->visible;
    auto it = visible.lower_bound(prefix);
    while (it != visible.end() && it->first.starts_with(prefix)) {
        const std::string& name = it->first;
        if (name.size() == prefix.size()) {
            ++it;
            continue;
        }
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const auto slash = rest.find('/');
        const std::string_view first = rest.substr(0, slash);
        // A name whose next component is empty, "." or ".." names no folder that could be listed in
        // turn: it is listed here as a file under the rest of its name, so that walking the folders
        // meets every entry.
        if (slash == std::string_view::npos || first.empty() || first == "." || first == "..") {
            result.push_back(FolderEntry{std::string(rest), name, false, it->second});
            ++it;
            continue;
        }
        std::string path = prefix + std::string(rest.substr(0, slash));
        // Names under path + "/" form one run in name order, ending before path + "0" ('0' follows '/').
        it = visible.lower_bound(path + '0');
        result.push_back(FolderEntry{std::string(rest.substr(0, slash)), std::move(path), true, 0});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return result;
}

std::span<const std::string> ZipWorkingSet::leftOutOnSave() const { return state_->leftOutOnSave; }

bool ZipWorkingSet::isDirty() const { return state_->dirty; }

void ZipWorkingSet::markClean() { state_->dirty = false; }

}  // namespace quarvel::viewer
