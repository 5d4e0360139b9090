/*
 * Feeds complete, damaged, oversized and hand-built byte buffers to deserializeSemanticBuffer and
 * checks the scene or the error that comes out. The tests work inward from the frame to shared
 * data, then to odd columns, and end with a round trip through the writer. A damaged buffer gives
 * a runtime_error with one fixed text and too much expansion gives another, while gaps inside a
 * well-formed buffer read as defaults. Hand-built buffers keep one order: strings and vectors,
 * then the table that refers to them, then the root, because a FlatBuffers builder cannot start
 * another object while a table is open.
 */
#include "ir/semantic_buffer_reader.hpp"
#include "ir/flatbuffer_importer.hpp"
#include "ir/semantic_buffer_writer.hpp"
#include "support/semantic_buffer_testing.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fb = semantic_fb;
using namespace semantic;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared with the whole message, so a refusal for another reason, such as the read bound, does
// not pass as a failed verification.
const std::string kInvalid = "FlatBuffer verification failed: invalid buffer";

Scene read(const Bytes& bytes) { return deserializeSemanticBuffer(bytes.data(), bytes.size()); }

const Node& nodeAt(const Scene& s, std::uint64_t id) { return s.nodes.at(id); }

// --- frame and verification ---------------------------------------------------------------------

Bytes validBuffer() { return serializeSemanticBuffer(test::sceneWithEveryShapeKind()); }

// The first four bytes of a FlatBuffer hold the offset of its root table. The buffer must have at
// least those four bytes, since nothing here checks its size.
void setRootOffset(Bytes& bytes, std::uint32_t offset) { std::memcpy(bytes.data(), &offset, 4); }

struct FrameCase {
    const char* name;
    // A function and not the bytes themselves, so each buffer is built while its test runs and not
    // when the table of cases is registered.
    std::function<Bytes()> make;
};
// GoogleTest finds this overload by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SemanticBufferFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SemanticBufferFrameTest, FailsVerification) {
    // Built outside the try block, so an error thrown while making the buffer is not taken for a
    // refusal by the reader.
    const Bytes bytes = GetParam().make();
    try {
        read(bytes);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), kInvalid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SemanticBufferFrameTest,
    ::testing::Values(
        FrameCase{"Empty", [] { return Bytes{}; }},
        FrameCase{"ElevenBytes",
                  [] {
                      Bytes b = validBuffer();
                      // One byte fewer than the twelve of the RootOffsetZero case. The offset and
                      // the identifier, eight bytes together, are still whole.
                      b.resize(11);
                      return b;
                  }},
        FrameCase{"RootOffsetZero", [] { return Bytes{0, 0, 0, 0, 'Q', 'V', 'S', '8', 0, 0, 0, 0}; }},
        FrameCase{"RootOffsetAtTheEnd",
                  [] {
                      Bytes b = validBuffer();
                      // An offset equal to the size points just past the last byte, the smallest
                      // offset that lies outside.
                      setRootOffset(b, static_cast<std::uint32_t>(b.size()));
                      return b;
                  }},
        FrameCase{"RootOffsetNegative",
                  [] {
                      Bytes b = validBuffer();
                      // Only the top bit is set, so the value is negative when read as a signed
                      // 32-bit number and far past the end when read as unsigned.
                      setRootOffset(b, 0x80000000u);
                      return b;
                  }},
        FrameCase{"RootOffsetMisaligned",
                  [] {
                      Bytes b = validBuffer();
                      std::uint32_t offset;
                      std::memcpy(&offset, b.data(), 4);
                      // The root table has to start on a multiple of four; one byte further it is
                      // still inside the buffer but misaligned.
                      setRootOffset(b, offset + 1);
                      return b;
                  }},
        FrameCase{"WrongIdentifier",
                  [] {
                      Bytes b = validBuffer();
                      // The identifier fills bytes 4 to 7, so this changes its third letter and
                      // leaves the rest of the buffer valid.
                      b[6] = 'R';  // "QVR8", the render form
                      return b;
                  }},
        FrameCase{"TruncatedToHalf",
                  [] {
                      const Bytes b = validBuffer();
                      return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
                  }},
        FrameCase{"LastWordCut",
                  [] {
                      Bytes b = validBuffer();
                      // Four bytes are missing at the end while the offsets in front still
                      // describe the full length.
                      b.resize(b.size() - 4);
                      return b;
                  }},
        FrameCase{"RootVtableOutside", [] {
                      Bytes b = validBuffer();
                      std::uint32_t offset;
                      std::memcpy(&offset, b.data(), 4);
                      // A table starts with a signed offset that is subtracted from its own
                      // position to find its vtable. Subtracting -0x40000000 points 1 GiB past the
                      // table, outside the buffer.
                      const std::int32_t farAway = -0x40000000;
                      std::memcpy(b.data() + offset, &farAway, 4);
                      return b;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticBufferReaderTest, RefusesALengthPastTheFormatLimitBeforeLookingAtIt) {
    // Address space for a buffer one byte past the limit, never touched: the length alone decides.
    const std::size_t size = kMaxSemanticBufferBytes + 1;
    // The mapping is reserved without backing memory, so the test can pass a length of this size
    // without using that much memory.
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    try {
        deserializeSemanticBuffer(static_cast<const std::uint8_t*>(mapping), size);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), kInvalid);
    }
    munmap(mapping, size);
}

