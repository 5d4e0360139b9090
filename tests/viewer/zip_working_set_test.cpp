#include "viewer/zip_working_set.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quarvel::viewer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quarvel::test::errorOf;

ZipWorkingSet open(const std::vector<std::byte>& archive) {
    return ZipWorkingSet::fromBytes(archive.data(), archive.size());
}

std::string readText(ZipWorkingSet& set, std::string_view name) {
    const auto bytes = set.read(name);
    return bytes ? textOf(*bytes) : "<nothing>";
}

std::vector<std::string> entryNames(const std::vector<std::byte>& archive) {
    std::vector<std::string> out;
    for (const auto& entry : readZip(archive)) out.push_back(entry.name + "=" + entry.content);
    return out;
}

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
    set.remove("gone.txt");
    set.put("replaced.txt", bytesOf("new content"));
    set.put("added.txt", bytesOf(text));
    EXPECT_TRUE(set.isDirty());

    const std::vector<ZipEntryInfo> saved = readZip(set.serialize());
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[0].name, "kept.bin");
    EXPECT_EQ(saved[0].method, ZIP_CM_STORE);
    EXPECT_EQ(saved[0].compressedSize, 5000u);
    EXPECT_EQ(saved[0].content, text);
    EXPECT_EQ(saved[1].name, "deflated.txt");
    EXPECT_EQ(saved[1].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(saved[1].content, text);
    // Added and replaced entries follow, compressed afresh.
    EXPECT_EQ(saved[2].name, "added.txt");
    EXPECT_EQ(saved[2].method, ZIP_CM_DEFLATE);
    EXPECT_LT(saved[2].compressedSize, 100u);
    EXPECT_EQ(saved[3].name, "replaced.txt");
    EXPECT_EQ(saved[3].content, "new content");
    EXPECT_TRUE(set.isDirty());  // saving does not make the set clean; the owner says so
    set.markClean();
    EXPECT_FALSE(set.isDirty());
}

TEST(ZipWorkingSet, EncryptedEntriesAreCopiedAsStoredSoTheArchiveStillSaves) {
    // An archive with a password-protected entry, written by the ZIP library directly.
    const std::string secret(5000, 's');
    std::vector<std::byte> archive = makeZip({{"plain.txt", "p"}});
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
        zip_source_keep(buffer);
        zip_t* writer = zip_open_from_source(buffer, 0, &error);
        const zip_int64_t index =
            zip_file_add(writer, "secret.txt", zip_source_buffer(writer, secret.data(), secret.size(), 0), 0);
        ASSERT_EQ(zip_file_set_encryption(writer, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "pw"), 0);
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
    EXPECT_EQ(readText(set, "secret.txt"), "<nothing>");
    set.put("added.txt", bytesOf("a"));
    std::vector<std::byte> saved = set.serialize();

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(saved.data(), saved.size(), 0, &error);
    zip_t* reader = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(zip_get_num_entries(reader, 0), 3);
    zip_file_t* file = zip_fopen_encrypted(reader, "secret.txt", 0, "pw");
    ASSERT_NE(file, nullptr);
    std::string content(secret.size() + 1, '\0');
    EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(secret.size()));
    content.resize(secret.size());
    EXPECT_EQ(content, secret);
    zip_fclose(file);
    zip_discard(reader);
}

TEST(ZipWorkingSet, PutReadAndRemoveFollowTheEntryStates) {
    ZipWorkingSet set = open(makeZip({{"a.txt", "old"}, {"b.txt", "bee"}}));
    EXPECT_EQ(readText(set, "a.txt"), "old");
    set.put("a.txt", bytesOf("newer"));
    EXPECT_EQ(readText(set, "a.txt"), "newer");
    EXPECT_THAT(describeListing(set.list("")), ElementsAre("a.txt a.txt file 5", "b.txt b.txt file 3"));

    set.markClean();
    set.remove("nowhere.txt");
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
    EXPECT_TRUE(set.isDirty());
    EXPECT_FALSE(set.contains("only-added.txt"));
    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("a.txt=newer", "b.txt=back"));
}

