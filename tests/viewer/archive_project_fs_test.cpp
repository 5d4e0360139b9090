/*
 * Drives an ArchiveProjectFs through its life: opening an archive, looking names up, editing,
 * prompting, listing and saving. Tests build ZIP bytes with makeZip, hand them to the store as a
 * working set or as a file in a temporary folder, and change them through the store. After a save
 * they mostly read the archive back from disk without the store, so that its own view is not taken
 * as proof. Revision, dirty flag, notices and leftover .qvtmp files show what an operation did or
 * refused to do. Some tests fork; a child ends by _exit or a signal, so it never returns into the
 * test runner.
 */
#include "viewer/archive_project_fs.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarvel::viewer::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The archive bytes die with this function while callers go on reading entries, so the tests count
// on the working set not pointing into them.
ZipWorkingSet setOf(const std::vector<ZipFixtureEntry>& entries) {
    const std::vector<std::byte> archive = makeZip(entries);
    return ZipWorkingSet::fromBytes(archive.data(), archive.size());
}

// Reads the file itself, not the store, and keeps the order readZip gives. An ElementsAre over the
// result such as "a.txt=a", "b.txt=b" therefore checks order as well as content.
std::vector<std::string> savedEntries(const fs::path& path) {
    std::vector<std::string> out;
    const std::string text = readFile(path);
    for (const auto& entry : readZip(bytesOf(text))) out.push_back(entry.name + "=" + entry.content);
    return out;
}

// The save's temporary files left in a folder.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> out;
    // Looks at this folder only, not below it, and in no fixed order, so more than one result
    // needs an unordered comparison.
    for (const auto& entry : fs::directory_iterator(folder)) {
        // extension() starts at the last dot, so "p.zip.12-0.qvtmp" counts although ".zip" comes
        // earlier in the name.
        if (entry.path().extension() == ".qvtmp") out.push_back(entry.path().filename().string());
    }
    return out;
}

// Compares every field without stopping at the first mismatch. A refusal in these tests has no
// cancel label, which is passed as an empty string.
void expectPrompt(const FilePrompt& prompt, PromptKind kind, const std::string& title, const std::string& message,
                  const std::string& confirm, const std::string& cancel) {
    EXPECT_EQ(prompt.kind, kind);
    EXPECT_EQ(prompt.title, title);
    EXPECT_EQ(prompt.message, message);
    EXPECT_EQ(prompt.confirmLabel, confirm);
    EXPECT_EQ(prompt.cancelLabel, cancel);
}

// The constructor does not throw for an unreadable archive: it leaves an object whose calls can
// still be made, each answering with a failure or with nothing.
TEST(ArchiveProjectFs, AnArchiveThatCannotBeOpenedLeavesAFailedStore) {
    quarvel::test::TempDir dir;
    writeFile(dir / "junk.zip", "not a zip archive at all");
    ArchiveProjectFs store(dir / "junk.zip");
    // The reason is built in layers: the store names the archive, and the working set's own
    // message follows.
    const std::string reason =
        "failed to open archive " + (dir / "junk.zip").string() + ": ZipWorkingSet: not a readable ZIP archive";

    EXPECT_EQ(store.status(), StoreStatus::Failed);
    EXPECT_EQ(store.kind(), "archive");
    EXPECT_EQ(store.revision(), 1u);
    const OpenedFile file = store.open("a.txt");
    EXPECT_EQ(file.status, OpenStatus::Failed);
    EXPECT_EQ(file.message, reason);
    EXPECT_THAT(store.listFolder(""), IsEmpty());
    // Adding to a failed store is dropped without a notice; the one notice expected below comes
    // from save().
    store.addBytes("a.txt", spanOf("a"));
    EXPECT_FALSE(store.isDirty());
    EXPECT_TRUE(store.serialize().empty());
    EXPECT_FALSE(store.save());
    EXPECT_THAT(store.notices(), ElementsAre("cannot save: archive is not open"));

    // A sink attached late still receives what was reported before it. The open failure arrives as
    // an error though notices() does not hold it, and the notice arrives as info.
    RecordingSink sink;
    store.setLogSink(&sink);
    EXPECT_THAT(sink.lines, ElementsAre("error: " + reason, "info: cannot save: archive is not open"));
    // A missing archive fails in the same way, but the reason comes from reading the file, not
    // from parsing it.
    EXPECT_EQ(ArchiveProjectFs(dir / "none.zip").open("x").message,
              "failed to open archive " + (dir / "none.zip").string() +
                  ": failed to open file: " + (dir / "none.zip").string());
}

