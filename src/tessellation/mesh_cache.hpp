#pragma once

// Meshes made by a tessellation pass, by shape and segment count, so that every node placing a shape at
// one resolution binds the same mesh; and the boolean shapes the kernel could not mesh there, so that it
// is not asked again for every node that places them.

#include "ir/dense_map.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace quarvel::tessellation {

class MeshCache {
public:
    // The mesh id stored for (shape, segments); 0 stands for an empty mesh (a valid but empty boolean
    // result, or a shape whose mesh was refused). Every shape looked up is remembered, whether or not
    // anything is stored for it.
    std::optional<std::uint64_t> find(std::uint64_t shapeId, std::int32_t segments) {
        shapes_.insert(shapeId);
        const auto it = meshes_.find({shapeId, segments});
        if (it == meshes_.end()) return std::nullopt;
        return it->second;
    }

    void store(std::uint64_t shapeId, std::int32_t segments, std::uint64_t meshId) {
        shapes_.insert(shapeId);
        meshes_.insert_or_assign({shapeId, segments}, meshId);
    }

    void markFailed(std::uint64_t shapeId, std::int32_t segments) { failed_.insert({shapeId, segments}); }
    [[nodiscard]] bool failed(std::uint64_t shapeId, std::int32_t segments) const {
        return failed_.contains({shapeId, segments});
    }

    // Distinct shapes looked up so far.
    [[nodiscard]] std::size_t shapeCount() const noexcept { return shapes_.size(); }

private:
    using Key = std::pair<std::uint64_t, std::int32_t>;
    struct KeyHash {
        std::uint64_t operator()(const Key& k) const noexcept {
            return detail::mixHash(detail::mixHash(k.first) ^ static_cast<std::uint32_t>(k.second));
        }
    };

    DenseMap<Key, std::uint64_t, KeyHash> meshes_;
    DenseSet<Key, KeyHash> failed_;
    DenseSet<std::uint64_t> shapes_;
};

}  // namespace quarvel::tessellation
