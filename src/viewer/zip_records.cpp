#include "viewer/zip_records.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace quarvel::viewer::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xffff;

// Fields of a central record, by their offset in it.
constexpr std::size_t kVersionNeededField = 6;
constexpr std::size_t kOffsetField = 42;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint16_t kFlagDataDescriptor = 8;
constexpr std::uint16_t kZip64Version = 45;

constexpr std::uint64_t kMax16 = 0xffff;
constexpr std::uint64_t kMax32 = 0xffffffff;

std::uint64_t readField(std::span<const std::byte> bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | std::to_integer<std::uint64_t>(bytes[at + i]);
    return value;
}

std::uint16_t u16(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(readField(bytes, at, 2));
}
std::uint32_t u32(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(readField(bytes, at, 4));
}
std::uint64_t u64(std::span<const std::byte> bytes, std::size_t at) { return readField(bytes, at, 8); }

void writeField(std::byte* at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::byte>(value >> (8 * i) & 0xff);
}

void appendField(std::vector<std::byte>& out, std::uint64_t value, int width) {
    out.resize(out.size() + static_cast<std::size_t>(width));
    writeField(out.data() + out.size() - width, value, width);
}

std::runtime_error noDirectory() { return std::runtime_error("no ZIP central directory within the bytes"); }

// Calls visit(id, offset of the field's header within `extras`, data) for each well-formed extra
// field; a field that runs past the end stops the walk.
template <typename Visit>
void forEachExtra(std::span<const std::byte> extras, Visit&& visit) {
    for (std::size_t at = 0; extras.size() - at >= 4;) {
        const std::size_t length = u16(extras, at + 2);
        if (length > extras.size() - at - 4) return;
        visit(u16(extras, at), at, extras.subspan(at + 4, length));
        at += 4 + length;
    }
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    // Bytes that stand before the archive as its offsets count (a stub before it, as self-extracting
    // archives have): every recorded offset lies this much further on.
    std::uint64_t shift = 0;
    std::size_t commentLength = 0;
};

// The end record's values: the classic fields, or where a zip64 record holds them, its values.
struct EndValues {
    std::uint64_t disk = 0;
    std::uint64_t directoryDisk = 0;
    std::uint64_t onDisk = 0;
    Directory directory;
    std::size_t limit = 0;  // where the central directory must end: the first end record
};

// The directory the values describe, when it lies within the bytes before the end records, on one
// disk, with room for the records it counts. It is looked for where the values place it and, failing
// that, right before the end records, as readers do for archives with bytes in front of them.
std::optional<Directory> directoryOf(std::span<const std::byte> a, const EndValues& v) {
    const Directory& d = v.directory;
    if (v.disk != 0 || v.directoryDisk != 0 || v.onDisk != d.count) return std::nullopt;
    if (d.size > v.limit || d.count > d.size / kCentralHeaderSize) return std::nullopt;
    if (d.offset <= v.limit - d.size && (d.count == 0 || u32(a, d.offset) == kCentralSignature)) return d;
    const std::uint64_t start = v.limit - d.size;
    if (d.count == 0 || start <= d.offset || u32(a, start) != kCentralSignature) return std::nullopt;
    Directory shifted = d;
    shifted.shift = start - d.offset;
    shifted.offset = start;
    return shifted;
}

