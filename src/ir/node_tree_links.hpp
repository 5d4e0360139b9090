#pragma once

// A scene file states its node tree twice: each node's `children` and each node's `parentId`. Converters
// often write one side only, or get one wrong; the walk from the root follows `children`, while hoisting
// and the render tree follow `parentId`. reconcileNodeLinks makes the two sides one tree before anything
// walks it, and says what it changed:
//
// - a node that no `children` list names is listed by the node its `parentId` names (appended, in the
//   order of the node records), so a file that gives parents only keeps all its nodes;
// - a node without `parentId` gets the node that lists it;
// - a node listed by another node than its `parentId` names, or listed several times, is placed once:
//   under the listing node its `parentId` agrees with, else the one the walk from the root meets
//   first, else the first in record order ("QV0103", naming the node); a node listing itself, and child
//   ids that name no node, are left out of the lists ("QV0103");
// - the root has no parent: a `parentId` on it is cleared and a listing of it removed ("QV0104");
// - nodes that end up outside the root's tree (no parent, a parent that is not in the scene, a loop of
//   parents) stay in the scene but are not drawn; they are counted in one "QV0105".
//
// Every warning's context is the node's name. Linear in the nodes and child links.

#include "ir/semantic_scene.hpp"

#include <quarvel/diagnostics.hpp>

namespace quarvel::ir::semantic {

DiagnosticList reconcileNodeLinks(Scene& scene);

}  // namespace quarvel::ir::semantic