TEST(ArchiveProjectFs, NamesAreNormalisedButNeverClimbOut) {
    ArchiveProjectFs store(setOf({{"a.txt", "a"}, {"sub/b.txt", "b"}}), 1);
    // All four spellings come down to "a.txt": a leading slash means the archive's root, and
    // "sub/.." cancels out.
    for (const char* name : {"a.txt", "./a.txt", "/a.txt", "sub/../a.txt"}) {
        const OpenedFile file = store.open(name);
        EXPECT_EQ(file.status, OpenStatus::Opened) << name;
        // The result carries the name as it was asked for, not the normalised one.
        EXPECT_EQ(file.name, name);
        EXPECT_EQ(textOf(file), "a");
    }
    // "sub/../../a.txt" ends one level above the root and is not clamped back to it. The last two
    // names show that mode 1 neither searches folders nor falls back to the last component.
    for (const char* name : {"../a.txt", "sub/../../a.txt", "b.txt", "sub/a.txt"}) {
        const OpenedFile file = store.open(name);
        EXPECT_EQ(file.status, OpenStatus::NotFound) << name;
        EXPECT_EQ(file.failedName, name);
        // Not finding a file is an ordinary answer, so unlike Failed it brings no message.
        EXPECT_EQ(file.message, "");
    }
    // Lookup mode 0 tries the last component too.
    ArchiveProjectFs loose(setOf({{"a.txt", "a"}}), 0);
    // No entry is called "sub/a.txt", so the lookup goes on to its last component, "a.txt".
    EXPECT_EQ(textOf(loose.open("sub/a.txt")), "a");
    // A name that climbs out is turned down even here, although its last component exists.
    EXPECT_EQ(loose.open("../a.txt").status, OpenStatus::NotFound);
    EXPECT_EQ(loose.lookupMode(), 0);
}

TEST(ArchiveProjectFs, AnEntryThatFailsToDecompressIsFailed) {
    std::vector<std::byte> archive = makeZip({{"bad.txt", std::string(1000, 'b')}});
    // The patch goes into the central directory record, where the uncompressed size stands at
    // offset 24. The content has 1000 bytes and the record now says 999, so the archive still
    // opens and the fault shows only when the entry is read.
    patchLittleEndian(archive, findRecords(archive, 1, 2).front() + 24, 999, 4);  // declared size lies
    ArchiveProjectFs store(ZipWorkingSet::fromBytes(archive.data(), archive.size()), 1);
    const OpenedFile file = store.open("./bad.txt");
    EXPECT_EQ(file.status, OpenStatus::Failed);
    // The message repeats the name as requested, with its "./".
    EXPECT_EQ(file.message, "failed to read archive entry: ./bad.txt");
}

TEST(ArchiveProjectFs, AddingAndReplacingFiles) {
    quarvel::test::TempDir dir;
    writeFile(dir / "geo.json", "{}");
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    RecordingSink sink;
    store.setLogSink(&sink);

    // addBytes takes a single plain file name. Empty names, either kind of slash and the two dot
    // names are ignored: no revision, no dirty flag and, as the notices at the end show, no
    // message.
    for (const std::string& name : std::vector<std::string>{"", "sub/x.txt", "sub\\x.txt", ".", ".."}) {
        store.addBytes(name, spanOf("x"));
    }
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_FALSE(store.isDirty());

    // Prompts only describe what would happen; the revision count below shows that asking changes
    // nothing.
    expectPrompt(store.promptForAdd("a.txt"), PromptKind::Confirm, "Replace existing file?",
                 "A file named \"a.txt\" already exists in this archive.\n\nReplace it?", "Replace", "Cancel");
    // A path ending in a slash has an empty filename(), which leaves no name to store the file
    // under.
    expectPrompt(store.promptForDroppedPath("/x/"), PromptKind::Refusal, "Cannot add file",
                 "Dropped files must have a filename.", "OK", "");
    EXPECT_EQ(store.promptForDroppedPath(dir / "geo.json").kind, PromptKind::None);

    store.addBytes("a.txt", spanOf("new"));
    store.addFile(dir / "geo.json");
    store.addFile(dir / "missing.json");
    // Starting from 1, replacing a.txt and adding geo.json count one each; the file that could not
    // be read counts nothing.
    EXPECT_EQ(store.revision(), 3u);
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(textOf(store.open("a.txt")), "new");
    EXPECT_EQ(textOf(store.open("geo.json")), "{}");
    const std::string unreadable = "failed to read " + (dir / "missing.json").string() +
                                   ": failed to open file: " + (dir / "missing.json").string();
    // Adding a new file is silent. Only the replacement and the failed read leave a notice.
    EXPECT_THAT(store.notices(), ElementsAre("replaced a.txt", unreadable));
    EXPECT_THAT(sink.lines, ElementsAre("info: replaced a.txt", "info: " + unreadable));
}

