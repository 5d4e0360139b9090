// The fast reader takes documents of the usual form and gives up on everything else, which the full
// reader then reads; what it takes it reads exactly as the parsed document reads.

#include "ir/json_pieces.hpp"
#include "ir/semantic_json.hpp"
#include "ir/semantic_json_quick.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;
using semantic::Scene;

bool readQuickly(const std::string& text, Scene& scene) {
    TextPieces pieces(text);
    return readSemanticJsonQuickly(pieces, scene);
}

TEST(QuickJsonReaderTest, ReadsTheUsualFormAsTheParsedDocument) {
    // The library's own output, and a node list of several of the reader's windows with spaces between
    // the records, whose names hold brackets (and now and then an escaped quote) at every offset from
    // where the reader's blocks of text begin.
    std::string nodes;
    for (int i = 1; i <= 12000; ++i) {
        const std::string name = "cell_" + std::to_string(i) + std::string(i % 67, 'x') + (i % 50 == 0 ? R"(\"]})" : "]}[{");
        nodes += fmt::format(R"({} {{"children":[{}],"id":{},"locTrl":[{}.25,0,-1e-3],"logVolId":1,"name":"{}",)"
                             R"("sourceSystem":"gdml","tags":{{"layer":"{}","subdetector":"hcal"}}}})",
                             i > 1 ? ",\n" : "", i + 1, i, i, name, i % 7);
    }
    const std::string texts[] = {
        semanticSceneToJson(test::sceneWithEveryShapeKind()).dump(),
        R"({"header":{"type":"semantic","version":1},"content":{"logVols":[],"materials":[],"nodes":[)" + nodes +
            R"(],"rootId":1,"shapes":[],"sourceFile":"d.gdml"}})",
    };
    ASSERT_GT(texts[1].size(), std::size_t{3} << 19);  // several windows
    for (const std::string& text : texts) {
        Scene expected;
        semanticSceneFromJson(json::parse(text), expected);
        Scene scene;
        ASSERT_TRUE(readQuickly(text, scene));
        test::expectSameRecords(expected, scene);
    }
}

// A "-0" is the integer zero to the JSON library, so it reads as +0; "-0.0" keeps its sign.
TEST(QuickJsonReaderTest, NumbersReadAsTheJsonLibraryHoldsThem) {
    Scene scene;
    ASSERT_TRUE(readQuickly(R"({"content":{"logVols":[],"materials":[],"rootId":1,"shapes":[],"nodes":[)"
                            R"({"id":1,"logVolId":1,"name":"n","locTrl":[-0,-0.0,9007199254740993],"degradation":17}]}})",
                            scene));
    const semantic::Node& node = scene.nodes.at(1);
    EXPECT_FALSE(std::signbit(node.localTransform[12]));
    EXPECT_TRUE(std::signbit(node.localTransform[13]));
    EXPECT_EQ(node.localTransform[14], static_cast<double>(9007199254740993ULL));
    EXPECT_EQ(node.degradation.to_ulong(), 1u);
}

TEST(QuickJsonReaderTest, GivesUpOnWhatItLeavesToTheFullReader) {
    const auto document = [](const std::string& node, const std::string& more = "") {
        return R"({"content":{"logVols":[],"materials":[],"rootId":1,"shapes":[],"nodes":[)" + node + "]" + more + "}}";
    };
    const std::string texts[] = {
        document(R"({"id":1,"id":2,"logVolId":1,"name":"n"})"),                          // a repeated key
        document(R"({"id":1,"logVolId":1,"n\u0061me":"n"})"),                            // an escaped key
        document(R"({"id":1,"logVolId":1,"name":"n","locTrl":[1,2,3,4]})"),              // an element more
        document(R"({"id":1.0,"logVolId":1,"name":"n"})"),                               // an id not an integer
        document(R"({"id":1,"logVolId":1,"name":"n"})", R"(,"nodes":[])"),                // a repeated list
        document(R"({"id":1,"logVolId":1,"name":"n"} x)"),                               // a syntax error
        R"({"content":{"logVols":[],"materials":[],"rootId":1,"shapes":[],"nodes":{}}})",  // nodes not an array
        R"({"content":{"logVols":[],"materials":[],"rootId":1,"shapes":[]}})",            // no nodes at all
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Scene scene;
        EXPECT_FALSE(readQuickly(text, scene));
    }
}

}  // namespace
}  // namespace quarvel::ir
