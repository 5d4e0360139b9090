#pragma once

// Shape records of the semantic JSON document: {"id", "type", parameters...}. The kind is named by
// text; parameters holding their default are left out on writing and optional on reading.

#include "ir/semantic_scene.hpp"

#include <nlohmann/json.hpp>

namespace quarvel::ir::semantic {

// Each replaces `j` with an object of "type" and the kind's parameters.
void to_json(nlohmann::json& j, const Box& p);
void to_json(nlohmann::json& j, const Tube& p);
void to_json(nlohmann::json& j, const Cone& p);
void to_json(nlohmann::json& j, const Trd& p);
void to_json(nlohmann::json& j, const Para& p);
void to_json(nlohmann::json& j, const Pcon& p);
void to_json(nlohmann::json& j, const Pgon& p);
void to_json(nlohmann::json& j, const Torus& p);
void to_json(nlohmann::json& j, const Tessellated& p);
void to_json(nlohmann::json& j, const Union& p);
void to_json(nlohmann::json& j, const Intersection& p);
void to_json(nlohmann::json& j, const Subtraction& p);
void to_json(nlohmann::json& j, const Unknown& p);

void to_json(nlohmann::json& j, const Shape& shape);
void from_json(const nlohmann::json& j, Shape& shape);

// The parameters of one shape record, chosen by its "type"; a type text the system does not model
// (compared exactly, case included) gives an Unknown shape carrying that text.
ShapeParams shapeParamsFromJson(const nlohmann::json& record);

}  // namespace quarvel::ir::semantic
