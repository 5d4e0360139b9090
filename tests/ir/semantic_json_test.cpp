/*
 * Pins down how a semantic scene is written as JSON and read back, including the exact output
 * text, the lenient readings and the error messages. Doc and the small record helpers build
 * document texts in which a test changes just the members it is about. The writer tests compare
 * dumped JSON with literal text, while the reader tests run over two tables of cases, one of texts
 * that read and one of texts that fail. Each table is used twice: the parsed-document reader is
 * held to the values or messages spelled out in the case, then the streaming reader is held to
 * what the parsed-document reader gave.
 */
#include "ir/semantic_json.hpp"
#include "ir/semantic_json_reader.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;
using namespace semantic;
using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The "content" of a document; every list defaults to empty.
class Doc {
public:
    // Each setter replaces the whole JSON value of its list, brackets included, so a test can also
    // put null, an object or a broken record there.
    Doc& nodes(std::string v) { return set(nodes_, std::move(v)); }
    Doc& logVols(std::string v) { return set(logVols_, std::move(v)); }
    Doc& shapes(std::string v) { return set(shapes_, std::move(v)); }
    Doc& materials(std::string v) { return set(materials_, std::move(v)); }
    Doc& extra(std::string v) { return set(extra_, std::move(v)); }  // further members, leading comma

    // The pieces are pasted together unchecked, so a malformed one surfaces as a parse error in
    // json::parse. The order of the lists here does not matter to the parsed document, whose
    // objects are kept sorted by key.
    [[nodiscard]] std::string text() const {
        return R"({"content":{"rootId":1,"nodes":)" + nodes_ + R"(,"logVols":)" + logVols_ + R"(,"shapes":)" +
               shapes_ + R"(,"materials":)" + materials_ + extra_ + "}}";
    }

private:
    // Returns the same Doc so that calls chain. On a temporary, as in Doc().nodes(...), the
    // reference lives until the end of the full expression, so the result must be copied or its
    // text() taken there.
    Doc& set(std::string& field, std::string v) {
        field = std::move(v);
        return *this;
    }
    // The lists default to "[]" and are not left out, because the reader raises an error for an
    // absent list, as the MissingMaterials case shows.
    std::string nodes_ = "[]", logVols_ = "[]", shapes_ = "[]", materials_ = "[]", extra_;
};

// Lets the reader's exceptions through, so a lenient case that wrongly raises an error fails its
// test.
Scene read(const Doc& doc) {
    Scene scene;
    semanticSceneFromJson(json::parse(doc.text()), scene);
    return scene;
}

// A list of one valid node. The extra keys are pasted right after the last value, so they must be
// empty or begin with a comma.
std::string node(const std::string& extraKeys) {
    return R"([{"id":1,"name":"n","logVolId":1)" + extraKeys + "}]";
}
// Unlike node() and material(), this writes the comma itself, so the keys come without one; they
// must include "type", since no kind is filled in here.
std::string shape(const std::string& keys) { return R"([{"id":1,)" + keys + "}]"; }
// Takes its extra keys as node() does, with a leading comma.
std::string material(const std::string& extraKeys) {
    return R"([{"id":1,"name":"m","density":1)" + extraKeys + "}]";
}

// Gives the first node in list order without checking that it is the sole one. The reference
// points into the scene, which must outlive it.
const Node& onlyNode(const Scene& s) { return s.nodes.values().at(0).second; }

