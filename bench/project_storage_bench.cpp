// Project storage: saving an archive in which little changed (untouched entries are copied as stored),
// listing every folder of a large or deeply nested archive, and packing an in-memory bag.
#include "viewer/bag_project_fs.hpp"
#include "viewer/project_packer.hpp"
#include "viewer/zip_working_set.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>


#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quarvel::viewer::ZipWorkingSet;

// Deterministic, highly compressible filler: 7 and 23 share no factor, so the letters "a" to "w"
// repeat every 23 bytes. Seed 0 starts a, h, o, v, f. Seeds that differ by a multiple of 23 give
// equal contents.
std::vector<std::byte> textBytes(std::size_t size, std::size_t seed) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>('a' + (i * 7 + seed) % 23);
    return bytes;
}

// An archive of `count` entries of `size` bytes spread over nested folders.
std::vector<std::byte> makeArchive(std::size_t count, std::size_t size) {
    ZipWorkingSet set = ZipWorkingSet::create();
    for (std::size_t i = 0; i < count; ++i) {
        // 20 and 7 share no factor, so the entries fill up to 140 different folders; entry 27
        // becomes d7/e6/f27.json.
        set.put(fmt::format("d{}/e{}/f{}.json", i % 20, i % 7, i), textBytes(size, i));
    }
    return set.serialize();
}

// Breadth-first walk from the root, which is the empty path. Returning the file count gives
// callers a result to pass to DoNotOptimize.
std::size_t walkAllFolders(const ZipWorkingSet& set) {
    std::size_t files = 0;
    std::deque<std::string> folders{""};
    while (!folders.empty()) {
        // A copy, because pop_front destroys the string that a reference would name.
        const std::string folder = folders.front();
        folders.pop_front();
        for (const auto& entry : set.list(folder)) {
            if (entry.isDirectory) {
                // The path goes back into list() as it is, so it has to be the full path from the
                // root.
                folders.push_back(entry.path);
            } else {
                ++files;
            }
        }
    }
    return files;
}

