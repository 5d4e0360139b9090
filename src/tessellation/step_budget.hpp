#pragma once

// The time budget of the stepped passes, in steady-clock ticks.

#include <cstdint>

namespace quarvel::tessellation {

// The budget that never runs out.
inline constexpr std::uint64_t kUnlimitedBudget = ~std::uint64_t{0};

}  // namespace quarvel::tessellation
