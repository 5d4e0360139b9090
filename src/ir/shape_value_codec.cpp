/*
 * Moves shape parameters between the in-memory variant and the FlatBuffers shape union. Writing
 * visits the variant with ShapeValueWriter, which builds one member table and returns its offset
 * together with the union type; reading switches on the stored type and rebuilds the matching
 * kind. Transforms of boolean shapes travel outside the table, as a row index obtained from the
 * registry on writing and resolved by the row decoder on reading. chargeShapeValue follows the
 * same switch for the parts whose size depends on the data.
 */
#include "ir/shape_value_codec.hpp"

#include "ir/flatbuffer_columns.hpp"
#include "ir/semantic_buffer_writer.hpp"

#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

namespace fb = semantic_fb;
using namespace semantic;

// Visitor with one overload per shape kind. Each overload calls room_ before every object it puts
// into the builder, and finishes vectors and strings before it starts the table, because
// FlatBuffers does not allow one object to be built inside another.
class ShapeValueWriter {
public:
    ShapeValueWriter(flatbuffers::FlatBufferBuilder& builder, TransformRegistry& transforms, const BuilderRoom& room)
        : b_(builder), transforms_(transforms), room_(room) {}

    ShapeValueOffset operator()(const Box& p) {
        room_.forTable();
        // Union() here is the FlatBuffers cast to an untyped offset, not the shape kind. The
        // offset no longer tells which table it points to, so the type is returned beside it and
        // the two must match.
        return {fb::CreateBoxValue(b_, p.dx, p.dy, p.dz).Union(), fb::ShapeValue::BoxValue};
    }
    ShapeValueOffset operator()(const Tube& p) {
        room_.forTable();
        return {fb::CreateTubeValue(b_, p.rMin, p.rMax, p.dz, p.phiStart, p.phiDelta).Union(), fb::ShapeValue::TubeValue};
    }
    ShapeValueOffset operator()(const Cone& p) {
        room_.forTable();
        return {fb::CreateConeValue(b_, p.rMin1, p.rMax1, p.rMin2, p.rMax2, p.dz, p.phiStart, p.phiDelta).Union(),
                fb::ShapeValue::ConeValue};
    }
    ShapeValueOffset operator()(const Trd& p) {
        room_.forTable();
        return {fb::CreateTrdValue(b_, p.dx1, p.dx2, p.dy1, p.dy2, p.dz).Union(), fb::ShapeValue::TrdValue};
    }
    ShapeValueOffset operator()(const Para& p) {
        room_.forTable();
        return {fb::CreateParaValue(b_, p.dx, p.dy, p.dz, p.alpha, p.theta, p.phi).Union(), fb::ShapeValue::ParaValue};
    }
    ShapeValueOffset operator()(const Pcon& p) {
        // The plane vector has to be complete before the table is started; planesOf asks for its
        // own room, so forTable comes after it.
        const auto planes = planesOf(p.sections);
        room_.forTable();
        return {fb::CreatePconValue(b_, p.phiStart, p.phiDelta, planes).Union(), fb::ShapeValue::PconValue};
    }
    ShapeValueOffset operator()(const Pgon& p) {
        const auto planes = planesOf(p.sections);
        room_.forTable();
        return {fb::CreatePgonValue(b_, p.phiStart, p.phiDelta, p.nSides, planes).Union(), fb::ShapeValue::PgonValue};
    }
    ShapeValueOffset operator()(const Torus& p) {
        room_.forTable();
        return {fb::CreateTorusValue(b_, p.rMin, p.rMax, p.rTor, p.phiStart, p.phiDelta).Union(),
                fb::ShapeValue::TorusValue};
    }
    ShapeValueOffset operator()(const Tessellated& p) {
        std::vector<fb::Facet> facets;
        facets.reserve(p.triangles.size());
        for (const auto& t : p.triangles) {
            const auto& v = t.vertices;
            // The flat order of Triangle is kept, x, y, z for each vertex, and trianglesOf reads
            // the nine numbers back by the same positions.
            facets.emplace_back(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        }
        room_.forVector(facets.size(), sizeof(fb::Facet));
        const auto vector = b_.CreateVectorOfStructs(facets);
        room_.forTable();
        return {fb::CreateTessellatedValue(b_, vector).Union(), fb::ShapeValue::TessellatedValue};
    }
    ShapeValueOffset operator()(const Union& p) {
        return boolean(p, fb::CreateUnionValue, fb::ShapeValue::UnionValue);
    }
    ShapeValueOffset operator()(const Intersection& p) {
        return boolean(p, fb::CreateIntersectionValue, fb::ShapeValue::IntersectionValue);
    }
    ShapeValueOffset operator()(const Subtraction& p) {
        return boolean(p, fb::CreateSubtractionValue, fb::ShapeValue::SubtractionValue);
    }
    ShapeValueOffset operator()(const Unknown& p) {
        room_.forString(p.originalType.size());
        // A shared string is stored once per builder, so unknown shapes with the same original
        // type point to one copy. Room is requested for the full text even when it is already
        // there.
        const auto text = b_.CreateSharedString(p.originalType);
        room_.forTable();
        return {fb::CreateUnknownValue(b_, text).Union(), fb::ShapeValue::UnknownValue};
    }

private:
    flatbuffers::Offset<flatbuffers::Vector<const fb::ZPlane*>> planesOf(const std::vector<ZSection>& sections) {
        std::vector<fb::ZPlane> planes;
        planes.reserve(sections.size());
        for (const auto& s : sections) planes.emplace_back(s.z, s.rMin, s.rMax);
        room_.forVector(planes.size(), sizeof(fb::ZPlane));
        return b_.CreateVectorOfStructs(planes);
    }

    // Takes the generated create function as an argument, so the three boolean kinds share one
    // body. Default arguments are lost in such a call, hence all of them are passed. Both ids are
    // narrowed first, so that one above 4294967295 is refused before a row is added to the
    // registry for this shape.
    template <int Tag, class Create>
    ShapeValueOffset boolean(const BooleanShape<Tag>& p, Create create, fb::ShapeValue type) {
        const std::uint32_t left = checkedU32(p.left, "shape id");
        const std::uint32_t right = checkedU32(p.right, "shape id");
        const std::uint32_t row = transforms_.add(p.rightTransform);
        room_.forTable();
        return {create(b_, left, right, row).Union(), type};
    }

    // Held by reference, so the builder, registry and room must outlive the writer;
    // writeShapeValue uses it as a temporary for a single visit.
    flatbuffers::FlatBufferBuilder& b_;
    TransformRegistry& transforms_;
    const BuilderRoom& room_;
};

std::vector<ZSection> sectionsOf(const flatbuffers::Vector<const fb::ZPlane*>* planes) {
    std::vector<ZSection> sections;
    if (planes == nullptr) return sections;
    sections.reserve(planes->size());
    for (std::size_t i = 0; i < planes->size(); ++i) {
        // Positions 0, 1 and 2 are z, rMin and rMax, the order in which planesOf fills a plane.
        // Changing one side alone would swap values without an error.
        sections.push_back({structDoubleAt(*planes, i, 0), structDoubleAt(*planes, i, 1), structDoubleAt(*planes, i, 2)});
    }
    return sections;
}

std::vector<Triangle> trianglesOf(const flatbuffers::Vector<const fb::Facet*>* facets) {
    std::vector<Triangle> triangles;
    if (facets == nullptr) return triangles;
    // Sized up front, not just reserved, because the loop assigns by index.
    triangles.resize(facets->size());
    for (std::size_t i = 0; i < facets->size(); ++i) {
        for (std::size_t c = 0; c < 9; ++c) triangles[i].vertices[c] = structDoubleAt(*facets, i, c);
    }
    return triangles;
}

// Works for the three value tables because they share accessor names. The 32-bit ids widen to the
// 64-bit ids of the scene.
template <class Boolean, class Value>
Boolean booleanOf(const Value& v, const TransformRowDecoder& transforms) {
    return Boolean{v.left(), v.right(), transforms.decode(v.right_transform_index())};
}

}  // namespace

