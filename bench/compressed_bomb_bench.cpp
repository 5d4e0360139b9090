// Reading compressed scenes as users meet them (SemanticScene::read and RenderScene::read of a file):
// scenes padded with a gigabyte of whitespace, binary forms of zeros, and a large scene as it is, each
// read in a child process whose peak resident memory and time are taken from outside (wait4), beside
// `zstd -d` of the same file to nowhere.
//
// Counters: "peak_MiB" (the child's peak above its start, within a MiB or two: pages the child shares
// with the parent are counted unevenly), "pages" (pages it touched), "cpu_s" (its user and system time),
// "read" (1 when the scene read, 0 when refused), "content_MiB" (what the file inflates to), "zstd_s",
// "zstd_cpu_s" and "zstd_peak_MiB" (the zstd tool on the same file), "x_zstd_cpu" (our processor time
// over the tool's). Each case runs twice: the second run is the warm one reported as the time.

#include "child_peak_memory.hpp"
#include "detector_scene.hpp"

#include <quarvel/quarvel.hpp>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
const fs::path kSmallScene = fs::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_lht.json";

// A stretch of a file's content: text, or one byte many times over.
struct Stretch {
    std::string text;
    std::uint64_t repeat = 0;
    char byte = ' ';
};

std::uint64_t contentSize(const std::vector<Stretch>& stretches) {
    std::uint64_t size = 0;
    for (const Stretch& s : stretches) size += s.text.size() + s.repeat;
    return size;
}

// The stretches as one zstd frame, compressed as the zstd tool does at its default level; the frame
// states its content size when told to (the tool does for a file, not for a pipe).
void writeFrame(const fs::path& path, const std::vector<Stretch>& stretches, bool statesSize) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    if (statesSize) ZSTD_CCtx_setPledgedSrcSize(cctx, contentSize(stretches));
    std::ofstream file(path, std::ios::binary);
    std::vector<char> out(ZSTD_CStreamOutSize());
    const auto feed = [&](const char* data, std::size_t size, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data, size, 0};
        for (bool done = false; !done;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const std::size_t remaining = ZSTD_compressStream2(cctx, &o, &in, mode);
            if (ZSTD_isError(remaining)) throw std::runtime_error(ZSTD_getErrorName(remaining));
            file.write(out.data(), static_cast<std::streamsize>(o.pos));
            done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
        }
    };
    for (const Stretch& s : stretches) {
        feed(s.text.data(), s.text.size(), ZSTD_e_continue);
        const std::vector<char> block(1 << 20, s.byte);
        for (std::uint64_t left = s.repeat; left > 0;) {
            const std::size_t take = left < block.size() ? static_cast<std::size_t>(left) : block.size();
            feed(block.data(), take, ZSTD_e_continue);
            left -= take;
        }
    }
    feed(nullptr, 0, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The small scene with a gigabyte of spaces after the document, or inside its first node record.
std::vector<Stretch> paddedScene(bool insideRecord, const std::string& after = "") {
    const std::string text = fileText(kSmallScene);
    const std::size_t cut = insideRecord ? text.find("\"nodes\":[{") + 10 : text.size();
    return {{text.substr(0, cut)}, {"", kGiB, ' '}, {text.substr(cut) + after}};
}

// A large detector as the library writes it, plain or compressed.
constexpr std::uint64_t kLargeNodes = 300'000;

void largeDetector(const fs::path& path, bool compressed) {
    if (!compressed) {
        quarvel::bench::writeDetectorScene(path, kLargeNodes);
        return;
    }
    const fs::path plain = path.string() + ".plain";
    quarvel::bench::writeDetectorScene(plain, kLargeNodes);
    writeFrame(path, {{fileText(plain)}}, true);
    fs::remove(plain);
}

struct Case {
    const char* name;  // the extension picks the reader
    std::function<void(const fs::path&)> make;
    std::uint64_t content;
};

void zeros(const fs::path& path, std::uint64_t count, bool statesSize) { writeFrame(path, {{"", count, '\0'}}, statesSize); }

const Case kCases[] = {
    {"padded_end.json.zst", [](const fs::path& p) { writeFrame(p, paddedScene(false), true); }, kGiB},
    {"padded_in_record.json.zst", [](const fs::path& p) { writeFrame(p, paddedScene(true), true); }, kGiB},
    // Refused: a syntax error after the padding, found by the reader that judges faults.
    {"padded_then_fault.json.zst", [](const fs::path& p) { writeFrame(p, paddedScene(false, "x"), true); }, kGiB},
    {"zeros.json.zst", [](const fs::path& p) { zeros(p, 2'200'000'000, false); }, 2'200'000'000},
    {"zeros.qvb.zst", [](const fs::path& p) { zeros(p, kGiB, true); }, kGiB},
    {"zeros.qvr.zst", [](const fs::path& p) { zeros(p, kGiB, true); }, kGiB},
    {"unsized_zeros.qvb.zst", [](const fs::path& p) { zeros(p, 1'900'000'000, false); }, 1'900'000'000},
    {"unsized_zeros.qvr.zst", [](const fs::path& p) { zeros(p, 1'900'000'000, false); }, 1'900'000'000},
    // What a real scene needs, plain and compressed.
    {"large.json", [](const fs::path& p) { largeDetector(p, false); }, 0},
    {"large.json.zst", [](const fs::path& p) { largeDetector(p, true); }, 0},
};

bool readScene(const fs::path& path) {
    try {
        if (path.stem().extension() == ".qvr") {
            (void)quarvel::RenderScene::read(path);
        } else {
            (void)quarvel::SemanticScene::read(path);
        }
        return true;
    } catch (const quarvel::Error&) {
        return false;
    }
}

void BM_ReadCompressedFile(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const fs::path path = fs::temp_directory_path() / ("quarvel-bomb-" + std::to_string(::getpid()) + "-" + c.name);
    c.make(path);
    quarvel::bench::ChildFigures ours;
    for (auto _ : state) {
        (void)quarvel::bench::runInChild([&] { return readScene(path); });  // cold
        ours = quarvel::bench::runInChild([&] { return readScene(path); });
        state.SetIterationTime(ours.seconds);
    }
    state.SetLabel(c.name);
    state.counters["peak_MiB"] = ours.peakMiB;
    state.counters["pages"] = static_cast<double>(ours.pagesTouched);
    state.counters["cpu_s"] = ours.cpuSeconds;
    state.counters["read"] = ours.succeeded ? 1 : 0;
    if (c.content != 0) state.counters["content_MiB"] = static_cast<double>(c.content) / (1 << 20);
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(path)) / 1024;
    if (path.extension() == ".zst") {
        const auto tool = quarvel::bench::runProgram({"zstd", "-d", "-q", "-c", path.string()});
        state.counters["zstd_s"] = tool.seconds;
        state.counters["zstd_cpu_s"] = tool.cpuSeconds;
        state.counters["zstd_peak_MiB"] = tool.peakMiB;
        state.counters["x_zstd_cpu"] = ours.cpuSeconds / tool.cpuSeconds;
    }
    fs::remove(path);
}
BENCHMARK(BM_ReadCompressedFile)
    ->DenseRange(0, std::size(kCases) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

