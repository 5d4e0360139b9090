/*
 * Turns shape records into JSON objects and back. On writing, the Shape overload visits the
 * variant, the overload for the held kind builds the object, and the id is added last. On reading,
 * the id is taken first and shapeParamsFromJson then compares the type text with the known names.
 * The two directions meet in their defaults: what putUnlessZero and putPhiRange leave out,
 * numberOr must fill in with the same value, so a default changed on one side has to change on the
 * other.
 */
#include "ir/shape_json.hpp"

#include "ir/json_fault.hpp"
#include "ir/json_numbers.hpp"
#include "ir/transform_json.hpp"

#include <string>
#include <string_view>

namespace quarvel::ir::semantic {
namespace {

using json = nlohmann::json;

json typed(const char* type) { return json{{"type", type}}; }

// Defaults compare by value, so a negative zero is left out like a zero.
void putUnlessZero(json& j, const char* key, double v) {
    if (v != 0) j[key] = v;
}
void putPhiRange(json& j, double phiStart, double phiDelta) {
    // The two angles are tested apart: a start of 1 with a full turn writes phiStart alone. A
    // phiDelta of 0 is written, because a missing one reads back as kFullTurn.
    putUnlessZero(j, "phiStart", phiStart);
    if (phiDelta != kFullTurn) j["phiDelta"] = phiDelta;
}

// Starting from json::array() makes an empty list come out as [] instead of null. Section members
// are written even when 0, since sectionsFromJson requires all three.
json sectionsToJson(const std::vector<ZSection>& sections) {
    json out = json::array();
    for (const auto& s : sections) out.push_back(json{{"z", s.z}, {"rMin", s.rMin}, {"rMax", s.rMax}});
    return out;
}

template <int Tag>
void booleanToJson(json& j, const char* type, const BooleanShape<Tag>& p) {
    j = typed(type);
    j["left"] = p.left;
    j["right"] = p.right;
    writeTransformJson(j, "rightRot", "rightTrl", p.rightTransform);
}

// Faults are placed at the key read (see json_fault.hpp).
double number(const json& j, const char* key) {
    // The lookup sits inside the callback so that a missing key, for which at() throws, is placed
    // at the key just like an unusable value.
    return readingKey(key, [&] { return jsonToDouble(j.at(key)); });
}
double numberOr(const json& j, const char* key, double fallback) {
    // Only a missing key gives the fallback; a key that is present, even with null, goes through
    // jsonToDouble.
    const auto it = j.find(key);
    return it == j.end() ? fallback : readingKey(key, [&] { return jsonToDouble(*it); });
}

std::vector<ZSection> sectionsFromJson(const json& value) {
    return readingKey("sections", [&] {
        std::vector<ZSection> sections;
        for (const auto& s : value) {
            // The size before the push is the index of the element being read: with two sections
            // stored, a fault in the next one is placed at 2.
            sections.push_back(readingElement(sections.size(), [&] {
                return ZSection{number(s, "z"), number(s, "rMin"), number(s, "rMax")};
            }));
        }
        return sections;
    });
}

std::vector<Triangle> trianglesFromJson(const json& value) {
    return readingKey("triangles", [&] {
        std::vector<Triangle> triangles;
        for (const auto& t : value) {
            triangles.push_back(readingElement(triangles.size(), [&] {
                Triangle tri;
                // Nested points become one flat array: component 2 of vertex 1 lands at 1 * 3 + 2
                // = 5. at() throws when a vertex or a component is missing; surplus entries are
                // ignored.
                for (std::size_t v = 0; v < 3; ++v) {
                    const json& vertex = t.at(v);
                    for (std::size_t c = 0; c < 3; ++c) tri.vertices[v * 3 + c] = jsonToDouble(vertex.at(c));
                }
                return tri;
            }));
        }
        return triangles;
    });
}

template <class Boolean>
Boolean booleanFromJson(const json& j) {
    Boolean b;
    b.left = readingKey("left", [&] { return jsonToUint64(j.at("left")); });
    b.right = readingKey("right", [&] { return jsonToUint64(j.at("right")); });
    readTransformJson(j, "rightRot", "rightTrl", b.rightTransform);
    return b;
}

}  // namespace

void to_json(json& j, const Box& p) { j = json{{"type", "box"}, {"dx", p.dx}, {"dy", p.dy}, {"dz", p.dz}}; }

// rMin and the angles may be absent because shapeParamsFromJson reads them with numberOr; rMax and
// dz are required there, so they are written even when 0.
void to_json(json& j, const Tube& p) {
    j = typed("tube");
    putUnlessZero(j, "rMin", p.rMin);
    j["rMax"] = p.rMax;
    j["dz"] = p.dz;
    putPhiRange(j, p.phiStart, p.phiDelta);
}

void to_json(json& j, const Cone& p) {
    j = typed("cone");
    putUnlessZero(j, "rMin1", p.rMin1);
    j["rMax1"] = p.rMax1;
    putUnlessZero(j, "rMin2", p.rMin2);
    j["rMax2"] = p.rMax2;
    j["dz"] = p.dz;
    putPhiRange(j, p.phiStart, p.phiDelta);
}

void to_json(json& j, const Trd& p) {
    j = json{{"type", "trd"}, {"dx1", p.dx1}, {"dx2", p.dx2}, {"dy1", p.dy1}, {"dy2", p.dy2}, {"dz", p.dz}};
}

void to_json(json& j, const Para& p) {
    j = json{{"type", "para"}, {"dx", p.dx},       {"dy", p.dy},        {"dz", p.dz},
             {"alpha", p.alpha}, {"theta", p.theta}, {"phi", p.phi}};
}

void to_json(json& j, const Pcon& p) {
    j = typed("pcon");
    putPhiRange(j, p.phiStart, p.phiDelta);
    j["sections"] = sectionsToJson(p.sections);
}

void to_json(json& j, const Pgon& p) {
    j = typed("pgon");
    putPhiRange(j, p.phiStart, p.phiDelta);
    j["nSides"] = p.nSides;
    j["sections"] = sectionsToJson(p.sections);
}

void to_json(json& j, const Torus& p) {
    j = typed("torus");
    putUnlessZero(j, "rMin", p.rMin);
    j["rMax"] = p.rMax;
    j["rTor"] = p.rTor;
    putPhiRange(j, p.phiStart, p.phiDelta);
}

void to_json(json& j, const Tessellated& p) {
    j = typed("tessellated");
    json triangles = json::array();
    for (const auto& t : p.triangles) {
        const auto& v = t.vertices;
        triangles.push_back(json::array({json::array({v[0], v[1], v[2]}), json::array({v[3], v[4], v[5]}),
                                         json::array({v[6], v[7], v[8]})}));
    }
    j["triangles"] = std::move(triangles);
}

void to_json(json& j, const Union& p) { booleanToJson(j, "union", p); }
void to_json(json& j, const Intersection& p) { booleanToJson(j, "intersection", p); }
void to_json(json& j, const Subtraction& p) { booleanToJson(j, "subtraction", p); }

void to_json(json& j, const Unknown& p) {
    j = typed("unknown");
    j["originalType"] = p.originalType;
}

void to_json(json& j, const Shape& shape) {
    // The visit comes before the id, because the overload for the kind assigns a new object to j
    // and would wipe an id set earlier.
    std::visit([&j](const auto& params) { to_json(j, params); }, shape.params);
    j["id"] = shape.id;
}

void from_json(const json& j, Shape& shape) {
    shape.id = readingKey("id", [&] { return jsonToUint64(j.at("id")); });
    shape.params = shapeParamsFromJson(j);
}

ShapeParams shapeParamsFromJson(const json& j) {
    const std::string type = readingKey("type", [&] { return jsonToString(j.at("type")); });
    // The braces fill the struct by position, so here and in the branches below the reads must
    // follow the field order. They run left to right, so the first missing key in that order is
    // the one that throws.
    if (type == "box") return Box{number(j, "dx"), number(j, "dy"), number(j, "dz")};
    if (type == "tube") {
        return Tube{numberOr(j, "rMin", 0), number(j, "rMax"), number(j, "dz"), numberOr(j, "phiStart", 0),
                    numberOr(j, "phiDelta", kFullTurn)};
    }
    if (type == "cone") {
        return Cone{numberOr(j, "rMin1", 0),      number(j, "rMax1"), numberOr(j, "rMin2", 0),
                    number(j, "rMax2"),           number(j, "dz"),    numberOr(j, "phiStart", 0),
                    numberOr(j, "phiDelta", kFullTurn)};
    }
    if (type == "trd") {
        return Trd{number(j, "dx1"), number(j, "dx2"), number(j, "dy1"), number(j, "dy2"), number(j, "dz")};
    }
    if (type == "para") {
        return Para{number(j, "dx"),    number(j, "dy"),    number(j, "dz"),
                    number(j, "alpha"), number(j, "theta"), number(j, "phi")};
    }
    if (type == "pcon") {
        Pcon p{numberOr(j, "phiStart", 0), numberOr(j, "phiDelta", kFullTurn), {}};
        p.sections = sectionsFromJson(j.at("sections"));
        return p;
    }
    if (type == "pgon") {
        Pgon p{numberOr(j, "phiStart", 0), numberOr(j, "phiDelta", kFullTurn), 0, {}};
        p.nSides = readingKey("nSides", [&] { return jsonToInt32(j.at("nSides")); });
        p.sections = sectionsFromJson(j.at("sections"));
        return p;
    }
    if (type == "torus") {
        return Torus{numberOr(j, "rMin", 0), number(j, "rMax"), number(j, "rTor"), numberOr(j, "phiStart", 0),
                     numberOr(j, "phiDelta", kFullTurn)};
    }
    if (type == "tessellated") {
        const auto it = j.find("triangles");
        return Tessellated{it == j.end() ? std::vector<Triangle>{} : trianglesFromJson(*it)};
    }
    if (type == "union") return booleanFromJson<Union>(j);
    if (type == "intersection") return booleanFromJson<Intersection>(j);
    if (type == "subtraction") return booleanFromJson<Subtraction>(j);
    if (type == "unknown") {
        // Undoes the wrapping done on writing. A type text "foo" becomes Unknown{"foo"} at the end
        // of this function, is written as type "unknown" with originalType "foo", and comes back
        // here as Unknown{"foo"}, not wrapped twice. Without originalType the text is "unknown"
        // itself.
        const auto it = j.find("originalType");
        return Unknown{it == j.end() ? type : readingKey("originalType", [&] { return jsonToString(*it); })};
    }
    return Unknown{type};
}

}  // namespace quarvel::ir::semantic