TEST(ZipWorkingSet, EmptySetsSaveAsValidEmptyArchives) {
    const std::vector<std::byte> empty = ZipWorkingSet::create().serialize();
    EXPECT_EQ(empty.size(), 22u);
    ZipWorkingSet reopened = open(empty);
    EXPECT_THAT(reopened.list(""), IsEmpty());

    ZipWorkingSet emptied = open(makeZip({{"a.txt", "a"}}));
    emptied.remove("a.txt");
    EXPECT_EQ(emptied.serialize(), empty);
}

TEST(ZipWorkingSet, OnlyTheFirstOfTwoEntriesWithOneNameCounts) {
    std::vector<std::byte> archive = makeZip({{"a.txt", "first"}, {"b.txt", "other"}});
    // Rename the second entry to the first one's name in both of its headers.
    for (const std::size_t offset : findRecords(archive, 1, 2)) {
        if (archive[offset + 46] == std::byte{'b'}) archive[offset + 46] = std::byte{'a'};
    }
    for (const std::size_t offset : findRecords(archive, 3, 4)) {
        if (archive[offset + 30] == std::byte{'b'}) archive[offset + 30] = std::byte{'a'};
    }
    ZipWorkingSet set = open(archive);
    EXPECT_EQ(readText(set, "a.txt"), "first");
    EXPECT_THAT(describeListing(set.list("")), ElementsAre("a.txt a.txt file 5"));
    EXPECT_THAT(entryNames(set.serialize()), ElementsAre("a.txt=first"));
}

TEST(ZipWorkingSet, BytesThatAreNoArchiveAreRefused) {
    const std::vector<std::byte> valid = makeZip({{"a.txt", "a"}});
    std::vector<std::byte> truncated(valid.begin(), valid.end() - 10);
    std::vector<std::byte> manyEntries = valid;  // the end record claims far more entries than there are
    const std::size_t end = findRecords(manyEntries, 5, 6).back();
    patchLittleEndian(manyEntries, end + 8, 0xffff, 2);
    patchLittleEndian(manyEntries, end + 10, 0xffff, 2);
    for (const auto& bytes :
         {std::vector<std::byte>{}, bytesOf("PK"), bytesOf(std::string(100, 'j')), truncated, manyEntries}) {
        EXPECT_EQ(errorOf([&] { open(bytes); }), "ZipWorkingSet: not a readable ZIP archive");
    }
    quarvel::test::TempDir dir;
    EXPECT_EQ(errorOf([&] { ZipWorkingSet::fromFile(dir / "none.zip"); }),
              "failed to open file: " + (dir / "none.zip").string());
}

// Archives whose headers lie about an entry: each such entry reads as nothing, the rest stays usable.
TEST(ZipWorkingSet, EntriesThatLieOrFailToDecompressReadAsNothing) {
    const std::string text(20000, 'q');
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
             a[local + 30 + field(local + 26) + field(local + 28) + 2] ^= std::byte{0x55};  // into the data
         })},
        {"unsupported compression method", patched([](auto& a, std::size_t central, std::size_t local) {
             patchLittleEndian(a, central + 10, 12, 2);
             patchLittleEndian(a, local + 8, 12, 2);
         })},
    };
    for (const auto& c : cases) {
        ZipWorkingSet set = open(c.archive);
        EXPECT_TRUE(set.contains("bad.txt")) << c.what;
        EXPECT_EQ(readText(set, "bad.txt"), "<nothing>") << c.what;
        EXPECT_EQ(readText(set, "good.txt"), "fine") << c.what;
    }
}

TEST(ZipWorkingSet, ThousandsOfEntriesAndOverlongNames) {
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        entries.push_back({"d" + std::to_string(i % 50) + "/f" + std::to_string(i), "x", true});
    }
    const std::string overlong(ZipWorkingSet::kMaxEntryNameLength + 1, 'n');
    entries.push_back({overlong, "long", true});
    ZipWorkingSet set = open(makeZip(entries));
    EXPECT_EQ(set.list("").size(), 50u);
    EXPECT_EQ(set.list("d7").size(), 100u);
    EXPECT_FALSE(set.contains(overlong));
}

}  // namespace
}  // namespace quarvel::viewer::test
