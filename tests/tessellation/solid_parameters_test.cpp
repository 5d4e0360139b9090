/*
 * Runs a table of shape parameters through whyNoSolid and compares each answer with the reason the
 * row expects, so both the accepting and the refusing side of a limit are pinned down.
 */
#include "tessellation/solid_parameters.hpp"

#include <gtest/gtest.h>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

// The limits are strict: a zero size, equal radii and a torus with rMax equal to rTor all pass. A
// negative inner radius passes too, so Tube{-5, -3, 1} is refused for rMax -3, not for rMin.
// Sections are counted from one in the reasons: {1, 4, 3} at index 1 is reported as section 2.
// Sections may run up or down z, but z going -1, 1, 0 changes direction and is refused at section
// 3.
TEST(SolidParametersTest, NamesWhatTurnsAShapeInsideOut) {
    const struct {
        const char* what;
        sem::ShapeParams shape;
        // Empty when the shape is accepted; otherwise the whole text is compared, so rewording a
        // message or printing -0.5 differently fails the row.
        std::optional<std::string> reason;
    } cases[] = {
        {"box", sem::Box{1, 2, 3}, std::nullopt},
        {"flat box: flat, not inverted", sem::Box{1, 0, 3}, std::nullopt},
        {"box of negative depth", sem::Box{1, 2, -3}, "dz -3 < 0"},
        {"trd with a negative top", sem::Trd{1, -0.5, 1, 1, 2}, "dx2 -0.5 < 0"},
        {"para", sem::Para{-1, 1, 1, 0.1, 0.2, 0.3}, "dx -1 < 0"},
        {"tube", sem::Tube{1, 2, 3}, std::nullopt},
        {"tube with equal radii", sem::Tube{2, 2, 3}, std::nullopt},
        {"tube with a negative inner radius: a full cylinder", sem::Tube{-1, 2, 3}, std::nullopt},
        {"tube with its radii swapped", sem::Tube{5, 3, 1}, "rMin 5 > rMax 3"},
        {"tube of negative half-length", sem::Tube{0, 3, -1}, "dz -1 < 0"},
        {"tube of negative outer radius", sem::Tube{-5, -3, 1}, "rMax -3 < 0"},
        {"tube swept backwards", sem::Tube{0, 3, 1, 0, -1}, "phiDelta -1 < 0"},
        {"cone with an apex", sem::Cone{0, 2, 0, 0, 1}, std::nullopt},
        {"cone inverted at its top", sem::Cone{0, 2, 1.5, 1, 1}, "rMin2 1.5 > rMax2 1"},
        {"polycone", sem::Pcon{0, sem::kFullTurn, {{0, 1, 2}, {1, 0, 3}}}, std::nullopt},
        {"polycone inverted in a section", sem::Pcon{0, sem::kFullTurn, {{0, 1, 2}, {1, 4, 3}}},
         "rMin 4 > rMax 3 in section 2"},
        {"polygonal polycone", sem::Pgon{0, sem::kFullTurn, 6, {{0, 1, 2}, {1, 2.5, 2}}}, "rMin 2.5 > rMax 2 in section 2"},
        {"polycone with sections running down z", sem::Pcon{0, sem::kFullTurn, {{1, 0, 2}, {1, 0, 3}, {-1, 0, 1}}}, std::nullopt},
        {"polycone whose sections turn back along z", sem::Pcon{0, sem::kFullTurn, {{-1, 0, 1}, {1, 0, 2}, {0, 0, 3}}},
         "z 0 in section 3 turns back from z 1 in section 2"},
        {"torus", sem::Torus{0.5, 1, 5}, std::nullopt},
        {"torus around a negative radius", sem::Torus{0, 1, -5}, "rTor -5 < 0"},
        {"torus with its radii swapped", sem::Torus{2, 1, 5}, "rMin 2 > rMax 1"},
        {"torus whose tube touches the axis", sem::Torus{0, 1, 1}, std::nullopt},
        {"torus whose tube crosses the axis", sem::Torus{0, 2, 1}, "rTor 1 < rMax 2"},
        {"tessellated: kept as given", sem::Tessellated{}, std::nullopt},
    };
    // EXPECT_EQ lets later rows run after a mismatch, and the row's label tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(whyNoSolid(c.shape), c.reason) << c.what;
}

}  // namespace
}  // namespace quarvel::tessellation