// The central directory described by an end record at `at`. A zip64 locator right before the end
// record is followed when it leads to a zip64 record; when it does not, the 20 bytes that look like a
// locator belong to the directory (a name may hold any bytes), and the classic fields are read alone.
std::optional<Directory> directoryAt(std::span<const std::byte> a, std::size_t at) {
    EndValues classic;
    classic.disk = u16(a, at + 4);
    classic.directoryDisk = u16(a, at + 6);
    classic.onDisk = u16(a, at + 8);
    classic.directory = Directory{u32(a, at + 16), u32(a, at + 12), u16(a, at + 10), 0, u16(a, at + 20)};
    classic.limit = at;
    if (at >= kZip64LocatorSize && u32(a, at - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::size_t locator = at - kZip64LocatorSize;
        const std::uint64_t record = u64(a, locator + 8);
        if (locator >= kZip64EndSize && record <= locator - kZip64EndSize && u32(a, record) == kZip64EndSignature) {
            // The zip64 record holds the values whose classic fields are saturated.
            EndValues wide = classic;
            Directory& d = wide.directory;
            if (wide.disk == kMax16) wide.disk = u32(a, record + 16);
            if (wide.directoryDisk == kMax16) wide.directoryDisk = u32(a, record + 20);
            if (wide.onDisk == kMax16) wide.onDisk = u64(a, record + 24);
            if (d.count == kMax16) d.count = u64(a, record + 32);
            if (d.size == kMax32) d.size = u64(a, record + 40);
            if (d.offset == kMax32) d.offset = u64(a, record + 48);
            wide.limit = record;
            if (const auto directory = directoryOf(a, wide)) return directory;
        }
    }
    return directoryOf(a, classic);
}

// The end record nearest the end whose directory lies within the bytes. Each candidate costs a few
// reads, so a tail full of false signatures is searched in bounded time.
Directory findDirectory(std::span<const std::byte> a) {
    if (a.size() < kEndSize) throw noDirectory();
    const std::size_t last = a.size() - kEndSize;
    const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
    for (std::size_t at = last + 1; at-- > first;) {
        if (u32(a, at) != kEndSignature || at + kEndSize + u16(a, at + 20) > a.size()) continue;
        if (const auto directory = directoryAt(a, at)) return *directory;
    }
    throw noDirectory();
}

// Whether the local record at `at` carries a zip64 extra field: its data descriptor then holds 64-bit
// sizes.
bool localHasZip64(std::span<const std::byte> a, std::size_t at) {
    bool found = false;
    const std::size_t nameLength = u16(a, at + 26);
    forEachExtra(a.subspan(at + kLocalHeaderSize + nameLength, u16(a, at + 28)),
                 [&](std::uint16_t id, std::size_t, std::span<const std::byte>) { found = found || id == kZip64ExtraId; });
    return found;
}

// The length of the data descriptor after an entry's data: the one of its four forms (with or
// without signature, 32- or 64-bit sizes) that repeats the central record's values; 0 when none does.
std::size_t descriptorLength(std::span<const std::byte> a, const Record& r, std::size_t at, std::size_t limit) {
    if (!(r.flags & kFlagDataDescriptor)) return 0;
    for (const bool signature : {true, false}) {
        for (const bool wide : {true, false}) {
            const std::size_t length = (signature ? 4 : 0) + (wide ? 20 : 12);
            if (limit - at < length) continue;
            std::size_t p = at;
            if (signature && u32(a, p) != kDescriptorSignature) continue;
            if (signature) p += 4;
            const int width = wide ? 8 : 4;
            if (u32(a, p) == r.crc && readField(a, p + 4, width) == r.compressedSize &&
                readField(a, p + 4 + width, width) == r.size) {
                return length;
            }
        }
    }
    return 0;
}

// One central record at `at`; `dataLimit` is where the entries' data must end (the directory), and
// `shift` what the archive's offsets leave out before it.
Record readRecord(std::span<const std::byte> a, std::size_t at, std::size_t length, std::size_t dataLimit,
                  std::uint64_t shift) {
    Record r;
    r.centralOffset = at;
    r.centralLength = length;
    r.flags = u16(a, at + 8);
    r.method = u16(a, at + 10);
    r.crc = u32(a, at + 16);
    r.compressedSize = u32(a, at + 20);
    r.size = u32(a, at + 24);
    r.externalAttributes = u32(a, at + 38);
    std::uint64_t localOffset = u32(a, at + kOffsetField);
    std::uint64_t disk = u16(a, at + 34);
    const auto name = a.subspan(at + kCentralHeaderSize, u16(a, at + 28));
    r.name.assign(reinterpret_cast<const char*>(name.data()), name.size());

    bool zip64Seen = false;
    bool sizesKnown = r.size != kMax32 && r.compressedSize != kMax32 && localOffset != kMax32 && disk != kMax16;
    forEachExtra(a.subspan(at + kCentralHeaderSize + name.size(), u16(a, at + 30)),
                 [&](std::uint16_t id, std::size_t, std::span<const std::byte> data) {
                     if (id == kZip64ExtraId && !zip64Seen) {
                         zip64Seen = true;
                         std::size_t p = 0;
                         const auto take = [&](std::uint64_t& field, std::uint64_t saturated, int width) {
                             if (field != saturated) return true;
                             if (data.size() - p < static_cast<std::size_t>(width)) return false;
                             field = readField(data, p, width);
                             p += static_cast<std::size_t>(width);
                             return true;
                         };
                         sizesKnown = take(r.size, kMax32, 8) && take(r.compressedSize, kMax32, 8) &&
                                      take(localOffset, kMax32, 8) && take(disk, kMax16, 4);
                     } else if (id == kUnicodePathExtraId && data.size() >= 5 && data[0] == std::byte{1} &&
                                u32(data, 1) == ::crc32(0, reinterpret_cast<const Bytef*>(name.data()),
                                                        static_cast<uInt>(name.size()))) {
                         r.name.assign(reinterpret_cast<const char*>(data.data()) + 5, data.size() - 5);
                     }
                 });

    if (!sizesKnown || disk != 0 || localOffset > dataLimit) return r;
    localOffset += shift;
    if (localOffset > dataLimit || dataLimit - localOffset < kLocalHeaderSize) return r;
    if (u32(a, localOffset) != kLocalSignature) return r;
    const std::uint64_t dataOffset =
        localOffset + kLocalHeaderSize + u16(a, localOffset + 26) + u16(a, localOffset + 28);
    if (dataOffset > dataLimit || r.compressedSize > dataLimit - dataOffset) return r;
    r.localOffset = localOffset;
    r.dataOffset = dataOffset;
    const std::size_t dataEnd = dataOffset + r.compressedSize;
    const std::size_t descriptor = descriptorLength(a, r, dataEnd, dataLimit);
    r.localEnd = dataEnd + descriptor;
    // A descriptor that does not repeat the central values cannot be told from the bytes after it: a
    // copy gets a descriptor made anew from the central values, which readers of the copy expect.
    if ((r.flags & kFlagDataDescriptor) && descriptor == 0) {
        r.newDescriptorLength = localHasZip64(a, localOffset) || r.size >= kMax32 || r.compressedSize >= kMax32
                                    ? kWideDescriptorSize
                                    : kNarrowDescriptorSize;
    }
    r.intact = true;
    return r;
}

// Marks every intact record whose local record shares bytes with another's. Sweeping the records in
// order of their start, a record that starts before the furthest end seen so far overlaps the record
// that reaches that far: both are marked, so every record in an overlap is.
void markSharedBytes(std::vector<Record>& records) {
    std::vector<Record*> order;
    order.reserve(records.size());
    for (Record& r : records) {
        if (r.intact) order.push_back(&r);
    }
    std::sort(order.begin(), order.end(),
              [](const Record* x, const Record* y) { return x->localOffset < y->localOffset; });
    Record* furthest = nullptr;
    std::vector<Record*> shared;
    for (Record* r : order) {
        if (furthest && r->localOffset < furthest->localEnd) {
            shared.push_back(r);
            shared.push_back(furthest);
        }
        if (!furthest || r->localEnd > furthest->localEnd) furthest = r;
    }
    for (Record* r : shared) r->intact = false;
}

}  // namespace