TEST(ArchiveProjectFs, RemovingAndMovingFiles) {
    ArchiveProjectFs store(setOf({{"a.txt", "a"}, {"b.txt", "b"}}), 1);
    expectPrompt(store.promptForRemove("a.txt"), PromptKind::Confirm, "Remove file?",
                 "Remove \"a.txt\" from this archive?\n\nThis cannot be undone.", "Remove", "Cancel");
    expectPrompt(store.promptForRemove("none.txt"), PromptKind::Refusal, "Cannot remove file",
                 "That file is not part of this archive.", "OK", "");
    expectPrompt(store.promptForMove("", "b.txt"), PromptKind::Refusal, "Cannot move file",
                 "Missing source or destination.", "OK", "");
    // Moving a file onto itself is refused with all texts empty, so there is nothing to show the
    // user.
    expectPrompt(store.promptForMove("a.txt", "a.txt"), PromptKind::Refusal, "", "", "", "");
    expectPrompt(store.promptForMove("none.txt", "c.txt"), PromptKind::Refusal, "Cannot move file",
                 "That file is not part of this archive.", "OK", "");
    expectPrompt(store.promptForMove("a.txt", "b.txt"), PromptKind::Confirm, "Replace existing file?",
                 "A file named \"b.txt\" already exists here.\n\nReplace it with the moved file?", "Replace", "Cancel");
    // The folder "docs" does not exist yet and need not: a free destination inside it requires no
    // question.
    EXPECT_EQ(store.promptForMove("a.txt", "docs/c.txt").kind, PromptKind::None);

    // A destination that would be unpacked outside the archive's folder, or could not be opened again
    // under its own name, is refused.
    for (const char* to :
         {"../c.txt", "/etc/c.txt", "C:/c.txt", "docs\\..\\..\\c.txt", "docs//c.txt", "docs/./c.txt"}) {
        expectPrompt(store.promptForMove("a.txt", to), PromptKind::Refusal, "Cannot move file",
                     "That destination name is not allowed in an archive.", "OK", "");
        // The prompt is only advice, so move() itself must refuse these names too. A file stored
        // as "docs//c.txt" could not be found again, because a lookup would normalise the name to
        // "docs/c.txt".
        store.move("a.txt", to);
    }
    store.remove("none.txt");
    // Six refused moves and the removal of an unknown file leave the revision where it began.
    EXPECT_EQ(store.revision(), 1u);

    store.move("a.txt", "docs/c.txt");
    EXPECT_EQ(store.open("a.txt").status, OpenStatus::NotFound);
    EXPECT_EQ(textOf(store.open("docs/c.txt")), "a");
    store.remove("b.txt");
    EXPECT_EQ(store.open("b.txt").status, OpenStatus::NotFound);
    // One for the move and one for the removal, on top of the initial 1.
    EXPECT_EQ(store.revision(), 3u);
    // No entry stands for "docs" itself; the folder is listed because an entry's name lies below
    // it.
    EXPECT_THAT(describeListing(store.listFolder("")), ElementsAre("docs docs dir 0"));
    EXPECT_THAT(store.notices(), IsEmpty());
}

