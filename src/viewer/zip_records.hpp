#pragma once

// The records of a ZIP archive, read and written byte for byte: the central directory, the local
// records it points at, and the end records. Reading finds where every entry's bytes lie and marks
// the entries whose bytes are missing or shared with another entry; writing copies whole records,
// so nothing of an entry (name bytes, flags, extra fields, attributes, time, data) changes on the way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
    // False when the entry's bytes cannot be trusted: its local record lies outside the archive's
    // data or is no local record, its sizes are missing, or it shares bytes with another entry (one
    // compressed stream read under many names). Such an entry is neither inflated nor copied.
    bool intact = false;
};

// The entries of an archive in central-directory order. Throws std::runtime_error when the bytes hold
// no central directory that lies within them.
std::vector<Record> readRecords(std::span<const std::byte> archive);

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

    // Appends an intact record of `archive`: its local record byte for byte, and its central record
    // with the new place of the local record as the only change.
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
