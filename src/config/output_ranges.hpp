#pragma once

// The values the written formats can hold. A material factor has a range (glTF's, which the MTL file
// follows): a value outside it is written as the nearest value inside, and a value that is not a number
// (or an infinity with no bound on its side) as the format's default for that factor. A unit scale must
// be a positive number that single precision holds, or every position written with it is lost.

#include <limits>
#include <string>

namespace quarvel::config {

struct FactorRange {
    float lowest;
    float highest;
    float fallback;          // the format's default for the factor
    bool keepsZero = false;  // 0 is a value of its own below the range (glTF's ior)
};

inline constexpr float kNoBound = std::numeric_limits<float>::infinity();

inline constexpr FactorRange kColorRange{0, 1, 1};  // base colour components, alpha included
inline constexpr FactorRange kMetallicRange{0, 1, 1};
inline constexpr FactorRange kRoughnessRange{0, 1, 1};
inline constexpr FactorRange kEmissiveRange{0, 1, 0};
inline constexpr FactorRange kAlphaCutoffRange{0, kNoBound, 0.5f};
inline constexpr FactorRange kIorRange{1, kNoBound, 1.5f, true};
inline constexpr FactorRange kTransmissionRange{0, 1, 0};
inline constexpr FactorRange kClearcoatRange{0, 1, 0};
inline constexpr FactorRange kClearcoatRoughnessRange{0, 1, 0};
inline constexpr FactorRange kAnisotropyRange{0, 1, 0};
inline constexpr FactorRange kAnisotropyRotationRange{-kNoBound, kNoBound, 0};
inline constexpr FactorRange kSpecularRange{0, 1, 1};
inline constexpr FactorRange kSpecularColorRange{0, kNoBound, 1};

// Whether the value is written as it is.
bool fitsRange(float value, const FactorRange& range);

// The value as it is written.
float fittedToRange(float value, const FactorRange& range);

// Whether output positions can be multiplied by the unit scale: a positive number within the normal
// range of single precision.
bool usableUnitScale(double unitScale);

// Why a unit scale that is not usable is refused.
std::string unusableUnitScaleMessage(double unitScale);

}  // namespace quarvel::config