TEST(SemanticBufferReaderTest, CorruptedBytesNeverCrashTheReader) {
    const Bytes valid = validBuffer();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Three values are tried for each byte: all bits clear, all bits set, and the old value
        // with one bit flipped. If the byte was already 0x00 or 0xFF, one of the tries leaves the
        // buffer as it was.
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(valid[i] ^ 0x40)}) {
            Bytes bytes = valid;
            bytes[i] = value;
            try {
                read(bytes);
            } catch (const std::runtime_error& e) {
                // Reading without an error is allowed, since a changed number can still be valid
                // data. If the reader does refuse, it must be with this text; an exception of
                // another type escapes and fails the test.
                ASSERT_EQ(e.what(), kInvalid) << "byte " << i;
                ++refused;
            }
        }
    }
    // Shows that some of the changes did reach the verification.
    EXPECT_GT(refused, 0u);
}

TEST(SemanticBufferReaderTest, ReadsBytesThatStartAtAnOddAddress) {
    const Bytes valid = validBuffer();
    // The vector's own storage is aligned, so starting one byte into it gives an odd address.
    Bytes shifted(valid.size() + 1);
    std::copy(valid.begin(), valid.end(), shifted.begin() + 1);
    // Offsets count from the start of the buffer, so the same bytes must give the same records
    // wherever they lie in memory.
    test::expectSameRecords(deserializeSemanticBuffer(shifted.data() + 1, valid.size()), read(valid));
}

// --- sharing and the read bound -----------------------------------------------------------------

// A 64 KiB string, vector or table that a buffer refers to `references` times. 2,000 references ask
// for more than 125 MiB from a buffer of well under 1 MiB, past its read bound of about 64 MiB plus
// 256 times its size; ten references read.
constexpr std::size_t kSharedBytes = 64 * 1024;
using Builder = flatbuffers::FlatBufferBuilder;

struct SharingCase {
    const char* name;
    // Gets the builder and the number of references, and returns the unfinished root; the test
    // finishes the buffer.
    std::function<flatbuffers::Offset<fb::SemanticBuffer>(Builder&, std::uint32_t references)> make;
};
void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class SemanticBufferSharingTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SemanticBufferSharingTest, ReadsSharedDataUntilItPassesTheReadBound) {
    const auto buffer = [&](std::uint32_t references) {
        Builder b;
        return test::finishBuffer(b, GetParam().make(b, references));
    };
    // Ten references to 64 KiB ask for 640 KiB, far below the bound, which shows that sharing as
    // such is accepted.
    EXPECT_NO_THROW(read(buffer(10)));
    const Bytes hostile = buffer(2000);
    // The bound grows by 256 for each byte of the buffer, and the 64 KiB of shared data alone adds
    // 16 MiB. The buffer has to stay small, or it would raise its own bound above what it asks
    // for.
    EXPECT_LT(hostile.size(), 1u << 20);
    EXPECT_THAT([&] { read(hostile); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("expands beyond the read bound")));
}

std::string sharedText() { return std::string(kSharedBytes, 's'); }

// Rows 2 to `rows` under row 1, all named by one 64 KiB name: the paths that importing derives take
// twice what the names take.
Bytes flatTreeOfSharedNames(std::uint32_t rows) {
    Builder b;
    const auto names = b.CreateVectorOfStrings({sharedText()});
    // Rows are numbered from 1 and a parent of 0 means none, so row 1 is the root and the other
    // rows are its children.
    std::vector<std::uint32_t> parentRows(rows, 1);
    parentRows[0] = 0;
    const auto parents = b.CreateVector(parentRows);
    fb::NodeTableBuilder nodes(b);
    nodes.add_parent_ids(parents);
    // No name index column is added. The index then counts as 0 in each row, and entry 0 is the
    // one shared name.
    nodes.add_name_table(names);
    const auto table = nodes.Finish();
    fb::SemanticBufferBuilder root(b);
    root.add_nodes(table);
    // The paths start at the root, so without a root row there would be no paths to count.
    root.add_root_row(1);
    return test::finishBuffer(b, root.Finish());
}

