/*
 * Turns a sweep into sample angles and those into cosine and sine tables, all in single precision.
 */
#include "tessellation/angular_sampling.hpp"

#include "tessellation/single_precision.hpp"

#include <cmath>
#include <utility>

namespace quarvel::tessellation {

Sweep::Sweep(double phiStart, double phiDelta, std::int32_t segmentCount) noexcept
    : start(toFloat(phiStart)), delta(toFloat(phiDelta)), segments(segmentCount) {
    // The start moves to the other end of the arc: start 3 with delta -1 becomes start 2 with
    // delta 1.
    if (delta < 0) {
        start += delta;
        delta = -delta;
    }
    fullTurn = std::fabs(delta - kTwoPiF) < 1e-4f;
}

float Sweep::rawAngle(std::int64_t k) const noexcept {
    return (delta * static_cast<float>(k)) / static_cast<float>(segments) + start;
}

namespace {

std::vector<float> sweepAngles(const Sweep& sweep) {
    std::vector<float> angles(static_cast<std::size_t>(sweep.segments) + 1);
    for (std::size_t k = 0; k < angles.size(); ++k) angles[k] = sweep.rawAngle(static_cast<std::int64_t>(k));
    // Copying the angle makes the first and last samples identical, which computed rounding would
    // not guarantee.
    if (sweep.fullTurn) angles.back() = angles.front();
    return angles;
}

}  // namespace

RingSamples::RingSamples(const Sweep& sweep) : RingSamples(sweepAngles(sweep)) {}

// `cos` holds the angles at first, so each one is read before its slot is overwritten.
RingSamples::RingSamples(std::vector<float> angles) : cos(std::move(angles)), sin(cos.size()) {
    for (std::size_t k = 0; k < cos.size(); ++k) {
        const float a = cos[k];
        sin[k] = std::sin(a);
        cos[k] = std::cos(a);
    }
}

}  // namespace quarvel::tessellation