// Compares the whole dumped text, so a change in key names, key order, number format or omitted
// defaults shows up here.
TEST(SemanticJsonWriterTest, PrintsTheCompactDocumentWithoutDefaults) {
    Scene s;
    s.rootId = 1;
    s.shapes.insert_or_assign(1, Shape{1, Box{1, 2, 3}});
    // The radius -0.0, the start angle 0 and the full turn all equal their defaults, so of this
    // tube the text keeps just dz, rMax, id and type.
    s.shapes.insert_or_assign(2, Shape{2, Tube{-0.0, 5, 10, 0, kFullTurn}});
    // These colour parts are exact in binary, so widening them from float to double adds no stray
    // digits to the expected text.
    s.materials.insert_or_assign(1, Material{1, "air", Rgb{0.5f, 0.25f, 1.0f}, 0.0012});
    // The daughter is moved but not turned, so it gets "locTrl" and no "locRot".
    s.logVols.insert_or_assign(1, LogicalVolume{1, "worldLV", 1, 1, {{"inner", 2, test::translated(0, 0, 100)}}});
    // An empty daughter list leaves the "daughters" key out.
    s.logVols.insert_or_assign(2, LogicalVolume{2, "innerLV", 2, 1, {}});
    Node world;
    world.id = 1;
    world.name = "world";
    world.logVolId = 1;
    world.children = {2};
    world.sourceSystem = "gdml";
    world.path = "/world";  // derived fields are never written
    world.worldTransform = test::translated(5, 5, 5);
    s.nodes.insert_or_assign(1, world);
    Node inner;
    inner.id = 2;
    inner.name = "inner";
    inner.logVolId = 2;
    inner.localTransform = test::translated(0, 0, 100);
    inner.parentId = 1;
    // Given out of order on purpose: the text must list "a" before "b".
    inner.tags = {{"b", "2"}, {"a", "1"}};
    inner.degradation = 3;
    s.nodes.insert_or_assign(2, inner);

    // The JSON library sorts object keys, which is why "content" comes before "header" and
    // "daughters" before "id", whatever order the writer sets them in. The lists themselves keep
    // the order of the scene.
    EXPECT_EQ(semanticSceneToJson(s).dump(),
              R"({"content":{"logVols":[{"daughters":[{"locTrl":[0.0,0.0,100.0],"logVolId":2,"name":"inner"}],)"
              R"("id":1,"materialId":1,"name":"worldLV","shapeId":1},{"id":2,"materialId":1,"name":"innerLV","shapeId":2}],)"
              R"("materials":[{"color":[0.5,0.25,1.0],"density":0.0012,"id":1,"name":"air"}],)"
              R"("nodes":[{"children":[2],"id":1,"logVolId":1,"name":"world","sourceSystem":"gdml"},)"
              R"({"degradation":3,"id":2,"locTrl":[0.0,0.0,100.0],"logVolId":2,"name":"inner","parentId":1,)"
              R"("tags":{"a":"1","b":"2"}}],"rootId":1,)"
              R"("shapes":[{"dx":1.0,"dy":2.0,"dz":3.0,"id":1,"type":"box"},{"dz":10.0,"id":2,"rMax":5.0,"type":"tube"}]},)"
              R"("header":{"type":"semantic","version":1}})");

    // The empty source file was left out of the text above; once set, the key must appear.
    s.sourceFile = "det.gdml";
    // A pcon without sections still writes an empty "sections" list, because the reader refuses a
    // pcon lacking that key.
    s.shapes.insert_or_assign(3, Shape{3, Pcon{}});
    const json doc = semanticSceneToJson(s);
    EXPECT_EQ(doc["content"]["sourceFile"], "det.gdml");
    EXPECT_EQ(doc["content"]["shapes"][2].dump(), R"({"id":3,"sections":[],"type":"pcon"})");
}

// Defaults are left out by exact comparison. A tolerance would drop tiny deviations, and the scene
// read back would differ from the one written.
TEST(SemanticJsonWriterTest, TransformAndAngleKeysAppearOnlyWhenNotExactlyDefault) {
    Node n;
    // Element 5 is on the rotation's diagonal. The next double after 1.0 is the smallest possible
    // departure from identity, and it must bring out all nine rotation numbers but no translation.
    n.localTransform[5] = std::nextafter(1.0, 2.0);
    json j = n;
    EXPECT_EQ(j.at("locRot").size(), 9u);
    EXPECT_FALSE(j.contains("locTrl"));
    // Undoes the change above, so that the negative zero is the sole difference from identity.
    n.localTransform = identityTransform();
    n.localTransform[4] = -0.0;  // a negative zero still counts as identity
    EXPECT_FALSE(json(n).contains("locRot"));

    // One step below a full turn is not the default, so the angle is written, and it must come
    // back as the same double.
    const json tube = Shape{1, Tube{0, 1, 1, 0, std::nextafter(kFullTurn, 0.0)}};
    EXPECT_EQ(tube.at("phiDelta").get<double>(), std::nextafter(kFullTurn, 0.0));
    // The rotation and translation of the right operand are decided separately: turned about the
    // origin, it has "rightRot" alone.
    const json rotated = Shape{1, Union{2, 3, test::rotatedZ(0.5, 0, 0, 0)}};
    EXPECT_EQ(rotated.at("rightRot").size(), 9u);
    EXPECT_FALSE(rotated.contains("rightTrl"));
    // The kind is written as "unknown" and the source's own type text goes into "originalType",
    // the form the reader turns back into the same record.
    EXPECT_EQ(json(Shape{1, Unknown{"G4Orb"}}).dump(), R"({"id":1,"originalType":"G4Orb","type":"unknown"})");
}