// One bound for everything a read builds, the node paths included: with 512 rows the names (32 MiB)
// and the paths (64 MiB) each stay within the bound of about 80 MiB, together they pass it. With 128
// rows the scene is read and imported, paths and all.
TEST(SemanticBufferReaderTest, NodePathsCountAgainstTheOneReadBound) {
    const Bytes bomb = flatTreeOfSharedNames(512);
    // The read leaves the node paths empty and still refuses, so it has to count the paths that
    // importing derives later, before they exist.
    EXPECT_THAT([&] { read(bomb); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("expands beyond the read bound")));
    EXPECT_THAT([&] { (void)FlatBufferImporter::loadBytes("<memory>.qvb", bomb.data(), bomb.size()); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("expands beyond the read bound")));

    // 128 rows ask for 8 MiB of names and about 16 MiB of paths, 24 MiB together against a bound
    // of about 80 MiB.
    const Bytes fine = flatTreeOfSharedNames(128);
    const ImportResult imported = FlatBufferImporter::loadBytes("<memory>.qvb", fine.data(), fine.size());
    EXPECT_EQ(imported.scene.nodes.at(128).path, "/" + sharedText() + "/" + sharedText());
}

// Node rows that all pick entry 0 of their string tables.
flatbuffers::Offset<fb::SemanticBuffer> nodeRows(Builder& b, std::uint32_t rows,
                                                 const std::function<void(fb::NodeTableBuilder&)>& columns) {
    // The column is all zeros: it sets the number of rows and gives none of them a parent, so long
    // paths do not add to what the column under test costs.
    const auto parents = b.CreateVector(std::vector<std::uint32_t>(rows));
    fb::NodeTableBuilder nodes(b);
    nodes.add_parent_ids(parents);
    // The callback may only add offsets made beforehand. The node table is open at this point, and
    // creating a string or vector now would break the builder's rule against nesting.
    columns(nodes);
    const auto table = nodes.Finish();
    fb::SemanticBufferBuilder root(b);
    root.add_nodes(table);
    return root.Finish();
}

// Shape tables whose member tables each refer to one shared vector or string.
flatbuffers::Offset<fb::SemanticBuffer> shapes(Builder& b, std::uint32_t count,
                                               const std::function<std::pair<fb::ShapeValue, flatbuffers::Offset<void>>()>& value) {
    std::vector<flatbuffers::Offset<fb::ShapeTable>> tables;
    for (std::uint32_t id = 1; id <= count; ++id) {
        // Called once for each shape, before its shape table is started. The callback can build a
        // new value table around shared data or hand back the same value table each time.
        const auto [type, offset] = value();
        tables.push_back(fb::CreateShapeTable(b, id, type, offset));
    }
    const auto vector = b.CreateVector(tables);
    fb::SemanticBufferBuilder root(b);
    root.add_shapes(vector);
    return root.Finish();
}

