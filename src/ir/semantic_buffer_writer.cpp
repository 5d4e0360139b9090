/*
 * Turns a scene into FlatBuffers tables bottom-up: strings, vectors and child tables go into the
 * builder before the table that refers to them. Node and volume ids are sorted and transforms
 * registered first, because the later steps store the numbers fixed there. Nodes are then turned
 * into rows, sorted by depth and sibling place, and split into parallel columns; the root table
 * comes last, since it needs the root node's row number. The shared state is the builder, the
 * transform registry, the volume remap and the node row map, so the order of steps decides both
 * correctness and the exact bytes. Serializing finishes the buffer, copies it out and checks that
 * it can be read back.
 */
#include "ir/semantic_buffer_writer.hpp"

#include "ir/builder_room.hpp"
#include "ir/semantic_buffer_reader.hpp"
#include "ir/shape_value_codec.hpp"
#include "ir/sorted_ids.hpp"
#include "ir/transform_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace quarvel::ir {
namespace {

namespace fb = semantic_fb;
using semantic::Node;
using semantic::Scene;
using StringOffset = flatbuffers::Offset<flatbuffers::String>;

// The largest value a 16-bit index column can hold, 65535; a single 65536 makes the whole column
// 32-bit.
constexpr std::uint32_t kNarrowMax = std::numeric_limits<std::uint16_t>::max();

// One node's values before they are split into columns. Sorting by depth puts a parent ahead of
// its children when the parent links form a tree; parentId then groups siblings, and the unique id
// settles what remains, so no two rows compare equal and an unstable sort still gives one order.
// The node pointer borrows from the scene.
struct NodeRow {
    const Node* node = nullptr;
    std::uint64_t id = 0;
    std::uint32_t depth = 0;
    // Needed beside parentId because 0 can also be the id of a real parent.
    bool hasParent = false;
    std::uint64_t parentId = 0;  // 0 also without a parent
    std::uint32_t placement = 0;  // position in the parent's `children`
    std::uint32_t logVol = 0;
    std::uint32_t nameIndex = 0;
    std::uint32_t transformIndex = 0;
    std::uint8_t sourceSystem = 0;
    std::uint8_t degradation = 0;
    std::uint8_t tagCount = 0;

