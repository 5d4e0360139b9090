/*
 * Exercises ZipWorkingSet from outside: a set is opened from bytes or created empty, read and
 * listed, changed with put() and remove(), then turned back into an archive by serialize(). Input
 * archives come from makeZip(), from byte patches on its output or from fixture files, and results
 * are mostly checked by the ZIP library or unzip rather than by the set itself. Patches address
 * header fields by their offset from a record's signature, so a patch that changes the archive's
 * length must also move the offsets that follow it. Damaged entries are expected to fail one by
 * one on read, while bytes without a usable directory fail at opening.
 */
#include "viewer/zip_working_set.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_command.hpp"

#include <fstream>
#include <stdexcept>

namespace quarvel::viewer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quarvel::test::errorOf;

// Callers pass temporaries, as in open(makeZip(...)), and keep using the set afterwards, so these
// tests rely on the set not needing the caller's buffer once this returns.
ZipWorkingSet open(const std::vector<std::byte>& archive) {
    return ZipWorkingSet::fromBytes(archive.data(), archive.size());
}

// An entry that cannot be read gives "<nothing>", which keeps it apart from an entry that is
// present but empty and gives "".
std::string readText(ZipWorkingSet& set, std::string_view name) {
    const auto bytes = set.read(name);
    return bytes ? textOf(*bytes) : "<nothing>";
}

// Goes through the ZIP library, not through ZipWorkingSet, so a mistake shared by the set's reader
// and writer cannot hide itself. The names keep the order of the archive's directory. An archive
// the library refuses gives an empty list, which fails any expectation that names entries.
std::vector<std::string> entryNames(const std::vector<std::byte>& archive) {
    std::vector<std::string> out;
    for (const auto& entry : readZip(archive)) out.push_back(entry.name + "=" + entry.content);
    return out;
}

// The archive holds a real "docs/" entry, yet the folder is listed because of "docs/a.txt". A
// trailing slash is ignored and "/" alone means the root, but "/docs" finds nothing: a leading
// slash is not stripped from a longer path.
TEST(ZipWorkingSet, DirectoryEntriesAreLeftOutAndFoldersComeFromNames) {
    ZipWorkingSet set = open(makeZip({{"docs/", ""}, {"docs/a.txt", "alpha"}, {"b/x", "1"}, {"b/y", "2"}}));
    EXPECT_FALSE(set.contains("docs/"));
    EXPECT_TRUE(set.contains("docs/a.txt"));
    EXPECT_THAT(describeListing(set.list("")), ElementsAre("b b dir 0", "docs docs dir 0"));
    EXPECT_EQ(describeListing(set.list("/")), describeListing(set.list("")));
    EXPECT_THAT(describeListing(set.list("docs")), ElementsAre("a.txt docs/a.txt file 5"));
    EXPECT_EQ(describeListing(set.list("docs/")), describeListing(set.list("docs")));
    EXPECT_THAT(set.list("/docs"), IsEmpty());
    EXPECT_FALSE(set.isDirty());

    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("docs/a.txt=alpha", "b/x=1", "b/y=2"));
}

// Children are ordered by their own name and not by full path. As paths, "a/inner" would come
// after "a-b/x" and "a.txt", since '/' is 0x2f, '-' 0x2d and '.' 0x2e; as names, "a" is a prefix
// of both and comes first. 'B' (0x42) precedes the lower-case letters.
TEST(ZipWorkingSet, ListingsAreInByteOrderOfNamesWithFoldersAndFilesMixed) {
    ZipWorkingSet set = ZipWorkingSet::create();
    for (const char* name : {"a.txt", "a/inner", "B", "a-b/x", "c"}) set.put(name, bytesOf("."));
    EXPECT_THAT(describeListing(set.list("")),
                ElementsAre("B B file 1", "a a dir 0", "a-b a-b dir 0", "a.txt a.txt file 1", "c c file 1"));
}

