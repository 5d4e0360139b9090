/*
 * Exercises a store that serves an existing folder on disk read-only. Names are resolved relative
 * to the folder, and whatever would end outside it is reported as NotFound, whether the way out is
 * "..", an absolute path or a symbolic link. Folder listings are cached until invalidate, which
 * also clears the notices and raises the revision from its starting value of 1. Additions are
 * turned down with advice to write to the folder and rescan. Most tests build a Sandbox first and
 * mount its project folder, so the file beside that folder shows any read that escapes.
 */
#include "viewer/filesystem_project_fs.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarvel::viewer::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A project folder inside a sandbox folder that also holds a file outside the project.
struct Sandbox {
    Sandbox() {
        // The content lengths matter: the listings below expect them as sizes, such as 2 for a.txt
        // and 5 for guide.md.
        writeFile(project / "a.txt", "aa");
        writeFile(project / "B.txt", "B");
        writeFile(project / "x.txt", "x");
        writeFile(project / "docs" / "guide.md", "guide");
        writeFile(project / ".git" / "config", "git");
        writeFile(project / ".env", "secret");
        writeFile(outside, "outside");
    }
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from it.
    quarvel::test::TempDir dir;
    fs::path project = dir / "project";
    fs::path outside = dir / "outside.txt";
};

TEST(FilesystemProjectFs, ListsFoldersInByteOrderWithRelativePaths) {
    Sandbox box;
    FilesystemProjectFs store(box.project);
    // The store resolves its root, so the expected path must be resolved too; a temporary
    // directory may itself lie behind a link.
    EXPECT_EQ(store.root(), fs::canonical(box.project));
    // Byte order puts "B" (0x42) before "a" (0x61), and folders are mixed in with files instead of
    // grouped. The dot names are left out because hiding is the default.
    EXPECT_THAT(describeListing(store.listFolder("")),
                ElementsAre("B.txt B.txt file 1", "a.txt a.txt file 2", "docs docs dir 0", "x.txt x.txt file 1"));
    EXPECT_EQ(describeListing(store.listFolder("/")), describeListing(store.listFolder("")));
    EXPECT_THAT(describeListing(store.listFolder("docs")), ElementsAre("guide.md docs/guide.md file 5"));
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_EQ(store.status(), StoreStatus::Ready);
    EXPECT_EQ(store.kind(), "filesystem");
    EXPECT_FALSE(store.canAddFiles());
    EXPECT_THAT(store.entries(), IsEmpty());
}

TEST(FilesystemProjectFs, DotNamesAreHiddenOnlyWhenAsked) {
    Sandbox box;
    FilesystemProjectFs hiding(box.project);
    FilesystemProjectFs showing(box.project, false);
    // The third name reaches .env by way of "..", so the dot rule has to look at the name after it
    // is resolved.
    for (const char* name : {".git/config", ".env", "docs/../.env"}) {
        EXPECT_EQ(hiding.open(name).status, OpenStatus::NotFound) << name;
        EXPECT_EQ(showing.open(name).status, OpenStatus::Opened) << name;
    }
    // A lone "." component only means the current folder and does not count as a hidden name.
    EXPECT_EQ(textOf(hiding.open("./docs/./guide.md")), "guide");
    // "." (0x2E) sorts before the letters, and ".env" before ".git", so .env leads once dot names
    // are shown.
    EXPECT_EQ(describeListing(showing.listFolder("")).front(), ".env .env file 6");
    EXPECT_EQ(describeListing(hiding.listFolder("")).front(), "B.txt B.txt file 1");
}

TEST(FilesystemProjectFs, NamesOutsideTheFolderAreNotFound) {
    Sandbox box;
    FilesystemProjectFs store(box.project);
    // Covers climbing out, an absolute path, a folder, an absent file and an embedded NUL. The
    // last string needs its explicit length of 24: without it construction would stop at the NUL
    // and give "a.txt", which exists and would open.
    for (const std::string& name :
         std::vector<std::string>{"../outside.txt", "a/../../outside.txt", box.outside.string(), "docs", "missing.txt",
                                  std::string("a.txt\0/../../outside.txt", 24)}) {
        const OpenedFile file = store.open(name);
        EXPECT_EQ(file.status, OpenStatus::NotFound) << name;
        EXPECT_EQ(file.failedName, name);
    }
    // There is no folder "a", yet this opens: "a/.." cancels out in the name itself, leaving
    // x.txt. In the list above, "a/../../outside.txt" has one ".." more and so leaves the folder.
    const OpenedFile inside = store.open("a/../x.txt");
    EXPECT_EQ(inside.status, OpenStatus::Opened);
    EXPECT_EQ(inside.name, "a/../x.txt");
    EXPECT_EQ(textOf(inside), "x");
    EXPECT_THAT(store.listFolder("../"), IsEmpty());
}

