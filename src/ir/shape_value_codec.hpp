#pragma once

// Shape parameters as the member tables of the binary form's shape union (type number = kind index + 1).

#include "ir/builder_room.hpp"
#include "ir/read_budget.hpp"
#include "ir/shape_params.hpp"
#include "ir/transform_rows.hpp"
#include "semantic_buffer_generated.h"

#include <utility>

namespace quarvel::ir {

struct ShapeValueOffset {
    flatbuffers::Offset<void> offset;
    semantic_fb::ShapeValue type = semantic_fb::ShapeValue::NONE;
};

// Writes the member table of `params` (doubles and ints equal to 0 are left out; the plane and facet
// vectors and the original type text are always written). Boolean operands must fit in 32 bits
// ("shape id {} exceeds uint32 range"); their right transform is added to `transforms`.
ShapeValueOffset writeShapeValue(flatbuffers::FlatBufferBuilder& builder, const semantic::ShapeParams& params,
                                 TransformRegistry& transforms, const BuilderRoom& room);

// The parameters of a verified shape table. No type, a type above 13 or an absent value gives
// Unknown "flatbuffer_unknown"; absent fields read as 0, empty lists or an empty text.
semantic::ShapeParams readShapeValue(const semantic_fb::ShapeTable& table, const TransformRowDecoder& transforms);

// Charges what readShapeValue builds from the table beyond the parameters themselves: the plane and
// facet lists and the original type text.
void chargeShapeValue(const semantic_fb::ShapeTable& table, ReadBudget& budget);

}  // namespace quarvel::ir