TEST(ZipWorkingSet, StoredAndUntouchedEntriesAreCopiedWithoutRecompression) {
    const std::string text(5000, 'z');
    ZipWorkingSet set =
        open(makeZip({{"kept.bin", text, true}, {"deflated.txt", text}, {"gone.txt", "g"}, {"replaced.txt", "old"}}));
    // One change of each kind, next to two entries left alone, so the save has to mix copied
    // records with newly compressed ones.
    set.remove("gone.txt");
    set.put("replaced.txt", bytesOf("new content"));
    set.put("added.txt", bytesOf(text));
    EXPECT_TRUE(set.isDirty());

    const std::vector<ZipEntryInfo> saved = readZip(set.serialize());
    // Stops the test here on a wrong count, because the indexing below would otherwise run past
    // the vector.
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[0].name, "kept.bin");
    EXPECT_EQ(saved[0].method, ZIP_CM_STORE);
    // The stored entry keeps its full 5000 bytes although they would shrink to almost nothing,
    // which shows that saving did not compress it.
    EXPECT_EQ(saved[0].compressedSize, 5000u);
    EXPECT_EQ(saved[0].content, text);
    EXPECT_EQ(saved[1].name, "deflated.txt");
    EXPECT_EQ(saved[1].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(saved[1].content, text);
    // Added and replaced entries follow, compressed afresh.
    EXPECT_EQ(saved[2].name, "added.txt");
    EXPECT_EQ(saved[2].method, ZIP_CM_DEFLATE);
    // 5000 equal bytes deflate to far less than 100, so the bound fails if the new entry is merely
    // stored. Note that added.txt comes before replaced.txt although it was put later.
    EXPECT_LT(saved[2].compressedSize, 100u);
    EXPECT_EQ(saved[3].name, "replaced.txt");
    EXPECT_EQ(saved[3].content, "new content");
    EXPECT_TRUE(set.isDirty());  // saving does not make the set clean; the owner says so
    set.markClean();
    EXPECT_FALSE(set.isDirty());
}

TEST(ZipWorkingSet, EncryptedEntriesAreCopiedAsStoredSoTheArchiveStillSaves) {
    // An archive with password-protected entries, deflated and stored, written by the ZIP library.
    const std::string secret(5000, 's');
    const char* const names[] = {"secret.txt", "stored-secret.txt"};
    std::vector<std::byte> archive = makeZip({{"plain.txt", "p"}});
    {
        zip_error_t error;
        zip_error_init(&error);
        // The last flag is 0, so the source borrows the bytes of `archive` and does not free them.
        zip_source_t* buffer = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
        // zip_close() gives up one reference to the source. This extra one keeps the source alive
        // afterwards, so that the finished archive can be read out of it; zip_source_free() below
        // releases it.
        zip_source_keep(buffer);
        zip_t* writer = zip_open_from_source(buffer, 0, &error);
        for (const char* name : names) {
            // The library reads an added source when the archive is closed, not here. `secret` is
            // borrowed (flag 0) and must therefore outlive zip_close().
            const auto index = static_cast<zip_uint64_t>(
                zip_file_add(writer, name, zip_source_buffer(writer, secret.data(), secret.size(), 0), 0));
            ASSERT_EQ(zip_file_set_encryption(writer, index, ZIP_EM_TRAD_PKWARE, "pw"), 0);
            // Leaves the first entry with the default compression and stores the second, so both
            // kinds of encrypted data are covered.
            if (name == names[1]) {
                ASSERT_EQ(zip_set_file_compression(writer, index, ZIP_CM_STORE, 0), 0);
            }
        }
        ASSERT_EQ(zip_close(writer), 0);
        zip_stat_t stat;
        zip_stat_init(&stat);
        ASSERT_EQ(zip_source_stat(buffer, &stat), 0);
        ASSERT_EQ(zip_source_open(buffer), 0);
        archive.assign(stat.size, std::byte{0});
        zip_source_read(buffer, archive.data(), archive.size());
        zip_source_close(buffer);
        zip_source_free(buffer);
        zip_error_fini(&error);
    }
    ZipWorkingSet set = open(archive);
    // The set has no password to work with, so the entry reads as nothing, but that must not stop
    // the save below from copying it.
    EXPECT_EQ(readText(set, "secret.txt"), "<nothing>");
    set.put("added.txt", bytesOf("a"));
    std::vector<std::byte> saved = set.serialize();

    // The reader borrows the bytes of `saved`, which must stay alive and unchanged until the
    // reader is gone.
    const ZipLibraryReader library(saved);
    zip_t* reader = library.get();
    ASSERT_NE(reader, nullptr);
    // plain.txt, the two encrypted entries and added.txt.
    EXPECT_EQ(zip_get_num_entries(reader, 0), 4);
    for (const char* name : names) {
        // Opening with the password and getting the content back proves that the encrypted bytes
        // and the header fields that describe them were carried over together.
        zip_file_t* file = zip_fopen_encrypted(reader, name, 0, "pw");
        ASSERT_NE(file, nullptr) << name;
        // One byte more than expected, so content that is too long shows up as a read count above
        // 5000 instead of being cut off unnoticed.
        std::string content(secret.size() + 1, '\0');
        EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(secret.size())) << name;
        content.resize(secret.size());
        EXPECT_EQ(content, secret) << name;
        zip_fclose(file);
    }
}