Contents readArchive(std::span<const std::byte> archive) {
    const Directory directory = findDirectory(archive);
    Contents contents;
    contents.commentLength = directory.commentLength;
    std::vector<Record>& records = contents.records;
    records.reserve(static_cast<std::size_t>(directory.count));
    std::size_t at = directory.offset;
    const std::size_t end = directory.offset + directory.size;
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (end - at < kCentralHeaderSize || u32(archive, at) != kCentralSignature) throw noDirectory();
        const std::size_t length =
            kCentralHeaderSize + u16(archive, at + 28) + u16(archive, at + 30) + u16(archive, at + 32);
        if (length > end - at) throw noDirectory();
        records.push_back(readRecord(archive, at, length, directory.offset, directory.shift));
        at += length;
    }
    markSharedBytes(records);
    return contents;
}

ArchiveBuilder::ArchiveBuilder(std::size_t localBytes, std::size_t centralBytes) {
    out_.reserve(localBytes + centralBytes + kZip64EndSize + kZip64LocatorSize + kEndSize);
    central_.reserve(centralBytes);
}

void relocateCentralRecord(std::vector<std::byte>& central, std::size_t start, std::uint64_t offset) {
    const auto record = [&] { return std::span<const std::byte>(central).subspan(start); };
    const std::size_t extrasStart = kCentralHeaderSize + u16(record(), 28);
    // Within a zip64 field the offset follows the sizes that are saturated in the classic fields.
    const std::size_t offsetSlot = 8 * (u32(record(), 24) == kMax32) + 8 * (u32(record(), 20) == kMax32);
    std::optional<std::size_t> zip64At;
    forEachExtra(record().subspan(extrasStart, u16(record(), 30)),
                 [&](std::uint16_t id, std::size_t at, std::span<const std::byte>) {
                     if (id == kZip64ExtraId && !zip64At) zip64At = at;
                 });
    std::byte* const fields = central.data() + start;

    if (u32(record(), kOffsetField) == kMax32) {
        if (!zip64At || u16(record(), extrasStart + *zip64At + 2) < offsetSlot + 8) {
            throw std::runtime_error("ZIP entry's zip64 field holds no offset");
        }
        writeField(fields + extrasStart + *zip64At + 4 + offsetSlot, offset, 8);
        return;
    }
    if (offset < kMax32) {
        writeField(fields + kOffsetField, offset, 4);
        return;
    }
    // The offset outgrows the classic field: it moves into a zip64 field, widened or made for it.
    std::vector<std::byte> insert(8);
    writeField(insert.data(), offset, 8);
    std::size_t insertAt = start + extrasStart;
    if (zip64At) {
        const std::size_t field = extrasStart + *zip64At;
        writeField(fields + field + 2, u16(record(), field + 2) + 8u, 2);
        insertAt = start + field + 4 + offsetSlot;
    } else {
        std::vector<std::byte> header(4);
        writeField(header.data(), kZip64ExtraId, 2);
        writeField(header.data() + 2, 8, 2);
        insert.insert(insert.begin(), header.begin(), header.end());
    }
    const std::size_t extraLength = u16(record(), 30) + insert.size();
    if (extraLength > kMax16) throw std::runtime_error("ZIP entry's extra fields cannot hold its offset");
    central.insert(central.begin() + static_cast<std::ptrdiff_t>(insertAt), insert.begin(), insert.end());
    std::byte* const grown = central.data() + start;
    writeField(grown + 30, extraLength, 2);
    writeField(grown + kOffsetField, kMax32, 4);
    if (u16(record(), kVersionNeededField) < kZip64Version) writeField(grown + kVersionNeededField, kZip64Version, 2);
}

