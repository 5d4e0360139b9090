/*
 * Pins down the configuration model as plain data: what default construction gives, and what
 * copying a QVConfig shares. The first test compares default-constructed objects against literal
 * values, with no loader involved. The second builds a model on the heap, copies it, and compares
 * node addresses. It then destroys the source, so the copied tree must be kept alive by its own
 * shared pointers.
 */
#include "config/config_model.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quarvel::config {
namespace {

TEST(ConfigModelTest, DefaultsAreTheDocumentedOnes) {
    const QVConfig config;
    EXPECT_FALSE(config.hoistOrphans);
    EXPECT_TRUE(config.deduplicateShapes);
    EXPECT_TRUE(config.exports.empty() && config.materials.empty() && config.selectionRules.empty() &&
                config.rules.empty());
    const auto& t = config.defaults.tessellation;
    // Each optional in this chain is tested for presence, not for its value, so a flag defaulting
    // to a stored false would fail here just as true would.
    EXPECT_FALSE(t.skipGeometry || t.mergeDescendants || t.dropCoincidentFaces || t.averageMaterialStack ||
                 t.maxSegmentsCircle || t.fallback);
    EXPECT_FALSE(config.defaults.extras);

    const SelectionRule rule;
    // An assertion rather than an expectation, because std::get below throws when another
    // alternative is held.
    ASSERT_TRUE(std::holds_alternative<NameGlobPredicate>(rule.predicate));
    EXPECT_EQ(std::get<NameGlobPredicate>(rule.predicate).pattern, "*");
    EXPECT_FALSE(rule.scope);

    const MaterialDef m;
    EXPECT_EQ(m.baseColor, (Rgba{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(m.emissive, (Rgba{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(m.metallic, 0.0f);
    EXPECT_EQ(m.roughness, 0.5f);
    EXPECT_EQ(m.alphaCutoff, 0.5f);
    EXPECT_EQ(m.alphaMode, AlphaMode::Opaque);
    EXPECT_FALSE(m.doubleSided);
    EXPECT_FALSE(m.ior || m.transmission || m.clearcoat || m.clearcoatRoughness || m.anisotropy ||
                 m.anisotropyRotation || m.specular || m.specularColor);

    const Rule everything;
    EXPECT_FALSE(everything.match || everything.material || everything.tessellation || everything.extras);
}

TEST(ConfigModelTest, CopiesShareCompoundPredicatesAndOutliveTheSource) {
    auto source = std::make_unique<QVConfig>();
    const PredicateExpr leaf = TagPredicate{"det", "ecal"};
    source->selectionRules.push_back({SelectionAction::Drop, "/world/*", makeNot(makeAnd({leaf, IsLeafPredicate{}}))});
    source->rules.push_back({makeOr({NameGlobPredicate{"a*"}}), "steel", std::nullopt, nlohmann::json{{"k", 1}}});

    const QVConfig copy = *source;
    const auto& sourceNot = std::get<std::shared_ptr<const NotPredicate>>(source->selectionRules[0].predicate);
    const auto& copyNot = std::get<std::shared_ptr<const NotPredicate>>(copy.selectionRules[0].predicate);
    EXPECT_EQ(copyNot.get(), sourceNot.get());
    EXPECT_EQ(std::get<std::shared_ptr<const OrPredicate>>(*copy.rules[0].match).get(),
              std::get<std::shared_ptr<const OrPredicate>>(*source->rules[0].match).get());

    // The address comparisons come before this reset because sourceNot refers into the source and
    // dangles afterwards. copyNot refers into the copy and stays valid.
    source.reset();
    const auto& inner = std::get<std::shared_ptr<const AndPredicate>>(copyNot->operand);
    ASSERT_EQ(inner->operands.size(), 2u);
    EXPECT_EQ(std::get<TagPredicate>(inner->operands[0]).value, "ecal");
    EXPECT_EQ((*copy.rules[0].extras)["k"], 1);
}

}  // namespace
}  // namespace quarvel::config
