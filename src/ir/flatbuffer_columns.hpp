#pragma once

// Reading the elements of verified FlatBuffers vectors. The verifier only checks that a vector's length
// field is 4-byte aligned, so wider elements (doubles, structs of doubles) may sit misaligned in a
// buffer made by hand: every element is copied out byte-wise instead of read through a typed pointer.

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarvel::ir {

// Element i of a present vector; the caller checks i against its size.
template <class T>
T columnAt(const flatbuffers::Vector<T>& column, std::size_t i) noexcept {
    T value;
    std::memcpy(&value, column.Data() + i * sizeof(T), sizeof(T));
    return flatbuffers::EndianScalar(value);
}

// Element i, or 0 when the column is absent or shorter than i + 1.
template <class T>
T columnAtOrZero(const flatbuffers::Vector<T>* column, std::size_t i) noexcept {
    return column != nullptr && i < column->size() ? columnAt(*column, i) : T{0};
}

// Double number `field` of struct element i of a vector of structs made of doubles only.
template <class Struct>
double structDoubleAt(const flatbuffers::Vector<const Struct*>& column, std::size_t i, std::size_t field) noexcept {
    double value;
    std::memcpy(&value, column.Data() + i * sizeof(Struct) + field * sizeof(double), sizeof(double));
    return flatbuffers::EndianScalar(value);
}

}  // namespace quarvel::ir