// Takes entries through their states: from the archive, replaced, removed, put back, and added
// without ever having been in the archive. The dirty flag is followed along the way.
TEST(ZipWorkingSet, PutReadAndRemoveFollowTheEntryStates) {
    ZipWorkingSet set = open(makeZip({{"a.txt", "old"}, {"b.txt", "bee"}}));
    EXPECT_EQ(readText(set, "a.txt"), "old");
    set.put("a.txt", bytesOf("newer"));
    EXPECT_EQ(readText(set, "a.txt"), "newer");
    // The listed size is that of the replacement: "newer" has 5 bytes where "old" had 3.
    EXPECT_THAT(describeListing(set.list("")), ElementsAre("a.txt a.txt file 5", "b.txt b.txt file 3"));

    set.markClean();
    set.remove("nowhere.txt");
    // Removing a name the set does not hold changes nothing, so the set must stay clean.
    EXPECT_FALSE(set.isDirty());
    set.remove("b.txt");
    EXPECT_TRUE(set.isDirty());
    EXPECT_FALSE(set.contains("b.txt"));
    EXPECT_EQ(readText(set, "b.txt"), "<nothing>");
    set.put("b.txt", bytesOf("back"));
    EXPECT_EQ(readText(set, "b.txt"), "back");

    set.put("only-added.txt", bytesOf("x"));
    set.markClean();
    set.remove("only-added.txt");
    // only-added.txt was never in the opened archive, but it was part of the state marked clean.
    // Removing it is a change from that state, so it cannot simply cancel out the earlier put().
    EXPECT_TRUE(set.isDirty());
    EXPECT_FALSE(set.contains("only-added.txt"));
    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("a.txt=newer", "b.txt=back"));
}

TEST(ZipWorkingSet, EmptySetsSaveAsValidEmptyArchives) {
    const std::vector<std::byte> empty = ZipWorkingSet::create().serialize();
    // 22 bytes is the length of an end record without a comment, so an empty set is saved as that
    // record and nothing else.
    EXPECT_EQ(empty.size(), 22u);
    ZipWorkingSet reopened = open(empty);
    EXPECT_THAT(reopened.list(""), IsEmpty());

    ZipWorkingSet emptied = open(makeZip({{"a.txt", "a"}}));
    emptied.remove("a.txt");
    // Byte equality shows that a set emptied by remove() leaves no trace of its former entries.
    EXPECT_EQ(emptied.serialize(), empty);
}

TEST(ZipWorkingSet, OnlyTheFirstOfTwoEntriesWithOneNameCounts) {
    std::vector<std::byte> archive = makeZip({{"a.txt", "first"}, {"b.txt", "other"}});
    // Rename the second entry to the first one's name in both of its headers.
    for (const std::size_t offset : findRecords(archive, 1, 2)) {
        // The fixed part of a central header is 46 bytes and the name follows it, so this changes
        // the name's first letter and turns "b.txt" into "a.txt".
        if (archive[offset + 46] == std::byte{'b'}) archive[offset + 46] = std::byte{'a'};
    }
    for (const std::size_t offset : findRecords(archive, 3, 4)) {
        // The same change in the local header, whose fixed part is 30 bytes. Both headers then
        // agree, and the repeated name is the one oddity in the archive.
        if (archive[offset + 30] == std::byte{'b'}) archive[offset + 30] = std::byte{'a'};
    }
    ZipWorkingSet set = open(archive);
    EXPECT_EQ(readText(set, "a.txt"), "first");
    EXPECT_THAT(describeListing(set.list("")), ElementsAre("a.txt a.txt file 5"));
    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("a.txt=first"));
    EXPECT_THAT(set.leftOutOnSave(), ElementsAre("1 later entry of a name already used (a.txt)"));
}

