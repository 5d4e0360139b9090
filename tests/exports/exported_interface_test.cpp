// Built against libquarvel alone, as a client of the shared library is: every call below must
// resolve to an exported function, and Error must be caught across the library boundary.

#include <quarvel/quarvel.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Gives the readable form of a symbol, such as "quarvel::Config::valid() const" for
// "_ZNK7quarvel6Config5validEv". A name the demangler refuses comes back unchanged, so a plain C
// symbol still shows up in the lists below.
std::string demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) return name;
    std::string out(text);
    // The demangler allocates its result with malloc, so it is copied into a string first and then
    // released with free, not delete.
    std::free(text);
    return out;
}

// Copies a T out of the file image. T must be trivially copyable; memcpy is used because an offset
// taken from the file need not be aligned for T.
template <class T>
T readAt(const std::vector<char>& file, std::size_t offset) {
    T value{};
    // Testing the offset first keeps the subtraction from wrapping, where offset + sizeof(T) could
    // overflow for a huge offset. In a 100-byte file, a 64-byte section header at offset 60 has
    // only 40 bytes left and throws.
    if (offset > file.size() || file.size() - offset < sizeof(T)) throw std::runtime_error("truncated ELF file");
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

struct ExportedSymbol {
    // True for STT_FUNC symbols only; type information and virtual tables are data, so they count
    // as ours() but never enter the list of functions.
    bool function = false;
    std::string mangled;
    std::string name;  // demangled

    // Named in namespace quarvel (a function, or a class's type information or virtual table). Judged by
    // the mangled name: a demangled template instance starts with its return type, maybe a quarvel one.
    [[nodiscard]] bool ours() const {
        // The 7 is the length of "quarvel" in the mangled name. In order: functions, const member
        // functions, type information, type names and virtual tables. An instance of a std
        // template over a quarvel type starts differently and is not ours.
        for (const char* prefix : {"_ZN7quarvel", "_ZNK7quarvel", "_ZTIN7quarvel", "_ZTSN7quarvel", "_ZTVN7quarvel"}) {
            if (mangled.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

// The symbols that the library defines and exports, from its dynamic symbol table.
std::vector<ExportedSymbol> exportedSymbols(const char* path) {
    // Opened at the end so that tellg gives the size. For a file that cannot be opened tellg gives
    // -1, which the clamp turns into an empty image, and reading the header then throws.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> file(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error("not a 64-bit ELF file");
    }
    std::vector<Elf64_Shdr> sections;
    // The step between headers is the entry size the file declares, not sizeof: with a table at
    // 1000 and entries of 64 bytes, header 2 is read at 1128.
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        sections.push_back(readAt<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize));
    }
    std::vector<ExportedSymbol> symbols;
    for (const Elf64_Shdr& section : sections) {
        // For a dynamic symbol table, sh_link is the index of the section holding its names, so it
        // must be in range before it is used below.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& names = sections[section.sh_link];
        // Stops before a partial last entry: with 24-byte symbols and a section of 60 bytes,
        // offsets 0 and 24 are read and 48 is not.
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            const auto symbol = readAt<Elf64_Sym>(file, section.sh_offset + offset);
            // Undefined symbols are what the library imports, and local ones cannot be bound from
            // outside. The reserved null entry at index 0 is undefined too, so it also drops out
            // here.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
            if (symbol.st_name >= names.sh_size) throw std::runtime_error("symbol name outside its table");
            // Points into the file image, which dies with this function; the symbol therefore
            // stores its own copies of the name.
            const char* mangled = file.data() + names.sh_offset + symbol.st_name;
            symbols.push_back({ELF64_ST_TYPE(symbol.st_info) == STT_FUNC, mangled, demangle(mangled)});
        }
    }
    return symbols;
}

// The demangled signatures of the functions in namespace quarvel that the library exports.
std::set<std::string> exportedQuarvelFunctions(const char* path) {
    // A set, because a constructor is usually emitted as two symbols (complete and base object)
    // that demangle to the same text; counting symbols would overstate the overloads.
    std::set<std::string> functions;
    for (const auto& symbol : exportedSymbols(path)) {
        if (symbol.function && symbol.ours()) functions.insert(symbol.name);
    }
    return functions;
}

// The maps must match both ways, so a function newly exported, one no longer exported or a changed
// number of overloads fails until the table is updated.
TEST(ExportedInterfaceTest, LibraryExportsExactlyThePublicFunctions) {
    // Qualified name -> number of overloads (43 functions in all).
    const std::map<std::string, int> expected{
        {"quarvel::Error::Error", 3},  // three arguments, with observed diagnostics, copy
        {"quarvel::Error::operator=", 1},
        {"quarvel::Error::code", 1},
        {"quarvel::Error::context", 1},
        {"quarvel::Error::observed", 1},
        {"quarvel::Error::diagnostic", 1},
        {"quarvel::version", 1},
        {"quarvel::SemanticScene::read", 2},
        {"quarvel::SemanticScene::formats", 1},
        {"quarvel::SemanticScene::write", 1},
        {"quarvel::SemanticScene::toQvb", 1},
        {"quarvel::SemanticScene::valid", 1},
        {"quarvel::SemanticScene::nodeCount", 1},
        {"quarvel::SemanticScene::logVolCount", 1},
        {"quarvel::SemanticScene::shapeCount", 1},
        {"quarvel::SemanticScene::materialCount", 1},
        {"quarvel::Config::read", 1},
        {"quarvel::Config::parse", 1},
        {"quarvel::Config::check", 1},
        {"quarvel::Config::checkString", 1},
        {"quarvel::Config::formats", 1},
        {"quarvel::Config::scene", 1},
        {"quarvel::Config::output", 1},
        {"quarvel::Config::valid", 1},
        {"quarvel::SceneConfig::valid", 1},
        {"quarvel::OutputConfig::valid", 1},
        {"quarvel::RenderScene::read", 2},
        {"quarvel::RenderScene::formats", 1},
        {"quarvel::RenderScene::write", 1},
        {"quarvel::RenderScene::toQvr", 1},
        {"quarvel::RenderScene::valid", 1},
        {"quarvel::RenderScene::nodeCount", 1},
        {"quarvel::RenderScene::meshCount", 1},
        {"quarvel::RenderScene::materialCount", 1},
        {"quarvel::RenderScene::triangleCount", 1},
        {"quarvel::applySelection", 1},
        {"quarvel::deduplicate", 1},
        {"quarvel::tessellate", 1},
        {"quarvel::build", 1},
    };
    // Signatures are cut to their qualified names and counted: the two forms of
    // SemanticScene::read, by path and by bytes, differ only after the "(" and so give that name a
    // count of 2.
    std::map<std::string, int> found;
    const std::set<std::string> signatures = exportedQuarvelFunctions(QUARVEL_SHARED_LIBRARY);
    // The name ends at its parameter list or at an ABI tag such as "[abi:cxx11]".
    for (const std::string& signature : signatures) ++found[signature.substr(0, signature.find_first_of("(["))];
    EXPECT_EQ(found, expected) << "exported: " << ::testing::PrintToString(signatures);
}

// Nothing else leaves the library: no instantiation of the standard library or of Boost that another
// library in the process could bind to, only the public API and the type information of its classes.
TEST(ExportedInterfaceTest, LibraryExportsNothingOutsideItsNamespace) {
    // Data symbols are checked as well as functions, and all offenders are gathered so that one
    // failure lists them together.
    std::vector<std::string> foreign;
    for (const auto& symbol : exportedSymbols(QUARVEL_SHARED_LIBRARY)) {
        if (!symbol.ours()) foreign.push_back(symbol.name);
    }
    EXPECT_TRUE(foreign.empty()) << ::testing::PrintToString(foreign);
}

TEST(ExportedInterfaceTest, ClientDrivesTheHandlesThroughTheLibrary) {
    const test::TempDir dir;
    EXPECT_EQ(version(), "1.2.0");

    // The synthetic format supplies a built-in scene, so the path need not name a file.
    const auto [scene, diags] = SemanticScene::read("ignored", {"synthetic"});
    ASSERT_TRUE(scene.valid());
    EXPECT_EQ(scene.nodeCount(), 1u);
    EXPECT_EQ(scene.logVolCount() + scene.shapeCount() + scene.materialCount(), 3u);
    // The scene goes round twice, through bytes in memory and through a JSON file, and its counts
    // must survive both.
    const std::vector<std::byte> qvb = scene.toQvb();
    EXPECT_EQ(SemanticScene::read(qvb).scene.nodeCount(), 1u);
    scene.write(dir / "scene.json");
    EXPECT_EQ(SemanticScene::read(dir / "scene.json").scene.shapeCount(), scene.shapeCount());
    EXPECT_EQ(SemanticScene::formats().size(), 4u);

    std::ofstream(dir / "c.toml") << "deduplicate_shapes = false\n";
    const Config config = Config::read(dir / "c.toml").config;
    EXPECT_TRUE(config.valid() && config.scene().valid() && config.output().valid());
    EXPECT_EQ(Config::check(dir / "c.toml").size(), 0u);
    EXPECT_TRUE(Config::parse("hoist_orphans = true").config.scene().valid());
    // A rule naming a material that is not declared is reported in the returned list; checking
    // does not throw for it.
    EXPECT_TRUE(Config::checkString("[[rules]]\nmaterial = 'none'\n").hasErrors());
    EXPECT_EQ(Config::formats().size(), 2u);
    // Both default-made handles must be invalid, since one valid handle makes the whole condition
    // true.
    EXPECT_FALSE(SceneConfig().valid() || OutputConfig().valid());

    // Errors thrown inside the library are caught here as the client's own Error type.
    const RenderScene empty;
    // An empty handle answers queries with false and zeros, while writing or serializing it
    // throws, as the first two attempts below show.
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.nodeCount() + empty.meshCount() + empty.materialCount() + empty.triangleCount(), 0u);
    EXPECT_EQ(RenderScene::formats().size(), 3u);
    const std::vector<std::byte> junk(16, std::byte{7});
    // Two uses of an empty scene, then two reads that must fail: bytes in no known format and a
    // file that does not exist.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { empty.write(dir / "out.qvr", config.output()); },
             [&] { (void)empty.toQvr(); },
             [&] { (void)RenderScene::read(junk); },
             [&] { (void)RenderScene::read(dir / "missing.qvr"); },
         }) {
        try {
            attempt();
            ADD_FAILURE() << "no Error";
        } catch (const Error& e) {
            // Starts with another code so that the assignment is seen to replace it. The copies
            // also make this client link against the exported copy constructor and assignment.
            Error copy("QV0000", "", "");
            copy = e;
            const Error second(copy);  // NOLINT(performance-unnecessary-copy-initialization)
            EXPECT_EQ(second.diagnostic().code, e.code());
            EXPECT_EQ(second.context(), e.context());
            EXPECT_TRUE(second.observed().empty());
        }
    }
    // The constructor that takes diagnostics keeps them all, whereas the errors caught above carry
    // none.
    EXPECT_EQ(Error("QV0100", "m", "c", diags).observed().size(), diags.size());
}

