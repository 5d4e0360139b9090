#pragma once

// The selection step: evaluates the keep/drop rules and cuts the scene down to the kept nodes and to
// the logical volumes, shapes and materials they still use.

#include "selection/selection_evaluation.hpp"

namespace quarvel::selection {

// Edits `scene` in place and returns the forced-drop warnings. With hoistOrphans the root is always
// kept and kept nodes below dropped ones move under their nearest kept ancestor, keeping their world
// transforms (paths are not recomputed); a walk up that meets a parent id naming no node ends at the
// root, and a scene whose root id names no node has nothing to hoist. Throws Error "QV0401", before
// any edit, when the root is dropped. Unused logical volumes, shapes and materials go even when no
// node is dropped.
DiagnosticList pruneScene(const SelectionSettings& settings, ir::semantic::Scene& scene);

}  // namespace quarvel::selection
