#pragma once

// The time budget of the stepped passes, in steady-clock ticks.

#include <chrono>
#include <cstdint>

namespace quarvel::tessellation {

// The budget that never runs out.
inline constexpr std::uint64_t kUnlimitedBudget = ~std::uint64_t{0};

// Steps taken between two readings of the clock.
inline constexpr std::uint64_t kStepsPerClockReading = 128;

inline std::uint64_t steadyTicks() noexcept {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace quarvel::tessellation