// Each stage starts from the same source scene, not from the result of the one before; build is
// then run on that scene by itself.
TEST(ExportedInterfaceTest, ClientRunsThePipeline) {
    const test::TempDir dir;
    const SemanticScene scene = SemanticScene::read("ignored", {"synthetic"}).scene;
    // The rule's condition holds for every node, so selection must leave the single node in place.
    const Config config = Config::parse("selection_rules = [{ keep_if = 'true' }]").config;
    EXPECT_EQ(applySelection(scene, config.scene()).scene.nodeCount(), 1u);
    EXPECT_EQ(deduplicate(scene, config.scene()).scene.nodeCount(), 1u);
    EXPECT_EQ(tessellate(scene, config.scene()).scene.meshCount(), 1u);
    const RenderResult built = build(scene, config.scene());
    EXPECT_EQ(built.scene.nodeCount(), 1u);
    built.scene.write(dir / "scene.glb", config.output());
    EXPECT_GT(std::filesystem::file_size(dir / "scene.glb"), 0u);
    try {
        (void)build(SemanticScene(), SceneConfig());
        // Reached only when build returns; an exception of another type would pass the handler
        // below and fail the test as well.
        ADD_FAILURE() << "no Error";
    } catch (const Error& e) {
        // The install consumer builds a real scene with an empty SceneConfig outside its try
        // block, so it is the empty scene that is refused here. The context names the public
        // function that was called.
        EXPECT_EQ(e.code(), "QV0800");
        EXPECT_EQ(e.context(), "build");
    }
}

}  // namespace
}  // namespace quarvel
