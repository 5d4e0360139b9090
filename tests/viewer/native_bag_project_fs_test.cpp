/*
 * Exercises a bag that keeps its files in a private directory below the system's temporary
 * directory and removes it on destruction. Added files are written there and then read and listed
 * from disk, so names must be a single path component. A healthy bag starts at revision 1, and a
 * successful addition or replacement adds one; a bag whose directory could not be created stays at
 * 0 and refuses to open files. Several tests put folders in the directory themselves to make a
 * write fail.
 */
#include "viewer/native_bag_project_fs.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace quarvel::viewer::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Points the system's temporary directory elsewhere for one scope.
class TemporaryDirectoryOverride {
public:
    explicit TemporaryDirectoryOverride(const char* value) {
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", value, 1);
    }
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    ~TemporaryDirectoryOverride() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // Empty when the variable was not set on entry.
    std::optional<std::string> previous_;
};

TEST(NativeBagProjectFs, EachBagOwnsAPrivateDirectoryUntilDestroyed) {
    fs::path first;
    fs::path second;
    {
        NativeBagProjectFs a;
        NativeBagProjectFs b;
        // The paths are copied out of the inner scope because both bags, and with them their
        // directories, are gone after it.
        first = a.directory();
        second = b.directory();
        EXPECT_EQ(first.parent_path(), fs::temp_directory_path());
        EXPECT_THAT(first.filename().string(), MatchesRegex("quarvel-bag-[0-9]+-[0-9]+-[0-9]+"));
        EXPECT_NE(first, second);
        a.addBytes("geo.json", spanOf("{}"));
        EXPECT_TRUE(fs::is_regular_file(first / "geo.json"));
        EXPECT_TRUE(fs::is_directory(second));
        struct stat info {};
        ASSERT_EQ(::stat(first.c_str(), &info), 0);
        // The mask leaves only the permission bits; 0700 gives access to the owner and nobody
        // else.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(a.status(), StoreStatus::Ready);
        EXPECT_EQ(a.kind(), "bag");
        EXPECT_TRUE(a.canAddFiles());
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST(NativeBagProjectFs, ADirectoryThatCannotBeCreatedLeavesAFailedBag) {
    // Being optional lets the bag be constructed while the override is active and used after the
    // variable is restored.
    std::optional<NativeBagProjectFs> bag;
    {
        TemporaryDirectoryOverride override("/proc");  // no directory can be made there
        bag.emplace();
    }
    RecordingSink sink;
    // The error arose in the constructor, before any sink could be attached, so it is delivered
    // here by replay.
    bag->setLogSink(&sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_THAT(sink.lines[0], MatchesRegex("error: failed to create bag storage dir /proc/quarvel-bag-[-0-9]+: .+"));
    EXPECT_EQ(bag->status(), StoreStatus::Failed);
    // Without a directory the addition has no effect, and the revision stays at 0.
    bag->addBytes("a.txt", spanOf("a"));
    EXPECT_THAT(bag->entries(), IsEmpty());
    EXPECT_THAT(bag->listFolder(""), IsEmpty());
    EXPECT_EQ(bag->revision(), 0u);
    const OpenedFile file = bag->open("a.txt");
    // The result is Failed, not NotFound: the bag cannot tell whether the file would exist.
    EXPECT_EQ(file.status, OpenStatus::Failed);
    EXPECT_EQ(file.failedName, "a.txt");
    EXPECT_EQ(file.message, "native bag storage unavailable");
}

TEST(NativeBagProjectFs, NamesThatAreNotOneComponentAreDroppedSilently) {
    NativeBagProjectFs bag;
    RecordingSink sink;
    bag.setLogSink(&sink);
    // The backslash counts as a separator here too. The last name needs its explicit length of 3,
    // or it would end at the NUL and become the valid name "a".
    for (const std::string& name :
         std::vector<std::string>{"sub/a.txt", "sub\\a.txt", ".", "..", "../escape.txt", std::string("a\0b", 3)}) {
        EXPECT_EQ(bag.promptForAdd(name).kind, PromptKind::None) << name;
        bag.addBytes(name, spanOf("x"));
    }
    EXPECT_THAT(bag.entries(), IsEmpty());
    EXPECT_THAT(sink.lines, IsEmpty());
    // Still the starting value, so none of the dropped names counted as a change.
    EXPECT_EQ(bag.revision(), 1u);
    // "../escape.txt", if joined to the directory unchecked, would have been written here.
    EXPECT_FALSE(fs::exists(bag.directory().parent_path() / "escape.txt"));
}

TEST(NativeBagProjectFs, ReplacingUnderAnotherCaseRenamesTheFileOnDisk) {
    NativeBagProjectFs bag;
    bag.addBytes("Readme.TXT", spanOf("first"));
    bag.addBytes("readme.txt", spanOf("2nd"));

    std::vector<std::string> onDisk;
    // Looks at the disk rather than at entries(): on a case-sensitive file system, writing the new
    // spelling alone would leave both files behind.
    for (const auto& entry : fs::directory_iterator(bag.directory())) onDisk.push_back(entry.path().filename());
    EXPECT_THAT(onDisk, ElementsAre("readme.txt"));
    ASSERT_EQ(bag.entries().size(), 1u);
    EXPECT_EQ(bag.entries()[0].name, "readme.txt");
    EXPECT_EQ(bag.entries()[0].size, 3u);
    EXPECT_THAT(bag.notices(), ElementsAre("replaced readme.txt"));
    // Starts at 1, and the addition and the replacement add one each.
    EXPECT_EQ(bag.revision(), 3u);
    EXPECT_EQ(bag.promptForAdd("README.txt").kind, PromptKind::Confirm);
}

TEST(NativeBagProjectFs, AFailedReplaceUnderAnotherCaseKeepsTheOldFile) {
    NativeBagProjectFs bag;
    RecordingSink sink;
    bag.setLogSink(&sink);
    bag.addBytes("Readme.TXT", spanOf("first"));
    // The new name cannot be written: a folder stands there.
    fs::create_directory(bag.directory() / "readme.txt");
    bag.addBytes("readme.txt", spanOf("2nd"));

    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_THAT(sink.lines[0],
                ::testing::StartsWith("error: failed to write " + (bag.directory() / "readme.txt").string()));
    EXPECT_EQ(bag.status(), StoreStatus::Failed);
    // The old file may only go once the new one is written; removing it first would lose the
    // content in this case.
    EXPECT_EQ(textOf(bag.open("Readme.TXT")), "first");
    ASSERT_EQ(bag.entries().size(), 1u);
    EXPECT_EQ(bag.entries()[0].name, "Readme.TXT");
    EXPECT_EQ(bag.entries()[0].size, 5u);
    EXPECT_THAT(bag.notices(), IsEmpty());
    // Starts at 1 plus the first addition; the failed replacement does not count.
    EXPECT_EQ(bag.revision(), 2u);
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(bag.directory())) onDisk.push_back(entry.path().filename());
    // These are the old file and the folder made above. They are compared without order because
    // directory iteration promises none.
    EXPECT_THAT(onDisk, ::testing::UnorderedElementsAre("Readme.TXT", "readme.txt"));
}

TEST(NativeBagProjectFs, ServesFilesThroughItsFolderStore) {
    NativeBagProjectFs bag;
    bag.addBytes("model.json", spanOf("{}"));
    bag.addBytes(".shared.toml", spanOf("x = 2"));
    EXPECT_THAT(describeListing(bag.listFolder("")),
                ElementsAre(".shared.toml .shared.toml file 5", "model.json model.json file 2"));
    // Added after a listing was taken, so the next listing shows whether an addition refreshes
    // what the folder store has cached.
    bag.addBytes("A.toml", spanOf("x = 1"));
    EXPECT_THAT(describeListing(bag.listFolder("")), ElementsAre(".shared.toml .shared.toml file 5",
                                                                 "A.toml A.toml file 5", "model.json model.json file 2"));

    // A file added under a dot name is part of the bag like any other: listed and served.
    EXPECT_EQ(bag.entries().size(), 3u);
    EXPECT_EQ(textOf(bag.open(".shared.toml")), "x = 2");

    // The bag has no folders, so the lookup falls back to the last component, while the result
    // keeps the requested name.
    const OpenedFile nested = bag.open("sub/model.json");
    EXPECT_EQ(nested.status, OpenStatus::Opened);
    EXPECT_EQ(nested.name, "sub/model.json");
    EXPECT_EQ(textOf(nested), "{}");
    const OpenedFile missing = bag.open("sub/none.json");
    EXPECT_EQ(missing.status, OpenStatus::NotFound);
    // A failed lookup reports the shortened name, not "sub/none.json".
    EXPECT_EQ(missing.failedName, "none.json");
}

TEST(NativeBagProjectFs, UnreadableAndUnwritableFilesAreLoggedAndFailTheBag) {
    NativeBagProjectFs bag;
    RecordingSink sink;
    bag.setLogSink(&sink);
    // A path in the bag's own fresh directory is certain not to exist.
    const fs::path missing = bag.directory() / "missing.json";
    bag.addFile(missing);
    // The name of an existing folder cannot be written as a file.
    fs::create_directory(bag.directory() / "taken");
    bag.addBytes("taken", spanOf("x"));
    const fs::path taken = bag.directory() / "taken";
    // The reason is taken from the system's own text for EISDIR instead of being spelled out, as
    // the wording differs between platforms.
    EXPECT_THAT(sink.lines,
                ElementsAre("error: failed to read " + missing.string() + ": failed to open file: " + missing.string(),
                            "error: failed to write " + taken.string() + ": " +
                                std::error_code(EISDIR, std::generic_category()).message()));
    EXPECT_EQ(bag.status(), StoreStatus::Failed);
    EXPECT_THAT(bag.entries(), IsEmpty());
    // Neither the failed read nor the failed write raises the revision.
    EXPECT_EQ(bag.revision(), 1u);
}

}  // namespace
}  // namespace quarvel::viewer::test