TEST(ZipWorkingSet, BytesThatAreNoArchiveAreRefused) {
    const std::vector<std::byte> valid = makeZip({{"a.txt", "a"}});
    // Cuts into the 22-byte end record, leaving 12 bytes of it.
    std::vector<std::byte> truncated(valid.begin(), valid.end() - 10);
    std::vector<std::byte> manyEntries = valid;  // the end record claims far more entries than there are
    const std::size_t end = findRecords(manyEntries, 5, 6).back();
    // Offsets 8 and 10 are the two entry counts of the end record, for this disk and in total.
    // Both are set so that they do not contradict each other.
    patchLittleEndian(manyEntries, end + 8, 0xffff, 2);
    patchLittleEndian(manyEntries, end + 10, 0xffff, 2);
    for (const auto& bytes :
         {std::vector<std::byte>{}, bytesOf("PK"), bytesOf(std::string(100, 'j')), truncated, manyEntries}) {
        EXPECT_EQ(errorOf([&] { open(bytes); }), "ZipWorkingSet: not a readable ZIP archive");
    }
    quarvel::test::TempDir dir;
    // A file that cannot be opened has its own message with the path, so it can be told apart from
    // a file with unusable content.
    EXPECT_EQ(errorOf([&] { ZipWorkingSet::fromFile(dir / "none.zip"); }),
              "failed to open file: " + (dir / "none.zip").string());
}

// Archives whose headers lie about an entry: each such entry reads as nothing, the rest stays usable.
TEST(ZipWorkingSet, EntriesThatLieOrFailToDecompressReadAsNothing) {
    const std::string text(20000, 'q');
    // Builds a new archive for each case and hands the patch the central and local header offsets
    // of bad.txt, the first entry. good.txt stays untouched and serves as the control.
    const auto patched = [&](auto&& patch) {
        std::vector<std::byte> archive = makeZip({{"bad.txt", text}, {"good.txt", "fine"}});
        patch(archive, findRecords(archive, 1, 2).front(), findRecords(archive, 3, 4).front());
        return archive;
    };
    const struct {
        const char* what;
        std::vector<std::byte> archive;
    } cases[] = {
        {"declared far larger than any entry may be", patched([](auto& a, std::size_t central, std::size_t) {
             // Offset 24 of a central header is the uncompressed size. The value stays below
             // 0xffffffff, which would refer the reader to a zip64 field instead.
             patchLittleEndian(a, central + 24, 0xfffffff0u, 4);
         })},
        {"declared larger than its content",
         patched([](auto& a, std::size_t central, std::size_t) { patchLittleEndian(a, central + 24, 20001, 4); })},
        {"declared smaller than its content",
         patched([](auto& a, std::size_t central, std::size_t) { patchLittleEndian(a, central + 24, 100, 4); })},
        {"corrupt compressed data", patched([](auto& a, std::size_t, std::size_t local) {
             const auto field = [&](std::size_t at) {
                 return std::to_integer<std::size_t>(a[at]) | std::to_integer<std::size_t>(a[at + 1]) << 8;
             };
             // Skips the 30 fixed bytes, the name and the extra field, then goes two bytes into
             // the compressed stream. XOR with a non-zero value is certain to change the byte,
             // whatever the compressor wrote there.
             a[local + 30 + field(local + 26) + field(local + 28) + 2] ^= std::byte{0x55};  // into the data
         })},
        {"unsupported compression method", patched([](auto& a, std::size_t central, std::size_t local) {
             // The method is changed in both headers, so the entry is turned down for the method
             // and not for a mismatch between them.
             patchLittleEndian(a, central + 10, 12, 2);
             patchLittleEndian(a, local + 8, 12, 2);
         })},
    };
    for (const auto& c : cases) {
        ZipWorkingSet set = open(c.archive);
        // A bad entry still counts as present; the failure appears when its content is asked for.
        EXPECT_TRUE(set.contains("bad.txt")) << c.what;
        EXPECT_EQ(readText(set, "bad.txt"), "<nothing>") << c.what;
        EXPECT_EQ(readText(set, "good.txt"), "fine") << c.what;
    }
}

