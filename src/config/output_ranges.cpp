/*
 * Tests material factors and unit scales against what the output can hold, and replaces factors
 * that do not fit.
 */
#include "config/output_ranges.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel::config {

bool fitsRange(float value, const FactorRange& range) {
    if (range.keepsZero && value == 0) return true;
    return std::isfinite(value) && value >= range.lowest && value <= range.highest;
}

float fittedToRange(float value, const FactorRange& range) {
    if (fitsRange(value, range)) return value;
    if (std::isnan(value)) return range.fallback;
    // Infinity clamps to 1 in kColorRange, but stays infinite in kIorRange, which has no upper
    // bound, and so yields the fallback 1.5.
    const float clamped = std::clamp(value, range.lowest, range.highest);
    return std::isfinite(clamped) ? clamped : range.fallback;
}

bool usableUnitScale(double unitScale) {
    // NaN fails both comparisons and is refused, as are zero, negatives and subnormal magnitudes.
    return unitScale >= static_cast<double>(std::numeric_limits<float>::min()) &&
           unitScale <= static_cast<double>(std::numeric_limits<float>::max());
}

std::string unusableUnitScaleMessage(double unitScale) {
    return fmt::format("unit_scale must be a positive number that single precision holds ({} to {}), got {}",
                       std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), unitScale);
}

}  // namespace quarvel::config