    // Siblings keep their placement order: the reader lists children in row order.
    [[nodiscard]] auto sortKey() const noexcept { return std::tie(depth, parentId, placement, id); }
};

// Distinct texts, most frequent first, ties in byte order (a prefix before its extensions).
std::vector<std::string_view> byFrequency(const std::vector<std::string_view>& texts) {
    // The map may yield its entries in any order; the sort below removes that freedom, since its
    // texts are distinct and the comparison never ties. For "a", "b", "b" the result is "b", "a".
    DenseMap<std::string_view, std::uint64_t> counts;
    for (std::string_view text : texts) ++counts[text];
    std::vector<std::pair<std::string_view, std::uint64_t>> ordered(counts.begin(), counts.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string_view> out;
    out.reserve(ordered.size());
    for (const auto& entry : ordered) out.push_back(entry.first);
    return out;
}

// The parent of each node: its parentId, or else the node whose `children` lists it, and its place in
// that list. The form stores parents only, so a tree given by `children` alone would otherwise be lost;
// a scene whose two sides disagree is refused rather than written with one of them dropped. Children
// that name no node are not stored.
class ParentTable {
public:
    // Being the largest value, it sorts a node that states a parent but is missing from that
    // parent's list after the siblings that are listed.
    static constexpr std::uint32_t kUnlisted = std::numeric_limits<std::uint32_t>::max();

    // Walks the nodes in the order given, which the writer makes ascending by id, so a scene with
    // several conflicts reports the same one each time.
    ParentTable(const Scene& scene, const std::vector<std::pair<std::uint64_t, const Node*>>& nodes) {
        for (const auto& [id, node] : nodes) {
            for (std::size_t i = 0; i < node->children.size(); ++i) {
                const std::uint64_t child = node->children[i];
                const auto it = scene.nodes.find(child);
                if (it == scene.nodes.end()) continue;
                // The first place wins when a list repeats a child. The cap keeps a listed child
                // from getting the value that means unlisted.
                placements_.try_emplace(child, static_cast<std::uint32_t>(std::min<std::size_t>(i, kUnlisted - 1)));
                // A stated parentId has to match the listing node; once it does, there is nothing
                // to derive.
                if (const auto& stated = it->second.parentId) {
                    if (*stated != id) {
                        throw std::runtime_error(fmt::format(
                            "node {} is listed as a child of node {} but its parentId is {}", child, id, *stated));
                    }
                    continue;
                }
                const auto [known, added] = derived_.try_emplace(child, id);
                // Being listed twice by the same node is accepted; only a second, different parent
                // is a conflict.
                if (!added && known->second != id) {
                    throw std::runtime_error(fmt::format(
                        "node {} without parentId is listed as a child of both node {} and node {}", child,
                        known->second, id));
                }
            }
        }
    }

    // Gives the stated parent first, then the derived one. The stated id is returned even if no
    // such node exists, so callers have to look it up themselves.
    [[nodiscard]] std::optional<std::uint64_t> of(std::uint64_t id, const Node& node) const {
        if (node.parentId) return node.parentId;
        const auto it = derived_.find(id);
        if (it == derived_.end()) return std::nullopt;
        return it->second;
    }

    // Where the parent lists the node; kUnlisted for a node no list names.
    [[nodiscard]] std::uint32_t placementOf(std::uint64_t id) const {
        const auto it = placements_.find(id);
        return it == placements_.end() ? kUnlisted : it->second;
    }

private:
    DenseMap<std::uint64_t, std::uint64_t> derived_;  // only nodes without parentId
    DenseMap<std::uint64_t, std::uint32_t> placements_;
};

// Depth of each node: the number of ancestors reachable through its parent. A parent that is missing
// or already on the walk (a cycle) ends the walk as if it were a root. Iterative, so a deep chain
// cannot overflow the call stack.
class DepthTable {
public:
    DepthTable(const Scene& scene, const ParentTable& parents) : scene_(scene), parents_(parents) {
        depths_.reserve(scene.nodes.size());
    }

    // Climbs from the node until it meets a known depth or the end of the chain, then numbers the
    // walk from the top down. With 1 above 2 above 3, asking for 3 walks 3, 2, 1 and stores depths
    // 0, 1, 2 for 1, 2, 3. A later question about a child of 3 stops at 3 and gets depth 3.
    // Storing results this way means a node is climbed through only once.
    std::uint32_t depthOf(std::uint64_t start) {
        if (const auto it = depths_.find(start); it != depths_.end()) return it->second;
        walk_.clear();
        onWalk_.clear();
        std::uint64_t current = start;
        std::uint32_t base = 0;  // depth given to the top of the walk
        for (;;) {
            if (const auto it = depths_.find(current); it != depths_.end()) {
                // The last node walked is a child of the one whose depth is known, hence one more.
                base = it->second + 1;
                break;
            }
            walk_.push_back(current);
            onWalk_.insert(current);
            // The lookup needs no check: the start must be a node of the scene, and a parent
            // becomes current only after the test below has found it there.
            const auto parent = parents_.of(current, scene_.nodes.find(current)->second);
            if (!parent || !scene_.nodes.contains(*parent) || onWalk_.contains(*parent)) break;
            current = *parent;
        }
        // The walk was recorded from the bottom up, so it is read backwards while base rises. For
        // a cycle of nodes 1 and 2 entered at 1, node 2 gets depth 0 and node 1 gets depth 1.
        for (auto it = walk_.rbegin(); it != walk_.rend(); ++it) depths_.insert_or_assign(*it, base++);
        return depths_.find(start)->second;
    }

private:
    // Both are held by reference, so the scene and the parent table must outlive this object.
    const Scene& scene_;
    const ParentTable& parents_;
    DenseMap<std::uint64_t, std::uint32_t> depths_;
    std::vector<std::uint64_t> walk_;
    DenseSet<std::uint64_t> onWalk_;
};

// A string table whose positions are handed out on first sight of a text.
class TagTable {
public:
    TagTable(flatbuffers::FlatBufferBuilder& builder, const BuilderRoom& room, std::string_view label)
        : builder_(builder), room_(room), label_(label) {}

    // Positions are bytes, so a table holds at most 256 texts: the 257th distinct one finds size
    // 256 and is refused before its string is created.
    std::uint8_t positionOf(std::string_view text) {
        if (const auto it = positions_.find(text); it != positions_.end()) return it->second;
        const std::uint8_t position = checkedU8(strings_.size(), label_);
        room_.forString(text.size());
        // An equal string already in the builder is reused, so a text that is both a key and a
        // value takes two table positions but is stored once.
        strings_.push_back(builder_.CreateSharedString(text.data(), text.size()));
        positions_.try_emplace(text, position);
        return position;
    }
    [[nodiscard]] const std::vector<StringOffset>& strings() const noexcept { return strings_; }

private:
    flatbuffers::FlatBufferBuilder& builder_;
    const BuilderRoom& room_;
    std::string_view label_;
    // The keys are views of the scene's own tag texts, which must stay unchanged while the table
    // is in use.
    DenseMap<std::string_view, std::uint8_t> positions_;
    std::vector<StringOffset> strings_;
};

// The text must already be in the table, as the result of the lookup is used unchecked. This holds
// for node names and source systems because their tables are built from the same nodes.
template <class Index>
std::uint32_t positionIn(const DenseMap<std::string_view, Index>& table, std::string_view text) {
    return table.find(text)->second;
}

// Holds the state of a single write. The members fill up as write() runs and are not reset, so
// each buffer needs a new object; the builder and the scene must outlive it.
class SemanticBufferWriter {
public:
    SemanticBufferWriter(flatbuffers::FlatBufferBuilder& builder, const Scene& scene, std::size_t maxBytes)
        : b_(builder), scene_(scene), room_(builder, maxBytes) {}

    flatbuffers::Offset<fb::SemanticBuffer> write() {
        nodes_.reserve(scene_.nodes.size());
        // Keeps pointers into the scene's map, which must not change until writing is done.
        for (const auto& [id, node] : scene_.nodes) nodes_.emplace_back(id, &node);
        std::sort(nodes_.begin(), nodes_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        volumeIds_ = sortedIds(scene_.logVols);
        for (std::size_t i = 0; i < volumeIds_.size(); ++i) {
            // Dense ids start at 1, so volumes 42, 7 and 10 become 3, 1 and 2. The remap has to be
            // complete before volumes and nodes are written, since a daughter may refer to a
            // volume that comes later in the order.
            remap_.try_emplace(volumeIds_[i], checkedU32(i + 1, "logvol remap index"));
        }
        // Must come before the shapes and volumes are written; otherwise their transforms would be
        // registered first and the rows would be numbered differently.
        registerTransforms();
        const auto shapes = writeShapes();
        const auto materials = writeMaterials();
        const auto volumes = writeVolumes();
        const auto nodes = writeNodes();
        // Comes after the steps that ask the registry for rows, so that the written tables cover
        // each row number already stored.
        const auto transforms = writeTransformTable();
        const auto sourceFile = stringOf(scene_.sourceFile);
        const auto volumeVector = vectorOf(volumes);
        const auto shapeVector = vectorOf(shapes);
        const auto materialVector = vectorOf(materials);
        // The row map is filled by writeNodes(), so this lookup cannot move above it. A scene
        // without nodes is refused here too, because its root id has no row.
        const auto root = rows_.find(scene_.rootId);
        if (root == rows_.end()) throw std::runtime_error(fmt::format("root node id {} missing from node remap", scene_.rootId));
        room_.forTable();
        return fb::CreateSemanticBuffer(b_, root->second, sourceFile, transforms, nodes, volumeVector, shapeVector,
                                        materialVector);
    }

private:
    // Asks for room before the builder grows. An empty input still gives a vector, of length zero,
    // which differs from a field that is absent.
    template <class T>
    flatbuffers::Offset<flatbuffers::Vector<T>> vectorOf(const std::vector<T>& values) {
        room_.forVector(values.size(), sizeof(T));
        return b_.CreateVector(values);
    }

    // Equal texts share one stored string across the whole buffer, for instance a node name that
    // is also a volume name.
    StringOffset stringOf(std::string_view text) {
        room_.forString(text.size());
        return b_.CreateSharedString(text.data(), text.size());
    }

    // Fixes the row order of the transform tables: identity, then first appearance in this sequence.
    void registerTransforms() {
        nodeTransforms_.reserve(nodes_.size());
        // Remembers the row for each position of nodes_, which nodeRows() later reads by the same
        // index.
        for (const auto& [id, node] : nodes_) nodeTransforms_.push_back(transforms_.add(node->localTransform));
        for (std::uint64_t id : volumeIds_) {
            // The returned row is dropped; writeVolumes() adds the same transform again to learn
            // its number.
            for (const auto& daughter : scene_.logVols.find(id)->second.daughters) transforms_.add(daughter.transform);
        }
        for (const auto& [id, shape] : scene_.shapes) {
            std::visit(
                [this](const auto& p) {
                    // Only parameter types that have a rightTransform member take part; for the
                    // others the visitor does nothing.
                    if constexpr (requires { p.rightTransform; }) transforms_.add(p.rightTransform);
                },
                shape.params);
        }
    }

    std::vector<flatbuffers::Offset<fb::ShapeTable>> writeShapes() {
        std::vector<flatbuffers::Offset<fb::ShapeTable>> tables;
        tables.reserve(scene_.shapes.size());
        for (const auto& [key, shape] : scene_.shapes) {
            // The value is complete before its ShapeTable begins, because FlatBuffers does not
            // allow one table to be built inside another. The registry is passed along so that
            // transforms get the rows already fixed.
            const ShapeValueOffset value = writeShapeValue(b_, shape.params, transforms_, room_);
            const std::uint32_t id = checkedU32(shape.id, "shape id");
            room_.forTable();
            tables.push_back(fb::CreateShapeTable(b_, id, value.type, value.offset));
        }
        return tables;
    }

    std::vector<flatbuffers::Offset<fb::MaterialTable>> writeMaterials() {
        std::vector<flatbuffers::Offset<fb::MaterialTable>> tables;
        tables.reserve(scene_.materials.size());
        for (const auto& [key, material] : scene_.materials) {
            const auto name = stringOf(material.name);
            // A material without a color stores a default Rgb, and the has_value() flag passed
            // below is what tells it apart from one that really has that color.
            const semantic::Rgb c = material.color.value_or(semantic::Rgb{});
            // Passed by address as an inline struct; the bytes are copied into the table, so a
            // local is enough.
            const fb::Rgb color(c.r, c.g, c.b);
            const std::uint32_t id = checkedU32(material.id, "material id");
            room_.forTable();
            tables.push_back(
                fb::CreateMaterialTable(b_, id, name, material.color.has_value(), &color, material.density));
        }
        return tables;
    }

    // Writes the volumes in ascending id order, so the table at index i has dense id i + 1. The
    // daughters of a volume are written before it, and a daughter placing an unknown volume stops
    // the write.
    std::vector<flatbuffers::Offset<fb::LogVolTable>> writeVolumes() {
        std::vector<flatbuffers::Offset<fb::LogVolTable>> tables;
        tables.reserve(volumeIds_.size());
        std::vector<flatbuffers::Offset<fb::DaughterTable>> daughters;
        for (std::uint64_t volumeId : volumeIds_) {
            const semantic::LogicalVolume& volume = scene_.logVols.find(volumeId)->second;
            const auto name = stringOf(volume.name);
            // One vector serves all volumes to spare allocations, so it must be emptied for each.
            daughters.clear();
            for (const auto& daughter : volume.daughters) {
                const auto daughterName = stringOf(daughter.name);
                const std::uint32_t row = transforms_.add(daughter.transform);
                const std::uint32_t placed = remapLogVolId(remap_, daughter.logVolId, "daughter logvol");
                room_.forTable();
                daughters.push_back(fb::CreateDaughterTable(b_, daughterName, placed, row));
            }
            // Without daughters the offset is 0 and FlatBuffers leaves the field out of the table,
            // rather than storing an empty vector.
            const auto daughterVector = daughters.empty() ? 0 : vectorOf(daughters);
            const std::uint32_t id = remapLogVolId(remap_, volumeId, "logical volume id");
            // Shape and material ids keep their scene values and are only checked for range,
            // unlike volume ids, which are renumbered.
            const std::uint32_t shapeId = checkedU32(volume.shapeId, "shape id");
            const std::uint32_t materialId = checkedU32(volume.materialId, "material id");
            room_.forTable();
            tables.push_back(fb::CreateLogVolTable(b_, id, name, shapeId, materialId, daughterVector));
        }
        return tables;
    }

    // The distinct texts of one node column, most frequent first: positions into `positions`, strings
    // created in that order.
    template <class Index>
    std::vector<StringOffset> frequencyTable(const std::vector<std::string_view>& texts,
                                             DenseMap<std::string_view, Index>& positions,
                                             Index (*checked)(std::uint64_t, std::string_view), std::string_view label) {
        std::vector<StringOffset> strings;
        for (std::string_view text : byFrequency(texts)) {
            // The position is the number of strings so far, and the function passed in sets the
            // limit: with checkedU8 the 257th distinct text is refused. The map and the string
            // list must grow together, or nodes would point at the wrong text.
            positions.try_emplace(text, checked(strings.size(), label));
            strings.push_back(stringOf(text));
        }
        return strings;
    }

    // Just one of the two offsets is set and the other stays null, so only one vector is stored.
    // The flag is 0 for narrow and 1 for wide.
    struct IndexColumn {
        flatbuffers::Offset<flatbuffers::Vector<std::uint16_t>> narrow;
        flatbuffers::Offset<flatbuffers::Vector<std::uint32_t>> wide;
        std::uint8_t flag = 1;
    };

    // 16-bit elements when every value fits, else 32-bit; the flag says which.
    IndexColumn indexColumn(const std::vector<std::uint32_t>& values) {
        IndexColumn column;
        // An empty column counts as narrow. The values 1 and 65535 stay 16-bit, while 1 and 65536
        // make all elements 32-bit, so the conversion below loses nothing.
        if (std::all_of(values.begin(), values.end(), [](std::uint32_t v) { return v <= kNarrowMax; })) {
            column.narrow = vectorOf(std::vector<std::uint16_t>(values.begin(), values.end()));
            column.flag = 0;
        } else {
            column.wide = vectorOf(values);
        }
        return column;
    }

    // Gathers one row per node, sorts the rows and then fills rows_ with their numbers. Both text
    // tables must already cover the nodes, and the volume remap and nodeTransforms_ must be
    // complete. Contradictory parents, too many tags or an unknown volume end the write here.
    std::vector<NodeRow> nodeRows(const DenseMap<std::string_view, std::uint32_t>& names,
                                  const DenseMap<std::string_view, std::uint8_t>& sourceSystems) {
        const ParentTable parents(scene_, nodes_);
        std::vector<NodeRow> rows;
        rows.reserve(nodes_.size());
        DepthTable depths(scene_, parents);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const auto [id, nodePointer] = nodes_[i];
            const Node& node = *nodePointer;
            NodeRow row;
            row.node = &node;
            row.id = id;
            // The mask type holds four bits, so it always fits the byte column.
            row.degradation = static_cast<std::uint8_t>(node.degradation.to_ulong());
            row.tagCount = checkedU8(node.tags.size(), "per-node tag count");
            row.depth = depths.depthOf(id);
            row.logVol = remapLogVolId(remap_, node.logVolId, "node logvol");
            row.transformIndex = nodeTransforms_[i];  // registered first, in this same order
            const auto parent = parents.of(id, node);
            row.hasParent = parent.has_value();
            row.parentId = parent.value_or(0);
            row.placement = parents.placementOf(id);
            row.nameIndex = positionIn(names, node.name);
            // The table's positions are bytes already, so the cast back from 32 bits is lossless.
            row.sourceSystem = static_cast<std::uint8_t>(positionIn(sourceSystems, node.sourceSystem));
            rows.push_back(row);
        }
        // A root 9 whose children are listed as 5, 2 gives the order 9, 5, 2: depth decides first,
        // then the place in the list, not the id.
        std::sort(rows.begin(), rows.end(), [](const NodeRow& a, const NodeRow& b) { return a.sortKey() < b.sortKey(); });
        rows_.reserve(rows.size());
        // Rows count from 1, which leaves 0 free to mean no parent in the parent column.
        for (std::size_t i = 0; i < rows.size(); ++i) rows_.try_emplace(rows[i].id, static_cast<std::uint32_t>(i + 1));
        return rows;
    }

    // Builds the node table column by column; element i of each per-node column belongs to the
    // same row. Names and source systems get their tables first because the rows store positions
    // in them, while tag tables grow as the sorted rows are visited.
    flatbuffers::Offset<fb::NodeTable> writeNodes() {
        std::vector<std::string_view> nameTexts;
        std::vector<std::string_view> sourceTexts;
        nameTexts.reserve(nodes_.size());
        sourceTexts.reserve(nodes_.size());
        for (const auto& [id, node] : nodes_) {
            nameTexts.push_back(node->name);
            sourceTexts.push_back(node->sourceSystem);
        }
        DenseMap<std::string_view, std::uint32_t> names;
        DenseMap<std::string_view, std::uint8_t> sourceSystems;
        const auto nameStrings = frequencyTable(nameTexts, names, checkedU32, "name table index");
        const auto sourceStrings = frequencyTable(sourceTexts, sourceSystems, checkedU8, "source-system table index");

        const std::vector<NodeRow> rows = nodeRows(names, sourceSystems);
        std::vector<std::uint32_t> logVols, nameIndices, transformIndices, parentRows;
        std::vector<std::uint8_t> tagCounts, sourceIndices, degradation;
        std::vector<std::uint16_t> tagRefs;
        for (auto* column : {&logVols, &nameIndices, &transformIndices, &parentRows}) column->reserve(rows.size());
        // Keys and values are numbered separately, so each kind has its own limit of 256 distinct
        // texts.
        TagTable keys(b_, room_, "tag-key table index");
        TagTable values(b_, room_, "tag-value table index");
        for (const NodeRow& row : rows) {
            logVols.push_back(row.logVol);
            nameIndices.push_back(row.nameIndex);
            transformIndices.push_back(row.transformIndex);
            std::uint32_t parentRow = 0;
            if (row.hasParent) {
                // DepthTable treats a parent that is not in the scene as the end of the chain, but
                // such a node is refused here. The map already holds all rows, so a parent may
                // come later in the order.
                const auto it = rows_.find(row.parentId);
                if (it == rows_.end()) {
                    throw std::runtime_error(fmt::format("parent node id {} missing from node remap", row.parentId));
                }
                parentRow = it->second;
            }
            parentRows.push_back(parentRow);
            tagCounts.push_back(row.tagCount);
            for (const auto& [key, value] : row.node->tags) {
                const std::uint16_t keyPosition = keys.positionOf(key);
                const std::uint16_t valuePosition = values.positionOf(value);
                // The key position takes the low byte and the value position the high byte: key 3
                // with value 2 gives 3 + 2 * 256 = 515. The references of all rows lie end to end,
                // and the tag counts divide them: counts 2, 0, 1 give the first two to row 1 and
                // the third to row 3.
                tagRefs.push_back(static_cast<std::uint16_t>(keyPosition | valuePosition << 8));
            }
            sourceIndices.push_back(row.sourceSystem);
            degradation.push_back(row.degradation);
        }

        // The vectors from here on are created in a fixed sequence; changing it would move them
        // within the buffer and so change its bytes.
        const IndexColumn logVolColumn = indexColumn(logVols);
        const IndexColumn nameColumn = indexColumn(nameIndices);
        const IndexColumn transformColumn = indexColumn(transformIndices);
        const auto nameTable = vectorOf(nameStrings);
        const auto parentVector = vectorOf(parentRows);
        const auto tagCountVector = vectorOf(tagCounts);
        const auto tagKeyTable = vectorOf(keys.strings());
        const auto tagRefVector = vectorOf(tagRefs);
        const auto tagValueTable = vectorOf(values.strings());
        const auto sourceTable = vectorOf(sourceStrings);
        const auto sourceVector = vectorOf(sourceIndices);
        const auto degradationVector = vectorOf(degradation);
        room_.forTable();
        return fb::CreateNodeTable(b_, logVolColumn.flag, logVolColumn.narrow, logVolColumn.wide, nameTable,
                                   nameColumn.flag, nameColumn.narrow, nameColumn.wide, transformColumn.flag,
                                   transformColumn.narrow, transformColumn.wide, parentVector, tagCountVector,
                                   tagKeyTable, tagRefVector, tagValueTable, sourceTable, sourceVector,
                                   degradationVector);
    }

    // Writes the registry as it stands, so a transform added afterwards would have a row number
    // that the stored tables lack.
    flatbuffers::Offset<fb::TransformTable> writeTransformTable() {
        const auto rotations = vectorOf(transforms_.rotations());
        const auto translations = vectorOf(transforms_.translations());
        const auto rotationRows = vectorOf(transforms_.rotationRows());
        const auto translationRows = vectorOf(transforms_.translationRows());
        room_.forTable();
        return fb::CreateTransformTable(b_, rotations, translations, rotationRows, translationRows);
    }

    flatbuffers::FlatBufferBuilder& b_;
    const Scene& scene_;
    BuilderRoom room_;
    // Shared by nodes, daughters and shapes, so their row numbers all refer to the same tables.
    TransformRegistry transforms_;
    std::vector<std::pair<std::uint64_t, const Node*>> nodes_;  // ascending id
    std::vector<std::uint32_t> nodeTransforms_;                 // transform row of each of nodes_
    std::vector<std::uint64_t> volumeIds_;
    LogVolRemap remap_;
    // Empty until nodeRows() has sorted the rows; the parent column and the root lookup depend on
    // it.
    DenseMap<std::uint64_t, std::uint32_t> rows_;  // node id to row number
};

}  // namespace

// Compares all 64 bits before the cast, which would otherwise turn 4294967296 into 0.
std::uint32_t checkedU32(std::uint64_t value, std::string_view label) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error(fmt::format("{} {} exceeds uint32 range", label, value));
    }
    return static_cast<std::uint32_t>(value);
}