void ArchiveBuilder::copyRecord(std::span<const std::byte> archive, const Record& record) {
    const std::uint64_t offset = out_.size();
    const auto local = archive.subspan(record.localOffset, record.localEnd - record.localOffset);
    out_.insert(out_.end(), local.begin(), local.end());
    if (record.newDescriptorLength != 0) {
        const int width = record.newDescriptorLength == kWideDescriptorSize ? 8 : 4;
        appendField(out_, kDescriptorSignature, 4);
        appendField(out_, record.crc, 4);
        appendField(out_, record.compressedSize, width);
        appendField(out_, record.size, width);
    }
    const std::size_t start = central_.size();
    const auto central = archive.subspan(record.centralOffset, record.centralLength);
    central_.insert(central_.end(), central.begin(), central.end());
    relocateCentralRecord(central_, start, offset);
    ++count_;
}

std::vector<std::byte> ArchiveBuilder::finish() {
    const std::uint64_t directoryOffset = out_.size();
    const std::uint64_t directorySize = central_.size();
    out_.insert(out_.end(), central_.begin(), central_.end());
    central_ = {};
    if (count_ >= kMax16 || directorySize >= kMax32 || directoryOffset >= kMax32) {
        const std::uint64_t recordOffset = out_.size();
        appendField(out_, kZip64EndSignature, 4);
        appendField(out_, kZip64EndSize - 12, 8);  // the record's size after this field
        appendField(out_, kZip64Version, 2);       // made by
        appendField(out_, kZip64Version, 2);       // needed to extract
        appendField(out_, 0, 4);                   // this disk
        appendField(out_, 0, 4);                   // the directory's disk
        appendField(out_, count_, 8);              // records on this disk
        appendField(out_, count_, 8);              // records in all
        appendField(out_, directorySize, 8);
        appendField(out_, directoryOffset, 8);
        appendField(out_, kZip64LocatorSignature, 4);
        appendField(out_, 0, 4);  // the zip64 record's disk
        appendField(out_, recordOffset, 8);
        appendField(out_, 1, 4);  // disks in all
    }
    appendField(out_, kEndSignature, 4);
    appendField(out_, 0, 2);
    appendField(out_, 0, 2);
    appendField(out_, std::min(count_, kMax16), 2);
    appendField(out_, std::min(count_, kMax16), 2);
    appendField(out_, std::min(directorySize, kMax32), 4);
    appendField(out_, std::min(directoryOffset, kMax32), 4);
    appendField(out_, 0, 2);  // no comment
    return std::move(out_);
}

}  // namespace quarvel::viewer::zip