TEST(FilesystemProjectFs, SymbolicLinksLeadingOutsideAreNeitherListedNorServed) {
    Sandbox box;
    // Points to the parent of the project, so a path through "up" can leave the project and also
    // come back into it.
    fs::create_directory_symlink(box.dir.path(), box.project / "up");
    fs::create_symlink(box.outside, box.project / "leak.txt");
    fs::create_symlink(box.project / "x.txt", box.project / "alias.txt");
    FilesystemProjectFs store(box.project);

    EXPECT_EQ(store.open("leak.txt").status, OpenStatus::NotFound);
    EXPECT_EQ(store.open("up/outside.txt").status, OpenStatus::NotFound);
    EXPECT_THAT(store.listFolder("up"), IsEmpty());
    EXPECT_EQ(textOf(store.open("alias.txt")), "x");
    // Links are followed as the system would, through ".." and other links, but only to end inside.
    fs::create_symlink("../x.txt", box.project / "docs" / "back.txt");
    // From docs this goes to the project, through "up" to the sandbox, back down to docs/back.txt,
    // and from there to x.txt. It passes outside on the way but ends inside, so it is served.
    fs::create_symlink("../up/project/docs/back.txt", box.project / "docs" / "round.txt");
    // A link to itself must end as NotFound; following it without a bound would never finish.
    fs::create_symlink("loop.txt", box.project / "loop.txt");
    EXPECT_EQ(textOf(store.open("docs/back.txt")), "x");
    EXPECT_EQ(textOf(store.open("docs/round.txt")), "x");
    EXPECT_EQ(store.open("loop.txt").status, OpenStatus::NotFound);
    // alias.txt is listed as a file with the size of its target, 1. The links "up", leak.txt and
    // loop.txt are absent, so the listing agrees with what open serves.
    EXPECT_THAT(describeListing(store.listFolder("")),
                ElementsAre("B.txt B.txt file 1", "a.txt a.txt file 2", "alias.txt alias.txt file 1", "docs docs dir 0",
                            "x.txt x.txt file 1"));
}

// A link swapped between looking at a path and opening it must not lead the read outside the folder.
TEST(FilesystemProjectFs, ALinkSwappedWhileOpeningNeverLeadsOutside) {
    Sandbox box;
    fs::create_symlink("x.txt", box.project / "inside.lnk");
    fs::create_symlink(box.outside, box.project / "outside.lnk");
    fs::create_symlink("x.txt", box.project / "swap.txt");
    FilesystemProjectFs store(box.project);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Each rename replaces the link atomically: swap.txt always exists, pointing in or out.
        for (bool out = true; !done; out = !out) {
            // The two .lnk files are kept as templates. A copy gets a temporary name and is
            // renamed over swap.txt, which frees that name again; copying onto an existing name
            // would throw.
            const fs::path from = box.project / (out ? "outside.tmp" : "inside.tmp");
            fs::copy_symlink(box.project / (out ? "outside.lnk" : "inside.lnk"), from);
            fs::rename(from, box.project / "swap.txt");
        }
    });
    int inside = 0;
    int leaked = 0;
    for (int i = 0; i < 3000; ++i) {
        const OpenedFile file = store.open("swap.txt");
        // Refusal is a correct answer while the link points outside, so only successful opens are
        // counted.
        if (file.status != OpenStatus::Opened) continue;
        (textOf(file) == "x" ? inside : leaked) += 1;
    }
    // Must be set before the join, since the swapper loops until it sees the flag.
    done = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    // Guards against an empty success: if every open were refused, the leak count would be 0 as
    // well.
    EXPECT_GT(inside, 0);
}

TEST(FilesystemProjectFs, UnreadableFileIsFailedWithTheReadersText) {
    // Write-only even for the superuser.
    const fs::path folder = "/proc/sys/vm";
    // Querying the file type needs no read permission, so the check works on a file that cannot be
    // opened for reading.
    if (!fs::is_regular_file(folder / "compact_memory")) GTEST_SKIP() << "no write-only file here";
    FilesystemProjectFs store(folder);
    const OpenedFile file = store.open("compact_memory");
    // The file exists, so the result is Failed rather than NotFound. The message gives the full
    // path, while failedName keeps the name as requested.
    EXPECT_EQ(file.status, OpenStatus::Failed);
    EXPECT_EQ(file.failedName, "compact_memory");
    EXPECT_EQ(file.message, "failed to open file: /proc/sys/vm/compact_memory");
}