ShapeValueOffset writeShapeValue(flatbuffers::FlatBufferBuilder& builder, const ShapeParams& params,
                                 TransformRegistry& transforms, const BuilderRoom& room) {
    return std::visit(ShapeValueWriter(builder, transforms, room), params);
}

ShapeParams readShapeValue(const fb::ShapeTable& table, const TransformRowDecoder& transforms) {
    const Unknown unknown{"flatbuffer_unknown"};
    // Must precede the switch: value_as_ accessors return null for another type or an absent
    // value, and the cases dereference the result unchecked. The matching type and this test rule
    // out both.
    if (table.value() == nullptr) return unknown;
    switch (table.value_type()) {
        case fb::ShapeValue::BoxValue: {
            const auto& v = *table.value_as_BoxValue();
            return Box{v.dx(), v.dy(), v.dz()};
        }
        case fb::ShapeValue::TubeValue: {
            const auto& v = *table.value_as_TubeValue();
            return Tube{v.r_min(), v.r_max(), v.dz(), v.phi_start(), v.phi_delta()};
        }
        case fb::ShapeValue::ConeValue: {
            const auto& v = *table.value_as_ConeValue();
            return Cone{v.r_min1(), v.r_max1(), v.r_min2(), v.r_max2(), v.dz(), v.phi_start(), v.phi_delta()};
        }
        case fb::ShapeValue::TrdValue: {
            const auto& v = *table.value_as_TrdValue();
            return Trd{v.dx1(), v.dx2(), v.dy1(), v.dy2(), v.dz()};
        }
        case fb::ShapeValue::ParaValue: {
            const auto& v = *table.value_as_ParaValue();
            return Para{v.dx(), v.dy(), v.dz(), v.alpha(), v.theta(), v.phi()};
        }
        case fb::ShapeValue::PconValue: {
            const auto& v = *table.value_as_PconValue();
            return Pcon{v.phi_start(), v.phi_delta(), sectionsOf(v.planes())};
        }
        case fb::ShapeValue::PgonValue: {
            const auto& v = *table.value_as_PgonValue();
            return Pgon{v.phi_start(), v.phi_delta(), v.n_sides(), sectionsOf(v.planes())};
        }
        case fb::ShapeValue::TorusValue: {
            const auto& v = *table.value_as_TorusValue();
            return Torus{v.r_min(), v.r_max(), v.r_tor(), v.phi_start(), v.phi_delta()};
        }
        case fb::ShapeValue::TessellatedValue:
            return Tessellated{trianglesOf(table.value_as_TessellatedValue()->facets())};
        case fb::ShapeValue::UnionValue:
            return booleanOf<Union>(*table.value_as_UnionValue(), transforms);
        case fb::ShapeValue::IntersectionValue:
            return booleanOf<Intersection>(*table.value_as_IntersectionValue(), transforms);
        case fb::ShapeValue::SubtractionValue:
            return booleanOf<Subtraction>(*table.value_as_SubtractionValue(), transforms);
        case fb::ShapeValue::UnknownValue: {
            // An absent text has to be caught before str() is called on it. It gives an empty
            // originalType, which keeps it distinct from the fallback used for an absent value.
            const auto* text = table.value_as_UnknownValue()->original_type();
            return Unknown{text == nullptr ? std::string() : text->str()};
        }
        default:
            return unknown;
    }
}

void chargeShapeValue(const fb::ShapeTable& table, ReadBudget& budget) {
    if (table.value() == nullptr) return;
    // Only kinds that hold a list or a text have a case; the others decode into fixed-size fields
    // and add nothing. A new kind with a list needs a case here as well as in readShapeValue. The
    // element sizes are those of ZSection and Triangle, since these make up the lists that are
    // built.
    switch (table.value_type()) {
        case fb::ShapeValue::PconValue:
            budget.chargeVector(table.value_as_PconValue()->planes(), sizeof(ZSection));
            break;
        case fb::ShapeValue::PgonValue:
            budget.chargeVector(table.value_as_PgonValue()->planes(), sizeof(ZSection));
            break;
        case fb::ShapeValue::TessellatedValue:
            budget.chargeVector(table.value_as_TessellatedValue()->facets(), sizeof(Triangle));
            break;
        case fb::ShapeValue::UnknownValue:
            budget.charge(table.value_as_UnknownValue()->original_type());
            break;
        default:
            break;
    }
}

}  // namespace quarvel::ir
