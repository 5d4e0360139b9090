#include "ir/semantic_buffer_reader.hpp"

#include "ir/flatbuffer_columns.hpp"
#include "ir/node_path_walk.hpp"
#include "ir/read_budget.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/shape_value_codec.hpp"
#include "ir/transform_rows.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fb = semantic_fb;
using semantic::Scene;
using StringTable = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

constexpr std::size_t kMinBufferBytes = 12;  // root offset, identifier, the smallest vtable
constexpr std::uint32_t kMaxDepth = 64;

[[noreturn]] void failVerification() { throw std::runtime_error("FlatBuffer verification failed: invalid buffer"); }

// The offset of the root table, as the signed value the verifier takes it for.
std::int64_t rootOffsetOf(const std::uint8_t* data) {
    std::uint32_t rootOffset = 0;
    std::memcpy(&rootOffset, data, sizeof rootOffset);
    return static_cast<std::int32_t>(flatbuffers::EndianScalar(rootOffset));
}

// Entry `index` of a string table, or null when the table is absent or shorter.
const flatbuffers::String* entryAt(const StringTable* table, std::size_t index) {
    if (table == nullptr || index >= table->size()) return nullptr;
    return table->Get(static_cast<flatbuffers::uoffset_t>(index));
}

std::string text(const flatbuffers::String* s) { return s == nullptr ? std::string() : s->str(); }

// The column chosen by a width flag: the 32-bit one unless the flag is 0.
std::uint32_t indexAt(std::uint8_t wide, const flatbuffers::Vector<std::uint16_t>* narrow,
                      const flatbuffers::Vector<std::uint32_t>* wideColumn, std::size_t row) noexcept {
    return wide != 0 ? columnAtOrZero(wideColumn, row) : columnAtOrZero(narrow, row);
}

// The number of node rows: the length of the first column present, in a fixed order.
std::size_t rowCount(const fb::NodeTable& nodes) noexcept {
    if (nodes.parent_ids() != nullptr) return nodes.parent_ids()->size();
    if (nodes.transform_indices_u32() != nullptr) return nodes.transform_indices_u32()->size();
    if (nodes.transform_indices_u16() != nullptr) return nodes.transform_indices_u16()->size();
    if (nodes.name_indices_u32() != nullptr) return nodes.name_indices_u32()->size();
    if (nodes.name_indices_u16() != nullptr) return nodes.name_indices_u16()->size();
    if (nodes.log_vol_ids_u32() != nullptr) return nodes.log_vol_ids_u32()->size();
    if (nodes.log_vol_ids_u16() != nullptr) return nodes.log_vol_ids_u16()->size();
    return 0;
}

// Hands out each row's tag references from the shared tag_refs column, in row order.
class TagReader {
public:
    explicit TagReader(const fb::NodeTable& nodes) noexcept
        : counts_(nodes.tag_counts()), keys_(nodes.tag_key_table()), refs_(nodes.tag_refs()),
          values_(nodes.tag_value_table()) {}

    // Calls visit(key, value) for each reference of the row whose positions lie inside both tables;
    // rows must come in order.
    template <class Visit>
    void forRow(std::size_t row, Visit visit) {
        if (counts_ == nullptr || keys_ == nullptr || refs_ == nullptr || values_ == nullptr) return;
        const std::size_t count = columnAtOrZero(counts_, row);
        const std::size_t end = std::min<std::size_t>(next_ + count, refs_->size());
        for (; next_ < end; ++next_) {
            // Byte order is fixed by the format: the first byte is the key position, the second the value's.
            const std::uint8_t* ref = refs_->Data() + next_ * sizeof(std::uint16_t);
            const flatbuffers::String* key = entryAt(keys_, ref[0]);
            const flatbuffers::String* value = entryAt(values_, ref[1]);
            if (key != nullptr && value != nullptr) visit(*key, *value);
        }
    }

private:
    const flatbuffers::Vector<std::uint8_t>* counts_;
    const StringTable* keys_;
    const flatbuffers::Vector<std::uint16_t>* refs_;
    const StringTable* values_;
    std::size_t next_ = 0;
};

void readShapes(const fb::SemanticBuffer& root, const TransformRowDecoder& transforms, Scene& scene) {
    if (root.shapes() == nullptr) return;
    for (const fb::ShapeTable* table : *root.shapes()) {
        scene.shapes.insert_or_assign(table->id(), semantic::Shape{table->id(), readShapeValue(*table, transforms)});
    }
}

void readMaterials(const fb::SemanticBuffer& root, Scene& scene) {
    if (root.materials() == nullptr) return;
    for (const fb::MaterialTable* table : *root.materials()) {
        semantic::Material material;
        material.id = table->id();
        material.name = text(table->name());
        material.density = table->density();
        if (table->has_color() && table->color() != nullptr) {
            const fb::Rgb& c = *table->color();
            material.color = semantic::Rgb{c.r(), c.g(), c.b()};
        }
        scene.materials.insert_or_assign(material.id, std::move(material));
    }
}

