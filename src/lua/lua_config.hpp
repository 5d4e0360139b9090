#pragma once

// The Lua configuration front end: a configuration script runs in a fresh, restricted interpreter
// under an instruction budget and a memory cap, and builds the model through the script functions
// `config`, `export`, `material`, `keep`, `drop`, `rule`, `defaults`, `include` and `use`.
// Validation is left to the callers, as for TOML.

#include "config/config_model.hpp"
#include "config/fetcher.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarvel::config {

// Virtual-machine instructions one evaluation may run, scripts, included scripts and modules together.
// Once spent, every further instruction fails, so catching the error does not buy more time.
inline constexpr int kLuaInstructionBudget = 100'000'000;

// Bytes one evaluation may hold: the interpreter's heap together with what the script functions
// stored in the model and the diagnostics. Beyond it allocations and script functions fail ("not
// enough memory").
inline constexpr std::size_t kLuaMemoryLimit = std::size_t{256} << 20;

// Steps of native work one evaluation may do outside the interpreter's instruction count: in the
// script functions and the library functions, in compiling and in allocating. A step is roughly
// ten nanoseconds of work: one per call, per table element read or moved, per matcher step, per
// sort comparison (four), per 16 bytes of text handled or memory allocated, per byte of source
// compiled (two) or of predicate text parsed (four). Once spent, the budget error is raised and
// every further instruction fails too.
inline constexpr std::uint64_t kLuaNativeWorkBudget = kLuaInstructionBudget;

// Processor time one evaluation may take. The counts above bound nearly all work, but one instruction
// can still work in proportion to its operands (comparing two long strings, passing on a long list of
// arguments), and a loop of those would otherwise run for hours. Far above what the counts let any
// script take, so it ends no ordinary script; reaching it raises the budget error.
inline constexpr std::chrono::seconds kLuaProcessorTimeLimit{30};

// Failures of the script become "QV0001" diagnostics (with the source name as context); the model
// keeps what the script functions stored before. `fetcher` supplies included scripts and modules.
ConfigLoadResult evaluateLuaConfig(std::string_view script, std::string_view sourceName, const Fetcher& fetcher,
                                   std::chrono::nanoseconds processorTimeLimit = kLuaProcessorTimeLimit);

}  // namespace quarvel::config