TEST(ArchiveProjectFs, ListingsAreCachedPerFolderUntilAChange) {
    ArchiveProjectFs store(setOf({{"docs/a.txt", "a"}}), 1);
    const std::span<const FolderEntry> withSlash = store.listFolder("docs/");
    // Equal data pointers show that both spellings get the same cached listing, not two equal
    // ones.
    EXPECT_EQ(withSlash.data(), store.listFolder("docs").data());
    EXPECT_EQ(store.listFolder("").data(), store.listFolder("/").data());
    // Last use of this span: it views the store's cached listing, and the addBytes that follows is
    // a change that ends the caching.
    EXPECT_THAT(describeListing(withSlash), ElementsAre("a.txt docs/a.txt file 1"));

    store.addBytes("top.txt", spanOf("t"));
    EXPECT_THAT(describeListing(store.listFolder("")), ElementsAre("docs docs dir 0", "top.txt top.txt file 1"));
    store.invalidate();
    // invalidate() counts as a change even though no file differs: 1, then 2 for the add, then 3.
    EXPECT_EQ(store.revision(), 3u);
}

TEST(ArchiveProjectFs, SavingWritesTheBoundPathAtomically) {
    quarvel::test::TempDir dir;
    const fs::path original = dir / "project.zip";
    const std::vector<std::byte> archive = makeZip({{"a.txt", "a"}});
    writeFile(original, textOf(archive));

    ArchiveProjectFs store(original);
    EXPECT_TRUE(store.hasBoundPath());
    EXPECT_EQ(store.lookupMode(), 1);
    store.addBytes("b.txt", spanOf("b"));
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.isDirty());
    EXPECT_THAT(savedEntries(original), ElementsAre("a.txt=a", "b.txt=b"));
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());

    // After save-as, save writes the new path and leaves the old one alone.
    const fs::path copy = dir / "copy.zip";
    // A successful save-as also binds the store to the new path, which is why the plain save below
    // goes to the copy.
    ASSERT_TRUE(store.saveAs(copy));
    store.addBytes("c.txt", spanOf("c"));
    ASSERT_TRUE(store.save());
    EXPECT_THAT(savedEntries(original), ElementsAre("a.txt=a", "b.txt=b"));
    EXPECT_THAT(savedEntries(copy), ElementsAre("a.txt=a", "b.txt=b", "c.txt=c"));
    // Only the two adds moved the revision on from 1; the saves left it alone.
    EXPECT_EQ(store.revision(), 3u);
    EXPECT_THAT(store.notices(), IsEmpty());

    // A store made from a working set has no file behind it, so save() has nowhere to write until
    // a save-as succeeds.
    ArchiveProjectFs unbound(ZipWorkingSet::create(), 1);
    EXPECT_FALSE(unbound.hasBoundPath());
    EXPECT_FALSE(unbound.save());
    EXPECT_THAT(unbound.notices(), ElementsAre("cannot save: archive has no bound path (use save as)"));
}

TEST(ArchiveProjectFs, AFailedSaveLeavesTheTargetAndTheChanges) {
    quarvel::test::TempDir dir;
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    store.addBytes("b.txt", spanOf("b"));

    // The target is a folder with content: the rename fails, and the folder is not removed for it.
    const fs::path occupied = dir / "occupied.zip";
    writeFile(occupied / "keep.txt", "keep");
    EXPECT_FALSE(store.saveAs(occupied));
    EXPECT_EQ(readFile(occupied / "keep.txt"), "keep");
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());

    const fs::path nowhere = dir / "missing-folder" / "p.zip";
    EXPECT_FALSE(store.saveAs(nowhere));
    ASSERT_EQ(store.notices().size(), 2u);
    EXPECT_THAT(store.notices()[0], StartsWith("failed to write " + occupied.string() + ": "));
    // Some system reason must follow the prefix, but its wording is left open here.
    EXPECT_GT(store.notices()[0].size(), ("failed to write " + occupied.string() + ": ").size());
    // This save fails earlier than the first one: the temporary file cannot be created in a folder
    // that does not exist. The message therefore names that file, whose name begins with the
    // target's name and a dot.
    EXPECT_THAT(store.notices()[1], StartsWith("failed to write " + nowhere.string() +
                                               ": failed to open file for writing: " + nowhere.string() + "."));
    // The system's reason closes the notice.
    EXPECT_THAT(store.notices()[1], ::testing::EndsWith(".qvtmp: " + std::error_code(ENOENT, std::generic_category()).message()));
    // After failed saves the changes still count as unsaved and neither target has become the
    // bound path, so the caller can try elsewhere.
    EXPECT_TRUE(store.isDirty());
    EXPECT_FALSE(store.hasBoundPath());
}

