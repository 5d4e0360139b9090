/*
 * Exercises packing a project into a zip archive. A mounted folder contributes only the
 * configuration, the files it includes directly or indirectly, and the geometry, while a store
 * that accepts additions is copied whole. With both names given, a manifest is written as well.
 * Files that cannot be found or may not be packed are appended to the caller's list, if there is
 * one. Packing throws when the manifest would displace a file that the project needs.
 */
#include "viewer/project_packer.hpp"
#include "viewer/archive_project_fs.hpp"
#include "viewer/bag_project_fs.hpp"
#include "viewer/filesystem_project_fs.hpp"
#include "viewer/native_bag_project_fs.hpp"
#include "viewer/project_manifest.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::viewer::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Names and contents of the saved archive, the manifest reduced to the two names it holds.
std::vector<std::string> packedEntries(const ZipWorkingSet& set) {
    std::vector<std::string> out;
    // Serialises the set and reads it back, so the tests see what a saved archive holds and not
    // just the state in memory.
    for (const auto& entry : readZip(set.serialize())) {
        // An entry under the manifest's name that does not parse as a manifest is shown with its
        // plain content, which lets the tests tell the two apart.
        const auto manifest =
            entry.name == kManifestEntryName ? ProjectManifest::fromToml(entry.content) : std::nullopt;
        out.push_back(manifest ? "manifest: " + manifest->config + " " + manifest->geometry
                               : entry.name + "=" + entry.content);
    }
    return out;
}

struct Folder {
    quarvel::test::TempDir dir;
    void add(const std::string& name, const std::string& text) { writeFile(dir / name, text); }
};

TEST(ProjectPacker, AMountedFolderGivesTheConfigurationClosureAndTheGeometry) {
    Folder folder;
    folder.add("main.toml", "include = 'parts/a.toml'\n");
    // Includes are resolved from the including file's folder: 'b.toml' becomes parts/b.toml,
    // 'parts/../b.toml' reduces to the same file and is packed once, and '../../secret.toml'
    // becomes ../secret.toml, outside the project. The number 42 is not a name and is passed over.
    folder.add("parts/a.toml", "include = ['b.toml', 42, '../../secret.toml', 'parts/../b.toml']\n");
    folder.add("parts/b.toml", "hoist_orphans = true\n");
    folder.add("geo.json", "{}");
    folder.add("unrelated.txt", "not packed");
    FilesystemProjectFs store(folder.dir.path());
    std::vector<std::string> missing;
    const ZipWorkingSet set = packProjectArchive(store, "main.toml", "geo.json", &missing);
    EXPECT_THAT(
        packedEntries(set),
        UnorderedElementsAre("main.toml=include = 'parts/a.toml'\n",
                             "parts/a.toml=include = ['b.toml', 42, '../../secret.toml', 'parts/../b.toml']\n",
                             "parts/b.toml=hoist_orphans = true\n", "geo.json={}", "manifest: main.toml geo.json"));
    // The include that climbs out of the folder is never read.
    EXPECT_THAT(missing, ElementsAre("../secret.toml"));
}

TEST(ProjectPacker, ClosuresFollowTheNameEndingAndCopyEachFileOnce) {
    Folder folder;
    // The two files include each other, so following includes only ends if files already taken are
    // not visited again.
    folder.add("A.TOML", "include = 'b.toml'\n");
    folder.add("b.toml", "include = 'A.TOML'\n");
    folder.add("main.Lua", "include('lib/rules.lua')\nlocal p = use('palette.lua')\ninclude('gone.lua')\n");
    folder.add("lib/rules.lua", "rule{}\n");
    folder.add("palette.lua", "return {}\n");
    folder.add("geo.json", "{}");
    FilesystemProjectFs store(folder.dir.path());

    std::vector<std::string> missing;
    // The same file serves as configuration and geometry: it is packed once, and the manifest
    // names it twice. The upper-case ending is still read as TOML.
    EXPECT_THAT(
        packedEntries(packProjectArchive(store, "A.TOML", "A.TOML", &missing)),
        UnorderedElementsAre("A.TOML=include = 'b.toml'\n", "b.toml=include = 'A.TOML'\n", "manifest: A.TOML A.TOML"));
    EXPECT_THAT(missing, IsEmpty());

    // The ending ".Lua" selects the Lua rules, under which both include and use are followed. The
    // list was still empty after the first packing, so it can be used again.
    EXPECT_THAT(packedEntries(packProjectArchive(store, "main.Lua", "geo.json", &missing)),
                UnorderedElementsAre("main.Lua=include('lib/rules.lua')\nlocal p = use('palette.lua')\n"
                                     "include('gone.lua')\n",
                                     "lib/rules.lua=rule{}\n", "palette.lua=return {}\n", "geo.json={}",
                                     "manifest: main.Lua geo.json"));
    EXPECT_THAT(missing, ElementsAre("gone.lua"));
}

