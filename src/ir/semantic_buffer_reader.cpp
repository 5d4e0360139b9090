#include "ir/semantic_buffer_reader.hpp"

#include "ir/flatbuffer_columns.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "ir/shape_value_codec.hpp"
#include "ir/transform_rows.hpp"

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

std::string textAt(const StringTable* table, std::size_t index) {
    if (table == nullptr || index >= table->size()) return {};
    return table->Get(static_cast<flatbuffers::uoffset_t>(index))->str();
}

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

    void readRow(std::size_t row, std::map<std::string, std::string>& tags) {
        if (counts_ == nullptr || keys_ == nullptr || refs_ == nullptr || values_ == nullptr) return;
        const std::size_t count = columnAtOrZero(counts_, row);
        const std::size_t end = std::min<std::size_t>(next_ + count, refs_->size());
        for (; next_ < end; ++next_) {
            // Byte order is fixed by the format: the first byte is the key position, the second the value's.
            const std::uint8_t* ref = refs_->Data() + next_ * sizeof(std::uint16_t);
            const std::size_t key = ref[0];
            const std::size_t value = ref[1];
            if (key < keys_->size() && value < values_->size()) tags.insert_or_assign(textAt(keys_, key), textAt(values_, value));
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
        if (table->name() != nullptr) material.name = table->name()->str();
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
        if (table->name() != nullptr) volume.name = table->name()->str();
        volume.shapeId = table->shape_id();
        volume.materialId = table->material_id();
        if (const auto* daughters = table->daughters()) {
            volume.daughters.reserve(daughters->size());
            for (const fb::DaughterTable* d : *daughters) {
                semantic::Daughter daughter;
                if (d->name() != nullptr) daughter.name = d->name()->str();
                daughter.logVolId = d->log_vol_id();
                daughter.transform = transforms.decode(d->transform_index());
                volume.daughters.push_back(std::move(daughter));
            }
        }
        scene.logVols.insert_or_assign(volume.id, std::move(volume));
    }
}

// Node texts come from shared tables, so a small hostile buffer can name one huge text from millions of
// rows; the reader stops once the copies pass the budget instead of exhausting memory.
class TextBudget {
public:
    explicit TextBudget(std::size_t bytes) noexcept : left_(bytes) {}

    void spend(const std::string& text) {
        if (text.size() > left_) {
            throw std::runtime_error(
                "semantic buffer expands beyond its size: node names, tags and source systems exceed the text budget");
        }
        left_ -= text.size();
    }

private:
    std::size_t left_;
};

void readNodes(const fb::NodeTable& nodes, const TransformRowDecoder& transforms, Scene& scene, TextBudget& budget) {
    const std::size_t count = rowCount(nodes);
    if (count == 0) return;
    const bool hasTransforms = nodes.transform_indices_u32() != nullptr || nodes.transform_indices_u16() != nullptr;
    const auto* parents = nodes.parent_ids();
    const auto* sourceTable = nodes.source_system_table();
    const auto* sourceIndices = nodes.source_system_indices();
    TagReader tags(nodes);
    scene.nodes.reserve(count);
    for (std::size_t p = 0; p < count; ++p) {
        semantic::Node node;
        node.id = p + 1;
        node.name = textAt(nodes.name_table(),
                           indexAt(nodes.name_indices_wide(), nodes.name_indices_u16(), nodes.name_indices_u32(), p));
        budget.spend(node.name);
        node.logVolId = indexAt(nodes.log_vol_ids_wide(), nodes.log_vol_ids_u16(), nodes.log_vol_ids_u32(), p);
        if (hasTransforms) {
            node.localTransform = transforms.decode(indexAt(nodes.transform_indices_wide(), nodes.transform_indices_u16(),
                                                            nodes.transform_indices_u32(), p));
        }
        if (const std::uint32_t parent = columnAtOrZero(parents, p); parent != 0) node.parentId = parent;
        tags.readRow(p, node.tags);
        for (const auto& [key, value] : node.tags) {
            budget.spend(key);
            budget.spend(value);
        }
        if (sourceTable != nullptr && sourceIndices != nullptr) {
            node.sourceSystem = textAt(sourceTable, columnAtOrZero(sourceIndices, p));
            budget.spend(node.sourceSystem);
        }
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

Scene readSemanticBuffer(const fb::SemanticBuffer& root, std::size_t maxNodeTextBytes) {
    Scene scene;
    scene.rootId = root.root_row();
    if (root.source_file() != nullptr) scene.sourceFile = root.source_file()->str();
    const TransformRowDecoder transforms(root.transforms());
    readShapes(root, transforms, scene);
    readMaterials(root, scene);
    readVolumes(root, transforms, scene);
    TextBudget budget(maxNodeTextBytes);
    if (root.nodes() != nullptr) readNodes(*root.nodes(), transforms, scene, budget);
    return scene;
}

Scene deserializeSemanticBuffer(const std::uint8_t* data, std::size_t size) {
    // The library only asserts its size bound, so it is checked here before the verifier sees the buffer.
    if (data == nullptr || size < kMinBufferBytes || size > kMaxSemanticBufferBytes) failVerification();
    if (std::memcmp(data + 4, fb::SemanticBufferIdentifier(), 4) != 0) failVerification();
    std::uint32_t rootOffset = 0;
    std::memcpy(&rootOffset, data, sizeof rootOffset);
    rootOffset = flatbuffers::EndianScalar(rootOffset);
    const auto signedOffset = static_cast<std::int32_t>(rootOffset);
    if (signedOffset < 1 || static_cast<std::size_t>(signedOffset) > size - 1) failVerification();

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
    // tables than a quarter of its bytes; a fixed cap would refuse large scenes that were written fine.
    options.max_tables = static_cast<flatbuffers::uoffset_t>(size / 4);
    options.check_alignment = true;
    options.check_nested_flatbuffers = true;
    flatbuffers::Verifier verifier(data, size, options);
    const auto* root = flatbuffers::GetRoot<fb::SemanticBuffer>(data);
    if (!verifySemanticBufferRoot(*root, verifier)) failVerification();
    // Real scenes repeat short names; sixteen times the buffer's own size leaves them ample room.
    return readSemanticBuffer(*root, 16 * size + (std::size_t{16} << 20));
}

}  // namespace quarvel::ir
