/*
 * Exercises a store that holds added files as shared byte buffers under free-form names. Each test
 * adds content with addBytes or addFile, then checks what open, listFolder, entries, notices and
 * the prompts report about it. Names are matched without regard to case, and a successful addition
 * or replacement raises the revision by one from 0. Log lines reach a RecordingSink, whether it
 * was attached before or after the event.
 */
#include "viewer/bag_project_fs.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::viewer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(BagProjectFs, ReplacingUnderAnotherCaseKeepsOneEntryWithTheNewName) {
    BagProjectFs bag;
    RecordingSink sink;
    bag.setLogSink(&sink);
    bag.addBytes("Readme.TXT", spanOf("a"));
    // Held across the replacement, so the later check can tell a swapped buffer from one
    // overwritten in place.
    const SharedBytes before = bag.open("readme.txt").bytes;
    bag.addBytes("readme.txt", spanOf("bb"));

    ASSERT_EQ(bag.entries().size(), 1u);
    const BagEntry& entry = bag.entries()[0];
    EXPECT_EQ(entry.name, "readme.txt");
    EXPECT_EQ(entry.size, 2u);
    EXPECT_EQ(entry.loadedSize, 2u);
    EXPECT_TRUE(entry.loaded);
    EXPECT_FALSE(entry.failed);
    EXPECT_THAT(bag.notices(), ElementsAre("replaced readme.txt"));
    EXPECT_THAT(sink.lines, ElementsAre("info: replaced readme.txt"));
    // The first addition and the replacement count alike: 0, then 1, then 2.
    EXPECT_EQ(bag.revision(), 2u);

    // The lookup ignores case, but the result carries the name as it was asked for, not as it is
    // stored.
    const OpenedFile opened = bag.open("README.TXT");
    EXPECT_EQ(opened.status, OpenStatus::Opened);
    EXPECT_EQ(opened.name, "README.TXT");
    EXPECT_EQ(textOf(opened), "bb");
    EXPECT_EQ(textOf(before), "a");  // earlier content stays with its holder

    const FilePrompt prompt = bag.promptForAdd("README.txt");
    EXPECT_EQ(prompt.kind, PromptKind::Confirm);
    EXPECT_EQ(prompt.title, "Replace existing file?");
    EXPECT_EQ(prompt.message,
              "A file named \"README.txt\" already exists in this project.\n\nReplace it with the newly added file?");
    EXPECT_EQ(prompt.confirmLabel, "Replace");
    EXPECT_EQ(prompt.cancelLabel, "Cancel");
    EXPECT_EQ(bag.promptForAdd("other.txt").kind, PromptKind::None);
    EXPECT_EQ(bag.status(), StoreStatus::Idle);
}

TEST(BagProjectFs, NamesWithoutAFileNameAreRefusedOrIgnored) {
    BagProjectFs bag;
    // A path ending in a slash has an empty last component, so it gets the same refusal as an
    // empty name.
    for (const auto& prompt : {bag.promptForAdd(""), bag.promptForDroppedPath("/some/folder/")}) {
        EXPECT_EQ(prompt.kind, PromptKind::Refusal);
        EXPECT_EQ(prompt.title, "Cannot add file");
        EXPECT_EQ(prompt.message, "Dropped files must have a filename.");
        EXPECT_EQ(prompt.confirmLabel, "OK");
        EXPECT_EQ(prompt.cancelLabel, "");
    }
    bag.addBytes("", spanOf("x"));
    EXPECT_THAT(bag.entries(), IsEmpty());
    EXPECT_EQ(bag.revision(), 0u);
}

TEST(BagProjectFs, OpenFallsBackToTheLastComponentOnly) {
    BagProjectFs bag;
    bag.addBytes("model.json", spanOf("m"));
    bag.addBytes("sub/other.json", spanOf("o"));

    // No entry has this full name, so the lookup retries with "model.json". The result still
    // carries the full name that was requested.
    const OpenedFile viaFolder = bag.open("sub/model.json");
    EXPECT_EQ(viaFolder.status, OpenStatus::Opened);
    EXPECT_EQ(viaFolder.name, "sub/model.json");
    EXPECT_EQ(textOf(viaFolder), "m");

    // Only the requested name is shortened, not the stored ones, so "other.json" does not find
    // "sub/other.json".
    const OpenedFile missing = bag.open("other.json");
    EXPECT_EQ(missing.status, OpenStatus::NotFound);
    EXPECT_EQ(missing.failedName, "other.json");
    EXPECT_EQ(missing.name, "");
    EXPECT_EQ(missing.bytes, nullptr);
}

TEST(BagProjectFs, RootListingShowsEveryFileInOrderOfFirstAddition) {
    BagProjectFs bag;
    bag.addBytes("b.toml", spanOf("123"));
    bag.addBytes("sub/a.json", spanOf(""));
    bag.addBytes("B.TOML", spanOf("1"));

    // Each line reads name, path, kind, size. B.TOML was added last but keeps the first place,
    // which it takes over from b.toml, with the new size 1.
    EXPECT_THAT(describeListing(bag.listFolder("")), ElementsAre("B.TOML B.TOML file 1", "a.json sub/a.json file 0"));
    EXPECT_EQ(describeListing(bag.listFolder("/")), describeListing(bag.listFolder("")));
    // Stored names do not create folders: "sub" lists nothing although one name starts with it.
    EXPECT_THAT(bag.listFolder("sub"), IsEmpty());

    // An empty file is a file.
    const OpenedFile empty = bag.open("sub/a.json");
    EXPECT_EQ(empty.status, OpenStatus::Opened);
    ASSERT_NE(empty.bytes, nullptr);
    EXPECT_TRUE(empty.bytes->empty());
}

TEST(BagProjectFs, AFailedReadMarksTheBagFailedForGood) {
    quarvel::test::TempDir dir;
    BagProjectFs bag;
    const auto missing = dir / "missing.json";
    bag.addFile(missing);
    EXPECT_EQ(bag.status(), StoreStatus::Failed);
    EXPECT_EQ(bag.revision(), 0u);

    // A later successful read adds the file and raises the revision, but does not clear the failed
    // status.
    writeFile(dir / "geo.json", "{}");
    bag.addFile(dir / "geo.json");
    EXPECT_EQ(bag.status(), StoreStatus::Failed);
    EXPECT_EQ(textOf(bag.open("geo.json")), "{}");
    EXPECT_EQ(bag.revision(), 1u);

    // The sink is attached only after the failure, so this line must come from the holder's
    // buffer.
    RecordingSink sink;
    bag.setLogSink(&sink);
    EXPECT_THAT(sink.lines, ElementsAre("error: failed to read " + missing.string() +
                                        ": failed to open file: " + missing.string()));
}

}  // namespace
}  // namespace quarvel::viewer::test
