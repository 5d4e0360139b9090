// Reading compressed scenes whose few kilobytes inflate to gigabytes of zeros, as users meet them
// (SemanticScene::read and RenderScene::read of a file): a JSON scene of 2.2 GB written through a pipe
// (its frame does not state its size) and binary scenes of 1.9 GB, with and without a stated size.
// Each is read in a child process, whose peak resident memory above its start is reported (counter
// "peak_MiB"; the content itself is the counter "content_MiB"), with the time the read took.

#include "child_peak_memory.hpp"

#include <quarvel/quarvel.hpp>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Bomb {
    const char* name;
    std::uint64_t zeros;
    bool statesSize;
};

const Bomb kBombs[] = {
    {"scene.json.zst", 2'200'000'000, false},
    {"scene.qvb.zst", 1'900'000'000, false},
    {"scene.qvr.zst", 1'900'000'000, false},
    {"sized.qvb.zst", 1'900'000'000, true},
    {"sized.qvr.zst", 1'900'000'000, true},
};

// One zstd frame of `zeros` zero bytes, compressed as the zstd tool does at its default level.
std::vector<char> frameOfZeros(std::uint64_t zeros, bool statesSize) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (statesSize) ZSTD_CCtx_setPledgedSrcSize(cctx, zeros);
    const std::vector<char> block(1 << 20, 0);
    std::vector<char> out;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    for (std::uint64_t left = zeros;;) {
        const std::size_t take = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        left -= take;
        ZSTD_inBuffer in{block.data(), take, 0};
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        for (bool done = false; !done;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            const std::size_t remaining = ZSTD_compressStream2(cctx, &o, &in, mode);
            out.insert(out.end(), buffer.data(), buffer.data() + o.pos);
            done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
        }
        if (left == 0) break;
    }
    ZSTD_freeCCtx(cctx);
    return out;
}

// Reads the file in a child; the peak resident memory the read added, in MiB.
double readPeakMiB(const fs::path& path) {
    return quarvel::bench::childPeakMiB([&] {
        try {
            if (path.stem().extension() == ".qvr") {
                (void)quarvel::RenderScene::read(path);
            } else {
                (void)quarvel::SemanticScene::read(path);
            }
        } catch (const quarvel::Error&) {
            // Refused, as zeros must be.
        }
    });
}

void BM_ReadCompressedBomb(benchmark::State& state) {
    const Bomb& bomb = kBombs[state.range(0)];
    const fs::path path = fs::temp_directory_path() / ("quarvel-bomb-" + std::to_string(::getpid()) + "-" + bomb.name);
    {
        const std::vector<char> frame = frameOfZeros(bomb.zeros, bomb.statesSize);
        std::ofstream(path, std::ios::binary).write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    double peak = 0;
    for (auto _ : state) peak = readPeakMiB(path);
    fs::remove(path);
    state.SetLabel(bomb.name);
    state.counters["peak_MiB"] = peak;
    state.counters["content_MiB"] = static_cast<double>(bomb.zeros) / (1 << 20);
}
BENCHMARK(BM_ReadCompressedBomb)->DenseRange(0, std::size(kBombs) - 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