// One compressed stream listed under many names, or one record nested in another's data: what looks
// like a small archive would inflate once per name. Such entries read as nothing and block a save
// until removed; the rest of the archive stays usable.
TEST(ZipWorkingSet, EntriesThatShareTheirBytesAreNeitherInflatedNorSaved) {
    // 1 MiB of zeros compresses to a tiny stream, so each further name for it would cost far more
    // memory than archive space.
    const std::string zeros(1 << 20, '\0');
    std::vector<std::byte> nested = [&] {
        // A stored entry whose content is another archive's local record, which a second central
        // record then points into.
        const std::vector<std::byte> inner = makeZip({{"inner.bin", zeros}});
        const std::size_t innerCentral = findRecords(inner, 1, 2).front();
        // In a one-entry archive everything before the first central header is the local record:
        // header, name and compressed data.
        const std::string innerLocal =
            textOf({inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(innerCentral)});
        // outer.bin has to be stored: deflating it would scramble the inner record, and no central
        // record could point at it.
        std::vector<std::byte> outer = makeZip({{"outer.bin", innerLocal, true}, {"plain.txt", "plain"}});
        // The first local header is at offset 0, so 26 and 28 are directly its name and extra
        // lengths. Its data starts after the 30 fixed bytes and these two parts; the name
        // "outer.bin" accounts for 9.
        const std::size_t dataOffset = 30 + readLittleEndian(outer, 26, 2) + readLittleEndian(outer, 28, 2);
        std::vector<std::byte> record = centralRecordAt(inner, innerCentral);
        // Offset 42 of a central record says where its local header is. It now points into the
        // data of outer.bin, where the inner local header lies.
        patchLittleEndian(record, 42, dataOffset, 4);
        appendCentralRecords(outer, {record});
        return outer;
    }();
    const struct {
        const char* what;
        std::vector<std::byte> archive;
        std::vector<std::string> shared;
    } cases[] = {
        {"twelve aliases", archiveWithAliases({{"bomb.bin", zeros}, {"plain.txt", "plain"}}, 12),
         {"bomb.bin", "Aomb.bin", "Bomb.bin", "Lomb.bin"}},
        {"a record inside another's data", nested, {"outer.bin", "inner.bin"}},
    };
    for (const auto& c : cases) {
        ZipWorkingSet set = open(c.archive);
        for (const std::string& name : c.shared) {
            EXPECT_TRUE(set.contains(name)) << c.what << ": " << name;
            EXPECT_EQ(readText(set, name), "<nothing>") << c.what << ": " << name;
        }
        EXPECT_EQ(readText(set, "plain.txt"), "plain") << c.what;
        // The save fails as a whole instead of dropping entries silently, and the message names
        // the first of the sharing entries.
        EXPECT_EQ(errorOf([&] { (void)set.serialize(); }),
                  "ZipWorkingSet: failed to copy ZIP entry '" + c.shared.front() + "'")
            << c.what;
    }
    ZipWorkingSet set = open(cases[0].archive);
    // Takes out bomb.bin as well as its twelve aliases, "Aomb.bin" to "Lomb.bin". With no shared
    // bytes left, the save goes through.
    for (const auto& entry : set.list("")) {
        if (entry.name != "plain.txt") set.remove(entry.path);
    }
    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("plain.txt=plain"));
}

