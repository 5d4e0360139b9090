// The semantic JSON document read as its text streams in must give what parsing the whole text and
// reading the document gives: the same scene, or the same error, whatever the order of keys in the text,
// repeated keys, unusual kinds of values, or where in the text a fault lies.

#include "ir/semantic_json.hpp"
#include "ir/semantic_json_reader.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;
using semantic::Scene;

struct Outcome {
    std::optional<Scene> scene;
    std::string error;  // the exception's kind and text
};

template <class Read>
Outcome outcomeOf(Read&& read) {
    Outcome out;
    try {
        Scene scene;
        read(scene);
        out.scene = std::move(scene);
    } catch (const json::exception& e) {
        out.error = std::string(typeid(e).name()) + ": " + e.what();
    } catch (const std::exception& e) {
        out.error = std::string("std: ") + e.what();
    }
    return out;
}

Outcome viaDocument(const std::string& text) {
    return outcomeOf([&](Scene& s) { semanticSceneFromJson(json::parse(text), s); });
}

void expectSameOutcome(const Outcome& expected, const Outcome& actual) {
    EXPECT_EQ(test::withoutRecordStart(actual.error), expected.error);
    ASSERT_EQ(actual.scene.has_value(), expected.scene.has_value());
    if (expected.scene) test::expectSameRecords(*expected.scene, *actual.scene);
}

void expectStreamedAsDocument(const std::string& text) {
    const Outcome expected = viaDocument(text);
    expectSameOutcome(expected, outcomeOf([&](Scene& s) { readSemanticJsonText(text.data(), text.size(), s); }));
    test::TempDir dir;
    const auto path = dir / "scene.json";
    std::ofstream(path, std::ios::binary) << text;
    expectSameOutcome(expected, outcomeOf([&](Scene& s) { readSemanticJsonFile(path, s); }));
}

const std::string kNode = R"({"id":1,"logVolId":1,"name":"n"})";
const std::string kVolume = R"({"id":1,"materialId":1,"name":"v","shapeId":1})";
const std::string kShape = R"({"dx":1,"dy":1,"dz":1,"id":1,"type":"box"})";
const std::string kMaterial = R"({"density":1,"id":1,"name":"m"})";

// A document whose "content" holds these members, in this order.
std::string content(const std::string& members) { return R"({"content":{)" + members + "}}"; }

// Every list present and well formed, then `more` members.
std::string lists(const std::string& nodes = "[" + kNode + "]", const std::string& more = "") {
    return R"("logVols":[)" + kVolume + R"(],"materials":[)" + kMaterial + R"(],"nodes":)" + nodes +
           R"(,"rootId":1,"shapes":[)" + kShape + "]" + more;
}

struct Case {
    const char* name;
    std::string text;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamedJsonTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamedJsonTest, GivesWhatTheParsedDocumentGives) {
    const Outcome expected = viaDocument(GetParam().text);
    SCOPED_TRACE(expected.error.empty() ? "reads" : expected.error);
    expectStreamedAsDocument(GetParam().text);
}

