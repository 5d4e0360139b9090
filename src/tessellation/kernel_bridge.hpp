#pragma once

// The bridge between shapes and the mesh geometry kernel: boolean shapes (union, intersection,
// subtraction of two shapes, nested to any depth up to a limit) become meshes through the kernel's
// solids, and point sets become their convex hull. Kernel failures come back as "QV0506" warnings
// inside the returned mesh, never as exceptions.

#include "ir/semantic_scene.hpp"
#include "tessellation/boolean_depth.hpp"
#include "tessellation/kernel/solid.hpp"
#include "tessellation/mesh.hpp"
#include "tessellation/tessellator.hpp"

#include <quarvel/diagnostics.hpp>

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace quarvel::tessellation {

// The mesh of a Union, Intersection or Subtraction whose operands are shapes of `scene`; leaf operands
// that the kernel cannot build natively are meshed by `tessellator` with `options`. On failure the mesh
// is empty with `ok` false and its diagnostics say why: those about one operand name it ("shape/{id}"),
// the others take `context` (the tessellation pass gives the node's name). A tree nested deeper than
// kMaxBooleanDepth, or whose operands lead back to it, is refused with one diagnostic. Any other kind
// gives an empty mesh with `ok` false and no diagnostics.
Mesh meshBooleanShape(const ir::semantic::ShapeParams& shape, const ir::semantic::Scene& scene,
                      const ITessellator& tessellator, const TessellationOptions& options,
                      std::string_view context = {});

// The solid bounded by a tessellated mesh, after welding the vertices that share a position on a
// 1e-7 grid. Nothing for a mesh without vertices or triangles (silently) or one the kernel rejects
// (with a "QV0506" warning whose context is `name`).
std::optional<kernel::Solid> meshToManifold(const Mesh& mesh, DiagnosticList& diagnostics, std::string_view name);

// The solid's surface as a flat-shaded mesh with three fresh vertices per triangle; `ok` true.
Mesh manifoldToMesh(const kernel::Solid& solid);

// The convex hull of the points as a flat-shaded mesh; empty (with `ok` true) when the points span no
// volume. Non-finite points are left out. Reports nothing.
Mesh convexHullMesh(std::span<const std::array<float, 3>> points);

}  // namespace quarvel::tessellation
