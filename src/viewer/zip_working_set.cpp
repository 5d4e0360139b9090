#include "viewer/zip_working_set.hpp"

#include "config/read_file_bytes.hpp"
#include "viewer/zip_working_set_state.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarvel::viewer {

namespace {

// The smallest archive: its end-of-central-directory record alone.
constexpr std::size_t kEndRecordSize = 22;
// Deflate expands at most about 1032 times; no honest entry declares more.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint16_t kDosDirectoryAttribute = 0x10;

bool isDirectoryEntry(zip_t* reader, zip_uint64_t index, std::string_view name) {
    if (!name.empty() && name.back() == '/') return true;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(reader, index, 0, &opsys, &attributes) != 0) return false;
    return (attributes & kDosDirectoryAttribute) != 0;
}

// The whole content of a source entry, or nothing when it cannot be had within the bounds.
std::optional<std::vector<std::byte>> extractEntry(zip_t* reader, zip_uint64_t index, std::uint64_t declared,
                                                   std::uint64_t budget) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(reader, index, 0, &stat) != 0) return std::nullopt;
    const bool stored = stat.comp_method == ZIP_CM_STORE;
    if (!stored && stat.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
    if (declared > ZipWorkingSet::kMaxEntrySize || declared > budget) return std::nullopt;

    // Room for what the declared size can honestly hold; a size that lies costs no memory up front.
    std::uint64_t plausible = declared;
    if (stat.valid & ZIP_STAT_COMP_SIZE) {
        if (stored) {
            plausible = std::min(declared, stat.comp_size);
        } else if (stat.comp_size < declared / kMaxDeflateRatio) {
            plausible = stat.comp_size * kMaxDeflateRatio + 64;
        }
    }
    zip_file_t* file = zip_fopen_index(reader, index, 0);
    if (!file) return std::nullopt;
    std::vector<std::byte> out(static_cast<std::size_t>(plausible));
    std::uint64_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == out.size()) {
            // One byte beyond the declared size shows content that is longer than declared.
            const std::uint64_t grown =
                std::min<std::uint64_t>(std::max<std::uint64_t>(used * 2, 1 << 16), declared + 1);
            if (grown <= used) {
                ok = false;
                break;
            }
            out.resize(static_cast<std::size_t>(grown));
        }
        const zip_int64_t n = zip_fread(file, out.data() + used, out.size() - used);
        if (n < 0) {
            ok = false;  // inflate or checksum failure
            break;
        }
        if (n == 0) break;
        used += static_cast<std::uint64_t>(n);
        if (used > declared) {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    if (!ok || used != declared) return std::nullopt;
    out.resize(static_cast<std::size_t>(used));
    return out;
}

void indexSourceEntries(ZipWorkingSet::State& state) {
    const zip_int64_t count = zip_get_num_entries(state.reader, 0);
    if (count <= 0) return;
    state.sourceOrder.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(state.reader, i, ZIP_FL_ENC_RAW, &stat) != 0) continue;
        if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) || !stat.name) continue;
        const std::string_view name(stat.name);
        if (name.size() > ZipWorkingSet::kMaxEntryNameLength || isDirectoryEntry(state.reader, i, name)) continue;
        // A later entry of the same name is ignored.
        const auto [it, inserted] =
            state.sourceIndex.try_emplace(std::string(name), ZipWorkingSet::State::SourceEntry{i, stat.size});
        if (!inserted) continue;
        state.sourceOrder.push_back(it->first);
        state.visible.emplace(it->first, stat.size);
    }
}

}  // namespace

ZipWorkingSet::ZipWorkingSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWorkingSet::ZipWorkingSet(ZipWorkingSet&& other) noexcept = default;
ZipWorkingSet& ZipWorkingSet::operator=(ZipWorkingSet&& other) noexcept = default;
ZipWorkingSet::~ZipWorkingSet() = default;

ZipWorkingSet ZipWorkingSet::create() { return ZipWorkingSet(std::make_unique<State>()); }

ZipWorkingSet ZipWorkingSet::fromBytes(const std::byte* data, std::size_t size) {
    const std::runtime_error unreadable("ZipWorkingSet: not a readable ZIP archive");
    // The library would take empty input for an empty archive; no archive is shorter than its end record.
    if (size < kEndRecordSize) throw unreadable;
    auto state = std::make_unique<State>();
    state->archiveBytes.assign(data, data + size);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(state->archiveBytes.data(), size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw unreadable;
    }
    state->reader = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!state->reader) {
        zip_source_free(source);
        throw unreadable;
    }
    indexSourceEntries(*state);
    return ZipWorkingSet(std::move(state));
}

ZipWorkingSet ZipWorkingSet::fromFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    return fromBytes(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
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

    auto content =
        extractEntry(s.reader, source->second.fileIndex, source->second.size, kMaxExtractedBytes - s.extractedBytes);
    if (!content) return std::nullopt;
    s.extractedBytes += content->size();
    SharedBytes bytes = std::make_shared<const std::vector<std::byte>>(std::move(*content));
    s.extracted.emplace(std::string(name), bytes);
    return bytes;
}

void ZipWorkingSet::put(std::string_view name, std::vector<std::byte> bytes) {
    State& s = *state_;
    if (const auto it = s.removed.find(name); it != s.removed.end()) s.removed.erase(it);
    const std::uint64_t size = bytes.size();
    auto content = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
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
        if (slash == std::string_view::npos) {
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

bool ZipWorkingSet::isDirty() const { return state_->dirty; }

void ZipWorkingSet::markClean() { state_->dirty = false; }

}  // namespace quarvel::viewer
