// A detector-like scene of a million nodes, JSON in and GLB out, stage by stage: time and peak memory of
// each stage beside the physical references measured in the same run (a bare parse of the same file with
// each parser family the importer uses: the JSON library's SAX parser and simdjson; writing the GLB's
// number of bytes to a file), and the example program run end to end as a separate process (its wall time
// and peak memory), optionally beside another build of it.
//
// Environment:
//   QUARVEL_BENCH_NODES             node count asked of the generator (default 1000000)
//   QUARVEL_BENCH_DIR               where the scene, the configuration and the outputs go (default: a new
//                                   folder in the temporary directory, removed at the end)
//   QUARVEL_BENCH_EXAMPLE           the example program to run end to end (default: the one of this build)
//   QUARVEL_BENCH_BASELINE_EXAMPLE  another build of it to run on the same files (optional)
//   QUARVEL_BENCH_OBJ               1: also write the scene as OBJ (large: about 37 KiB per 1000 cells)
// Run it on one core: taskset -c 2 build/release/bench/bench_million_node_bench

#include "detector_scene.hpp"

#include <quarvel/quarvel.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string environment(const char* name, const std::string& fallback = {}) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? std::string(value) : fallback;
}

// The process's peak resident memory since the last reset, in bytes; the reset makes each stage's
// peak its own.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
double residentMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

constexpr double kMiB = 1024.0 * 1024.0;

struct Run {
    fs::path dir;
    bool ownDir = false;
    fs::path scene, config, glb;
    quarvel::bench::DetectorSceneStats stats;
    double jsonMiB = 0;
    double glbMiB = 0;

    double bareParseSeconds = 0;
    double bareSimdjsonParseSeconds = 0;
    double importSeconds = 0;
    double exportSeconds = 0;
    double writeBytesSeconds = 0;

    quarvel::SemanticScene semantic;
    std::optional<quarvel::Config> configuration;
    quarvel::RenderScene render;