TEST(ArchiveProjectFs, AnArchiveThatCannotBeWrittenOutIsNotSaved) {
    quarvel::test::TempDir dir;
    std::vector<std::byte> archive = makeZip({{"a.txt", std::string(100, 'a')}, {"b.txt", "b"}});
    // Offset 42 of a central directory record holds the position of the entry's local header. The
    // first record is a.txt's, so the directory stays readable and b.txt intact while a.txt points
    // outside the archive.
    patchLittleEndian(archive, findRecords(archive, 1, 2).front() + 42, 0x7fff0000, 4);  // data far past the end
    ArchiveProjectFs store(ZipWorkingSet::fromBytes(archive.data(), archive.size()), 1);
    store.addBytes("c.txt", spanOf("c"));
    writeFile(dir / "p.zip", "previous");

    EXPECT_EQ(store.open("a.txt").status, OpenStatus::Failed);
    // The failure comes while the archive is being put together, and the file already at the
    // target must keep its bytes.
    EXPECT_FALSE(store.saveAs(dir / "p.zip"));
    EXPECT_THAT(store.notices(),
                ElementsAre("failed to serialize archive: ZipWorkingSet: failed to copy ZIP entry 'a.txt'"));
    EXPECT_EQ(readFile(dir / "p.zip"), "previous");
    EXPECT_TRUE(store.isDirty());

    // The set is unchanged by the failure: without the broken entry it saves.
    store.remove("a.txt");
    ASSERT_TRUE(store.saveAs(dir / "p.zip"));
    EXPECT_THAT(savedEntries(dir / "p.zip"), ElementsAre("b.txt=b", "c.txt=c"));
}

TEST(ArchiveProjectFs, SavingKeepsTheArchivesPermissionsAndTheLinkToIt) {
    quarvel::test::TempDir dir;
    const std::vector<std::byte> archive = makeZip({{"a.txt", "a"}});
    // A private archive stays private, although a new file would be readable by all.
    const fs::path privateArchive = dir / "private.zip";
    writeFile(privateArchive, textOf(archive));
    fs::permissions(privateArchive, fs::perms::owner_read | fs::perms::owner_write);
    ArchiveProjectFs store(privateArchive);
    store.addBytes("b.txt", spanOf("b"));
    // With umask 022 a file newly created with mode 0666 would end up 0644, so the check fails if
    // the save does not carry the old permissions over. The umask belongs to the whole process and
    // is restored before any assertion can leave the test.
    const mode_t umask = ::umask(022);
    const bool saved = store.save();
    ::umask(umask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::status(privateArchive).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(savedEntries(privateArchive), ElementsAre("a.txt=a", "b.txt=b"));

    // An archive opened through a link is saved through it: the link stays, its target is replaced in
    // its own folder.
    writeFile(dir / "real" / "p.zip", textOf(archive));
    fs::create_directory(dir / "links");
    // A relative link is resolved from the folder it lies in, "links", not from the current
    // folder. A save that resolves it otherwise would miss the real archive.
    fs::create_symlink("../real/p.zip", dir / "links" / "p.zip");
    ArchiveProjectFs linked(dir / "links" / "p.zip");
    linked.addBytes("c.txt", spanOf("c"));
    ASSERT_TRUE(linked.save());
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "p.zip"));
    EXPECT_EQ(fs::read_symlink(dir / "links" / "p.zip"), "../real/p.zip");
    EXPECT_THAT(savedEntries(dir / "real" / "p.zip"), ElementsAre("a.txt=a", "c.txt=c"));
    EXPECT_THAT(temporaryFiles(dir / "real"), IsEmpty());
    EXPECT_THAT(temporaryFiles(dir / "links"), IsEmpty());

    // Links that lead round in a circle name no file to replace.
    fs::create_symlink("loop-b.zip", dir / "loop-a.zip");
    fs::create_symlink("loop-a.zip", dir / "loop-b.zip");
    // The chain of links has to be cut off with ELOOP; following it without a limit would never
    // end.
    EXPECT_FALSE(linked.saveAs(dir / "loop-a.zip"));
    EXPECT_THAT(linked.notices(), ElementsAre("failed to write " + (dir / "loop-a.zip").string() + ": " +
                                              std::error_code(ELOOP, std::generic_category()).message()));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a.zip"));
}