// Goes through dumped text rather than the JSON value alone, so that number printing and parsing
// are part of the round trip.
TEST(SemanticJsonTest, RoundTripKeepsEveryRecordAndOrder) {
    const Scene original = test::sceneWithEveryShapeKind();
    Scene back;
    back.nextNodeId = 1;
    semanticSceneFromJson(json::parse(semanticSceneToJson(original).dump()), back);
    test::expectSameRecords(original, back);
    // Counters are not carried: they stay those of a new scene whatever ids were read.
    EXPECT_EQ(back.nextNodeId, 1u);
    // These three counters were not set above, so 1 is what a new scene starts with, although the
    // records read carry ids of their own.
    EXPECT_EQ(back.nextLogVolId, 1u);
    EXPECT_EQ(back.nextShapeId, 1u);
    EXPECT_EQ(back.nextMaterialId, 1u);
}

// The Doc is held by value, so it outlives the temporary chain that built it. The check gets the
// scene read from it.
struct LenientCase {
    const char* name;
    Doc doc;
    std::function<void(const Scene&)> check;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LenientCase. Without it, a failure would print the object's raw bytes.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it exists so that both tests below run over the same table.
class SemanticJsonLenientReadTest : public ::testing::TestWithParam<LenientCase> {};

// Holds the parsed-document reader to the values spelled out in the case, which makes its scene a
// sound reference for the streamed test.
TEST_P(SemanticJsonLenientReadTest, Reads) { GetParam().check(read(GetParam().doc)); }

// The reader that takes the text as it streams in gives the scene the parsed document gives.
TEST_P(SemanticJsonLenientReadTest, StreamedTextGivesTheSameScene) {
    const std::string text = GetParam().doc.text();
    Scene streamed;
    readSemanticJsonText(text.data(), text.size(), streamed);
    test::expectSameRecords(read(GetParam().doc), streamed);
}

// The closing lambda makes the case name part of the test name, so names must be unique and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticJsonLenientReadTest,
    ::testing::Values(
        LenientCase{"MissingOptionalsTakeDefaults",
                    Doc().nodes(node("")).materials(material("")).extra(R"(,"unknownKey":[1,2])"),
                    [](const Scene& s) {
                        // The node has its three required keys and no others, so what follows are
                        // the defaults. The unknown key beside the lists must not disturb the
                        // reading.
                        const Node& n = onlyNode(s);
                        EXPECT_EQ(n.localTransform, identityTransform());
                        EXPECT_FALSE(n.parentId);
                        EXPECT_TRUE(n.children.empty() && n.tags.empty() && n.sourceSystem.empty());
                        EXPECT_EQ(n.degradation.to_ulong(), 0u);
                        EXPECT_FALSE(s.materials.at(1).color);
                        EXPECT_TRUE(s.sourceFile.empty());
                    }},
        LenientCase{"ExtraArrayElementsAndUnknownKeysIgnored",
                    Doc().nodes(node(R"(,"locRot":[0,1,0,-1,0,0,0,0,1,99],"locTrl":[1,2,3,4],"extra":{"x":1})"))
                     .materials(material(R"(,"color":[0.5,true,false,7])")),
                    [](const Scene& s) {
                        const Transform& t = onlyNode(s).localTransform;
                        // The nine rotation numbers fill elements 0-2, 4-6 and 8-10 and the
                        // translation fills 12-14. The tenth rotation number, 99, and the fourth
                        // translation number, 4, are dropped.
                        EXPECT_EQ(t, (Transform{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
                        const Rgb c = *s.materials.at(1).color;
                        EXPECT_EQ(c.r, 0.5f);
                        // Colour parts accept booleans, true as 1 and false as 0, whereas a
                        // boolean density is an error. The fourth element, 7, is ignored.
                        EXPECT_EQ(c.g, 1.0f);
                        EXPECT_EQ(c.b, 0.0f);
                    }},
        LenientCase{"DegradationKeepsLowFourBitsAndAcceptsBooleans",
                    Doc().nodes(R"([{"id":1,"name":"a","logVolId":1,"degradation":17},)"
                              R"({"id":2,"name":"b","logVolId":1,"degradation":true},)"
                              R"({"id":3,"name":"c","logVolId":1,"degradation":15.9},)"
                              R"({"id":4,"name":"d","logVolId":1,"degradation":-1},)"
                              R"({"id":5,"name":"e","logVolId":1,"degradation":-2.5}])"),
                    [](const Scene& s) {
                        // 17 is 10001 in binary; its low four bits are 0001.
                        EXPECT_EQ(s.nodes.at(1).degradation.to_ulong(), 1u);
                        EXPECT_EQ(s.nodes.at(2).degradation.to_ulong(), 1u);
                        // 15.9 is first cut to 15, which is 1111; rounding would give 16, whose
                        // low four bits are 0.
                        EXPECT_EQ(s.nodes.at(3).degradation.to_ulong(), 15u);
                        // Negative numbers keep their two's-complement low bits.
                        EXPECT_EQ(s.nodes.at(4).degradation.to_ulong(), 15u);
                        // -2.5 is cut toward zero to -2, whose low four bits are 1110, or 14.
                        // Rounding down to -3 would give 13.
                        EXPECT_EQ(s.nodes.at(5).degradation.to_ulong(), 14u);
                    }},
        LenientCase{"FloatingIdsTruncateTowardZero",
                    Doc().nodes(R"([{"id":3.9,"name":"a","logVolId":0.5,"parentId":1e19}])"),
                    [](const Scene& s) {
                        // Found under 3 because the id 3.9 was truncated before it became the
                        // record's key.
                        const Node& n = s.nodes.at(3);
                        // 0.5 truncates to 0, and the reader does not reject 0 as an id.
                        EXPECT_EQ(n.logVolId, 0u);
                        // 1e19 is above the signed 64-bit limit (about 9.2e18) but below 2^64, so
                        // a conversion by way of a signed integer would break it.
                        EXPECT_EQ(n.parentId, 10000000000000000000u);
                    }},
        LenientCase{"DuplicateIdReplacesInPlace",
                    Doc().nodes(R"([{"id":1,"name":"first","logVolId":1},{"id":2,"name":"two","logVolId":1},)"
                              R"({"id":1,"name":"again","logVolId":5}])"),
                    [](const Scene& s) {
                        // An assertion, not an expectation, because the lines below index into the
                        // list.
                        ASSERT_EQ(s.nodes.size(), 2u);
                        // The later record takes over the first one's position as well as its id,
                        // so the order stays 1, 2 and not 2, 1.
                        EXPECT_EQ(s.nodes.values()[0].second.name, "again");
                        EXPECT_EQ(s.nodes.values()[0].second.logVolId, 5u);
                        EXPECT_EQ(s.nodes.values()[1].second.name, "two");
                    }},
        LenientCase{"NullListsAreEmptyAndObjectsYieldValuesInKeyOrder",
                    Doc().nodes(R"({"b":{"id":2,"name":"b","logVolId":1},"a":{"id":9,"name":"a","logVolId":1}})")
                     .logVols("null")
                     .shapes(R"([{"id":1,"type":"pcon","sections":null},)"
                               R"({"id":2,"type":"pgon","nSides":true,"sections":{"y":{"z":2,"rMin":0,"rMax":1},)"
                               R"("x":{"z":1,"rMin":0,"rMax":1}}},)"
                               R"({"id":3,"type":"tessellated","triangles":null}])"),
                    [](const Scene& s) {
                        ASSERT_EQ(s.nodes.size(), 2u);
                        // Key "a" holds id 9 and comes first, though "b" is written first in the
                        // text.
                        EXPECT_EQ(s.nodes.values()[0].first, 9u);
                        EXPECT_TRUE(s.logVols.empty());
                        EXPECT_TRUE(std::get<Pcon>(s.shapes.at(1).params).sections.empty());
                        const auto& pgon = std::get<Pgon>(s.shapes.at(2).params);
                        // A side count accepts a boolean, true giving 1; ids do not, as the
                        // IdBoolean case shows.
                        EXPECT_EQ(pgon.nSides, 1);
                        ASSERT_EQ(pgon.sections.size(), 2u);
                        // The section under "x", with z 1, precedes the one under "y", again by
                        // key and not by place in the text.
                        EXPECT_EQ(pgon.sections[0].z, 1);
                        EXPECT_TRUE(std::get<Tessellated>(s.shapes.at(3).params).triangles.empty());
                    }},
        LenientCase{"ShapeDefaults",
                    Doc().shapes(R"([{"id":1,"type":"tube","rMax":2,"dz":3},{"id":2,"type":"tessellated"},)"
                               R"({"id":3,"type":"pgon","nSides":6.7,"sections":[]},{"id":4,"type":"union","left":1,"right":2}])"),
                    [](const Scene& s) {
                        const auto& tube = std::get<Tube>(s.shapes.at(1).params);
                        EXPECT_EQ(tube.rMin, 0);
                        EXPECT_EQ(tube.phiStart, 0);
                        // The default opening is the full turn and not 0, matching the value the
                        // writer leaves out.
                        EXPECT_EQ(tube.phiDelta, kFullTurn);
                        // A tessellated shape may lack its "triangles", whereas a pcon without
                        // "sections" fails.
                        EXPECT_TRUE(std::get<Tessellated>(s.shapes.at(2).params).triangles.empty());
                        // 6.7 truncates to 6, as ids do.
                        EXPECT_EQ(std::get<Pgon>(s.shapes.at(3).params).nSides, 6);
                        EXPECT_EQ(std::get<Union>(s.shapes.at(4).params).rightTransform, identityTransform());
                    }},
        LenientCase{"UnmodelledTypeTextsBecomeUnknown",
                    Doc().shapes(R"([{"id":1,"type":"Box","dx":1},{"id":2,"type":"unknown"},)"
                               R"({"id":3,"type":"unknown","originalType":"G4Sphere"}])"),
                    [](const Scene& s) {
                        // Type texts are matched with case, so "Box" is not the box kind. The
                        // record is kept as unknown with that text, and its "dx" has no place
                        // there.
                        EXPECT_EQ(std::get<Unknown>(s.shapes.at(1).params).originalType, "Box");
                        // With no "originalType" to take, the type text itself is used.
                        EXPECT_EQ(std::get<Unknown>(s.shapes.at(2).params).originalType, "unknown");
                        EXPECT_EQ(std::get<Unknown>(s.shapes.at(3).params).originalType, "G4Sphere");
                    }},
        LenientCase{"ReferencesAreNotChecked",
                    Doc().nodes(node(R"(,"children":[42],"parentId":77)"))
                     .logVols(R"([{"id":1,"name":"v","shapeId":404,"materialId":405}])"),
                    [](const Scene& s) {
                        // No node 42 or 77 exists in this document. The reader keeps such ids as
                        // they stand, so code that follows them must allow for a record that is
                        // not there.
                        EXPECT_EQ(onlyNode(s).children, std::vector<std::uint64_t>{42});
                        EXPECT_EQ(s.logVols.at(1).shapeId, 404u);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a finished text rather than a Doc, since some cases need a document that Doc cannot build,
// such as one without "content".
struct FailureCase {
    const char* name;
    std::string document;
    const char* message;  // a part of the JSON library's error text
    const char* place;    // where the fault lies, as the text names it: the record and the key in it
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Shared by both tests below, so each faulty document goes through both readers.
class SemanticJsonFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SemanticJsonFailureTest, RaisesTheJsonError) {
    Scene scene;
    try {
        semanticSceneFromJson(json::parse(GetParam().document), scene);
        // FAIL records the failure and returns from the test; it throws nothing that the handler
        // below would take for the expected error.
        FAIL() << "no error";
    } catch (const json::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
        // The place must end the text, so this also checks that the parsed-document reader adds
        // nothing after it.
        EXPECT_THAT(e.what(), EndsWith(GetParam().place));
    }
}

// ... and fails with the very same error, which says where the faulty record begins in the text.
TEST_P(SemanticJsonFailureTest, StreamedTextRaisesTheSameError) {
    // Stays empty if the parsed document raises no error, and then the comparison below fails.
    std::string expected;
    try {
        Scene scene;
        semanticSceneFromJson(json::parse(GetParam().document), scene);
    } catch (const json::exception& e) {
        expected = e.what();
    }
    try {
        Scene scene;
        readSemanticJsonText(GetParam().document.data(), GetParam().document.size(), scene);
        FAIL() << "no error";
    } catch (const json::exception& e) {
        // A parsed document no longer knows where its records stood in the text, so the streaming
        // reader's extra words about that are taken off before comparing.
        EXPECT_EQ(test::withoutRecordStart(e.what()), expected);
        // Not known: where a record that is no container begins (it has been read past when it is met), or
        // where the records of a list given as an object do (the list is read whole).
        const bool placed = GetParam().name != "RecordNotAnObject"s && GetParam().name != "ListGivenAsAnObject"s;
        // Faults outside the records, such as a missing "content" or a bad root id, have no "; in
        // " part and must not claim a record start either.
        const bool inARecord = expected.find("; in ") != std::string::npos && placed;
        // The documents in the table have no line breaks, so the line is 1 throughout, while the
        // column varies from case to case and is left open. Both directions are checked: the words
        // must be there when expected and absent otherwise.
        EXPECT_EQ(std::string(e.what()).find("; the record begins at line 1, column ") != std::string::npos, inARecord)
            << e.what();
    }
}

// The largest id is 18446744073709551615. The IdTwoToThe64 case is one more, written as a floating
// number, which a careless comparison in doubles would let through because the limit itself rounds
// up to 2^64.
const char* const kOutOfU64 = "out of range for an unsigned 64-bit integer";
// The cases sit one step outside each end: 2147483648 above and -2147483649 below. A plain
// narrowing would wrap them round to the opposite end of the range.
const char* const kOutOfI32 = "out of range for a signed 32-bit integer";

// The id appears in the place once it has been read: a bad name in the first node gives "nodes[0]
// (id 1)", a bad id just "nodes[0]". Nested faults add their path, as in 'daughters[1].logVolId',
// but an array that is too short is named as a whole: eight rotation numbers fail at index 8 under
// 'locRot'.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticJsonFailureTest,
    ::testing::Values(
        FailureCase{"NoContent", R"({"header":{}})", "key 'content' not found", "key 'content' not found"},
        FailureCase{"NotAnObject", "[1]", "cannot use at() with array", "cannot use at() with array"},
        FailureCase{"RootIdText", R"({"content":{"rootId":"1"}})", "type must be number, but is string",
                    "type must be number, but is string; at key 'rootId'"},
        FailureCase{"MissingMaterials", R"({"content":{"rootId":1,"nodes":[],"logVols":[],"shapes":[]}})",
                    "key 'materials' not found", "key 'materials' not found"},
        FailureCase{"RecordNotAnObject", Doc().nodes("[5]").text(), "cannot use at() with number",
                    "; in nodes[0], key 'id'"},
        FailureCase{"NodeNameNumber", Doc().nodes(R"([{"id":1,"name":5,"logVolId":1}])").text(),
                    "type must be string, but is number", "; in nodes[0] (id 1), key 'name'"},
        FailureCase{"IdBoolean", Doc().nodes(R"([{"id":true,"name":"n","logVolId":1}])").text(),
                    "type must be number, but is boolean", "; in nodes[0], key 'id'"},
        FailureCase{"IdHuge", Doc().nodes(R"([{"id":1e300,"name":"n","logVolId":1}])").text(), kOutOfU64,
                    "; in nodes[0], key 'id'"},
        FailureCase{"IdNegative", Doc().nodes(R"([{"id":-1,"name":"n","logVolId":1}])").text(), kOutOfU64,
                    "; in nodes[0], key 'id'"},
        FailureCase{"IdTwoToThe64", Doc().nodes(R"([{"id":18446744073709551616.0,"name":"n","logVolId":1}])").text(),
                    kOutOfU64, "; in nodes[0], key 'id'"},
        FailureCase{"ChildrenNotArray", Doc().nodes(node(R"(,"children":{"a":1})")).text(),
                    "type must be array, but is object", "; in nodes[0] (id 1), key 'children'"},
        FailureCase{"TagsNotObject", Doc().nodes(node(R"(,"tags":["a"])")).text(), "type must be object, but is array",
                    "; in nodes[0] (id 1), key 'tags'"},
        FailureCase{"TagValueNotText", Doc().nodes(node(R"(,"tags":{"a":1})")).text(),
                    "type must be string, but is number", "; in nodes[0] (id 1), key 'tags.a'"},
        FailureCase{"RotationTooShort", Doc().nodes(node(R"(,"locRot":[1,0,0,0,1,0,0,0])")).text(),
                    "array index 8 is out of range", "; in nodes[0] (id 1), key 'locRot'"},
        FailureCase{"TranslationElementText", Doc().nodes(node(R"(,"locTrl":[0,"1",0])")).text(),
                    "type must be number, but is string", "; in nodes[0] (id 1), key 'locTrl'"},
        FailureCase{"DaughtersNotArray",
                    Doc().logVols(R"([{"id":1,"name":"v","shapeId":1,"materialId":1,"daughters":{}}])").text(),
                    "type must be array, but is object", "; in logVols[0] (id 1), key 'daughters'"},
        FailureCase{"DaughterWithoutVolume",
                    Doc().logVols(R"([{"id":1,"name":"v","shapeId":1,"materialId":1,"daughters":[{"name":"a",)"
                                  R"("logVolId":2},{"name":"b"}]}])").text(),
                    "key 'logVolId' not found", "; in logVols[0] (id 1), key 'daughters[1].logVolId'"},
        FailureCase{"ListGivenAsAnObject", Doc().materials(R"({"steel":{"id":4,"name":"m","density":"x"}})").text(),
                    "type must be number, but is string", "; in materials[\"steel\"] (id 4), key 'density'"},
        FailureCase{"PconWithoutSections", Doc().shapes(shape(R"("type":"pcon")")).text(), "key 'sections' not found",
                    "; in shapes[0] (id 1)"},
        FailureCase{"SectionWithoutRMax", Doc().shapes(shape(R"("type":"pcon","sections":[{"z":0,"rMin":0}])")).text(),
                    "key 'rMax' not found", "; in shapes[0] (id 1), key 'sections[0].rMax'"},
        FailureCase{"NSidesHuge", Doc().shapes(shape(R"("type":"pgon","nSides":1e10,"sections":[])")).text(), kOutOfI32,
                    "; in shapes[0] (id 1), key 'nSides'"},
        FailureCase{"NSidesAboveInt32", Doc().shapes(shape(R"("type":"pgon","nSides":2147483648,"sections":[])")).text(),
                    kOutOfI32, "; in shapes[0] (id 1), key 'nSides'"},
        FailureCase{"NSidesBelowInt32", Doc().shapes(shape(R"("type":"pgon","nSides":-2147483649,"sections":[])")).text(),
                    kOutOfI32, "; in shapes[0] (id 1), key 'nSides'"},
        FailureCase{"TriangleTwoVertices",
                    Doc().shapes(shape(R"("type":"tessellated","triangles":[[[0,0,0],[1,0,0]]])")).text(),
                    "array index 2 is out of range", "; in shapes[0] (id 1), key 'triangles[0]'"},
        FailureCase{"BoxWithoutDz", Doc().shapes(shape(R"("type":"box","dx":1,"dy":1)")).text(), "key 'dz' not found",
                    "; in shapes[0] (id 1), key 'dz'"},
        FailureCase{"BooleanOperandBoolean", Doc().shapes(shape(R"("type":"subtraction","left":false,"right":2)")).text(),
                    "type must be number, but is boolean", "; in shapes[0] (id 1), key 'left'"},
        FailureCase{"ColorTwoElements", Doc().materials(material(R"(,"color":[1,1])")).text(),
                    "array index 2 is out of range", "; in materials[0] (id 1), key 'color'"},
        FailureCase{"ColorBeyondFloat", Doc().materials(material(R"(,"color":[1e300,1,1])")).text(),
                    "out of range for a 32-bit float", "; in materials[0] (id 1), key 'color'"},
        FailureCase{"DensityBoolean", Doc().materials(R"([{"id":1,"name":"m","density":true}])").text(),
                    "type must be number, but is boolean", "; in materials[0] (id 1), key 'density'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The document lacks "materials", which is looked up after the other three lists, so the error
// comes when those are already in the scene.
TEST(SemanticJsonTest, RecordsReadBeforeAFaultStay) {
    Scene scene;
    const auto doc = json::parse(
        R"({"content":{"rootId":1,"nodes":[{"id":1,"name":"n","logVolId":1}],"logVols":[{"id":1,"name":"v",)"
        R"("shapeId":1,"materialId":1}],"shapes":[{"id":1,"type":"box","dx":1,"dy":1,"dz":1}]}})");
    // An absent key raises the library's out_of_range, not a type error.
    EXPECT_THROW(semanticSceneFromJson(doc, scene), json::out_of_range);
    // Reading is not all or nothing: after an error the scene holds what came before it, so a
    // caller who needs the old contents must read into a separate scene.
    EXPECT_EQ(scene.nodes.size(), 1u);
    EXPECT_EQ(scene.logVols.size(), 1u);
    EXPECT_EQ(scene.shapes.size(), 1u);
}

}  // namespace
}  // namespace quarvel::ir