// Volume tables, one name shared by all, or one volume with daughters sharing a name.
flatbuffers::Offset<fb::SemanticBuffer> volumes(Builder& b, std::vector<flatbuffers::Offset<fb::LogVolTable>> tables) {
    const auto vector = b.CreateVector(tables);
    // Only volumes are set; the other parts of the root stay absent and read as empty.
    fb::SemanticBufferBuilder root(b);
    root.add_log_vols(vector);
    return root.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SemanticBufferSharingTest,
    ::testing::Values(
        SharingCase{"NodeNames",
                    [](Builder& b, std::uint32_t n) {
                        const auto names = b.CreateVectorOfStrings({sharedText()});
                        // Without an index column each of the n rows takes entry 0, so n rows ask
                        // for n times 64 KiB.
                        return nodeRows(b, n, [&](fb::NodeTableBuilder& t) { t.add_name_table(names); });
                    }},
        SharingCase{"TagValues",
                    [](Builder& b, std::uint32_t n) {
                        const auto keys = b.CreateVectorOfStrings({"k"});
                        const auto values = b.CreateVectorOfStrings({sharedText()});
                        // One tag for each row, so the n counts use up exactly the n references
                        // below.
                        const auto counts = b.CreateVector(std::vector<std::uint8_t>(n, 1));
                        // A reference of 0 picks key 0 and value 0, here the key k with the 64 KiB
                        // text.
                        const auto refs = b.CreateVector(std::vector<std::uint16_t>(n, 0));
                        return nodeRows(b, n, [&](fb::NodeTableBuilder& t) {
                            t.add_tag_key_table(keys);
                            t.add_tag_value_table(values);
                            t.add_tag_counts(counts);
                            t.add_tag_refs(refs);
                        });
                    }},
        SharingCase{"SourceSystems",
                    [](Builder& b, std::uint32_t n) {
                        const auto table = b.CreateVectorOfStrings({sharedText()});
                        // The indices are written out here; each row names entry 0 of the source
                        // system table.
                        const auto indices = b.CreateVector(std::vector<std::uint8_t>(n, 0));
                        return nodeRows(b, n, [&](fb::NodeTableBuilder& t) {
                            t.add_source_system_table(table);
                            t.add_source_system_indices(indices);
                        });
                    }},
        SharingCase{"PlanesOfPolycones",
                    [](Builder& b, std::uint32_t n) {
                        // The count is derived from the struct size: as many planes as fit in 64
                        // KiB, whatever a plane takes.
                        const auto planes = b.CreateVectorOfStructs(std::vector<fb::ZPlane>(kSharedBytes / sizeof(fb::ZPlane)));
                        return shapes(b, n, [&] {
                            // Each polycone gets its own value table, and only the vector of
                            // planes is shared.
                            return std::pair{fb::ShapeValue::PconValue, fb::CreatePconValue(b, 0, 1, planes).Union()};
                        });
                    }},
        SharingCase{"PlanesOfPolyhedra",
                    [](Builder& b, std::uint32_t n) {
                        const auto planes = b.CreateVectorOfStructs(std::vector<fb::ZPlane>(kSharedBytes / sizeof(fb::ZPlane)));
                        return shapes(b, n, [&] {
                            return std::pair{fb::ShapeValue::PgonValue, fb::CreatePgonValue(b, 0, 1, 6, planes).Union()};
                        });
                    }},
        SharingCase{"OneTessellatedValue",
                    [](Builder& b, std::uint32_t n) {
                        const auto facets = b.CreateVectorOfStructs(std::vector<fb::Facet>(kSharedBytes / sizeof(fb::Facet)));
                        const auto value = fb::CreateTessellatedValue(b, facets).Union();
                        // Here the whole value table is shared, one step above the vector, so the
                        // n shapes refer to the same offset.
                        return shapes(b, n, [&] { return std::pair{fb::ShapeValue::TessellatedValue, value}; });
                    }},
        SharingCase{"UnknownTypeTexts",
                    [](Builder& b, std::uint32_t n) {
                        const auto text = b.CreateString(sharedText());
                        return shapes(b, n, [&] {
                            return std::pair{fb::ShapeValue::UnknownValue, fb::CreateUnknownValue(b, text).Union()};
                        });
                    }},
        SharingCase{"MaterialNames",
                    [](Builder& b, std::uint32_t n) {
                        const auto name = b.CreateString(sharedText());
                        std::vector<flatbuffers::Offset<fb::MaterialTable>> tables;
                        // The ids run from 1 to n without repeats, because a repeated id would
                        // replace the earlier record and the scene would hold fewer of them.
                        for (std::uint32_t id = 1; id <= n; ++id) tables.push_back(fb::CreateMaterialTable(b, id, name));
                        const auto vector = b.CreateVector(tables);
                        fb::SemanticBufferBuilder root(b);
                        root.add_materials(vector);
                        return root.Finish();
                    }},
        SharingCase{"VolumeNames",
                    [](Builder& b, std::uint32_t n) {
                        const auto name = b.CreateString(sharedText());
                        std::vector<flatbuffers::Offset<fb::LogVolTable>> tables;
                        for (std::uint32_t id = 1; id <= n; ++id) tables.push_back(fb::CreateLogVolTable(b, id, name));
                        return volumes(b, tables);
                    }},
        SharingCase{"OneDaughterTable",
                    [](Builder& b, std::uint32_t n) {
                        const auto daughter = fb::CreateDaughterTable(b, b.CreateString(sharedText()), 1);
                        // One vector that holds the same daughter offset n times. The volume is
                        // small in the buffer but is read as n daughters, each with its own copy
                        // of the name.
                        const auto daughters = b.CreateVector(std::vector(n, daughter));
                        return volumes(b, {fb::CreateLogVolTable(b, 1, 0, 0, 0, daughters)});
                    }},
        SharingCase{"OneDaughterVector",
                    [](Builder& b, std::uint32_t n) {
                        // Many volumes share one vector of daughters, each daughter with its own short name.
                        std::vector<flatbuffers::Offset<fb::DaughterTable>> list;
                        // The names are one letter long, so what has to count here is the number
                        // of daughters: 2,000 volumes that share 400 of them ask for 800,000
                        // records.
                        for (std::uint32_t i = 0; i < 400; ++i) list.push_back(fb::CreateDaughterTable(b, b.CreateString("d"), 1));
                        const auto daughters = b.CreateVector(list);
                        std::vector<flatbuffers::Offset<fb::LogVolTable>> tables;
                        for (std::uint32_t id = 1; id <= n; ++id) tables.push_back(fb::CreateLogVolTable(b, id, 0, 0, 0, daughters));
                        return volumes(b, tables);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- lenient reading of hand-built buffers -------------------------------------------------------

TEST(SemanticBufferReaderTest, ShapeTablesWithoutAKnownTypeOrValueReadAsUnknown) {
    flatbuffers::FlatBufferBuilder b;
    // The box is used under several types below, which shows that the stored type decides how a
    // value is read, not the value table.
    const auto box = fb::CreateBoxValue(b, 1, 2, 3).Union();
    const auto tube = fb::CreateTubeValue(b, 0, 5, 6).Union();
    const std::vector<flatbuffers::Offset<fb::ShapeTable>> shapes{
        fb::CreateShapeTable(b, 1, static_cast<fb::ShapeValue>(14), box),  // a type past the last kind
        fb::CreateShapeTable(b, 2, fb::ShapeValue::NONE, box),
        fb::CreateShapeTable(b, 3, fb::ShapeValue::TubeValue, 0),          // a type without a value
        fb::CreateShapeTable(b, 7, fb::ShapeValue::BoxValue, box),
        fb::CreateShapeTable(b, 4),
        fb::CreateShapeTable(b, 7, fb::ShapeValue::TubeValue, tube),      // replaces the first 7 in place
    };
    const auto vector = b.CreateVector(shapes);
    fb::SemanticBufferBuilder root(b);
    root.add_shapes(vector);
    const Scene s = read(test::finishBuffer(b, root.Finish()));

    std::vector<std::uint64_t> ids;
    for (const auto& [id, shape] : s.shapes) ids.push_back(id);
    // Shape 7 keeps the fourth place it got on its first appearance, before 4, although the tube
    // that replaces its content comes last.
    EXPECT_THAT(ids, ElementsAre(1u, 2u, 3u, 7u, 4u));
    for (std::uint64_t id : {1, 2, 3, 4}) {
        const auto* unknown = std::get_if<Unknown>(&s.shapes.at(id).params);
        ASSERT_NE(unknown, nullptr) << id;
        EXPECT_EQ(unknown->originalType, "flatbuffer_unknown");
    }
    const auto* replaced = std::get_if<Tube>(&s.shapes.at(7).params);
    ASSERT_NE(replaced, nullptr);
    // The tube was created with the values 0, 5 and 6. A 5 here shows that the later table with id
    // 7 won over the box.
    EXPECT_EQ(replaced->rMax, 5);
    EXPECT_EQ(replaced->phiDelta, 0);  // absent: 0, not a full turn
    // The buffer has no root row and no nodes, which reads as root 0 and an empty node map, not as
    // an error.
    EXPECT_EQ(s.rootId, 0u);
    EXPECT_EQ(s.sourceFile, "");
    EXPECT_TRUE(s.nodes.empty());
}

TEST(SemanticBufferReaderTest, AMaterialHasAColourOnlyWithBothFlagAndValue) {
    flatbuffers::FlatBufferBuilder b;
    const fb::Rgb red(1, 0, 0);
    const std::vector<flatbuffers::Offset<fb::MaterialTable>> materials{
        fb::CreateMaterialTable(b, 1, b.CreateString("flag only"), true, nullptr, 2.5),
        fb::CreateMaterialTable(b, 2, b.CreateString("value only"), false, &red),
        fb::CreateMaterialTable(b, 3, b.CreateString("both"), true, &red),
        fb::CreateMaterialTable(b, 2, 0, true, &red, 1.0),  // overwrites material 2, name and all
    };
    const auto vector = b.CreateVector(materials);
    fb::SemanticBufferBuilder root(b);
    root.add_materials(vector);
    const Scene s = read(test::finishBuffer(b, root.Finish()));
    // Four tables but three records, because id 2 appears twice.
    ASSERT_EQ(s.materials.size(), 3u);
    // The null colour leaves the field out of the table, so the flag stands alone and is not
    // enough.
    EXPECT_FALSE(s.materials.at(1).color.has_value());
    EXPECT_EQ(s.materials.at(1).density, 2.5);
    ASSERT_TRUE(s.materials.at(3).color.has_value());
    EXPECT_EQ(s.materials.at(3).color->r, 1.0f);
    // The second table with id 2 has no name. The record is replaced as a whole and does not keep
    // the old name for a field that is absent.
    EXPECT_EQ(s.materials.at(2).name, "");
    EXPECT_TRUE(s.materials.at(2).color.has_value());
}

TEST(SemanticBufferReaderTest, NodeColumnsReadLeniently) {
    flatbuffers::FlatBufferBuilder b;
    const auto names = b.CreateVectorOfStrings({"world", "a"});
    const auto keys = b.CreateVectorOfStrings({"k", "m"});
    const auto values = b.CreateVectorOfStrings({"x", "y"});
    const auto sources = b.CreateVectorOfStrings({"gdml"});
    // Sets the number of rows to four. Row 1 has no parent, row 2 names a row that does not exist,
    // and rows 3 and 4 are children of row 1.
    const auto parents = b.CreateVector<std::uint32_t>({0, 9, 1, 1});
    // Width flags absent: the 32-bit name column counts even though a 16-bit one is present.
    const auto nameWide = b.CreateVector<std::uint32_t>({0, 1, 7});
    // These would name each row "a"; row 1 reading as "world" shows that this column is not used.
    const auto nameNarrow = b.CreateVector<std::uint16_t>({1, 1, 1, 1});
    // Two entries for four rows: rows 3 and 4 are past the end and get volume 0.
    const auto volumesNarrow = b.CreateVector<std::uint16_t>({3, 4});
    const auto counts = b.CreateVector<std::uint8_t>({2, 3, 1});
    // Row 1: k=x, then a key position past the table (skipped, still counted). Row 2: m=x replaced by
    // m=y, then the references run out. Row 3 takes nothing.
    const auto refs = b.CreateVector<std::uint16_t>({0x0000, 0x0009, 0x0001, 0x0101});
    const auto sourceIndices = b.CreateVector<std::uint8_t>({0, 5});
    // Only row 1 has an entry; the rows after it read as 0.
    const auto degradation = b.CreateVector<std::uint8_t>({0x1F});
    fb::NodeTableBuilder nodes(b);
    nodes.add_parent_ids(parents);
    nodes.add_name_table(names);
    nodes.add_name_indices_u32(nameWide);
    nodes.add_name_indices_u16(nameNarrow);
    nodes.add_log_vol_ids_wide(0);
    nodes.add_log_vol_ids_u16(volumesNarrow);
    nodes.add_tag_counts(counts);
    nodes.add_tag_key_table(keys);
    nodes.add_tag_refs(refs);
    nodes.add_tag_value_table(values);
    nodes.add_source_system_table(sources);
    nodes.add_source_system_indices(sourceIndices);
    nodes.add_degradation(degradation);
    const auto nodeTable = nodes.Finish();
    fb::SemanticBufferBuilder root(b);
    root.add_root_row(1);
    root.add_nodes(nodeTable);
    const Scene s = read(test::finishBuffer(b, root.Finish()));

    ASSERT_EQ(s.nodes.size(), 4u);
    EXPECT_EQ(s.rootId, 1u);
    const Node& n1 = nodeAt(s, 1);
    EXPECT_EQ(n1.name, "world");
    // Taken from the 16-bit volume column, as the wide flag is 0.
    EXPECT_EQ(n1.logVolId, 3u);
    EXPECT_FALSE(n1.parentId.has_value());
    EXPECT_THAT(n1.children, ElementsAre(3u, 4u));  // row 2's parent 9 names no node
    EXPECT_EQ(n1.tags, (semantic::TagMap{{"k", "x"}}));
    EXPECT_EQ(n1.sourceSystem, "gdml");
    EXPECT_EQ(n1.degradation.to_ulong(), 15u);  // only the low four bits of 0x1F

    const Node& n2 = nodeAt(s, 2);
    EXPECT_EQ(n2.name, "a");
    // The parent id is kept as written even though no node 9 exists, so code that follows parentId
    // must allow for a missing node.
    EXPECT_EQ(n2.parentId, 9u);
    EXPECT_EQ(n2.tags, (semantic::TagMap{{"m", "y"}}));
    EXPECT_EQ(n2.sourceSystem, "");  // index 5 is past the table
    EXPECT_EQ(n2.degradation.to_ulong(), 0u);

    const Node& n3 = nodeAt(s, 3);
    EXPECT_EQ(n3.name, "");  // name index 7 is past the table
    EXPECT_EQ(n3.logVolId, 0u);  // past the end of the volume column
    // The references ran out in row 2, so the count of 1 for this row finds nothing to take.
    EXPECT_THAT(n3.tags, IsEmpty());
    EXPECT_EQ(nodeAt(s, 4).name, "world");  // past the end of the name column: index 0
    for (const auto& [id, node] : s.nodes) {
        EXPECT_EQ(node.localTransform, identityTransform()) << id;
        // The read alone fills no paths, even with a root row set; in the test of the read bound
        // they come from the importer.
        EXPECT_EQ(node.path, "") << id;
    }
}

// Which node columns make rows when parent_ids is not the one present.
struct RowCountCase {
    const char* name;
    // Makes the vectors and the node table in the given builder; the test wraps the result in a
    // root.
    std::function<flatbuffers::Offset<fb::NodeTable>(flatbuffers::FlatBufferBuilder&)> nodes;
    std::size_t rows;
};
void PrintTo(const RowCountCase& c, std::ostream* os) { *os << c.name; }

class SemanticBufferRowCountTest : public ::testing::TestWithParam<RowCountCase> {};

TEST_P(SemanticBufferRowCountTest, CountsRows) {
    flatbuffers::FlatBufferBuilder b;
    const auto nodes = GetParam().nodes(b);
    fb::SemanticBufferBuilder root(b);
    root.add_nodes(nodes);
    const Scene s = read(test::finishBuffer(b, root.Finish()));
    ASSERT_EQ(s.nodes.size(), GetParam().rows);
    for (const auto& [id, node] : s.nodes) {
        // Without a parent column, or with an empty one, no row can have a parent, so the child
        // lists stay empty too.
        EXPECT_FALSE(node.parentId.has_value());
        EXPECT_TRUE(node.children.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SemanticBufferRowCountTest,
    ::testing::Values(
        RowCountCase{"TransformColumnAlone",
                     [](auto& b) {
                         // The word template is needed because the type of b is deduced, and
                         // without it the compiler would read the < as a comparison.
                         const auto column = b.template CreateVector<std::uint32_t>({0, 0, 0});
                         fb::NodeTableBuilder n(b);
                         n.add_transform_indices_u32(column);
                         return n.Finish();
                     },
                     3},
        RowCountCase{"EmptyParentColumnWinsOverOthers",
                     [](auto& b) {
                         // An empty column is present, unlike an absent one. It therefore decides
                         // the count, 0, and the two name indices make no rows.
                         const auto parents = b.template CreateVector<std::uint32_t>({});
                         const auto names = b.template CreateVector<std::uint32_t>({0, 0});
                         fb::NodeTableBuilder n(b);
                         n.add_parent_ids(parents);
                         n.add_name_indices_u32(names);
                         return n.Finish();
                     },
                     0},
        RowCountCase{"VolumeColumnLast",
                     [](auto& b) {
                         const auto volumes = b.template CreateVector<std::uint16_t>({1, 1});
                         fb::NodeTableBuilder n(b);
                         n.add_log_vol_ids_u16(volumes);
                         return n.Finish();
                     },
                     2},
        RowCountCase{"NoColumn", [](auto& b) { return fb::NodeTableBuilder(b).Finish(); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticBufferReaderTest, TransformRowsFallBackToTheIdentityPartByPart) {
    flatbuffers::FlatBufferBuilder b;
    // Two rows of nine: row 0 is the identity and row 1 a quarter turn about z, stored column by
    // column.
    std::vector<double> rotations{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    // Rows whose 9j + 8 or 3t + 2 wrap to a small number in 32-bit arithmetic.
    constexpr std::uint32_t kWrappingRotation = 477218589;     // 9j = 2^32 + 5
    // With 32 bits, 9j + 8 would wrap to 13, below the 18 rotation numbers, and 3t + 2 to 4, below
    // the 6 translation numbers. Both rows would then pass a range check they must fail.
    constexpr std::uint32_t kWrappingTranslation = 1431655766;  // 3t = 2^32 + 2
    const auto rot = b.CreateVector(rotations);
    // Two rows of three: no shift, then a shift by (1, 2, 3).
    const auto trl = b.CreateVector<double>({0, 0, 0, 1, 2, 3});
    const auto rotRows = b.CreateVector<std::uint32_t>({0, 5, 1, kWrappingRotation, 1});
    const auto trlRows = b.CreateVector<std::uint32_t>({0, 1, 9, 1, kWrappingTranslation});
    const auto transforms = fb::CreateTransformTable(b, rot, trl, rotRows, trlRows);
    // Transform rows count from 0, so node 1 uses row 1, node 4 uses row 4, and node 5 asks for
    // row 5 of a table that ends at row 4.
    const auto columns = b.CreateVector<std::uint32_t>({1, 2, 3, 4, 5});
    fb::NodeTableBuilder n(b);
    n.add_transform_indices_u32(columns);
    const auto nodes = n.Finish();
    fb::SemanticBufferBuilder root(b);
    root.add_transforms(transforms);
    root.add_nodes(nodes);
    const Scene s = read(test::finishBuffer(b, root.Finish()));

    // The same quarter turn as a 4 by 4 matrix, column by column: the first column (0, 1, 0) sends
    // x to y.
    const Transform turned{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(nodeAt(s, 1).localTransform, test::translated(1, 2, 3));  // rotation row 5 is past the vector
    EXPECT_EQ(nodeAt(s, 2).localTransform, turned);                     // translation row 9 is past it
    // The rotation row is the wrapping one, so the rotation falls back to the identity and the
    // translation is kept.
    EXPECT_EQ(nodeAt(s, 3).localTransform, test::translated(1, 2, 3));
    // The translation row is the wrapping one. After a wrap, numbers 2 to 4 of the translation
    // vector would be read as a shift of (0, 1, 2).
    EXPECT_EQ(nodeAt(s, 4).localTransform, turned);
    EXPECT_EQ(nodeAt(s, 5).localTransform, identityTransform());        // transform row 5 is past both
}

// --- writer to reader ----------------------------------------------------------------------------

TEST(SemanticBufferReaderTest, WhatTheWriterWritesReadsBackRenumbered) {
    const Scene original = test::sceneWithEveryShapeKind();
    const Scene s = read(serializeSemanticBuffer(original));

    // Volumes get dense ids in ascending order of their ids (3 -> 1, 9 -> 2); nodes are numbered by
    // row: the root, then its children in transform-row order (2 -> 2, 5 -> 3).
    Scene expected;
    expected.rootId = 1;
    expected.sourceFile = original.sourceFile;
    // Shapes and materials keep their ids through the writer, so they are compared as they are.
    expected.shapes = original.shapes;
    expected.materials = original.materials;
    const auto dense = [](std::uint64_t id) -> std::uint64_t { return id == 3 ? 1 : 2; };
    for (std::uint64_t id : {3, 9}) {
        LogicalVolume v = original.logVols.at(id);
        v.id = dense(id);
        // Daughters refer to volumes by id and have to follow the same renumbering, or they would
        // name the wrong volume.
        for (auto& d : v.daughters) d.logVolId = dense(d.logVolId);
        expected.logVols.insert_or_assign(v.id, v);
    }
    const auto row = [](std::uint64_t id) -> std::uint64_t { return id == 7 ? 1 : id == 2 ? 2 : 3; };
    // Inserted in row order, 7, 2, 5, so the expected nodes are stored in the order in which the
    // reader creates them.
    for (std::uint64_t id : {7, 2, 5}) {
        Node n = original.nodes.at(id);
        n.id = row(id);
        n.logVolId = dense(n.logVolId);
        // The root has no parent and must stay without one; translating an empty value as an id
        // would give it one.
        if (n.parentId) n.parentId = row(*n.parentId);
        for (auto& c : n.children) c = row(c);
        expected.nodes.insert_or_assign(n.id, n);
    }
    test::expectSameRecords(expected, s);
    // The read leaves the counters at their start value although nodes 1 to 3 exist. They have to
    // be raised before a new id is taken from them, or it would collide with one in use.
    EXPECT_EQ(s.nextNodeId, 1u);
    EXPECT_EQ(s.nextShapeId, 1u);
}

}  // namespace
}  // namespace quarvel::ir