void readVolumes(const fb::SemanticBuffer& root, const TransformRowDecoder& transforms, Scene& scene) {
    if (root.log_vols() == nullptr) return;
    for (const fb::LogVolTable* table : *root.log_vols()) {
        semantic::LogicalVolume volume;
        volume.id = table->id();
        volume.name = text(table->name());
        volume.shapeId = table->shape_id();
        volume.materialId = table->material_id();
        if (const auto* daughters = table->daughters()) {
            volume.daughters.reserve(daughters->size());
            for (const fb::DaughterTable* d : *daughters) {
                semantic::Daughter daughter;
                daughter.name = text(d->name());
                daughter.logVolId = d->log_vol_id();
                daughter.transform = transforms.decode(d->transform_index());
                volume.daughters.push_back(std::move(daughter));
            }
        }
        scene.logVols.insert_or_assign(volume.id, std::move(volume));
    }
}

// The node name of row p, or null.
const flatbuffers::String* nameAt(const fb::NodeTable& nodes, std::size_t p) {
    return entryAt(nodes.name_table(),
                   indexAt(nodes.name_indices_wide(), nodes.name_indices_u16(), nodes.name_indices_u32(), p));
}

// The source-system name of row p, or null.
const flatbuffers::String* sourceSystemAt(const fb::NodeTable& nodes, std::size_t p) {
    if (nodes.source_system_indices() == nullptr) return nullptr;
    return entryAt(nodes.source_system_table(), columnAtOrZero(nodes.source_system_indices(), p));
}

// One tag: a tree node holding the key and value strings.
constexpr std::uint64_t kTagBytes = sizeof(std::pair<const std::string, std::string>) + 4 * sizeof(void*);

// The paths that importing the scene derives (ir/node_path_walk.hpp) over the tree the reader builds:
// node ids are row numbers and children follow from parent rows, in row order. Paths repeat their
// ancestors' names, so a small buffer of long pooled names can ask for far more than its records.
void chargeNodePaths(const fb::SemanticBuffer& root, const fb::NodeTable& nodes, std::size_t count, ReadBudget& budget) {
    const std::uint64_t rootRow = root.root_row();
    if (rootRow == 0 || rootRow > count) return;
    const auto* parents = nodes.parent_ids();
    // Children of each row in row order, as offsets into one list.
    std::vector<std::uint32_t> firstChild(count + 1, 0);
    for (std::size_t p = 0; p < count; ++p) {
        if (const std::uint32_t parent = columnAtOrZero(parents, p); parent != 0 && parent <= count) ++firstChild[parent];
    }
    for (std::size_t p = 1; p <= count; ++p) firstChild[p] += firstChild[p - 1];
    std::vector<std::uint32_t> children(firstChild[count]);
    std::vector<std::uint32_t> filled(firstChild.begin(), firstChild.end() - 1);
    for (std::size_t p = 0; p < count; ++p) {
        if (const std::uint32_t parent = columnAtOrZero(parents, p); parent != 0 && parent <= count) {
            children[filled[parent - 1]++] = static_cast<std::uint32_t>(p);
        }
    }
    const auto childrenOf = [&](std::size_t at, auto&& visit) {
        for (std::uint32_t i = firstChild[at]; i < firstChild[at + 1]; ++i) visit(children[i]);
    };
    const auto nameLength = [&](std::size_t p) -> std::uint64_t {
        const flatbuffers::String* name = nameAt(nodes, p);
        return name ? name->size() : 0;
    };
    budget.charge(measureNodePaths(count, rootRow - 1, childrenOf, nameLength, budget.left(), [](std::size_t, std::size_t) {}));
}

// Everything the reader builds from a verified root, counted per reference before anything is built:
// a buffer may point many times at one table, vector or string, and each is copied every time.
void chargeScene(const fb::SemanticBuffer& root, ReadBudget& budget) {
    budget.charge(root.source_file());
    if (const auto* shapes = root.shapes()) {
        for (const fb::ShapeTable* table : *shapes) {
            budget.chargeRecords<semantic::Shape>(1);
            chargeShapeValue(*table, budget);
        }
    }
    if (const auto* materials = root.materials()) {
        for (const fb::MaterialTable* table : *materials) {
            budget.chargeRecords<semantic::Material>(1);
            budget.charge(table->name());
        }
    }
    if (const auto* volumes = root.log_vols()) {
        for (const fb::LogVolTable* table : *volumes) {
            budget.chargeRecords<semantic::LogicalVolume>(1);
            budget.charge(table->name());
            if (const auto* daughters = table->daughters()) {
                budget.charge(daughters->size(), sizeof(semantic::Daughter));
                for (const fb::DaughterTable* d : *daughters) budget.charge(d->name());
            }
        }
    }
    if (root.nodes() == nullptr) return;
    const fb::NodeTable& nodes = *root.nodes();
    const std::size_t count = rowCount(nodes);
    // Each node is also one entry of its parent's children.
    budget.chargeRecords<semantic::Node>(count, sizeof(std::uint64_t));
    TagReader tags(nodes);
    for (std::size_t p = 0; p < count; ++p) {
        budget.charge(nameAt(nodes, p));
        budget.charge(sourceSystemAt(nodes, p));
        tags.forRow(p, [&](const flatbuffers::String& key, const flatbuffers::String& value) {
            budget.charge(1, kTagBytes);
            budget.charge(&key);
            budget.charge(&value);
        });
    }
    chargeNodePaths(root, nodes, count, budget);
}