    Run() {
        const std::string wanted = environment("QUARVEL_BENCH_DIR");
        if (wanted.empty()) {
            dir = fs::temp_directory_path() / ("quarvel-million-" + std::to_string(::getpid()));
            ownDir = true;
        } else {
            dir = wanted;
        }
        fs::create_directories(dir);
        scene = dir / "detector.json";
        config = dir / "detector.toml";
        glb = dir / "detector.glb";
        const auto nodes = std::stoull(environment("QUARVEL_BENCH_NODES", "1000000"));
        stats = quarvel::bench::writeDetectorScene(scene, nodes);
        std::ofstream(config) << quarvel::bench::detectorSceneConfig();
        jsonMiB = static_cast<double>(fs::file_size(scene)) / kMiB;
    }
    ~Run() {
        if (ownDir) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
};

Run& run() {
    static Run instance;
    return instance;
}

// Times one call and records the stage's peak memory and what it added to the resident set. Pages left
// dirty by earlier stages are written out first, so that no stage pays for another's writes.
template <class F>
double stage(benchmark::State& state, F&& work) {
    double seconds = 0;
    for (auto _ : state) {
        ::sync();
        const double before = residentMemoryMiB();
        resetPeakMemory();
        const auto begin = Clock::now();
        work();
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(seconds);
        state.counters["peak_MiB"] = peakMemoryMiB();
        state.counters["added_peak_MiB"] = peakMemoryMiB() - before;
    }
    return seconds;
}

void BM_GenerateScene(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(0);
    const Run& r = run();
    state.counters["nodes"] = static_cast<double>(r.stats.nodes);
    state.counters["volumes"] = static_cast<double>(r.stats.volumes);
    state.counters["shapes"] = static_cast<double>(r.stats.shapes);
    state.counters["json_MiB"] = r.jsonMiB;
}

// Reading the file and parsing it with a SAX handler that keeps nothing: the floor for an importer.
void BM_BareParseReference(benchmark::State& state) {
    Run& r = run();
    r.bareParseSeconds = stage(state, [&] {
        std::ifstream in(r.scene, std::ios::binary);
        std::string text(fs::file_size(r.scene), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (!nlohmann::json::accept(text)) throw std::runtime_error("the generated scene is not JSON");
    });
}

// The same with simdjson: the file read into a padded buffer and parsed whole into its document.
void BM_BareSimdjsonParseReference(benchmark::State& state) {
    Run& r = run();
    r.bareSimdjsonParseSeconds = stage(state, [&] {
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        if (parser.load(r.scene.string()).get(document) != simdjson::SUCCESS) {
            throw std::runtime_error("the generated scene is not JSON");
        }
    });
}

void BM_Import(benchmark::State& state) {
    Run& r = run();
    r.importSeconds = stage(state, [&] { r.semantic = quarvel::SemanticScene::read(r.scene).scene; });
    state.counters["x_bare_parse"] = r.importSeconds / r.bareParseSeconds;
    state.counters["x_bare_simdjson_parse"] = r.importSeconds / r.bareSimdjsonParseSeconds;
}

void BM_Build(benchmark::State& state) {
    Run& r = run();
    r.configuration = quarvel::Config::read(r.config).config;
    stage(state, [&] { r.render = quarvel::build(r.semantic, r.configuration->scene()).scene; });
    state.counters["render_nodes"] = static_cast<double>(r.render.nodeCount());
}

void BM_ExportGlb(benchmark::State& state) {
    Run& r = run();
    // As the reference below, into a new file: truncating an earlier run's output would be timed too.
    fs::remove(r.glb);
    r.exportSeconds = stage(state, [&] { r.render.write(r.glb, r.configuration->output()); });
    r.glbMiB = static_cast<double>(fs::file_size(r.glb)) / kMiB;
    state.counters["glb_MiB"] = r.glbMiB;
}

// The GLB's JSON chunk as written and as it would be without indentation.
void BM_GlbJsonChunk(benchmark::State& state) {
    Run& r = run();
    for (auto _ : state) state.SetIterationTime(0);
    std::ifstream in(r.glb, std::ios::binary);
    unsigned char header[20];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const std::uint32_t length = header[12] | header[13] << 8 | header[14] << 16 | static_cast<std::uint32_t>(header[15]) << 24;
    std::string chunk(length, '\0');
    in.read(chunk.data(), length);
    state.counters["json_chunk_MiB"] = static_cast<double>(length) / kMiB;
    state.counters["compact_MiB"] = static_cast<double>(nlohmann::json::parse(chunk).dump().size()) / kMiB;
}

// Writing as many bytes as the GLB holds, in 1 MiB pieces: the floor for an exporter.
void BM_WriteBytesReference(benchmark::State& state) {
    Run& r = run();
    const auto bytes = static_cast<std::size_t>(fs::file_size(r.glb));
    const std::vector<char> piece(1 << 20, 'x');
    const fs::path target = r.dir / "bytes.bin";
    r.writeBytesSeconds = stage(state, [&] {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t n = std::min(left, piece.size());
            if (std::fwrite(piece.data(), 1, n, f) != n) throw std::runtime_error("write failed");
            left -= n;
        }
        if (std::fclose(f) != 0) throw std::runtime_error("close failed");
    });
    fs::remove(target);
    state.counters["x_export_vs_write"] = r.exportSeconds / r.writeBytesSeconds;
}

void BM_ExportObj(benchmark::State& state) {
    Run& r = run();
    if (environment("QUARVEL_BENCH_OBJ") != "1") {
        state.SkipWithError("set QUARVEL_BENCH_OBJ=1 to write OBJ");
        return;
    }
    const fs::path obj = r.dir / "detector.obj";
    stage(state, [&] { r.render.write(obj, r.configuration->output()); });
    state.counters["obj_MiB"] = static_cast<double>(fs::file_size(obj)) / kMiB;
    fs::remove(obj);
    fs::remove(r.dir / "detector.mtl");
}

// Wall time and peak memory of one run of an example program, as a separate process.
struct ProcessFigures {
    double seconds = 0;
    double peakMiB = 0;
};

ProcessFigures runProgram(const std::string& program, const Run& r, const fs::path& output) {
    ::malloc_trim(0);  // what the child starts with counts towards its peak
    const auto begin = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::execl(program.c_str(), program.c_str(), r.scene.c_str(), r.config.c_str(), output.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    ProcessFigures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed");
    return figures;
}

std::string thisBuildsExample() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "examples" / "quarvel_build_example").string();
}

void BM_EndToEndExampleProgram(benchmark::State& state) {
    Run& r = run();
    const std::string program = environment("QUARVEL_BENCH_EXAMPLE", thisBuildsExample());
    const std::string baseline = environment("QUARVEL_BENCH_BASELINE_EXAMPLE");
    ProcessFigures ours;
    for (auto _ : state) {
        ::sync();
        ours = runProgram(program, r, r.dir / "end-to-end.glb");
        state.SetIterationTime(ours.seconds);
    }
    const double glbMiB = static_cast<double>(fs::file_size(r.dir / "end-to-end.glb")) / kMiB;
    state.counters["peak_MiB"] = ours.peakMiB;
    state.counters["x_json_plus_glb"] = ours.peakMiB / (r.jsonMiB + glbMiB);
    if (!baseline.empty()) {
        ::sync();
        const ProcessFigures before = runProgram(baseline, r, r.dir / "baseline.glb");
        state.counters["baseline_s"] = before.seconds;
        state.counters["baseline_peak_MiB"] = before.peakMiB;
        state.counters["x_faster_than_baseline"] = before.seconds / ours.seconds;
    }
}

BENCHMARK(BM_GenerateScene)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// First, while this process is small: a forked child starts with the parent's resident pages, which its
// peak memory would count until the program replaces them.
BENCHMARK(BM_EndToEndExampleProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParseReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSimdjsonParseReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportGlb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbJsonChunk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytesReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportObj)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