std::string deepArray(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A document with long runs of whitespace between all its parts, inside a node record (one longer than
// the reader squeezes a record at) and inside a name, where they are content. `key` names the node's name.
std::string paddedDocument(const std::string& key) {
    const std::string run = "\n" + std::string(5000, ' ') + "\t\r\n";
    const std::string node = "{" + run + R"("id":1,"logVolId":)" + std::string(3 << 19, ' ') + "1," + run + "\"" + key +
                             R"(":"a)" + std::string(5000, ' ') + "b\"" + run + "}";
    return run + "{" + run + R"("content":{)" + run + lists("[" + run + node + run + "," + run + node + run + "]") + run +
           "}" + run + "}" + run;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedJsonTest,
    ::testing::Values(
        Case{"KeysInByteOrderAsWritten", content(lists() + R"(,"sourceFile":"f.gdml")") + R"(,"header":{"type":"semantic"})"},
        Case{"EveryFieldOfANode",
             content(lists(R"([{"children":[2,3],"degradation":5,"id":1,"locRot":[0,1,0,-1,0,0,0,0,1],)"
                           R"("locTrl":[1,2.5,-3],"logVolId":7,"name":"world","parentId":9,"sourceSystem":"gdml",)"
                           R"("tags":{"b":"2","a":"1"}},{"id":2,"logVolId":1,"name":"a long name well past sso"}])"))},
        // Faults are reported in reading order (root id, source file, nodes, volumes, shapes, materials),
        // not in the order of the text.
        Case{"VolumeFaultBeforeNodeFaultInText",
             content(R"("logVols":[{"id":1,"materialId":1,"name":5,"shapeId":1}],"materials":[],)"
                     R"("nodes":[{"id":"x","logVolId":1,"name":"n"}],"rootId":1,"shapes":[])")},
        Case{"RootIdFaultAfterListFaults", content(R"("nodes":[{"id":true}],"logVols":[],"shapes":[],"materials":[],"rootId":"1")")},
        Case{"SourceFileFaultBeforeNodes", content(lists(R"([{"id":-1}])", R"(,"sourceFile":7)"))},
        Case{"NodeFaultBeforeMissingMaterials", content(R"("nodes":[{"name":"n"}],"logVols":[],"shapes":[],"rootId":1)")},
        Case{"ShapeFaultBeforeMissingMaterials", content(R"("nodes":[],"logVols":[],"shapes":[{"id":1}],"rootId":1)")},
        Case{"MissingRootIdBeforeEverything", content(R"("nodes":[5],"sourceFile":5)")},
        Case{"FieldOrderWithinANode", content(lists(R"([{"logVolId":"x","id":1}])"))},
        Case{"EmptyNodeRecord", content(lists("[{}]"))},
        // A syntax error anywhere wins over any fault before it.
        Case{"SyntaxErrorAfterAFault", content(lists(R"([{"id":"x"}])")) + "x"},
        Case{"CommentAfterAFault", content(lists(R"([{"id":"x"}])")) + "//"},
        // Repeated keys keep their last value, as in a parsed document.
        Case{"RepeatedContentKeepsTheLast", R"({"content":{"rootId":"bad"},"content":{)" + lists() + "}}"},
        Case{"RepeatedContentLastNotAnObject", R"({"content":{)" + lists() + R"(},"content":5})"},
        Case{"RepeatedListKeepsTheLast", content(lists(R"([{"id":"x"}],"nodes":[)" + kNode + "]"))},
        Case{"RepeatedNodeKeys", content(lists(R"([{"id":"x","id":3,"logVolId":1,"name":5,"name":"ok","locTrl":[1],"locTrl":[1,2,3]}])"))},
        Case{"RepeatedTags", content(lists(R"([{"id":1,"logVolId":1,"name":"n","tags":{"a":1},"tags":{"a":"x","b":2,"b":"y"}}])"))},
        Case{"TagTextReplacedByANumber", content(lists(R"([{"id":1,"logVolId":1,"name":"n","tags":{"a":"x","a":1}}])"))},
        Case{"TagFaultsInKeyOrder", content(lists(R"([{"id":1,"logVolId":1,"name":"n","tags":{"b":true,"a":[1]}}])"))},
        Case{"TagsNull", content(lists(R"([{"id":1,"logVolId":1,"name":"n","tags":null}])"))},
        Case{"TagsReplacedByAnObject", content(lists(R"([{"id":1,"logVolId":1,"name":"n","tags":[1],"tags":{"a":"b"}}])"))},
        // Containers where numbers or texts belong, and the other way round.
        Case{"IdAnArray", content(lists(R"([{"id":[1],"logVolId":1,"name":"n"}])"))},
        Case{"NameAnObject", content(lists(R"([{"id":1,"logVolId":1,"name":{"a":[]}}])"))},
        Case{"TranslationAnObject", content(lists(R"([{"id":1,"logVolId":1,"name":"n","locTrl":{"0":1}}])"))},
        Case{"ChildrenWithANegativeId", content(lists(R"([{"id":1,"logVolId":1,"name":"n","children":[2,-1]}])"))},
        Case{"ChildrenNestedArrays", content(lists(R"([{"id":1,"logVolId":1,"name":"n","children":[[2]]}])"))},
        Case{"NodeElementAnArray", content(lists("[[1]]"))},
        Case{"NodeElementNull", content(lists("[null]"))},
        Case{"NodeElementText", content(lists(R"(["x"])"))},
        Case{"ListsAsObjectsWithRepeatedKeys",
             content(lists(R"({"b":{"id":2,"logVolId":1,"name":"b"},"a":{"id":9,"logVolId":1,"name":"a"},)"
                           R"("b":{"id":3,"logVolId":1,"name":"b2"}})"))},
        Case{"ListAScalar", content(R"("nodes":[],"logVols":[],"shapes":5,"materials":[],"rootId":1)")},
        Case{"ListNull", content(R"("nodes":null,"logVols":null,"shapes":null,"materials":null,"rootId":1)")},
        Case{"UnknownKeysHoldingAnything",
             R"({"before":)" + deepArray(20000) + R"(,"content":{"other":{"nodes":[5]},)" +
                 lists(R"([{"id":1,"logVolId":1,"name":"n","extra":)" + deepArray(20000) + R"(,"more":{"id":"x"}}])") +
                 "}}"},
        // Texts with escapes and control characters, numbers at the edges of their forms, and separators
        // between node records: judged as the JSON library judges them.
        Case{"EscapedTexts",
             content(lists(R"([{"id":1,"logVolId":1,"name":"tab\tquote\"\u00e9\ud83d\ude00","sourceSystem":"a\/b",)"
                           R"("tags":{"k\u0041":"v\n","plain":"x"}}])"))},
        Case{"LoneSurrogateInAName", content(lists(R"([{"id":1,"logVolId":1,"name":"\udc00"}])"))},
        Case{"RawControlCharacterInAName", content(lists("[{\"id\":1,\"logVolId\":1,\"name\":\"a\tb\"}]"))},
        Case{"RawControlCharacterInATagKey", content(lists("[{\"id\":1,\"logVolId\":1,\"name\":\"n\",\"tags\":{\"a\nb\":\"v\"}}]"))},
        Case{"EscapedNodeKey", content(lists(R"([{"id":1,"logVolId":1,"n\u0061me":"escaped"}])"))},
        Case{"EscapedListKey", content(R"("n\u006fdes":[{"id":1,"logVolId":1,"name":"n"}],"logVols":[],"shapes":[],"materials":[],"rootId":1)")},
        Case{"NumbersAtTheEdges",
             content(lists(R"([{"id":1.9,"logVolId":18446744073709551615,"name":"n","degradation":-1,)"
                           R"("locTrl":[-0,1e400,18446744073709551616],"locRot":[1,0,0,0,1,0,0,0,1,7,"x"]}])"))},
        Case{"LeadingZero", content(lists(R"([{"id":01,"logVolId":1,"name":"n"}])"))},
        Case{"BareDecimalPoint", content(lists(R"([{"id":1,"logVolId":1,"name":"n","locTrl":[1.,0,0]}])"))},
        Case{"DegradationTrue", content(lists(R"([{"id":1,"logVolId":1,"name":"n","degradation":true,"parentId":2.5}])"))},
        Case{"UnknownMemberNotJson", content(lists(R"([{"id":1,"logVolId":1,"name":"n","x":tru}])"))},
        Case{"SpacesBetweenRecords", content(lists(" [ \n" + kNode + " ,\r\n\t" + kNode + " ] "))},
        Case{"TrailingCommaInNodes", content(lists("[" + kNode + ",]"))},
        Case{"MissingCommaInNodes", content(lists("[" + kNode + kNode + "]"))},
        Case{"EmptyNodes", content(lists("[ ]"))},
        Case{"RepeatedNodeIdReplacesInPlace",
             content(lists(R"([{"id":1,"logVolId":1,"name":"a","children":[2]},{"id":2,"logVolId":1,"name":"b"},)"
                           R"({"id":1,"logVolId":1,"name":"c","tags":{"k":"v"}}])"))},
        Case{"UnclosedNodes", content(lists("[" + kNode))},
        Case{"DocumentNull", "null"},
        Case{"DocumentNumber", "5"},
        Case{"DocumentText", R"("content")"},
        Case{"DocumentArray", "[]"},
        Case{"NoContent", R"({"contents":{}})"},
        Case{"ContentNull", R"({"content":null})"},
        Case{"ContentArray", R"({"content":[1]})"},
        // Whitespace passed over, by the quick reader and (an escaped key sends it there) the full one.
        Case{"LongRunsOfWhitespace", paddedDocument("name")},
        Case{"LongRunsOfWhitespaceAndAnEscapedKey", paddedDocument("n\\u0061me")}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault in a record says where the record begins: line, column and byte offset in the text.
TEST(StreamedJsonPlaceTest, AFaultSaysWhereItsRecordBegins) {
    const std::string text = "{\"content\": {\n  \"rootId\": 1,\n  \"nodes\": [\n    " + kNode + ",\n    " +
                             R"({"id": 2, "logVolId": 1, "name": "b",)" + "\n     \"children\": [3, \"x\"]}\n  ],\n" +
                             R"(  "logVols": [], "shapes": [], "materials": []}})";
    Scene scene;
    try {
        readSemanticJsonText(text.data(), text.size(), scene);
        FAIL() << "no error";
    } catch (const json::exception& e) {
        const std::size_t offset = text.find(R"({"id": 2)");
        EXPECT_EQ(std::string(e.what()),
                  "[json.exception.type_error.302] type must be number, but is string; in nodes[1] (id 2), key "
                  "'children[1]'; the record begins at line 5, column 5 (byte offset " +
                      std::to_string(offset) + ")");
    }
}

// A syntax error past runs of whitespace that the reader passed over is placed where it is in the text:
// the same line, column and byte as parsing the whole text gives.
TEST(StreamedJsonPlaceTest, ASyntaxErrorPastLongWhitespaceIsPlacedInTheText) {
    const std::string blanks(5000, ' ');
    const std::string lines = std::string(3000, '\n') + blanks;
    for (const std::string& text : {content(lists()) + blanks + "x",                     // on the same line
                                    "{" + lines + "\"content\" x",                          // lines passed over
                                    "{" + blanks + "\n  \"content\" x" + lines + "}",      // on the next line
                                    "{\"content\":" + lines,                              // the end of the text
                                    "{" + lines + "1\n}",                                  // stepped back past a number
                                    // numbers parted only by whitespace, in a record long enough to be squeezed
                                    content(lists(R"([{"id":1,"logVolId":1,"locTrl":[1)" + std::string(1 << 19, ' ') +
                                                  "2,3,4]" + std::string(3 << 19, ' ') + R"(,"name":"n"}])"))}) {
        std::string expected;
        std::size_t expectedByte = 0;
        try {
            [[maybe_unused]] const json parsed = json::parse(text);
        } catch (const json::parse_error& e) {
            expected = e.what();
            expectedByte = e.byte;
        }
        ASSERT_FALSE(expected.empty());
        Scene scene;
        try {
            readSemanticJsonText(text.data(), text.size(), scene);
            ADD_FAILURE() << "no error";
        } catch (const json::parse_error& e) {
            // What the parser last read, after the place, keeps only the whitespace it was handed.
            const auto place = [](const std::string& what) { return what.substr(0, what.find(": ")); };
            EXPECT_EQ(place(e.what()), place(expected));
            EXPECT_EQ(e.byte, expectedByte);
        }
    }
}

// Text longer than the reader's pieces: values cut at piece boundaries read whole, and a fault far into
// the text is the one reported.
TEST(StreamedJsonLongTextTest, ReadsAcrossPieces) {
    std::string nodes = "[";
    for (int i = 1; i <= 6000; ++i) {
        nodes += fmt::format(R"({}{{"id":{},"logVolId":1,"locTrl":[{}.125,-{}.5,0.1],"name":"node number {} with a long name",)"
                             R"("tags":{{"k":"value {}"}}}})",
                             i > 1 ? "," : "", i, i, i, i, i);
    }
    const std::string good = content(lists(nodes + "]"));
    ASSERT_GT(good.size(), 2u << 18);  // more than two of the reader's pieces
    expectStreamedAsDocument(good);

    std::string faulty = good;
    faulty.replace(faulty.rfind("\"name\":\"node number 5999"), 7, "\"name\":5,\"x\":");
    expectStreamedAsDocument(faulty);
    expectStreamedAsDocument(good.substr(0, good.size() - 10));
}

}  // namespace
}  // namespace quarvel::ir