TEST(ArchiveProjectFs, SavingNeverWritesThroughALinkAtTheTemporaryName) {
    quarvel::test::TempDir dir;
    writeFile(dir / "victim.txt", "untouched");
    // Opening a file for writing follows symbolic links, so a save that wrote to this name would
    // overwrite victim.txt.
    fs::create_symlink(dir / "victim.txt", dir / "p.zip.qvtmp");
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    ASSERT_TRUE(store.saveAs(dir / "p.zip"));
    EXPECT_EQ(readFile(dir / "victim.txt"), "untouched");
    EXPECT_THAT(savedEntries(dir / "p.zip"), ElementsAre("a.txt=a"));
}

TEST(ArchiveProjectFs, ABareFileNameSavesIntoTheCurrentFolder) {
    quarvel::test::TempDir dir;
    const fs::path previous = fs::current_path();
    // A bare name has an empty parent path, so the temporary file has to go to the current folder.
    // That folder is shared by the whole process, so it is put back before the checks.
    fs::current_path(dir.path());
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    const bool saved = store.saveAs("bare.zip");
    fs::current_path(previous);
    EXPECT_TRUE(saved);
    EXPECT_THAT(savedEntries(dir / "bare.zip"), ElementsAre("a.txt=a"));
}


TEST(ArchiveProjectFs, ASaveOverAnArchiveChangedSinceItWasOpenedIsRefused) {
    quarvel::test::TempDir dir;
    const fs::path path = dir / "p.zip";
    writeFile(path, textOf(makeZip({{"a.txt", "a"}})));
    const std::string refusal =
        "cannot save: " + path.string() + " was changed on disk since this store opened or last saved it (reopen it to save over it)";

    // Two stores on one archive: the second saves first, and the first may not undo that.
    ArchiveProjectFs first(path);
    ArchiveProjectFs second(path);
    second.addBytes("b.txt", spanOf("b"));
    ASSERT_TRUE(second.save());
    first.addBytes("c.txt", spanOf("c"));
    EXPECT_FALSE(first.save());
    // Naming the already bound path in a save-as is checked just like a plain save.
    EXPECT_FALSE(first.saveAs(path));
    EXPECT_THAT(first.notices(), ElementsAre(refusal, refusal));
    EXPECT_TRUE(first.isDirty());
    EXPECT_THAT(savedEntries(path), ElementsAre("a.txt=a", "b.txt=b"));
    // The store that saved last may save again; opened anew, the first one may too.
    second.addBytes("d.txt", spanOf("d"));
    ASSERT_TRUE(second.save());
    ArchiveProjectFs reopened(path);
    reopened.addBytes("c.txt", spanOf("c"));
    ASSERT_TRUE(reopened.save());
    // The reopened store started from the second one's last save, so c.txt comes after d.txt.
    EXPECT_THAT(savedEntries(path), ElementsAre("a.txt=a", "b.txt=b", "d.txt=d", "c.txt=c"));

    // Written over in place by another program.
    writeFile(path, textOf(makeZip({{"x.txt", "other program"}})));
    // This store made the last save itself, yet it must notice that the file has been rewritten
    // since.
    reopened.addBytes("e.txt", spanOf("e"));
    EXPECT_FALSE(reopened.save());
    EXPECT_THAT(savedEntries(path), ElementsAre("x.txt=other program"));

    // Removed since: saving makes it again, and nothing is lost by that.
    ArchiveProjectFs third(path);
    fs::remove(path);
    // Nothing was edited in this store: save() writes the archive even when there are no changes.
    ASSERT_TRUE(third.save());
    EXPECT_THAT(savedEntries(path), ElementsAre("x.txt=other program"));

    // Any other target is replaced as asked, and is guarded from then on.
    const fs::path other = dir / "other.zip";
    writeFile(other, "whatever was there");
    // The store never opened or saved this file, so there is no earlier state to compare with and
    // its content is replaced. The save binds the path, and the next change to it is refused.
    ASSERT_TRUE(third.saveAs(other));
    writeFile(other, "changed again");
    EXPECT_FALSE(third.save());
    EXPECT_EQ(readFile(other), "changed again");
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
}

