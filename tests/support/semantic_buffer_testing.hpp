#pragma once

// Helpers for tests that look inside, or build by hand, buffers of the compact semantic binary form.

#include "semantic_buffer_generated.h"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarvel::test {

namespace fb = ir::semantic_fb;

inline const fb::SemanticBuffer& bufferRoot(const std::vector<std::uint8_t>& bytes) {
    return *fb::GetSemanticBuffer(bytes.data());
}

// The elements of a vector of scalars; empty for an absent vector.
template <class T>
std::vector<T> valuesOf(const flatbuffers::Vector<T>* column) {
    std::vector<T> out;
    if (column == nullptr) return out;
    for (std::size_t i = 0; i < column->size(); ++i) {
        T v;
        std::memcpy(&v, column->Data() + i * sizeof(T), sizeof(T));
        out.push_back(v);
    }
    return out;
}

inline std::vector<std::string> stringsOf(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* table) {
    std::vector<std::string> out;
    if (table != nullptr) {
        for (const auto* s : *table) out.push_back(s->str());
    }
    return out;
}

// Whether a table stores a field at all (a stored default and an absent field read alike).
template <class GeneratedTable>
bool storesField(const GeneratedTable& table, flatbuffers::voffset_t field) {
    return reinterpret_cast<const flatbuffers::Table&>(table).CheckField(field);
}

// The finished bytes of a hand-built buffer.
inline std::vector<std::uint8_t> finishBuffer(flatbuffers::FlatBufferBuilder& b,
                                              flatbuffers::Offset<fb::SemanticBuffer> root) {
    b.Finish(root, fb::SemanticBufferIdentifier());
    return std::vector<std::uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace quarvel::test
