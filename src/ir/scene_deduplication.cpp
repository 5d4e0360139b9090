#include "ir/scene_deduplication.hpp"

#include "ir/sorted_ids.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

// Merged id to survivor id.
using MergeTable = DenseMap<std::uint64_t, std::uint64_t>;

std::uint64_t survivorOf(const MergeTable& merged, std::uint64_t id) {
    const auto it = merged.find(id);
    return it == merged.end() ? id : it->second;
}

// Erases in ascending id order: each erase moves the last record into the gap, so the order of what
// is left depends only on the scene, not on the merge table's layout.
template <class Map>
std::uint64_t eraseMerged(Map& map, const MergeTable& merged) {
    const std::vector<std::uint64_t> ids = sortedIds(merged);
    for (std::uint64_t id : ids) map.erase(id);
    return ids.size();
}

// Points the operands of a Union, Intersection or Subtraction at their survivors.
void redirectOperands(ShapeParams& params, const MergeTable& merged) {
    std::visit(
        [&merged](auto& p) {
            if constexpr (requires { p.rightTransform; }) {
                p.left = survivorOf(merged, p.left);
                p.right = survivorOf(merged, p.right);
            }
        },
        params);
}

// The table hashes below are spread over all 64 bits before use: the index takes its home slot from
// the high bits, which stay zero for keys made of small ids.
struct MaterialKeyHash {
    std::uint64_t operator()(const Material* m) const noexcept {
        std::uint64_t seed = std::hash<std::string_view>{}(m->name);
        seed = hashCombine(seed, std::bit_cast<std::uint64_t>(m->density));
        seed = hashCombine(seed, m->color ? 1 : 0);
        if (m->color) {
            seed = hashCombine(seed, std::bit_cast<std::uint32_t>(m->color->r));
            seed = hashCombine(seed, std::bit_cast<std::uint32_t>(m->color->g));
            seed = hashCombine(seed, std::bit_cast<std::uint32_t>(m->color->b));
        }
        return quarvel::detail::mixHash(seed);
    }
};

struct MaterialKeyEqual {
    bool operator()(const Material* a, const Material* b) const noexcept {
        const auto colourBits = [](const Material* m) {
            const Rgb c = m->color.value_or(Rgb{});
            return std::array{std::bit_cast<std::uint32_t>(c.r), std::bit_cast<std::uint32_t>(c.g),
                              std::bit_cast<std::uint32_t>(c.b)};
        };
        return a->name == b->name && std::bit_cast<std::uint64_t>(a->density) == std::bit_cast<std::uint64_t>(b->density) &&
               a->color.has_value() == b->color.has_value() && colourBits(a) == colourBits(b);
    }
};

struct ShapeKeyHash {
    std::uint64_t operator()(const ShapeParams* p) const noexcept { return quarvel::detail::mixHash(hashShapeParams(*p)); }
};

struct ShapeKeyEqual {
    bool operator()(const ShapeParams* a, const ShapeParams* b) const noexcept { return shapeParamsEqual(*a, *b); }
};

// What makes two logical volumes equal: shape, material and, in order, each daughter's resolved volume
// and transform bits.
struct VolumeSignature {
    std::uint64_t shapeId = 0;
    std::uint64_t materialId = 0;
    std::vector<std::uint64_t> children;          // resolved volume of each daughter
    const std::vector<Daughter>* daughters = nullptr;  // for the transforms

    bool operator==(const VolumeSignature& o) const noexcept {
        if (shapeId != o.shapeId || materialId != o.materialId || children != o.children) return false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (std::memcmp((*daughters)[i].transform.data(), (*o.daughters)[i].transform.data(), sizeof(Transform)) != 0) {
                return false;
            }
        }
        return true;
    }
};

struct VolumeSignatureHash {
    std::uint64_t operator()(const VolumeSignature& s) const noexcept {
        std::uint64_t seed = hashCombine(s.shapeId, s.materialId);
        seed = hashCombine(seed, s.children.size());
        for (std::size_t i = 0; i < s.children.size(); ++i) {
            seed = hashCombine(seed, s.children[i]);
            seed = hashCombine(seed, hashTransform((*s.daughters)[i].transform));
        }
        return quarvel::detail::mixHash(seed);
    }
};

// Resolves every logical volume to its canonical id, daughters before their mother, with an explicit
// stack instead of recursion.
class VolumeResolver {
public:
    explicit VolumeResolver(const Scene& scene) : volumes_(scene.logVols) {}

    void resolve(std::uint64_t top) {
        if (answerWithoutWalk(top)) return;
        enter(top);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            const auto& daughters = frame.volume->daughters;
            if (frame.next < daughters.size()) {
                const std::uint64_t child = daughters[frame.next].logVolId;
                if (const auto known = answerWithoutWalk(child)) {
                    frame.children.push_back(*known);
                    ++frame.next;
                } else {
                    enter(child);  // invalidates `frame`
                }
                continue;
            }
            const std::uint64_t id = frame.id;
            VolumeSignature signature{frame.volume->shapeId, frame.volume->materialId, std::move(frame.children),
                                      &frame.volume->daughters};
            stack_.pop_back();
            const auto [it, added] = signatures_.emplace(std::move(signature), id);
            if (!added) merged_.try_emplace(id, it->second);
            if (!stack_.empty()) {
                stack_.back().children.push_back(it->second);
                ++stack_.back().next;
            }
        }
    }

    [[nodiscard]] const MergeTable& merged() const noexcept { return merged_; }

