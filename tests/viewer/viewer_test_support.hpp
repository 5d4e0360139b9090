#pragma once

// Helpers shared by the project storage tests: a recording log sink, byte conversions, files on
// disk, and ZIP fixtures built or patched byte by byte.

#include "viewer/project_fs.hpp"

#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer::test {

struct RecordingSink final : LogSink {
    void info(std::string_view text) noexcept override { lines.push_back("info: " + std::string(text)); }
    void error(std::string_view text) noexcept override { lines.push_back("error: " + std::string(text)); }
    std::vector<std::string> lines;
};

inline std::vector<std::byte> bytesOf(std::string_view text) {
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

inline std::span<const std::byte> spanOf(std::string_view text) { return std::as_bytes(std::span(text)); }

inline std::string textOf(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::string textOf(const SharedBytes& bytes) { return bytes ? textOf(*bytes) : "<null>"; }

inline std::string textOf(const OpenedFile& file) { return textOf(file.bytes); }

// One line per listed child: "name path dir|file size".
inline std::vector<std::string> describeListing(std::span<const FolderEntry> listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) {
        out.push_back(e.name + " " + e.path + (e.isDirectory ? " dir " : " file ") + std::to_string(e.size));
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One entry of a fixture archive; a name ending in '/' becomes a directory entry. `extra` adds an extra
// field (id 0xCAFE) to both headers, and `unixMode` sets external attributes made on UNIX.
struct ZipFixtureEntry {
    std::string name;
    std::string content;
    bool stored = false;
    std::string extra{};
    std::uint32_t unixMode = 0;
};

// An archive written by the ZIP library directly, independent of the code under test.
inline std::vector<std::byte> makeZip(const std::vector<ZipFixtureEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& entry : entries) {
        if (entry.name.ends_with('/')) {
            zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The library frees the copy with the archive, but not a copy of nothing: empty content has none.
        void* copy = entry.content.empty() ? nullptr : std::malloc(entry.content.size());
        if (copy) std::memcpy(copy, entry.content.data(), entry.content.size());
        const zip_int64_t index = zip_file_add(
            archive, entry.name.c_str(), zip_source_buffer(archive, copy, entry.content.size(), 1), ZIP_FL_ENC_UTF_8);
        const auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, at, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (!entry.extra.empty()) {
            zip_file_extra_field_set(archive, at, 0xCAFE, ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(entry.extra.data()),
                                     static_cast<zip_uint16_t>(entry.extra.size()), ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        }
        if (entry.unixMode != 0) zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, entry.unixMode << 16);
    }
    zip_close(archive);
    std::vector<std::byte> out;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        out.resize(stat.size);
        zip_source_read(buffer, out.data(), out.size());
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// What the ZIP library reads back from an archive: name, method, sizes, content.
struct ZipEntryInfo {
    std::string name;
    int method = 0;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::string content;
};

// An archive opened by the ZIP library for reading, with its consistency checks; null when it cannot.
class ZipLibraryReader {
public:
    explicit ZipLibraryReader(const std::vector<std::byte>& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!archive_) zip_source_free(source);
        zip_error_fini(&error);
    }
    ~ZipLibraryReader() {
        if (archive_) zip_discard(archive_);
    }
    ZipLibraryReader(const ZipLibraryReader&) = delete;
    ZipLibraryReader& operator=(const ZipLibraryReader&) = delete;

    [[nodiscard]] zip_t* get() const { return archive_; }

private:
    zip_t* archive_ = nullptr;
};

inline std::vector<ZipEntryInfo> readZip(const std::vector<std::byte>& bytes) {
    std::vector<ZipEntryInfo> result;
    const ZipLibraryReader reader(bytes);
    zip_t* archive = reader.get();
    if (!archive) return result;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        ZipEntryInfo info{stat.name, stat.comp_method, stat.size, stat.comp_size, std::string(stat.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file) {
            zip_fread(file, info.content.data(), info.content.size());
            zip_fclose(file);
        }
        result.push_back(std::move(info));
    }
    return result;
}

// Offsets of every record with the given four-byte signature ("PK\1\2" central headers, "PK\3\4"
// local headers, "PK\5\6" the end record).
inline std::vector<std::size_t> findRecords(const std::vector<std::byte>& bytes, char kind1, char kind2) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == std::byte{'P'} && bytes[i + 1] == std::byte{'K'} &&
            bytes[i + 2] == static_cast<std::byte>(kind1) && bytes[i + 3] == static_cast<std::byte>(kind2)) {
            offsets.push_back(i);
        }
    }
    return offsets;
}

inline void patchLittleEndian(std::vector<std::byte>& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
}

inline std::uint64_t readLittleEndian(const std::vector<std::byte>& bytes, std::size_t offset, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | std::to_integer<std::uint64_t>(bytes[offset + i]);
    return value;
}

// The bytes of the central record at `offset`: its header, name, extra fields and comment.
inline std::vector<std::byte> centralRecordAt(const std::vector<std::byte>& archive, std::size_t offset) {
    const std::size_t length = 46 + readLittleEndian(archive, offset + 28, 2) +
                               readLittleEndian(archive, offset + 30, 2) + readLittleEndian(archive, offset + 32, 2);
    return {archive.begin() + static_cast<std::ptrdiff_t>(offset),
            archive.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

// Adds central records at the end of an archive's central directory (one without zip64 records) and
// counts them in its end record.
inline void appendCentralRecords(std::vector<std::byte>& archive, const std::vector<std::vector<std::byte>>& records) {
    const std::size_t end = findRecords(archive, 5, 6).back();
    std::size_t added = 0;
    for (const auto& record : records) {
        archive.insert(archive.begin() + static_cast<std::ptrdiff_t>(end + added), record.begin(), record.end());
        added += record.size();
    }
    const std::size_t moved = end + added;
    patchLittleEndian(archive, moved + 8, readLittleEndian(archive, moved + 8, 2) + records.size(), 2);
    patchLittleEndian(archive, moved + 10, readLittleEndian(archive, moved + 10, 2) + records.size(), 2);
    patchLittleEndian(archive, moved + 12, readLittleEndian(archive, moved + 12, 4) + added, 4);
}

// An archive whose first entry's compressed data is listed again under `aliases` more names, all
// pointing at the same local record: one stream that inflates once per name.
inline std::vector<std::byte> archiveWithAliases(const std::vector<ZipFixtureEntry>& entries, int aliases) {
    std::vector<std::byte> archive = makeZip(entries);
    const std::vector<std::byte> first = centralRecordAt(archive, findRecords(archive, 1, 2).front());
    std::vector<std::vector<std::byte>> copies;
    for (int i = 0; i < aliases; ++i) {
        copies.push_back(first);
        copies.back()[46] = static_cast<std::byte>('A' + i);  // another first letter, another name
    }
    appendCentralRecords(archive, copies);
    return archive;
}

}  // namespace quarvel::viewer::test