// Processes save one archive at once, each adding its own entries: a save refused because another
// landed first opens the archive again and adds its entry anew. Every save that reports success must
// still be in the archive at the end: none silently undid another.
TEST(ArchiveProjectFs, ProcessesSavingOneArchiveAtOnceLoseNoSave) {
    quarvel::test::TempDir dir;
    const fs::path target = dir / "shared.zip";
    const std::string payload(1 << 20, 'p');  // a save long enough for them to overlap
    {
        ArchiveProjectFs start(ZipWorkingSet::create(), 1);
        start.addBytes("payload.bin", spanOf(payload));
        ASSERT_TRUE(start.saveAs(target));
    }
    constexpr int kProcesses = 4;
    constexpr int kSaves = 8;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The child starts with a copy of the whole test process. It has to leave through _exit,
        // or it would run the TempDir destructor and the remaining tests as well.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Process 2's save 5 writes "2-5.txt", so no two processes use the same name and a
            // missing entry can only mean a lost save.
            const auto entry = [p](int i) { return std::to_string(p) + "-" + std::to_string(i) + ".txt"; };
            auto store = std::make_unique<ArchiveProjectFs>(target);
            int refusals = 0;
            // The counter moves on only after a successful save; a refused one repeats the same
            // entry on a freshly opened store.
            for (int i = 0; i < kSaves;) {
                store->addBytes(entry(i), spanOf("x"));
                if (store->save()) {
                    ++i;
                    continue;
                }
                // Refusals are summed over all of the child's saves. The limit turns endless
                // refusal into exit code 3 instead of a test that hangs.
                if (++refusals > 10'000) ::_exit(3);
                store = std::make_unique<ArchiveProjectFs>(target);  // with the saves that landed first
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A failed expectation inside a child would not reach this process, so the exit status is
        // the only report it gives.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ArchiveProjectFs reopened(target);
    ASSERT_EQ(reopened.status(), StoreStatus::Ready);
    EXPECT_EQ(textOf(reopened.open("payload.bin")), payload);
    // All 4 * 8 = 32 entries must be there, since a child exits with 0 only after its eight saves
    // succeeded.
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kSaves; ++i) {
            const std::string name = std::to_string(p) + "-" + std::to_string(i) + ".txt";
            EXPECT_EQ(reopened.open(name).status, OpenStatus::Opened) << name;
        }
    }
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
}