void readNodes(const fb::NodeTable& nodes, const TransformRowDecoder& transforms, Scene& scene) {
    const std::size_t count = rowCount(nodes);
    if (count == 0) return;
    const bool hasTransforms = nodes.transform_indices_u32() != nullptr || nodes.transform_indices_u16() != nullptr;
    const auto* parents = nodes.parent_ids();
    TagReader tags(nodes);
    std::vector<semantic::TagMap::value_type> entries;
    scene.nodes.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        semantic::Node node;
        node.id = p + 1;
        node.name = text(nameAt(nodes, p));
        node.logVolId = indexAt(nodes.log_vol_ids_wide(), nodes.log_vol_ids_u16(), nodes.log_vol_ids_u32(), p);
        if (hasTransforms) {
            node.localTransform = transforms.decode(indexAt(nodes.transform_indices_wide(), nodes.transform_indices_u16(),
                                                            nodes.transform_indices_u32(), p));
        }
        if (const std::uint32_t parent = columnAtOrZero(parents, p); parent != 0) node.parentId = parent;
        entries.clear();
        tags.forRow(p, [&](const flatbuffers::String& key, const flatbuffers::String& value) {
            entries.emplace_back(key.string_view(), value.string_view());
        });
        if (!entries.empty()) node.tags = semantic::TagMap::fromEntries(entries);  // a later reference to a key counts
        node.sourceSystem = text(sourceSystemAt(nodes, p));
        node.degradation = semantic::Degradation(columnAtOrZero(nodes.degradation(), p) & 0xFu);
        scene.nodes.insert_or_assign(node.id, std::move(node));
    }
    // Children in row order; a parent row that names no node adds nothing.
    for (std::size_t p = 0; p < count; ++p) {
        const auto& parent = scene.nodes.values()[p].second.parentId;
        if (parent && *parent <= count) scene.nodes.find(*parent)->second.children.push_back(p + 1);
    }
}

}  // namespace

bool verifySemanticBufferRoot(const fb::SemanticBuffer& root, flatbuffers::Verifier& verifier) {
    return root.Verify(verifier);
}

void checkReadBound(const fb::SemanticBuffer& root, std::size_t size) {
    ReadBudget budget(size);
    chargeScene(root, budget);
}

Scene readSemanticBuffer(const fb::SemanticBuffer& root) {
    Scene scene;
    scene.rootId = root.root_row();
    scene.sourceFile = text(root.source_file());
    const TransformRowDecoder transforms(root.transforms());
    readShapes(root, transforms, scene);
    readMaterials(root, scene);
    readVolumes(root, transforms, scene);
    if (root.nodes() != nullptr) readNodes(*root.nodes(), transforms, scene);
    return scene;
}

void checkSemanticBufferStart(const std::uint8_t* data, std::size_t size) {
    if (size < kSemanticBufferStartBytes || std::memcmp(data + 4, fb::SemanticBufferIdentifier(), 4) != 0) {
        failVerification();
    }
    if (rootOffsetOf(data) < 1) failVerification();
}

Scene deserializeSemanticBuffer(const std::uint8_t* data, std::size_t size) {
    // The library only asserts its size bound, so it is checked here before the verifier sees the buffer.
    if (data == nullptr || size < kMinBufferBytes || size > kMaxSemanticBufferBytes) failVerification();
    checkSemanticBufferStart(data, size);
    if (rootOffsetOf(data) > static_cast<std::int64_t>(size - 1)) failVerification();

    // Alignment is verified relative to the buffer start; reading fields in place also needs the start
    // itself aligned, which bytes handed in from elsewhere need not be.
    std::vector<std::uint8_t> alignedCopy;
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::max_align_t) != 0) {
        alignedCopy.assign(data, data + size);
        data = alignedCopy.data();
    }

    flatbuffers::Verifier::Options options;
    options.max_depth = kMaxDepth;
    // Every table is reached through its own 4-byte offset, so no buffer the writer makes holds more
    // tables than a quarter of its bytes; the library's fixed cap alone would refuse large scenes that
    // were written fine. Tables reached many times through shared vectors count every time; the cap
    // keeps that work bounded, and the read bound what it builds.
    options.max_tables = static_cast<flatbuffers::uoffset_t>(std::max<std::size_t>(options.max_tables, size / 4));
    options.check_alignment = true;
    options.check_nested_flatbuffers = true;
    flatbuffers::Verifier verifier(data, size, options);
    const auto* root = flatbuffers::GetRoot<fb::SemanticBuffer>(data);
    if (!verifySemanticBufferRoot(*root, verifier)) failVerification();
    checkReadBound(*root, size);
    return readSemanticBuffer(*root);
}

}  // namespace quarvel::ir