TEST(ProjectPacker, AStoreThatTakesFilesIsCopiedWhole) {
    BagProjectFs bag;
    bag.addBytes("main.toml", spanOf("x = 1"));
    bag.addBytes("notes.txt", spanOf("n"));
    const std::string earlier = ProjectManifest::toToml({"old.toml", "old.json"});
    bag.addBytes("quarvel.toml", spanOf(earlier));
    // With an empty configuration name no new manifest is written, so the one stored in the bag is
    // packed unchanged.
    EXPECT_THAT(packedEntries(packProjectArchive(bag, "", "geo.json", nullptr)),
                UnorderedElementsAre("main.toml=x = 1", "notes.txt=n", "manifest: old.toml old.json"));

    // The names only go into the manifest (which replaces the earlier manifest): the geometry
    // is not looked up, and a caller's list is appended to, never cleared.
    std::vector<std::string> missing{"earlier"};
    EXPECT_THAT(packedEntries(packProjectArchive(bag, "main.toml", "geo.json", &missing)),
                UnorderedElementsAre("main.toml=x = 1", "notes.txt=n", "manifest: main.toml geo.json"));
    EXPECT_THAT(missing, ElementsAre("earlier"));
}

TEST(ProjectPacker, MissingFilesAreListedOrSkippedSilently) {
    Folder folder;
    folder.add("main.toml", "include = 'none.toml'\n");
    FilesystemProjectFs store(folder.dir.path());
    std::vector<std::string> missing;
    // The archive is still made when files are absent, and the manifest names geo.json all the
    // same. Absent includes are reported before the geometry.
    EXPECT_THAT(packedEntries(packProjectArchive(store, "main.toml", "geo.json", &missing)),
                UnorderedElementsAre("main.toml=include = 'none.toml'\n", "manifest: main.toml geo.json"));
    EXPECT_THAT(missing, ElementsAre("none.toml", "geo.json"));
    // Without a list the result is the same archive and nothing is reported.
    EXPECT_THAT(packedEntries(packProjectArchive(store, "main.toml", "geo.json", nullptr)),
                UnorderedElementsAre("main.toml=include = 'none.toml'\n", "manifest: main.toml geo.json"));
}

TEST(ProjectPacker, NamesThatWouldUnpackOutsideTheFolderAreNotPacked) {
    // The bag takes any name and finds files by their last component.
    BagProjectFs bag;
    // The first name climbs out with "..", the second starts with a drive. An unpacker would place
    // either outside the target folder.
    bag.addBytes("../../evil.sh", spanOf("x"));
    bag.addBytes("C:/evil.bat", spanOf("x"));
    bag.addBytes("ok.txt", spanOf("ok"));
    std::vector<std::string> missing;
    // Both names are empty, so no manifest is expected beside the one acceptable file.
    EXPECT_THAT(packedEntries(packProjectArchive(bag, "", "", &missing)), ElementsAre("ok.txt=ok"));
    EXPECT_THAT(missing, UnorderedElementsAre("../../evil.sh", "C:/evil.bat"));
}