// Found by fuzzing: a tiny archive whose one entry declares a size just under the entry limit.
TEST(ZipWorkingSet, ATinyArchiveDeclaringTwoGibibytesReadsAsNothing) {
    for (const bool stored : {false, true}) {
        std::vector<std::byte> archive = makeZip({{"a", "x", stored}});
        ASSERT_LE(archive.size(), 120u);
        const std::size_t central = findRecords(archive, 1, 2).front();
        // Offsets 24 in the central header and 22 in the local one (the entry starts at 0) hold
        // the uncompressed size. Both get the same value, so the headers agree with each other and
        // contradict just the one byte of content.
        patchLittleEndian(archive, central + 24, ZipWorkingSet::kMaxEntrySize, 4);
        patchLittleEndian(archive, 22, ZipWorkingSet::kMaxEntrySize, 4);
        // A stored entry has equal compressed and uncompressed sizes, so the compressed sizes at
        // 20 and 18 are raised too; otherwise the entry could be refused for that difference
        // alone.
        if (stored) {
            patchLittleEndian(archive, central + 20, ZipWorkingSet::kMaxEntrySize, 4);
            patchLittleEndian(archive, 18, ZipWorkingSet::kMaxEntrySize, 4);
        }
        ZipWorkingSet set = open(archive);
        EXPECT_TRUE(set.contains("a")) << stored;
        EXPECT_EQ(readText(set, "a"), "<nothing>") << stored;
    }
}

// Untouched entries are copied as their records stand: other tools must see exactly what they saw.
TEST(ZipWorkingSet, UntouchedEntriesAreSavedByteForByte) {
    const std::string name = "caf\xc3\xa9.txt";
    std::vector<std::byte> archive =
        makeZip({{"gone.txt", "removed, so the kept entry moves"},
                 {.name = name, .content = "kept", .extra = "field", .unixMode = 0100600}});
    // The name's bytes are valid UTF-8 but are stored without the UTF-8 flag, so they mean other
    // characters (the ZIP library itself cannot write it so); and a data descriptor follows the data,
    // as streaming writers leave it.
    const std::size_t local = findRecords(archive, 3, 4)[1];
    // The first central header marks the end of the last entry's data, which is where the data
    // descriptor has to go.
    const std::size_t directory = findRecords(archive, 1, 2)[0];
    std::size_t central = findRecords(archive, 1, 2)[1];
    // Clears bit 0x800, which declares the name to be UTF-8, and sets 0x8, which announces a data
    // descriptor. The flags are at offset 6 in a local header and at 8 in a central one.
    const auto reflag = [&](std::size_t at) {
        patchLittleEndian(archive, at, (readLittleEndian(archive, at, 2) & ~0x800u) | 0x8u, 2);
    };
    reflag(local + 6);
    reflag(central + 8);
    std::vector<std::byte> descriptor = bytesOf("PK\x07\x08");
    const auto checksumAndSizes = archive.begin() + static_cast<std::ptrdiff_t>(central + 16);
    // The 12 bytes from offset 16 of the central header are the checksum, compressed size and
    // uncompressed size, in the order a descriptor needs them. They must be copied before the
    // insertion below, which invalidates iterators into `archive`.
    descriptor.insert(descriptor.end(), checksumAndSizes, checksumAndSizes + 12);
    archive.insert(archive.begin() + static_cast<std::ptrdiff_t>(directory), descriptor.begin(), descriptor.end());
    // The 16 inserted bytes (signature 4, values 12) push the central header back. `local` lies
    // before the insertion point and stays valid.
    central += descriptor.size();
    const std::size_t end = findRecords(archive, 5, 6).back();
    // Offset 16 of the end record is where the directory starts. It has to follow the move, or the
    // directory would be looked for 16 bytes too early.
    patchLittleEndian(archive, end + 16, directory + descriptor.size(), 4);
    const std::vector<std::byte> record = centralRecordAt(archive, central);
    // Runs from the local header through the descriptor, so the comparison below also fails if a
    // save drops or rewrites the descriptor.
    const std::vector<std::byte> localRecord(
        archive.begin() + static_cast<std::ptrdiff_t>(local),
        archive.begin() + static_cast<std::ptrdiff_t>(directory + descriptor.size()));

    ZipWorkingSet set = open(archive);
    EXPECT_EQ(readText(set, name), "kept");
    set.remove("gone.txt");
    set.put("added.txt", bytesOf("new"));
    const std::vector<std::byte> saved = set.serialize();

    // The local record leads the saved archive unchanged; its central record differs in the offset alone.
    ASSERT_GE(saved.size(), localRecord.size());
    EXPECT_TRUE(std::equal(localRecord.begin(), localRecord.end(), saved.begin()));
    std::vector<std::byte> savedRecord = centralRecordAt(saved, findRecords(saved, 1, 2).front());
    EXPECT_EQ(readLittleEndian(savedRecord, 42, 4), 0u);
    // Puts the old offset back into the copy, so that a single comparison covers every other byte
    // of the record.
    patchLittleEndian(savedRecord, 42, readLittleEndian(record, 42, 4), 4);
    EXPECT_EQ(savedRecord, record);
    EXPECT_THAT(entryNames(saved), ElementsAre(name + "=kept", "added.txt=new"));
}

