// The bounds of one configuration load as the system sees them. Each case runs in a child process of
// its own; the parent reads, from wait4, the child's peak resident memory ("peak_MiB", and
// "added_MiB" above that of a child that does nothing) and the processor time it took ("cpu_s"). The
// cases: Lua scripts that fill their memory allowance in pieces or plainly, configurations that
// include a 1 GiB file (sparse, so it costs nothing on disk), a TOML file of a million tables, `use`
// of a module that refers to itself, long library calls under a short processor-time limit, and a
// script that prints and warns without end ("output_MiB", what reached the standard output and error).

#include "config/fetcher.hpp"
#include "lua/lua_config.hpp"

#include <quarvel/quarvel.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChildFigures {
    double peakMiB = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double outputMiB = 0;
    double result = -1;  // what the work returned (a count of diagnostics, say)
};

// Runs `work` in a child whose standard output and error go to a pipe the parent drains and counts.
ChildFigures runInChild(const std::function<double()>& work) {
    int results[2];
    int output[2];
    if (::pipe(results) != 0 || ::pipe(output) != 0) return {};
    const auto begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(results[0]);
        ::close(output[0]);
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        const double value = work();
        std::fflush(stdout);
        if (::write(results[1], &value, sizeof value) != sizeof value) ::_exit(1);
        ::_exit(0);
    }
    ::close(results[1]);
    ::close(output[1]);
    ChildFigures figures;
    char buffer[1 << 16];
    std::size_t bytes = 0;
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) bytes += static_cast<std::size_t>(n);
    ::close(output[0]);
    if (::read(results[0], &figures.result, sizeof figures.result) != sizeof figures.result) figures.result = -1;
    ::close(results[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    figures.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.outputMiB = static_cast<double>(bytes) / (1 << 20);
    return figures;
}

void report(benchmark::State& state, const ChildFigures& figures) {
    static const double idle = runInChild([] { return 0.0; }).peakMiB;
    state.counters["peak_MiB"] = figures.peakMiB;
    state.counters["added_MiB"] = figures.peakMiB - idle;
    state.counters["cpu_s"] = figures.cpuSeconds;
    state.counters["output_MiB"] = figures.outputMiB;
    state.counters["diagnostics"] = figures.result;
    state.SetIterationTime(figures.wallSeconds);
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder of its own for one case, removed afterwards.
struct CaseDir {
    fs::path path = fs::temp_directory_path() / ("quarvel-config-bounds-" + std::to_string(::getpid()));
    CaseDir() { fs::create_directories(path); }
    ~CaseDir() { fs::remove_all(path); }
};

// A file of `bytes` bytes that takes no room on disk.
void writeSparse(const fs::path& path, std::uintmax_t bytes) {
    writeText(path, "");
    fs::resize_file(path, bytes);
}

// The diagnostics of checking a configuration file (a thrown Error counts as one).
double checkCount(const fs::path& path) {
    try {
        return static_cast<double>(quarvel::Config::check(path).size());
    } catch (const quarvel::Error&) {
        return 1;
    }
}

double evaluateCount(const std::string& script, std::chrono::nanoseconds limit = quarvel::config::kLuaProcessorTimeLimit) {
    const auto nothing = quarvel::config::ConfigLoader::unrootedFetcher();
    return static_cast<double>(quarvel::config::evaluateLuaConfig(script, "main.lua", nothing, limit).diagnostics.size());
}

// --- Lua memory -----------------------------------------------------------------------------------

void BM_LuaMemoryInPieces(benchmark::State& state) {
    const std::string script = fileText(fs::path(QUARVEL_TEST_DATA_DIR) / "fixtures/lua_fragment_then_large.lua");
    ChildFigures figures;
    for (auto _ : state) figures = runInChild([&] { return evaluateCount(script); });
    report(state, figures);
}
BENCHMARK(BM_LuaMemoryInPieces)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LuaMemoryFilledPlainly(benchmark::State& state) {
    ChildFigures figures;
    for (auto _ : state) {
        figures = runInChild([] { return evaluateCount("local t = {} for i = 1, 1e9 do t[i] = 's' .. i end"); });
    }
    report(state, figures);
}
BENCHMARK(BM_LuaMemoryFilledPlainly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Files too large to read ---------------------------------------------------------------------

// 0: a Lua include, 1: a Lua module, 2: a TOML include, 3: the TOML file itself, 4: the Lua file itself.
void BM_GibibyteConfigurationFile(benchmark::State& state) {
    static const char* const kLabels[] = {"lua include", "lua use", "toml include", "toml file", "lua file"};
    const auto kind = state.range(0);
    state.SetLabel(kLabels[kind]);
    CaseDir dir;
    const bool lua = kind == 0 || kind == 1 || kind == 4;
    const fs::path big = dir.path / (lua ? "big.lua" : "big.toml");
    writeSparse(big, std::uintmax_t{1} << 30);
    fs::path main = dir.path / (lua ? "main.lua" : "main.toml");
    if (kind == 0) writeText(main, "include('big.lua')");
    if (kind == 1) writeText(main, "use('big.lua')");
    if (kind == 2) writeText(main, "include = 'big.toml'");
    if (kind >= 3) main = big;
    ChildFigures figures;
    for (auto _ : state) figures = runInChild([&] { return checkCount(main); });
    report(state, figures);
}
BENCHMARK(BM_GibibyteConfigurationFile)->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TomlMillionEmptyTables(benchmark::State& state) {
    CaseDir dir;
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) text += "[t" + std::to_string(i) + "]\n";
    writeText(dir.path / "tables.toml", text);
    state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    ChildFigures figures;
    for (auto _ : state) figures = runInChild([&] { return checkCount(dir.path / "tables.toml"); });
    report(state, figures);
}
BENCHMARK(BM_TomlMillionEmptyTables)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- use of a module that refers to itself ---------------------------------------------------------

void BM_UseOfClassModule(benchmark::State& state) {
    CaseDir dir;
    writeText(dir.path / "class.lua", "local M = {}\nM.__index = M\nM.color = 'red'\nreturn M\n");
    writeText(dir.path / "main.lua", "local M = use('class.lua')\nconfig{hoist_orphans = M.color == 'red'}\n");
    ChildFigures figures;
    for (auto _ : state) figures = runInChild([&] { return checkCount(dir.path / "main.lua"); });
    report(state, figures);
}
BENCHMARK(BM_UseOfClassModule)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- A processor-time limit of 200 ms --------------------------------------------------------------

struct TimedScript {
    const char* name;
    const char* text;
};

const TimedScript kTimedScripts[] = {
    // A table of 2^22 fractions, made by a few large moves, joined as text in one call.
    {"table.concat", "local t = {} for i = 1, 1 << 19 do t[i] = i / 3 end\n"
                     "for i = 1, 3 do table.move(t, 1, #t, #t + 1) end\n"
                     "local s = table.concat(t, ',')"},
    // One table of 100 members referred to 100,000 times: ten million values to convert.
    {"extras", "local s = {} for i = 1, 100 do s['key' .. i] = i end\n"
               "local t = {} for i = 1, 100000 do t[i] = s end\n"
               "rule{extras = t}"},
    {"instructions", "while true do end"},
};

void BM_ProcessorTimeLimit(benchmark::State& state) {
    const TimedScript& script = kTimedScripts[state.range(0)];
    state.SetLabel(script.name);
    ChildFigures figures;
    for (auto _ : state) {
        figures = runInChild([&] { return evaluateCount(script.text, std::chrono::milliseconds(200)); });
    }
    report(state, figures);
}
BENCHMARK(BM_ProcessorTimeLimit)->DenseRange(0, std::size(kTimedScripts) - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Printing without end --------------------------------------------------------------------------

void BM_PrintWithoutEnd(benchmark::State& state) {
    ChildFigures figures;
    for (auto _ : state) {
        figures = runInChild([] {
            return evaluateCount("warn('@on') local s = string.rep('x', 1 << 16) while true do print(s) warn(s) end");
        });
    }
    report(state, figures);
}
BENCHMARK(BM_PrintWithoutEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
