/*
 * Stores transforms as rows of shared rotations and translations, and turns such rows back into
 * matrices. The registry looks up each part by its bits, then looks up the pair of part rows, so a
 * repeated rotation is stored once even when the translations differ. The decoder follows the same
 * path backwards, from the transform row to the two part rows to their values.
 */
#include "ir/transform_rows.hpp"

#include "ir/flatbuffer_columns.hpp"

#include <bit>
#include <stdexcept>

namespace quarvel::ir {
namespace {

// Bits serve as keys because a NaN never equals itself as a double, but does match here when its
// bits are the same.
template <std::size_t N>
std::array<std::uint64_t, N> keyOf(const Transform& m, const std::array<std::size_t, N>& elements) noexcept {
    std::array<std::uint64_t, N> key{};
    for (std::size_t i = 0; i < N; ++i) key[i] = std::bit_cast<std::uint64_t>(m[elements[i]]);
    return key;
}

// The row a key already has, or the next one (its values appended to `values`).
template <class Lookup, class Key>
std::uint32_t rowOf(Lookup& lookup, const Key& key, std::vector<double>& values) {
    // Rows lie end to end, so 18 rotation values mean rows 0 and 1 exist and the next is 2.
    const auto next = static_cast<std::uint32_t>(values.size() / key.size());
    const auto [it, added] = lookup.try_emplace(key, next);
    if (added) {
        if (values.size() / key.size() >= UINT32_MAX) throw std::length_error("too many transform rows");
        for (std::uint64_t word : key) values.push_back(std::bit_cast<double>(word));
    }
    return it->second;
}

}  // namespace

// Registering the identity first gives it row 0 in all three tables.
TransformRegistry::TransformRegistry() { add(identityTransform()); }

std::uint32_t TransformRegistry::add(const Transform& m) {
    const std::uint32_t rotation = rowOf(rotationLookup_, keyOf(m, kRotationElements), rotations_);
    const std::uint32_t translation = rowOf(translationLookup_, keyOf(m, kTranslationElements), translations_);
    // Rotation row 2 and translation row 5 give 0x0000000200000005; with 32 bits for each,
    // different pairs cannot collide.
    const std::uint64_t pair = std::uint64_t{rotation} << 32 | translation;
    const auto [it, added] = transformLookup_.try_emplace(pair, static_cast<std::uint32_t>(rotationRows_.size()));
    if (added) {
        if (rotationRows_.size() >= UINT32_MAX) throw std::length_error("too many transform rows");
        // Both vectors grow together, so one index, the transform row, serves for both.
        rotationRows_.push_back(rotation);
        translationRows_.push_back(translation);
    }
    return it->second;
}

// Keeps pointers into the buffer, which must outlive the decoder. With a null table the pointers
// stay null and decode gives the identity.
TransformRowDecoder::TransformRowDecoder(const semantic_fb::TransformTable* table) noexcept {
    if (table == nullptr) return;
    rotations_ = table->rotations();
    translations_ = table->translations();
    rotationRows_ = table->transform_rot_indices();
    translationRows_ = table->transform_trl_indices();
}

Transform TransformRowDecoder::decode(std::uint64_t row) const noexcept {
    Transform m = identityTransform();
    if (rotations_ == nullptr || translations_ == nullptr || rotationRows_ == nullptr || translationRows_ == nullptr ||
        row >= rotationRows_->size() || row >= translationRows_->size()) {
        return m;
    }
    // 64-bit arithmetic: 9 * j + 8 passes 32 bits for large row numbers.
    const std::uint64_t rotation = columnAt(*rotationRows_, row);
    // Tests the last value of the row: with 18 values, row 1 ends at 17 and is read, while row 2
    // would end at 26 and is skipped.
    if (9 * rotation + 8 < rotations_->size()) {
        for (std::size_t i = 0; i < kRotationElements.size(); ++i) {
            m[kRotationElements[i]] = columnAt(*rotations_, 9 * rotation + i);
        }
    }
    const std::uint64_t translation = columnAt(*translationRows_, row);
    if (3 * translation + 2 < translations_->size()) {
        for (std::size_t i = 0; i < kTranslationElements.size(); ++i) {
            m[kTranslationElements[i]] = columnAt(*translations_, 3 * translation + i);
        }
    }
    return m;
}

}  // namespace quarvel::ir