// The same guard for bytes: 255 passes, while 256 would be cut to 0.
std::uint8_t checkedU8(std::uint64_t value, std::string_view label) {
    if (value > std::numeric_limits<std::uint8_t>::max()) {
        throw std::runtime_error(fmt::format("{} {} exceeds uint8 range", label, value));
    }
    return static_cast<std::uint8_t>(value);
}

// The label names the kind of reference that failed, as one remap serves nodes, daughters and the
// volumes themselves.
std::uint32_t remapLogVolId(const LogVolRemap& remap, std::uint64_t id, std::string_view label) {
    const auto it = remap.find(id);
    if (it == remap.end()) throw std::runtime_error(fmt::format("{} {} missing from logvol remap", label, id));
    return it->second;
}

// The writer object is gone on return, but the offset stays valid within this builder; the caller
// still has to finish the buffer with it.
flatbuffers::Offset<semantic_fb::SemanticBuffer> writeSemanticBuffer(flatbuffers::FlatBufferBuilder& builder,
                                                                     const semantic::Scene& scene, std::size_t maxBytes) {
    return SemanticBufferWriter(builder, scene, maxBytes).write();
}

std::vector<std::uint8_t> serializeSemanticBuffer(const semantic::Scene& scene, std::size_t maxBytes) {
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto root = writeSemanticBuffer(builder, scene, maxBytes);
    // Finishing adds the root offset and the identifier, so room for them is asked separately,
    // before the builder grows.
    BuilderRoom(builder, maxBytes).forFinish();
    builder.Finish(root, fb::SemanticBufferIdentifier());
    // Tests the final size, which is known only once the buffer is finished.
    if (builder.GetSize() > maxBytes) {
        throw std::runtime_error(fmt::format("the buffer would exceed the binary form's limit of {} bytes", maxBytes));
    }
    const std::uint8_t* data = builder.GetBufferPointer();
    // Copied because the builder frees its memory when this function returns.
    std::vector<std::uint8_t> bytes(data, data + builder.GetSize());
    // What is written must read back: names and tags pooled so often that reading would pass the
    // readers' bound are refused now rather than found unreadable later.
    try {
        // Runs on the copy, the very bytes that are returned. Only a runtime_error gets the added
        // context; other exceptions pass through as they are.
        checkReadBound(*fb::GetSemanticBuffer(bytes.data()), bytes.size());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("the scene would not read back from its binary form: {}", e.what()));
    }
    return bytes;
}

}  // namespace quarvel::ir