// More entries than the classic end record can count: the zip64 end records carry the count, both in
// what the ZIP library writes (read here) and in what the set writes (read by the ZIP library).
TEST(ZipWorkingSet, MoreEntriesThanTheClassicEndRecordCounts) {
    constexpr int kEntries = 70000;
    std::vector<ZipFixtureEntry> entries;
    // 70000 is above 65535, the most a 16-bit count can hold. Empty stored entries keep the
    // fixture cheap to build.
    for (int i = 0; i < kEntries; ++i) entries.push_back({"f" + std::to_string(i), "", true});
    ZipWorkingSet reopened = open(makeZip(entries));
    EXPECT_EQ(reopened.list("").size(), static_cast<std::size_t>(kEntries));
    reopened.put("last.txt", bytesOf("x"));
    const std::vector<std::byte> saved = reopened.serialize();

    const ZipLibraryReader reader(saved);
    ASSERT_NE(reader.get(), nullptr);
    EXPECT_EQ(zip_get_num_entries(reader.get(), 0), kEntries + 1);
    zip_stat_t stat;
    // Indexes start at 0, so kEntries is the last of the kEntries + 1 entries: the added one
    // follows those copied from the archive.
    ASSERT_EQ(zip_stat_index(reader.get(), kEntries, 0, &stat), 0);
    EXPECT_STREQ(stat.name, "last.txt");
}

TEST(ZipWorkingSet, ThousandsOfEntriesAndOverlongNames) {
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        // Spreads 5000 files over 50 folders, 100 in each; d7 gets f7, f57 and so on up to f4957.
        entries.push_back({"d" + std::to_string(i % 50) + "/f" + std::to_string(i), "x", true});
    }
    // One byte over the limit. The entry is skipped while the rest of the archive opens; had it
    // been kept, the root would list 51 children instead of 50.
    const std::string overlong(ZipWorkingSet::kMaxEntryNameLength + 1, 'n');
    entries.push_back({overlong, "long", true});
    ZipWorkingSet set = open(makeZip(entries));
    EXPECT_EQ(set.list("").size(), 50u);
    EXPECT_EQ(set.list("d7").size(), 100u);
    EXPECT_FALSE(set.contains(overlong));
}


// A missing fixture file gives empty bytes rather than an error here, and open() then refuses them
// as no readable archive.
std::vector<std::byte> fixture(const std::string& name) {
    std::ifstream in(std::string(QUARVEL_TEST_DATA_DIR) + "/zip/" + name, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return bytesOf(text);
}

// Every file of a set as "name=content", walking its folders from the root.
std::vector<std::string> everyFile(ZipWorkingSet& set) {
    std::vector<std::string> out;
    std::vector<std::string> folders{""};
    // `folders` grows inside the loop, so it is walked by index: push_back may move the strings
    // and would invalidate iterators. Appending at the end makes the walk breadth-first, so files
    // in the root come before those in subfolders.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (const FolderEntry& entry : set.list(folders[i])) {
            if (entry.isDirectory) {
                folders.push_back(entry.path);
            } else {
                out.push_back(entry.path + "=" + readText(set, entry.path));
            }
        }
    }
    return out;
}

// What unzip, a reader independent of this code, says when it tests every entry of an archive.
std::pair<int, std::string> unzipTest(const std::vector<std::byte>& archive) {
    quarvel::test::TempDir dir;
    writeFile(dir / "a.zip", textOf(archive));
    // Needs an unzip command on the machine that runs the tests. The result pairs its exit status,
    // 0 when it found no errors, with its output, which the caller prints on failure.
    return quarvel::test::run("unzip -t " + quarvel::test::quoted((dir / "a.zip").string()));
}