void BM_SaveArchiveWithOneChange(benchmark::State& state) {
    const auto archive = makeArchive(static_cast<std::size_t>(state.range(0)), 16 << 10);
    ZipWorkingSet set = ZipWorkingSet::fromBytes(archive.data(), archive.size());
    std::size_t round = 0;
    for (auto _ : state) {
        // Replaces the entry makeArchive wrote for index 0. The seed grows each round, so the new
        // text differs from the one it replaces.
        set.put("d0/e0/f0.json", textBytes(16 << 10, ++round));
        benchmark::DoNotOptimize(set.serialize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Counts the size of the archive as first serialized, compressed, not the 16 KiB per entry
    // before compression.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_SaveArchiveWithOneChange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveManyNewEntries(benchmark::State& state) {
    for (auto _ : state) {
        // The set is created inside the loop so that each round starts with no stored entries;
        // making the names and texts is therefore timed too.
        ZipWorkingSet set = ZipWorkingSet::create();
        for (std::int64_t i = 0; i < state.range(0); ++i) set.put(fmt::format("f{}", i), textBytes(1 << 10, i));
        benchmark::DoNotOptimize(set.serialize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveManyNewEntries)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ListEveryFolder(benchmark::State& state) {
    // Contents of 16 bytes keep the archive small, since the walk reads names only. With 10,000
    // entries it lists 161 folders: the root, 20 and 140.
    const auto archive = makeArchive(static_cast<std::size_t>(state.range(0)), 16);
    const ZipWorkingSet set = ZipWorkingSet::fromBytes(archive.data(), archive.size());
    for (auto _ : state) benchmark::DoNotOptimize(walkAllFolders(set));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListEveryFolder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A hostile shape: every entry sits at the end of its own chain of `depth` folders.
void BM_ListDeepChains(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    ZipWorkingSet set = ZipWorkingSet::create();
    for (std::size_t i = 0; i < 200; ++i) {
        std::string name = std::to_string(i);
        // The chain starts with the entry's own number, so no two entries share a folder below the
        // root. Depth 100 makes 101 folders per entry, 20,201 listings with the root.
        for (std::size_t d = 0; d < depth; ++d) name += "/a";
        set.put(name + "/f", textBytes(1, i));
    }
    for (auto _ : state) benchmark::DoNotOptimize(walkAllFolders(set));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 200 * depth));
}
BENCHMARK(BM_ListDeepChains)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The process's peak resident memory since the last reset, from the kernel's high-water mark.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The value follows the six characters of the label, in kB; stod skips the blanks before
        // it and stops at the unit.
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

// Writing 5 lowers the kernel's high-water mark to the current resident size. The temporary stream
// closes at the end of the statement, so the reset has happened when the function returns.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Reading one large deflated entry: the time to inflate it, and the peak resident memory the reading
// takes beyond what was resident before it.
void BM_ReadLargeEntry(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<std::byte> archive;
    {
        // The inner scope frees the writing set before measuring starts, leaving only the archive
        // bytes.
        ZipWorkingSet set = ZipWorkingSet::create();
        set.put("big.json", textBytes(size, 1));
        archive = set.serialize();
    }
    double peak = 0.0;
    for (auto _ : state) {
        resetPeakResident();
        // Right after a reset the peak equals what is resident now, which makes it the baseline.
        const double before = peakResidentMiB();
        // Opened anew each round, so nothing an earlier read left in a set can shorten this one.
        ZipWorkingSet set = ZipWorkingSet::fromBytes(archive.data(), archive.size());
        const auto bytes = set.read("big.json");
        if (!bytes || (*bytes)->size() != size) state.SkipWithError("entry not read");
        // Memory the allocator kept from an earlier round is already in the baseline and would
        // hide part of the cost, so the largest round counts.
        peak = std::max(peak, peakResidentMiB() - before);
    }
    state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1 << 20);
    state.counters["read_peak_MiB"] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadLargeEntry)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond);

// An entry whose central record declares 1 GiB while its data (1 MiB that does not compress) holds
// 1 MiB: reading finds the lie, and the peak memory shows what finding it cost.
void BM_ReadLyingEntry(benchmark::State& state) {
    std::vector<std::byte> noise(std::size_t{1} << 20);
    // A xorshift generator with a fixed start, so every run gets the same noise. The start must
    // not be zero, because zero would stay zero.
    std::uint64_t x = 88172645463325252u;
    for (std::byte& b : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::byte>(x);
    }
    std::vector<std::byte> archive;
    {
        ZipWorkingSet set = ZipWorkingSet::create();
        set.put("lie.bin", std::move(noise));
        archive = set.serialize();
    }
    const std::array<std::byte, 4> central{std::byte{'P'}, std::byte{'K'}, std::byte{1}, std::byte{2}};
    // The signature that opens a central directory record. The archive has one entry, so there is
    // one such record to find.
    const auto record = std::search(archive.begin(), archive.end(), central.begin(), central.end());
    const std::uint32_t declared = 1u << 30;
    // Offset 24 of that record holds the uncompressed size, lowest byte first: 1 GiB is written as
    // 00 00 00 40. The entry's data stays as it was.
    for (int i = 0; i < 4; ++i) record[24 + i] = static_cast<std::byte>(declared >> (8 * i));
    double peak = 0.0;
    for (auto _ : state) {
        resetPeakResident();
        const double before = peakResidentMiB();
        ZipWorkingSet set = ZipWorkingSet::fromBytes(archive.data(), archive.size());
        // Here an empty result is the expected outcome, and a successful read is the failure.
        if (set.read("lie.bin")) state.SkipWithError("the lie was believed");
        peak = std::max(peak, peakResidentMiB() - before);
    }
    state.counters["archive_MiB"] = static_cast<double>(archive.size()) / (1 << 20);
    state.counters["read_peak_MiB"] = peak;
}
BENCHMARK(BM_ReadLyingEntry)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PackBag(benchmark::State& state) {
    quarvel::viewer::BagProjectFs bag;
    // The bag is filled once, outside the timing. Packing below names f0 and f1, so the argument
    // must be at least 2 for both to be in it.
    for (std::int64_t i = 0; i < state.range(0); ++i) bag.addBytes(fmt::format("f{}", i), textBytes(64 << 10, i));
    for (auto _ : state) {
        ZipWorkingSet set = quarvel::viewer::packProjectArchive(bag, "f0", "f1", nullptr);
        benchmark::DoNotOptimize(set.serialize());
    }
    // Counts the bytes before packing: 100 files of 64 KiB are 6,553,600 per round.
    state.SetBytesProcessed(state.iterations() * state.range(0) * (64 << 10));
}
BENCHMARK(BM_PackBag)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