// Temporary files of saves killed mid-write are removed by the next save of that archive: those named
// as its saves name them, whose process is gone and which no one holds. Anything else stays.
TEST(ArchiveProjectFs, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
    quarvel::test::TempDir dir;
    const pid_t ended = ::fork();  // a process number no process has now
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The number counts as gone only after waitpid: an ended child that has not been reaped still
    // occupies it.
    const std::string gone = std::to_string(ended);
    const std::string running = std::to_string(::getpid());
    // A save's temporary file is named after the target, the process number and a counter; 0 and
    // 17 show that any counter value is cleaned up.
    for (const std::string& name : {"p.zip." + gone + "-0.qvtmp", "p.zip." + gone + "-17.qvtmp"}) {
        writeFile(dir / name, "left by a killed save");
    }
    // Each name misses one condition for removal. The order matters, because the second one is
    // opened and locked below by its index.
    const std::vector<std::string> kept{
        "p.zip." + running + "-0.qvtmp",  // its process runs
        "p.zip." + gone + "-3.qvtmp",     // held, below
        "q.zip." + gone + "-0.qvtmp",     // another archive's
        "p.zip.qvtmp",
        "p.zip." + gone + ".qvtmp",
        "p.zip." + gone + "-x.qvtmp",
    };
    for (const std::string& name : kept) writeFile(dir / name, "not a leftover of this archive's saves");
    const int held = ::open((dir / kept[1]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file, not to the process, so it also holds against the
    // store opening the same file from within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    // The result is kept until the lock's descriptor is closed, so a failed assertion does not
    // leave it open.
    const bool saved = store.saveAs(dir / "p.zip");
    ::close(held);
    ASSERT_TRUE(saved);
    EXPECT_THAT(temporaryFiles(dir.path()), ::testing::UnorderedElementsAreArray(kept));
    EXPECT_THAT(savedEntries(dir / "p.zip"), ElementsAre("a.txt=a"));
}

TEST(ArchiveProjectFs, NoTemporaryFileOfAKilledSaveOutlivesTheNextSave) {
    quarvel::test::TempDir dir;
    const fs::path target = dir / "p.zip";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Content that does not compress, so that each save writes for a while.
        std::string noise(16 << 20, '\0');
        // A xorshift generator: the start value must not be zero, since zero would stay zero, and
        // being fixed it gives the same 16 MiB on every run.
        std::uint64_t state = 88172645463325252ULL;
        for (char& c : noise) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        ArchiveProjectFs store(ZipWorkingSet::create(), 1);
        store.addBytes("noise.bin", spanOf(noise));
        // The child saves over and over until it is killed; it has no other way out.
        for (;;) store.saveAs(target);
    }
    // Killed while its temporary file is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for a save to be under way. The deadline makes the test fail rather than hang if no
    // temporary file ever shows up.
    while (temporaryFiles(dir.path()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Without a leftover at this point the last check would prove nothing.
    EXPECT_THAT(temporaryFiles(dir.path()), ::testing::Not(IsEmpty()));

    // The child has been reaped, so its process number is free and any lock it held is released:
    // both conditions for removing its file are met.
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    ASSERT_TRUE(store.saveAs(target));
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
}

TEST(ArchiveProjectFs, ASaveNamesWhatOfTheOpenedArchiveItLeavesOut) {
    quarvel::test::TempDir dir;
    // Works on a copy, because the save rewrites the archive and the test data must stay as it is.
    writeFile(dir / "prefixed.zip", readFile(fs::path(QUARVEL_TEST_DATA_DIR) / "zip" / "prefixed.zip"));
    ArchiveProjectFs store(dir / "prefixed.zip");
    ASSERT_TRUE(store.save());
    const std::string saved = "saved " + (dir / "prefixed.zip").string() + " without ";
    // Leaving something out does not make the save fail: it succeeds and gives one notice for each
    // kind of loss.
    EXPECT_THAT(store.notices(),
                ElementsAre(saved + "1 directory entry (dir/)", saved + "1000 bytes before the first entry"));
    EXPECT_THAT(savedEntries(dir / "prefixed.zip"), ElementsAre("config.toml=x = 1\n", ::testing::StartsWith("geo/scene.json="),
                                                                "notes.txt=hello notes"));
}

TEST(ArchiveProjectFs, AnArchiveWithTheLongestFileNameSaves) {
    quarvel::test::TempDir dir;
    // A temporary name made by adding a suffix to this one would exceed the limit, so the save has
    // to form a shorter one.
    const fs::path target = dir / (std::string(251, 'a') + ".zip");  // 255 bytes, the most a name may have
    ArchiveProjectFs store(setOf({{"a.txt", "a"}}), 1);
    ASSERT_TRUE(store.saveAs(target)) << store.notices().back();
    // The second save goes over a file that already exists and so also passes the check for
    // changes on disk.
    ASSERT_TRUE(store.save());
    EXPECT_THAT(savedEntries(target), ElementsAre("a.txt=a"));
    EXPECT_THAT(temporaryFiles(dir.path()), IsEmpty());
}

TEST(ArchiveProjectFs, ContentAnEntryCannotHoldIsNotAdded) {
    ArchiveProjectFs store(ZipWorkingSet::create(), 1);
    // Pages that are never touched: the store must refuse the content by its size alone.
    const std::size_t size = ZipWorkingSet::kMaxEntrySize + 1;
    void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    store.addBytes("huge.bin", std::span(static_cast<const std::byte*>(pages), size));
    ::munmap(pages, size);
    // The limit is 2^31 - 1 bytes, and the content is one byte more.
    EXPECT_THAT(store.notices(), ElementsAre("cannot add huge.bin: 2147483648 bytes; at most 2147483647"));
    EXPECT_FALSE(store.isDirty());
}

}  // namespace
}  // namespace quarvel::viewer::test