private:
    struct Frame {
        std::uint64_t id;
        const LogicalVolume* volume;
        std::size_t next = 0;
        std::vector<std::uint64_t> children;
    };

    // The answer for ids that need no walk: merged ones, missing ones, and ones already entered (done,
    // or in progress further down the stack, which ends a cycle).
    std::optional<std::uint64_t> answerWithoutWalk(std::uint64_t id) const {
        if (const auto it = merged_.find(id); it != merged_.end()) return it->second;
        if (!volumes_.contains(id) || entered_.contains(id)) return id;
        return std::nullopt;
    }

    void enter(std::uint64_t id) {
        entered_.insert(id);
        stack_.push_back(Frame{id, &volumes_.find(id)->second, 0, {}});
    }

    const DenseMap<std::uint64_t, LogicalVolume>& volumes_;
    DenseSet<std::uint64_t> entered_;
    MergeTable merged_;
    DenseMap<VolumeSignature, std::uint64_t, VolumeSignatureHash> signatures_;
    std::vector<Frame> stack_;
};

}  // namespace

std::uint64_t deduplicateMaterials(Scene& scene) {
    if (scene.materials.size() < 2) return 0;
    DenseMap<const Material*, std::uint64_t, MaterialKeyHash, MaterialKeyEqual> survivors;
    MergeTable merged;
    for (std::uint64_t id : sortedIds(scene.materials)) {
        const auto [it, added] = survivors.try_emplace(&scene.materials.find(id)->second, id);
        if (!added) merged.try_emplace(id, it->second);
    }
    if (merged.empty()) return 0;
    for (auto& [id, volume] : scene.logVols) volume.materialId = survivorOf(merged, volume.materialId);
    return eraseMerged(scene.materials, merged);
}

std::uint64_t deduplicateShapes(Scene& scene) {
    if (scene.shapes.size() < 2) return 0;
    DenseMap<const ShapeParams*, std::uint64_t, ShapeKeyHash, ShapeKeyEqual> survivors;
    MergeTable merged;
    for (std::uint64_t id : sortedIds(scene.shapes)) {
        ShapeParams& params = scene.shapes.find(id)->second.params;
        // Operands merged so far (lower ids) are redirected first, so booleans of equal parts compare equal.
        redirectOperands(params, merged);
        const auto [it, added] = survivors.try_emplace(&params, id);
        if (!added) merged.try_emplace(id, it->second);
    }
    if (merged.empty()) return 0;
    // Operands with higher ids than their boolean were merged after it was visited; no operand may be
    // left naming a shape that is about to be erased.
    for (auto& [id, shape] : scene.shapes) redirectOperands(shape.params, merged);
    for (auto& [id, volume] : scene.logVols) volume.shapeId = survivorOf(merged, volume.shapeId);
    return eraseMerged(scene.shapes, merged);
}

namespace {

// The volume pass; `survivors`, when given, receives the merge table.
std::uint64_t deduplicateVolumes(Scene& scene, MergeTable* survivors) {
    if (scene.logVols.size() < 2) return 0;
    VolumeResolver resolver(scene);
    for (std::uint64_t id : sortedIds(scene.logVols)) resolver.resolve(id);
    const MergeTable& merged = resolver.merged();
    if (merged.empty()) return 0;
    for (auto& [id, node] : scene.nodes) node.logVolId = survivorOf(merged, node.logVolId);
    for (auto& [id, volume] : scene.logVols) {
        for (auto& daughter : volume.daughters) daughter.logVolId = survivorOf(merged, daughter.logVolId);
    }
    if (survivors != nullptr) *survivors = merged;
    return eraseMerged(scene.logVols, merged);
}

DeduplicationCounts deduplicateAll(Scene& scene, MergeTable* volumeSurvivors) {
    DeduplicationCounts counts;
    // Materials and shapes first: the volume pass compares the ids they redirected.
    counts.materials = deduplicateMaterials(scene);
    counts.shapes = deduplicateShapes(scene);
    counts.logicalVolumes = deduplicateVolumes(scene, volumeSurvivors);
    return counts;
}

}  // namespace

std::uint64_t deduplicateLogicalVolumes(Scene& scene) { return deduplicateVolumes(scene, nullptr); }

DeduplicationCounts deduplicateScene(Scene& scene) { return deduplicateAll(scene, nullptr); }

DeduplicatedRecords deduplicateRecords(const Scene& scene) {
    DeduplicatedRecords out;
    Scene& records = out.records;
    records.rootId = scene.rootId;
    records.sourceFile = scene.sourceFile;
    records.logVols = scene.logVols;
    records.shapes = scene.shapes;
    records.materials = scene.materials;
    MergeTable survivors;
    out.counts = deduplicateAll(records, &survivors);
    // In ascending id order, so the records come out the same whatever the merge table's layout.
    for (const std::uint64_t id : sortedIds(survivors)) {
        LogicalVolume alias = records.logVols.at(survivorOf(survivors, id));
        records.logVols.try_emplace(id, std::move(alias));
    }
    return out;
}

}  // namespace quarvel::ir::semantic
