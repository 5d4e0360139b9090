#pragma once

// An editable ZIP archive held in memory. Opened over an existing archive (or empty), it reads,
// adds, replaces and removes entries and lists one folder at a time; `serialize` writes a complete
// new archive in which untouched entries are copied as stored, without recompressing them.
// Entry names are used exactly as stored: the set never normalises a name.

#include "viewer/project_fs.hpp"
#include "viewer/zip_records.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer {

class ZipWorkingSet {
public:
    // Bounds against hostile archives. Entries with longer names are left out when opening (no file
    // system holds such names). An entry declaring more than kMaxEntrySize bytes, or more than its
    // compressed data can hold, reads as nothing; so does one whose content would take the bytes
    // extracted from one archive past kMaxExtractedBytes or past what an archive of its size can
    // honestly hold. Entries that share their bytes with others (one compressed stream listed under
    // many names) read as nothing and cannot be saved unchanged.
    static constexpr std::size_t kMaxEntryNameLength = zip::kMaxEntryNameLength;
    static constexpr std::uint64_t kMaxEntrySize = kMaxProjectFileBytes;
    static constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{4} << 30;

    // An empty set: no source archive, no entries, not dirty.
    static ZipWorkingSet create();
    // Copies the bytes and opens them; throws std::runtime_error
    // "ZipWorkingSet: not a readable ZIP archive" when they hold no central directory within them.
    static ZipWorkingSet fromBytes(const std::byte* data, std::size_t size);
    // The whole file, then fromBytes; the reader's exception passes through.
    static ZipWorkingSet fromFile(const std::filesystem::path& path);

    ZipWorkingSet(ZipWorkingSet&& other) noexcept;
    ZipWorkingSet& operator=(ZipWorkingSet&& other) noexcept;
    ~ZipWorkingSet();

    [[nodiscard]] bool contains(std::string_view name) const;
    // The entry's content, or nothing (absent, removed, or failing to decompress). Source entries are
    // decompressed on first read and kept.
    std::optional<SharedBytes> read(std::string_view name);
    // Adds or replaces an entry. Throws std::invalid_argument for a name that a saved archive could not
    // give back as this file: empty, ending in '/' (a directory), holding a NUL byte, or longer than
    // kMaxEntryNameLength; std::length_error for content of more than kMaxEntrySize bytes, which
    // the set would not read back.
    void put(std::string_view name, std::vector<std::byte> bytes);
    // The same with content shared, not copied (null content is an empty file).
    void put(std::string_view name, SharedBytes content);
    void remove(std::string_view name);
    // The direct children of one folder ("" and "/" mean the root), sorted by name in byte order. An
    // entry whose name goes on with an empty, "." or ".." component is listed as a file under the
    // rest of its name, since no folder leads to it.
    [[nodiscard]] std::vector<FolderEntry> list(std::string_view folder) const;
    // A complete archive: untouched source entries first in source order, each record copied byte for
    // byte (name, flags, extra fields, attributes, time, data) with only its offset changed, then
    // added and replaced entries (in name order) deflated at level 6. Throws std::runtime_error on
    // failure (among them an untouched entry that is not intact) and leaves the set as it was.
    // Before returning, the archive is read back as the set reads archives, and refused unless it
    // gives exactly the entries written.
    [[nodiscard]] std::vector<std::byte> serialize() const;
    // One line for each kind of thing in the source archive that `serialize` leaves out: directory
    // entries, later entries of a name already used, entries named empty or too long, the archive
    // comment, bytes before the first entry. Empty for a set made by `create`.
    [[nodiscard]] std::span<const std::string> leftOutOnSave() const;

    [[nodiscard]] bool isDirty() const;
    void markClean();

    struct State;  // opaque outside the set's own sources

private:
    explicit ZipWorkingSet(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace quarvel::viewer
