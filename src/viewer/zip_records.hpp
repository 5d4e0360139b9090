#pragma once

// The records of a ZIP archive, read and written byte for byte: the central directory, the local
// records it points at, and the end records. Reading finds where every entry's bytes lie and marks
// the entries whose bytes are missing or shared with another entry; writing copies whole records,
// so nothing of an entry (name bytes, flags, extra fields, attributes, time, data) changes on the way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer::zip {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint16_t kFlagEncrypted = 1;

// One entry of an archive, as its central record describes it and its local record holds it.
struct Record {
    // The name bytes as stored; the name of a Unicode path extra field instead, when that field
    // vouches for the stored name with its checksum.
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t externalAttributes = 0;
    std::size_t centralOffset = 0;  // the central record: header, name, extra fields, comment
    std::size_t centralLength = 0;
    std::size_t localOffset = 0;  // the local record: header, data and data descriptor
    std::size_t localEnd = 0;
    std::size_t dataOffset = 0;  // the compressed data, compressedSize bytes
    // Non-zero when the entry announces a data descriptor but none after its data repeats the central
    // values: a copy then gets a descriptor of this many bytes, made from the central values.
    std::size_t newDescriptorLength = 0;
    // False when the entry's bytes cannot be trusted: its local record lies outside the archive's
    // data or is no local record, its sizes are missing, or it shares bytes with another entry (one
    // compressed stream read under many names). Such an entry is neither inflated nor copied.
    bool intact = false;
};

// What an entry's name makes of it for the working set: a directory (the name ends in '/'), a name no
// file can have here (empty, or longer than kMaxEntryNameLength), or a file.
enum class EntryKind { File, Directory, Unnamable };
inline constexpr std::size_t kMaxEntryNameLength = 4096;
inline EntryKind entryKindOf(std::string_view name) {
    if (name.empty() || name.size() > kMaxEntryNameLength) return EntryKind::Unnamable;
    return name.back() == '/' ? EntryKind::Directory : EntryKind::File;
}

inline constexpr std::size_t kNarrowDescriptorSize = 16;  // signature, checksum, 32-bit sizes
inline constexpr std::size_t kWideDescriptorSize = 24;    // signature, checksum, 64-bit sizes

// What an archive holds: its entries in central-directory order and the length of its comment.
struct Contents {
    std::vector<Record> records;
    std::size_t commentLength = 0;
};

// Reads an archive. Bytes in front of it (offsets that all fall short by the same amount, as after a
// stub was put before the archive) are allowed for. Throws std::runtime_error when the bytes hold no
// central directory that lies within them.
Contents readArchive(std::span<const std::byte> archive);

// Points the central record at `start` in `central` at a local record that now lies at `offset`. An
// offset past 32 bits goes into the record's zip64 extra field, which is made or widened for it.
// Throws std::runtime_error when the extra fields cannot take it.
void relocateCentralRecord(std::vector<std::byte>& central, std::size_t start, std::uint64_t offset);

// A new archive made of whole records taken from other archives.
class ArchiveBuilder {
public:
    // The bytes of the local and of the central records to come, when known, so that the archive is
    // allocated once.
    ArchiveBuilder(std::size_t localBytes, std::size_t centralBytes);

    // Appends an intact record of `archive`: its local record byte for byte (followed by a data
    // descriptor made anew when the record asks for one), and its central record with the new place of
    // the local record as the only change.
    void copyRecord(std::span<const std::byte> archive, const Record& record);

    // The archive: the records, their central directory and the end records (with the zip64 forms
    // when counts or offsets outgrow the classic ones).
    [[nodiscard]] std::vector<std::byte> finish();

private:
    std::vector<std::byte> out_;
    std::vector<std::byte> central_;
    std::uint64_t count_ = 0;
};

}  // namespace quarvel::viewer::zip