TEST(FilesystemProjectFs, ListingsAreCachedUntilInvalidate) {
    Sandbox box;
    FilesystemProjectFs store(box.project);
    // Asks for the folder before it exists, to show below that an empty answer for an absent
    // folder is not remembered.
    EXPECT_THAT(store.listFolder("new"), IsEmpty());
    const auto before = describeListing(store.listFolder("docs"));
    writeFile(box.project / "docs" / "added.md", "+");
    writeFile(box.project / "new" / "n.txt", "n");

    // added.md is already on disk, but the listing cached by the earlier call is still returned.
    EXPECT_EQ(describeListing(store.listFolder("docs")), before);
    // The folder was missing when first asked for, so it was not cached.
    EXPECT_THAT(describeListing(store.listFolder("new")), ElementsAre("n.txt new/n.txt file 1"));
    // Drops the cached listings, so the next call reads the folder again, and raises the revision
    // from 1 to 2.
    store.invalidate();
    EXPECT_THAT(describeListing(store.listFolder("docs")),
                ElementsAre("added.md docs/added.md file 1", "guide.md docs/guide.md file 5"));
    EXPECT_EQ(store.revision(), 2u);
}

TEST(FilesystemProjectFs, AdditionsAreRefusedWithRescanAdvice) {
    Sandbox box;
    FilesystemProjectFs store(box.project);
    RecordingSink sink;
    store.setLogSink(&sink);
    // Called twice on purpose: equal notices are kept separately, not merged.
    store.addFile(box.outside);
    store.addFile(box.outside);
    store.addBytes("n.txt", spanOf("n"));
    const std::string dropLine =
        "this project is filesystem-mounted; drop new files into the folder on disk and click Rescan";
    const std::string bytesLine =
        "this project is filesystem-mounted; addBytes ignored -- write to disk and click Rescan";
    EXPECT_THAT(store.notices(), ElementsAre(dropLine, dropLine, bytesLine));
    EXPECT_THAT(sink.lines, ElementsAre("info: " + dropLine, "info: " + dropLine, "info: " + bytesLine));
    EXPECT_FALSE(fs::exists(box.project / "n.txt"));
    // A rescan starts with an empty notice list, since the advice given before it has been
    // followed or is outdated.
    store.invalidate();
    EXPECT_THAT(store.notices(), IsEmpty());

    // Only the last component of the dropped path is quoted in the message.
    const FilePrompt prompt = store.promptForDroppedPath("/elsewhere/geo.json");
    EXPECT_EQ(prompt.kind, PromptKind::Refusal);
    EXPECT_EQ(prompt.title, "Cannot add file to filesystem project");
    EXPECT_EQ(prompt.message,
              "This project is mounted from a folder on disk.\n\nAdd \"geo.json\" to the mounted folder, then click "
              "Rescan.");
    EXPECT_EQ(prompt.confirmLabel, "OK");
    EXPECT_EQ(prompt.cancelLabel, "");
    // An empty name gets the same refusal with nothing between the quotes, not a separate message
    // about absent names.
    EXPECT_NE(store.promptForAdd("").message.find("\"\""), std::string::npos);
}


// Sparse files claim any size at no cost: a file past what a store holds is refused by its size alone,
// with nothing read or allocated for it (a 64 GiB one would otherwise end in an exception out of a
// store that never throws, and a 3 GiB one be read whole).
TEST(FilesystemProjectFs, FilesLargerThanAStoreHoldsAreFailedWithoutBeingRead) {
    Sandbox box;
    FilesystemProjectFs store(box.project);
    // The last size is one byte above the limit, the smallest that must be refused; 3 GiB and 64
    // GiB lie well beyond it.
    for (const std::uint64_t size : {std::uint64_t{64} << 30, std::uint64_t{3} << 30, kMaxProjectFileBytes + 1}) {
        SCOPED_TRACE(size);
        const fs::path path = box.project / "huge.bin";
        // resize_file needs an existing file. Writing it empty also drops the size set in the
        // previous round.
        writeFile(path, "");
        fs::resize_file(path, size);
        const OpenedFile file = store.open("huge.bin");
        EXPECT_EQ(file.status, OpenStatus::Failed);
        EXPECT_EQ(file.message, "file too large: " + path.string() + " (" + std::to_string(size) +
                                    " bytes; at most 2147483647)");
        EXPECT_EQ(file.bytes, nullptr);
    }
}

}  // namespace
}  // namespace quarvel::viewer::test
