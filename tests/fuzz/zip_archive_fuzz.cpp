// Any bytes as a ZIP archive: opening, listing, reading every entry and saving never fail other than
// by refusing, and a saved archive reopens with exactly the files it was saved with.

#include "viewer/zip_working_set.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using quarvel::viewer::FolderEntry;
using quarvel::viewer::ZipWorkingSet;

// Every file reached by walking the folders from the root, with its content (nothing when it does
// not read).
std::map<std::string, std::optional<std::vector<std::byte>>> everyFile(ZipWorkingSet& set) {
    std::map<std::string, std::optional<std::vector<std::byte>>> files;
    std::vector<std::string> folders{""};
    for (std::size_t i = 0; i < folders.size() && i < 10000; ++i) {
        for (const FolderEntry& entry : set.list(folders[i])) {
            if (entry.isDirectory) {
                folders.push_back(entry.path);
            } else if (auto bytes = set.read(entry.path)) {
                files[entry.path] = **bytes;
            } else {
                files[entry.path] = std::nullopt;
            }
        }
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<ZipWorkingSet> set;
    try {
        set.emplace(ZipWorkingSet::fromBytes(reinterpret_cast<const std::byte*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    auto files = everyFile(*set);
    const std::vector<std::byte> added{std::byte{'x'}};
    set->put("added by the fuzzer.txt", added);
    files["added by the fuzzer.txt"] = added;

    std::vector<std::byte> saved;
    try {
        saved = set->serialize();
    } catch (const std::runtime_error&) {
        return 0;  // refused (an entry that cannot be copied): nothing written
    }
    // What a save wrote must open again (an uncaught exception is a finding) with the same files.
    ZipWorkingSet reopened = ZipWorkingSet::fromBytes(saved.data(), saved.size());
    if (everyFile(reopened) != files) std::abort();
    return 0;
}