TEST(ProjectPacker, EveryArchiveEntryThatIsNotPackedIsReported) {
    // docs/./c.txt and docs/c.txt hold different text on purpose, so that content taken from the
    // wrong entry would show up.
    const auto archive = archiveWithAliases(
        {{"shared.bin", std::string(1000, 's')}, {"/abs.txt", "a"}, {"a//b.txt", "b"}, {"ok/../../climb.txt", "c"},
         {"docs/./c.txt", "another c"}, {"docs/c.txt", "c"}, {"top.txt", "t"}},
        1);
    ArchiveProjectFs store(ZipWorkingSet::fromBytes(archive.data(), archive.size()), 1);
    // No folder leads to the names with empty, "." or ".." components, yet the walk meets them (and
    // docs/./c.txt must not be packed with the content of docs/c.txt); the entries that share one
    // compressed stream are not read. None of them is packed, and each is reported.
    std::vector<std::string> missing;
    // Only names made of plain components are packed, each with its own content.
    EXPECT_THAT(packedEntries(packProjectArchive(store, "", "", &missing)),
                UnorderedElementsAre("docs/c.txt=c", "top.txt=t"));
    EXPECT_THAT(missing,
                UnorderedElementsAre("shared.bin", "Ahared.bin", "/abs.txt", "a//b.txt", "ok/../../climb.txt",
                                     "docs/./c.txt"));
}


// The manifest has a fixed name; it never takes the place of a file the project needs.
TEST(ProjectPacker, AProjectFileNamedLikeTheManifestIsKeptOrThePackingRefused) {
    Folder folder;
    // Here the manifest's name belongs to a real configuration file, which writing a manifest
    // would overwrite.
    folder.add("quarvel.toml", "include = 'parts.toml'\n");
    folder.add("main.toml", "include = 'quarvel.toml'\n");
    folder.add("geo.json", "{}");
    FilesystemProjectFs store(folder.dir.path());
    using quarvel::test::errorOf;
    EXPECT_EQ(errorOf([&] { (void)packProjectArchive(store, "quarvel.toml", "geo.json", nullptr); }),
              "cannot pack: the configuration 'quarvel.toml' would be replaced by the project manifest");
    // The name is compared without regard to case. The geometry is checked before the includes are
    // followed, since main.toml would otherwise fail first with the message expected below.
    EXPECT_EQ(errorOf([&] { (void)packProjectArchive(store, "main.toml", "QUARVEL.TOML", nullptr); }),
              "cannot pack: the geometry file 'QUARVEL.TOML' would be replaced by the project manifest");
    // Reached through an include, or lying in a store copied whole, it is not a manifest either.
    EXPECT_EQ(errorOf([&] { (void)packProjectArchive(store, "main.toml", "geo.json", nullptr); }),
              "cannot pack: the project file 'quarvel.toml' is not a manifest and would be replaced by one");
    BagProjectFs bag;
    // Unlike the earlier manifest that may be replaced, this content does not parse as one, so
    // replacing it would lose a project file.
    bag.addBytes("Quarvel.toml", spanOf("x = 1"));
    EXPECT_EQ(errorOf([&] { (void)packProjectArchive(bag, "a.toml", "geo.json", nullptr); }),
              "cannot pack: the project file 'Quarvel.toml' is not a manifest and would be replaced by one");
    // Without a manifest to write, the file is packed like any other.
    EXPECT_THAT(packedEntries(packProjectArchive(store, "quarvel.toml", "", nullptr)),
                UnorderedElementsAre("quarvel.toml=include = 'parts.toml'\n"));
}

TEST(ProjectPacker, ABagInATemporaryDirectoryIsPackedWithItsDotFiles) {
    NativeBagProjectFs bag;
    // The include names a dot file. It has to be found and packed although a mounted folder hides
    // such names by default.
    bag.addBytes("main.toml", spanOf("include = '.shared.toml'\n"));
    bag.addBytes(".shared.toml", spanOf("hoist_orphans = true\n"));
    std::vector<std::string> missing;
    EXPECT_THAT(packedEntries(packProjectArchive(bag, "main.toml", "geo.json", &missing)),
                UnorderedElementsAre("main.toml=include = '.shared.toml'\n", ".shared.toml=hoist_orphans = true\n",
                                     "manifest: main.toml geo.json"));
    // The bag holds no geo.json, yet nothing is reported: a store copied whole does not have the
    // geometry looked up.
    EXPECT_THAT(missing, IsEmpty());
}

}  // namespace
}  // namespace quarvel::viewer::test
