#pragma once

// The semantic JSON document in its usual form, read fast: node records are cut out of the text as it
// arrives and parsed a window at a time with simdjson, the rest of the document (everything but the
// node list, normally small) is parsed whole by the JSON library and read by the document reader's own
// functions. Whatever is out of the usual (a fault anywhere, an escape in a key, a value of an unusual
// kind, a repeated key, a node record or a rest too large to hold) makes it give up; the caller then
// reads the text again with the full reader, which alone decides faults and their messages. So a
// document read here gives exactly the scene that the full reader gives.

#include "ir/json_pieces.hpp"
#include "ir/semantic_scene.hpp"

namespace quarvel::ir {

// True when the document was read into `scene`, which the caller passes newly constructed. False when
// the reader gave up; `scene` then holds an unspecified part of the records. A failing read of the input
// is thrown as the input throws it.
bool readSemanticJsonQuickly(JsonPieces& input, semantic::Scene& scene);

}  // namespace quarvel::ir
