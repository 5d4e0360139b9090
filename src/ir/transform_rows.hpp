#pragma once

// The transform tables of the semantic binary form. A transform row pairs a rotation row (matrix
// elements 0 1 2 4 5 6 8 9 10) with a translation row (elements 12 13 14); row 0 of each is the
// identity. The writer deduplicates rows by their exact bit patterns; the reader decodes rows leniently.

#include "ir/dense_map.hpp"
#include "ir/shape_params.hpp"
#include "ir/transform.hpp"
#include "semantic_buffer_generated.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel::ir {

class TransformRegistry {
public:
    TransformRegistry();

    // The transform row of `m`, added on first sight. Elements 3, 7, 11 and 15 are not stored. Values
    // are the same only when their bits are (0.0 and -0.0 differ).
    std::uint32_t add(const Transform& m);

    [[nodiscard]] const std::vector<double>& rotations() const noexcept { return rotations_; }
    [[nodiscard]] const std::vector<double>& translations() const noexcept { return translations_; }
    [[nodiscard]] const std::vector<std::uint32_t>& rotationRows() const noexcept { return rotationRows_; }
    [[nodiscard]] const std::vector<std::uint32_t>& translationRows() const noexcept { return translationRows_; }

private:
    using RotationKey = std::array<std::uint64_t, 9>;
    using TranslationKey = std::array<std::uint64_t, 3>;
    struct WordsHash {
        template <std::size_t N>
        std::uint64_t operator()(const std::array<std::uint64_t, N>& words) const noexcept {
            std::uint64_t seed = 0;
            for (std::uint64_t w : words) seed = semantic::hashCombine(seed, w);
            return quarvel::detail::mixHash(seed);
        }
    };

    std::vector<double> rotations_;
    std::vector<double> translations_;
    std::vector<std::uint32_t> rotationRows_;
    std::vector<std::uint32_t> translationRows_;
    DenseMap<RotationKey, std::uint32_t, WordsHash> rotationLookup_;
    DenseMap<TranslationKey, std::uint32_t, WordsHash> translationLookup_;
    DenseMap<std::uint64_t, std::uint32_t> transformLookup_;  // rotation row << 32 | translation row
};

// Decodes transform rows of a verified buffer. A rotation or translation row outside its vector falls
// back to the identity part on its own; a missing vector or a row outside either index vector gives
// the identity transform.
class TransformRowDecoder {
public:
    explicit TransformRowDecoder(const semantic_fb::TransformTable* table) noexcept;

    [[nodiscard]] Transform decode(std::uint64_t row) const noexcept;

private:
    const flatbuffers::Vector<double>* rotations_ = nullptr;
    const flatbuffers::Vector<double>* translations_ = nullptr;
    const flatbuffers::Vector<std::uint32_t>* rotationRows_ = nullptr;
    const flatbuffers::Vector<std::uint32_t>* translationRows_ = nullptr;
};

}  // namespace quarvel::ir