// Archives that other readers read, each of which this set once refused, misread or saved into an
// archive that no longer opened or that unzip rejected: each is read whole, and its save reopens with
// the same files and passes unzip's test.
TEST(ZipWorkingSet, ArchivesOtherReadersAcceptAreReadAndSavedIntact) {
    struct Case {
        const char* file;
        std::vector<std::string> files;  // by folder, in listing order
        std::vector<std::string> leftOut;
    };
    // 100 repetitions of a 7-byte object, 700 bytes in all.
    const std::string json = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "{\"a\":1}";
        return text;
    }();
    const std::vector<Case> cases{
        // 1000 bytes before the first record, offsets not adjusted for them.
        {"prefixed.zip",
         {"config.toml=x = 1\n", "notes.txt=hello notes", "geo/scene.json=" + json},
         {"1 directory entry (dir/)", "1000 bytes before the first entry"}},
        // A regular file whose DOS attributes carry the directory bit.
        {"dosattr.zip", {"file.txt=data here", "other.txt=o"}, {}},
        // A data descriptor that does not repeat the central values.
        {"desc_wrong.zip", {"d.txt=hello descriptor", "e.txt=second"}, {}},
        // Saved, the locator signature in a name stands right before the end record.
        {"zip_save_unreadable.zip", {"a.txt=hello", "x/PK\x06\x07" "0123456789abcdef=world"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZipWorkingSet set = open(fixture(c.file));
        EXPECT_EQ(everyFile(set), c.files);
        EXPECT_EQ(std::vector<std::string>(set.leftOutOnSave().begin(), set.leftOutOnSave().end()), c.leftOut);
        const std::vector<std::byte> saved = set.serialize();
        ZipWorkingSet reopened = open(saved);
        EXPECT_EQ(everyFile(reopened), c.files);
        // What the first save left out is gone from the saved archive, so a set opened from it has
        // nothing more to report.
        EXPECT_THAT(reopened.leftOutOnSave(), IsEmpty());
        const auto [status, output] = unzipTest(saved);
        EXPECT_EQ(status, 0) << output;
    }
}

TEST(ZipWorkingSet, NamesNoSavedArchiveCouldGiveBackAreRefusedByPut) {
    ZipWorkingSet set = open(fixture("zip_put_slash_name_lost.zip"));
    const std::vector<std::string> before = everyFile(set);
    // A name ending in '/' would come back as a directory entry, which the set leaves out, so its
    // content would be lost. The explicit length 3 keeps the NUL inside the string; without it the
    // name would end after "a" and be valid.
    for (const std::string& name : {std::string("../up.tx/"), std::string("x/"), std::string(), std::string("a\0b", 3),
                                    std::string(ZipWorkingSet::kMaxEntryNameLength + 1, 'n')}) {
        EXPECT_THROW(set.put(name, bytesOf("content")), std::invalid_argument) << name.size();
    }
    // A refused put() must have no effect, neither on the files nor on the dirty flag.
    EXPECT_EQ(everyFile(set), before);
    EXPECT_FALSE(set.isDirty());
}

TEST(ZipWorkingSet, EverythingASaveLeavesOutIsNamed) {
    std::vector<std::byte> archive = makeZip({{"d1/", ""}, {"d2/", ""}, {"a.txt", "a"}});
    // An archive comment after the end record.
    const std::string comment = "made by hand";
    // Offset 20 of the end record is the comment's length. It must match the 12 bytes appended
    // below, or they would be stray bytes after the archive.
    patchLittleEndian(archive, findRecords(archive, 5, 6).back() + 20, comment.size(), 2);
    const std::vector<std::byte> tail = bytesOf(comment);
    archive.insert(archive.end(), tail.begin(), tail.end());
    ZipWorkingSet set = open(archive);
    // The report is available without saving first. Directory entries are gathered into one line
    // with their names, and a.txt is absent because it is kept.
    EXPECT_THAT(set.leftOutOnSave(),
                ElementsAre("2 directory entries (d1/, d2/)", "the archive comment (12 bytes)"));
    EXPECT_THAT(ZipWorkingSet::create().leftOutOnSave(), IsEmpty());
}

}  // namespace
}  // namespace quarvel::viewer::test
