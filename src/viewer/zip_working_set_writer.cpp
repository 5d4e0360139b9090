// Writing a ZipWorkingSet out as a new archive.

#include "viewer/zip_working_set_state.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarvel::viewer {

namespace {

// Level 6: the usual balance of speed and size for deflate.
constexpr zip_uint32_t kDeflateLevel = 6;
// 1980-01-01 00:00:00, the first instant ZIP can record: a fixed time keeps saved archives reproducible.
constexpr zip_uint16_t kEntryDosTime = 0;
constexpr zip_uint16_t kEntryDosDate = (1 << 5) | 1;

// A read-only ZIP source over shared content, so that writing needs no copy of the entry.
struct SharedContentSource {
    SharedBytes bytes;
    zip_uint64_t offset = 0;
    zip_error_t error{};
};

zip_int64_t sharedContentCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<SharedContentSource*>(userdata);
    const std::vector<std::byte>& content = *source->bytes;
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(length, content.size() - source->offset);
        if (n > 0) std::memcpy(data, content.data() + source->offset, n);
        source->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = content.size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_source_t* sharedContentSource(zip_t* archive, SharedBytes bytes) {
    auto* source = new SharedContentSource{std::move(bytes)};
    zip_error_init(&source->error);
    zip_source_t* zipSource = zip_source_function(archive, sharedContentCallback, source);
    if (!zipSource) {
        zip_error_fini(&source->error);
        delete source;
    }
    return zipSource;
}

// An archive being written into memory; discarded unless finished.
class ArchiveWriter {
public:
    ArchiveWriter() {
        zip_error_t error;
        zip_error_init(&error);
        buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (buffer_) archive_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
        zip_error_fini(&error);
        if (!archive_) {
            if (buffer_) zip_source_free(buffer_);
            throw std::runtime_error("ZipWorkingSet: failed to init ZIP writer");
        }
        // The archive releases its source when closed; the written bytes are read from it after that.
        zip_source_keep(buffer_);
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ~ArchiveWriter() {
        if (archive_) zip_discard(archive_);
        zip_source_free(buffer_);
    }

    bool writeEntry(const std::string& name, const SharedBytes& bytes) {
        // The library takes names as C strings: a NUL byte would cut the name short.
        if (name.find('\0') != std::string::npos) return false;
        zip_source_t* source = sharedContentSource(archive_, bytes);
        if (!source) return false;
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        return zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
               zip_file_set_dostime(archive_, at, kEntryDosTime, kEntryDosDate, 0) == 0;
    }

    std::vector<std::byte> finish() {
        if (zip_close(archive_) != 0) throw std::runtime_error("ZipWorkingSet: failed to finalize ZIP archive");
        archive_ = nullptr;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(buffer_, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || zip_source_open(buffer_) != 0) {
            throw std::runtime_error("ZipWorkingSet: failed to finalize ZIP archive");
        }
        std::vector<std::byte> out(static_cast<std::size_t>(stat.size));
        const zip_int64_t n = zip_source_read(buffer_, out.data(), out.size());
        zip_source_close(buffer_);
        if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) {
            throw std::runtime_error("ZipWorkingSet: failed to finalize ZIP archive");
        }
        return out;
    }

private:
    zip_source_t* buffer_ = nullptr;
    zip_t* archive_ = nullptr;
};

// The added and replaced entries, in name order, as an archive of their own made by the ZIP library.
std::vector<std::byte> compressAdded(const ZipWorkingSet::State& s) {
    std::vector<const std::string*> names;
    names.reserve(s.added.size());
    for (const auto& [name, bytes] : s.added) names.push_back(&name);
    std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
    ArchiveWriter writer;
    for (const std::string* name : names) {
        if (!writer.writeEntry(*name, s.added.find(*name)->second)) {
            throw std::runtime_error("ZipWorkingSet: failed to write ZIP entry '" + *name + "'");
        }
    }
    return writer.finish();
}

// Reads a written archive back as the set reads archives and checks that it gives exactly the entries
// written, in order, intact and with their checksums and sizes; throws otherwise. A save must never
// write what the set would then refuse or read differently.
void checkReadsBack(std::span<const std::byte> archive,
                    const std::vector<std::pair<std::string_view, const zip::Record*>>& written) {
    const std::runtime_error unreadable("ZipWorkingSet: the written archive does not read back as written");
    zip::Contents contents;
    try {
        contents = zip::readArchive(archive);
    } catch (const std::runtime_error&) {
        throw unreadable;
    }
    if (contents.records.size() != written.size()) throw unreadable;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const zip::Record& got = contents.records[i];
        const auto& [name, wanted] = written[i];
        const zip::Record& want = *wanted;
        if (!got.intact || got.name != name || zip::entryKindOf(got.name) != zip::EntryKind::File ||
            got.crc != want.crc || got.size != want.size || got.compressedSize != want.compressedSize) {
            throw unreadable;
        }
    }
}

}  // namespace

std::vector<std::byte> ZipWorkingSet::serialize() const {
    const State& s = *state_;
    const std::runtime_error unfinished("ZipWorkingSet: failed to finalize ZIP archive");
    std::vector<std::byte> addedArchive;
    std::vector<zip::Record> addedRecords;
    if (!s.added.empty()) {
        addedArchive = compressAdded(s);
        try {
            addedRecords = zip::readArchive(addedArchive).records;
        } catch (const std::runtime_error&) {
            throw unfinished;
        }
    }

    // Untouched entries are copied as their records stand, so nothing of them changes but their place.
    std::vector<std::pair<const std::string*, const zip::Record*>> untouched;
    std::vector<std::pair<std::string_view, const zip::Record*>> written;
    std::size_t localBytes = 0;
    std::size_t centralBytes = 0;
    const auto count = [&](std::string_view name, const zip::Record& record) {
        localBytes += record.localEnd - record.localOffset + record.newDescriptorLength;
        centralBytes += record.centralLength;
        written.emplace_back(name, &record);
    };
    for (const std::string& name : s.sourceOrder) {
        if (!s.isUntouchedSource(name)) continue;
        const zip::Record& record = s.records[s.sourceIndex.find(name)->second];
        if (!record.intact) throw std::runtime_error("ZipWorkingSet: failed to copy ZIP entry '" + name + "'");
        untouched.emplace_back(&name, &record);
        count(name, record);
    }
    for (const zip::Record& record : addedRecords) {
        if (!record.intact) throw unfinished;
        count(record.name, record);
    }

    zip::ArchiveBuilder builder(localBytes, centralBytes);
    for (const auto& [name, record] : untouched) {
        try {
            builder.copyRecord(s.archive(), *record);
        } catch (const std::runtime_error&) {
            throw std::runtime_error("ZipWorkingSet: failed to copy ZIP entry '" + *name + "'");
        }
    }
    try {
        for (const zip::Record& record : addedRecords) builder.copyRecord(addedArchive, record);
    } catch (const std::runtime_error&) {
        throw unfinished;
    }
    std::vector<std::byte> archive = builder.finish();
    // Entries are compared under the names the set knows them by (a source name may come from a
    // Unicode path field, which the copy keeps).
    checkReadsBack(archive, written);
    return archive;
}

}  // namespace quarvel::viewer
